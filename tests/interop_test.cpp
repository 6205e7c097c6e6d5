// Base64 text written by other encoders, wrapped or not, with LF or CR LF line ends, decodes in
// Mime mode to the bytes they were given.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "codec/base64_stream.h"
#include "platform/file_stream.h"
#include "tests/test_support.h"

namespace mime64 {
namespace {

std::string DecodeFileText(const std::string& path) {
  TFileStream file(path, TFileStream::OpenReadOnly);
  TBase64DecodingStream decoder(file, DecodingMode::Mime);
  std::string out;
  char buffer[1000];
  for (int32_t n; (n = decoder.Read(buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(Interop, PeerEncodersDecodeInMime) {
  TempDir dir;
  const std::string input = dir.Path("in");
  const std::string wrapped = dir.Path("base64");
  const std::string unwrapped = dir.Path("base64-w0");
  const std::string openssl = dir.Path("openssl");
  const std::string crlf = dir.Path("crlf");
  for (const size_t length : {0, 1, 2, 3, 57, 58, 1000, 100000}) {
    SCOPED_TRACE(length);
    const std::string bytes = RandomBytes(length, static_cast<uint32_t>(length) + 100);
    WriteWholeFile(input, bytes);
    RunShell("base64 '" + input + "' > '" + wrapped + "'");
    RunShell("base64 -w0 '" + input + "' > '" + unwrapped + "'");
    RunShell("openssl base64 -in '" + input + "' -out '" + openssl + "'");
    WriteWholeFile(crlf, WithCrLf(ReadWholeFile(wrapped)));
    if (length >= 58) {
      // Make sure the peers wrapped as expected, so the line ends are really exercised.
      EXPECT_EQ(ReadWholeFile(wrapped).find('\n'), 76u);
      EXPECT_EQ(ReadWholeFile(openssl).find('\n'), 64u);
      EXPECT_EQ(ReadWholeFile(crlf).find("\r\n"), 76u);
    }
    for (const std::string& text : {wrapped, unwrapped, openssl, crlf}) {
      SCOPED_TRACE(text);
      EXPECT_TRUE(DecodeFileText(text) == bytes);
    }
  }
}

}  // namespace
}  // namespace mime64
