/*
 * Encodes four bytes into base64 text kept in a string, then decodes that text from the same
 * stream. StringStream's Write appends and leaves pos alone, so the text can be read from its
 * start with no Seek in between.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec/base64_stream.h"
#include "platform/stream.h"

namespace mime64 {
namespace {

class StringStream final : public TStream {
 public:
  explicit StringStream(std::string s = {}) : data(std::move(s)) {}
  int32_t Read(void* b, int32_t n) override {
    int32_t k = std::min<int32_t>(n, static_cast<int32_t>(data.size() - pos));
    if (k <= 0) return 0;
    memcpy(b, data.data() + pos, k);
    pos += k;
    return k;
  }
  int32_t Write(const void* b, int32_t n) override {
    data.append(static_cast<const char*>(b), n);
    return n;
  }
  int32_t Seek(int32_t off, uint16_t origin) override {
    int64_t base = origin == 0 ? 0 : origin == 1 ? pos : static_cast<int64_t>(data.size());
    pos = static_cast<size_t>(base + off);
    return static_cast<int32_t>(pos);
  }
  std::string data;
  size_t pos = 0;
};

TEST(Smoke, RoundTrip) {
  StringStream text;
  {
    // The block ends the encoder before the text is compared: "ABC" fills one group, "QUJD", but
    // the lone "D" can become "RA==" only once no more input can follow.
    TBase64EncodingStream e(text);
    e.Write("ABCD", 4);
  }
  EXPECT_EQ(text.data, "QUJDRA==");
  TBase64DecodingStream d(text, DecodingMode::Strict);
  char out[8] = {};
  EXPECT_EQ(d.Read(out, 8), 4);
  EXPECT_EQ(std::string(out, 4), "ABCD");
}

}  // namespace
}  // namespace mime64
