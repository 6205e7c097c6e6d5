// The codec's kernels, each against a plain model of the format written here: the characters and
// bytes they give, where decoding stops, and that they touch no byte outside their ranges (the
// inputs are allocated to the byte, so the sanitizer build sees any read past them).
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "codec/base64_kernels.h"
#include "codec/base64_stream.h"
#include "tests/test_support.h"

namespace mime64 {

// A set of kernels, a parameter of the tables below, prints as its name. Here, beside the kernels'
// own namespace, argument-dependent lookup finds it for the pointer.
void PrintTo(const Base64Kernels* kernels, std::ostream* os) { *os << kernels->name; }

namespace {

// The characters of the complete groups of `bytes`.
std::vector<uint8_t> ModelText(const std::string& bytes) {
  std::vector<uint8_t> text;
  for (size_t i = 0; i + 3 <= bytes.size(); i += 3) {
    const uint32_t bits = uint32_t{static_cast<uint8_t>(bytes[i])} << 16 |
                          uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8 |
                          static_cast<uint8_t>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) text.push_back(Alphabet[bits >> shift & 63]);
  }
  return text;
}

// The bytes of the groups of `text` before the first one holding a byte outside the alphabet.
std::vector<uint8_t> ModelBytes(const std::vector<uint8_t>& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 4 <= text.size(); i += 4) {
    uint32_t bits = 0;
    for (size_t j = i; j < i + 4; ++j) {
      if (DecodeTable[text[j]] >= 64) return bytes;
      bits = bits << 6 | DecodeTable[text[j]];
    }
    bytes.insert(bytes.end(), {static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 8),
                               static_cast<uint8_t>(bits)});
  }
  return bytes;
}

// Bytes an output buffer holds past what a kernel may write, checked afterwards.
constexpr size_t kSlack = 40;
constexpr uint8_t kUntouched = 0xA5;

class Kernels : public ::testing::TestWithParam<const Base64Kernels*> {
 protected:
  const Base64Kernels& kernels() const { return *GetParam(); }

  // Decodes `text` whole; the output past the decoded groups must be untouched.
  std::vector<uint8_t> Decode(const std::vector<uint8_t>& text) const {
    const std::vector<uint8_t> in(text);  // a copy holds no spare capacity
    std::vector<uint8_t> out(in.size() / 4 * 3 + kSlack, kUntouched);
    const size_t groups = kernels().DecodePlainGroups(in.data(), in.size() / 4, out.data());
    EXPECT_LE(groups, text.size() / 4);
    for (size_t i = groups * 3; i < out.size(); ++i) {
      if (out[i] != kUntouched) {
        ADD_FAILURE() << "byte " << i << " written past the " << groups << " groups decoded";
        break;
      }
    }
    out.resize(groups * 3);
    return out;
  }
};

// Group counts on both sides of the vector steps of 8 groups, and of the scalar tails after them.
const size_t kGroupCounts[] = {0, 1, 2, 7, 8, 9, 10, 11, 12, 15, 16, 17, 31, 32, 33, 1000};

TEST_P(Kernels, EncodeGroupsMatchesTheModel) {
  for (const size_t groups : kGroupCounts) {
    SCOPED_TRACE(groups);
    const std::string data = RandomBytes(groups * 3, static_cast<uint32_t>(groups));
    const std::vector<uint8_t> in(data.begin(), data.end());
    std::vector<uint8_t> out(groups * 4 + kSlack, kUntouched);
    kernels().EncodeGroups(in.data(), groups, out.data());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - kSlack), ModelText(data));
    EXPECT_EQ(std::vector<uint8_t>(out.end() - kSlack, out.end()),
              std::vector<uint8_t>(kSlack, kUntouched));
  }
}

TEST_P(Kernels, DecodePlainGroupsGivesTheBytesBack) {
  for (const size_t groups : kGroupCounts) {
    SCOPED_TRACE(groups);
    const std::string data = RandomBytes(groups * 3, static_cast<uint32_t>(groups) + 100);
    EXPECT_EQ(Decode(ModelText(data)), std::vector<uint8_t>(data.begin(), data.end()));
  }
}

// Every byte value at every place of the first two vector steps: a byte outside the alphabet
// ("=" among them) stops decoding at its group, any other decodes.
TEST_P(Kernels, DecodePlainGroupsStopsAtTheFirstGroupNotPlain) {
  const std::vector<uint8_t> text = ModelText(RandomBytes(17 * 3, 7));
  for (size_t place = 0; place < 64; ++place) {
    for (int value = 0; value < 256; ++value) {
      std::vector<uint8_t> changed = text;
      changed[place] = static_cast<uint8_t>(value);
      const std::vector<uint8_t> expected = ModelBytes(changed);
      const std::vector<uint8_t> got = Decode(changed);
      if (got != expected) {
        ADD_FAILURE() << "byte " << value << " at " << place << ": " << got.size() / 3
                      << " groups decoded, " << expected.size() / 3 << " expected, or other bytes";
        return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, Kernels, ::testing::ValuesIn(RunnableKernels()),
                         [](const auto& info) { return std::string(info.param->name); });

TEST(CodecKernels, AreTheFastestPresentUntilChanged) {
  const Base64Kernels& chosen = CodecKernels();
  EXPECT_EQ(&chosen, Avx2Kernels() != nullptr ? Avx2Kernels() : &ScalarKernels());
  UseCodecKernels(ScalarKernels());
  EXPECT_EQ(&CodecKernels(), &ScalarKernels());
  UseCodecKernels(chosen);
  EXPECT_EQ(&CodecKernels(), &chosen);
}

}  // namespace
}  // namespace mime64
