// The codec's kernels, each against a plain model of the format written here: the characters and
// bytes they give, where decoding stops, and that they touch no byte outside their ranges (the
// inputs lie against pages that cannot be read, so any build faults on a read past them: the
// sanitizer does not see every vector load).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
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

// What Mime mode makes of `text`, byte by byte, up to `groups` groups: the bytes of the groups
// of four alphabet characters, other bytes skipped, before the group that holds the first "="
// or that the text's end cuts off; and the length of text up to the last character of the last
// group.
struct Lenient {
  std::vector<uint8_t> bytes;
  size_t used = 0;

  bool operator==(const Lenient&) const = default;
};

Lenient ModelLenient(const std::vector<uint8_t>& text, size_t groups) {
  Lenient model;
  uint32_t bits = 0;
  int have = 0;
  for (size_t i = 0; i < text.size() && model.bytes.size() < groups * 3; ++i) {
    const uint8_t v = DecodeTable[text[i]];
    if (v == PaddingMark) break;
    if (v == NotInAlphabet) continue;
    bits = bits << 6 | v;
    if (++have == 4) {
      model.bytes.insert(model.bytes.end(),
                         {static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 8),
                          static_cast<uint8_t>(bits)});
      model.used = i + 1;
      have = 0;
    }
  }
  return model;
}

// Memory between two pages that cannot be read, so that a text placed against either faults on
// a read past that end.
class GuardedMemory {
 public:
  explicit GuardedMemory(size_t size)
      : page_(static_cast<size_t>(::sysconf(_SC_PAGESIZE))),
        size_((size + page_ - 1) / page_ * page_),
        base_(static_cast<uint8_t*>(::mmap(nullptr, size_ + 2 * page_, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {
    if (base_ == MAP_FAILED) throw std::bad_alloc();
    ::mprotect(base_, page_, PROT_NONE);
    ::mprotect(base_ + page_ + size_, page_, PROT_NONE);
  }
  ~GuardedMemory() { ::munmap(base_, size_ + 2 * page_); }
  GuardedMemory(const GuardedMemory&) = delete;
  GuardedMemory& operator=(const GuardedMemory&) = delete;

  // Copies `text` right before the second page, or right after the first, and returns its copy.
  const uint8_t* Place(const std::vector<uint8_t>& text, bool atEnd) {
    uint8_t* at = base_ + page_ + (atEnd ? size_ - text.size() : 0);
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    return at;
  }

 private:
  size_t page_;
  size_t size_;
  uint8_t* base_;
};

// Bytes an output buffer holds past what a kernel may write, checked afterwards.
constexpr size_t kSlack = 40;
constexpr uint8_t kUntouched = 0xA5;

class Kernels : public ::testing::TestWithParam<const Base64Kernels*> {
 protected:
  const Base64Kernels& kernels() const { return *GetParam(); }

  // Decodes `text` whole, against the guard page after it; the output past the decoded groups
  // must be untouched.
  std::vector<uint8_t> Decode(const std::vector<uint8_t>& text) {
    std::vector<uint8_t> out(text.size() / 4 * 3 + kSlack, kUntouched);
    const size_t groups =
        kernels().DecodePlainGroups(guarded_.Place(text, true), text.size() / 4, out.data());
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

  // Decodes `text` leniently, up to `groups` groups, with the text against each guard page; the
  // output past the decoded groups must be untouched, and both placements alike.
  Lenient DecodeLenient(const std::vector<uint8_t>& text, size_t groups) {
    Lenient results[2];
    for (const bool atEnd : {true, false}) {
      std::vector<uint8_t> out(text.size() / 4 * 3 + kSlack, kUntouched);
      Lenient& got = results[atEnd];
      const size_t decoded = kernels().DecodeLenientGroups(guarded_.Place(text, atEnd), text.size(),
                                                           groups, out.data(), got.used);
      for (size_t i = decoded * 3; i < out.size(); ++i) {
        if (out[i] != kUntouched) {
          ADD_FAILURE() << "byte " << i << " written past the " << decoded << " groups decoded";
          break;
        }
      }
      got.bytes.assign(out.begin(), out.begin() + static_cast<ptrdiff_t>(decoded * 3));
    }
    EXPECT_TRUE(results[0] == results[1]) << "the text's place in memory changed the result";
    return results[1];
  }

  static constexpr size_t kLongestText = 1 << 16;
  GuardedMemory guarded_{kLongestText};
};

// Group counts on both sides of the vector steps of 8 and 16 groups, of the 22 from which an
// AVX-512 encode step loads 64 bytes, of the four AVX-512 decode steps checked together (64
// groups), and of the tails after them.
const size_t kGroupCounts[] = {0,  1,  2,  7,  8,  9,  10, 11, 12, 15, 16, 17,  21,  22,
                               23, 31, 32, 33, 47, 48, 63, 64, 65, 79, 80, 129, 1000};

// The first two steps of the widest vector kernels, of 64 bytes: every byte value is tried at
// every place of these.
constexpr size_t kTwoSteps = 128;

// The groups of the four steps that the AVX-512 plain decode checks together, of a step after
// them, and of one group more: every byte value is tried at every place of these.
constexpr size_t kPlainSteps = 4 * 16 + 16 + 1;

TEST_P(Kernels, EncodeGroupsMatchesTheModel) {
  for (const size_t groups : kGroupCounts) {
    SCOPED_TRACE(groups);
    const std::string data = RandomBytes(groups * 3, static_cast<uint32_t>(groups));
    const std::vector<uint8_t> in(data.begin(), data.end());
    std::vector<uint8_t> out(groups * 4 + kSlack, kUntouched);
    kernels().EncodeGroups(guarded_.Place(in, true), groups, out.data());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - kSlack), ModelText(data));
    EXPECT_EQ(std::vector<uint8_t>(out.end() - kSlack, out.end()),
              std::vector<uint8_t>(kSlack, kUntouched));
  }
}

// Every byte value at every place of the groups of kPlainSteps: the byte at place i is
// i * 7 + shift, and the shifts go through every value.
TEST_P(Kernels, EncodeGroupsTakesEveryByteAtEveryPlace) {
  for (int shift = 0; shift < 256; ++shift) {
    std::string data(kPlainSteps * 3, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + shift);
    const std::vector<uint8_t> in(data.begin(), data.end());
    std::vector<uint8_t> out(kPlainSteps * 4 + kSlack, kUntouched);
    kernels().EncodeGroups(guarded_.Place(in, true), kPlainSteps, out.data());
    out.resize(kPlainSteps * 4);
    if (out != ModelText(data)) {
      ADD_FAILURE() << "other text with the bytes shifted by " << shift;
      return;
    }
  }
}

TEST_P(Kernels, DecodePlainGroupsGivesTheBytesBack) {
  for (const size_t groups : kGroupCounts) {
    SCOPED_TRACE(groups);
    const std::string data = RandomBytes(groups * 3, static_cast<uint32_t>(groups) + 100);
    EXPECT_EQ(Decode(ModelText(data)), std::vector<uint8_t>(data.begin(), data.end()));
  }
}

// Every byte value at every place of the groups of kPlainSteps: a byte outside the alphabet
// ("=" among them) stops decoding at its group, any other decodes.
TEST_P(Kernels, DecodePlainGroupsStopsAtTheFirstGroupNotPlain) {
  const std::vector<uint8_t> text = ModelText(RandomBytes(kPlainSteps * 3, 7));
  for (size_t place = 0; place < text.size(); ++place) {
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

// Random texts in the shapes Mime mode meets: wrapped, with junk, with "=" anywhere, cut short,
// and long enough to fill the vector kernels' stage more than once; each decoded whole and up to
// a random number of groups.
TEST_P(Kernels, DecodeLenientGroupsMatchesTheModel) {
  std::mt19937 random(17);
  const auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
  std::vector<uint8_t> junk;
  for (int value = 0; value < 256; ++value) {
    if (DecodeTable[value] == NotInAlphabet) junk.push_back(static_cast<uint8_t>(value));
  }
  for (int i = 0; i < 3000; ++i) {
    const std::string data = RandomBytes(below(8) == 0 ? below(12000) : below(400), i);
    const std::string plain = EncodeText(data);
    std::vector<uint8_t> text;
    const size_t width = below(3) == 0 ? 0 : 1 + below(100);
    const std::string gap = below(2) == 0 ? "\n" : below(2) == 0 ? "\r\n" : " ";
    const size_t junkOdds = below(3) == 0 ? 0 : 2 + below(40);  // about one byte in so many is junk
    for (size_t at = 0; at < plain.size(); ++at) {
      if (width != 0 && at != 0 && at % width == 0) text.insert(text.end(), gap.begin(), gap.end());
      while (junkOdds != 0 && below(junkOdds) == 0) text.push_back(junk[below(junk.size())]);
      text.push_back(static_cast<uint8_t>(plain[at]));
    }
    for (size_t pads = below(4) == 0 ? 1 + below(2) : 0; pads > 0 && !text.empty(); --pads) {
      text[below(text.size())] = PaddingChar;
    }
    if (below(3) == 0) text.resize(below(text.size() + 1));
    ASSERT_LE(text.size(), kLongestText);
    for (const size_t groups : {text.size(), below(text.size() / 4 + 2)}) {
      const Lenient got = DecodeLenient(text, groups);
      const Lenient expected = ModelLenient(text, groups);
      if (!(got == expected)) {
        ADD_FAILURE() << "text " << i << " of " << text.size() << " bytes, up to " << groups
                      << " groups: " << got.bytes.size() / 3 << " groups over " << got.used
                      << " bytes decoded, " << expected.bytes.size() / 3 << " over "
                      << expected.used << " expected, or other bytes";
        return;
      }
    }
  }
}

// Every byte value at every place of the first two vector steps, in plain and in wrapped text:
// each is taken, skipped or ends the groups as the model says.
TEST_P(Kernels, DecodeLenientGroupsTakesEachByteAsTheModel) {
  const std::vector<uint8_t> plain = ModelText(RandomBytes(40 * 3, 8));
  const std::vector<uint8_t> wrapped = [&] {
    std::vector<uint8_t> lines = plain;
    for (size_t at = 140; at > 0; at -= 20) lines.insert(lines.begin() + at, {'\r', '\n'});
    return lines;
  }();
  for (const std::vector<uint8_t>* text : {&plain, &wrapped}) {
    for (size_t place = 0; place < kTwoSteps; ++place) {
      for (int value = 0; value < 256; ++value) {
        std::vector<uint8_t> changed = *text;
        changed[place] = static_cast<uint8_t>(value);
        if (!(DecodeLenient(changed, changed.size()) == ModelLenient(changed, changed.size()))) {
          ADD_FAILURE() << "byte " << value << " at " << place << " of the "
                        << (text == &plain ? "plain" : "wrapped") << " text";
          return;
        }
      }
    }
  }
}

// Lines of the widths and gaps that the lenient decodes follow straight from the text, and of
// some they do not follow (lines narrower than 8, gaps longer than 4), the text starting within
// a line: a byte at every place changed to one that lengthens a line or a gap, stands in for a
// gap byte, ends the groups or is skipped where a character was. Each is taken, skipped or ends
// the groups as the model says.
TEST_P(Kernels, DecodeLenientGroupsFollowsLinesUntilTheyChange) {
  const std::vector<uint8_t> plain = ModelText(RandomBytes(110 * 3, 9));
  const struct {
    size_t width;
    std::string gap;
  } shapes[] = {{7, "\n"},    {8, " "},         {8, "\r\r\n\n"},   {10, " "},
                {11, "\r\n"}, {13, "\t\t\t"},   {16, "\n"},        {31, "\r\n"},
                {32, "\n"},   {33, " "},        {64, "\n"},        {76, "\r\n"},
                {76, "\n"},   {40, "\r\r\n\n"}, {40, "\t\t\t\t\t"}};
  const uint8_t values[] = {'A', '/', PaddingChar, '\n', '\r', ' ', '\t', 0x00, 0x80, 0xFF};
  for (const auto& shape : shapes) {
    std::vector<uint8_t> text;
    for (size_t at = 0; at < plain.size(); ++at) {
      if (at % shape.width == shape.width / 3) {
        text.insert(text.end(), shape.gap.begin(), shape.gap.end());
      }
      text.push_back(plain[at]);
    }
    for (size_t place = 0; place < text.size(); ++place) {
      for (const uint8_t value : values) {
        std::vector<uint8_t> changed = text;
        changed[place] = value;
        if (!(DecodeLenient(changed, changed.size()) == ModelLenient(changed, changed.size()))) {
          ADD_FAILURE() << "byte " << int{value} << " at " << place << " of lines of "
                        << shape.width << " with a gap of " << shape.gap.size();
          return;
        }
      }
    }
  }
}

// Plain text with a run of skipped bytes at two places, of each length from 1 to 8 (the vector
// decodes go back to plain text after a run that leaves whole groups), with "=" at places after
// the first run or none, decoded whole and up to a few numbers of groups.
TEST_P(Kernels, DecodeLenientGroupsGoesBackToPlainText) {
  const std::vector<uint8_t> plain = ModelText(RandomBytes(1000 * 3, 10));
  for (size_t run = 1; run <= 8; ++run) {
    std::vector<uint8_t> text = plain;
    text.insert(text.begin() + 2200, run, '\n');
    text.insert(text.begin() + 100, run, ' ');
    for (size_t pad = 1100; pad <= 1500 + plain.size(); pad += pad < 1500 ? 37 : plain.size()) {
      std::vector<uint8_t> padded = text;
      if (pad < padded.size()) padded[pad] = PaddingChar;
      for (const size_t groups : {padded.size(), size_t{300}, size_t{333}, size_t{620}}) {
        if (!(DecodeLenient(padded, groups) == ModelLenient(padded, groups))) {
          ADD_FAILURE() << run << " bytes skipped, \"=\" at " << pad << ", up to " << groups
                        << " groups";
          return;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, Kernels, ::testing::ValuesIn(RunnableKernels()),
                         [](const auto& info) { return std::string(info.param->name); });

TEST(CodecKernels, AreTheSwitchsChoiceUntilChanged) {
  const Base64Kernels& chosen = CodecKernels();
  EXPECT_EQ(&chosen, ChooseKernels(std::getenv("MIME64_KERNELS"), RunnableKernels()).kernels);
  UseCodecKernels(ScalarKernels());
  EXPECT_EQ(&CodecKernels(), &ScalarKernels());
  UseCodecKernels(chosen);
  EXPECT_EQ(&CodecKernels(), &chosen);
}

// MIME64_KERNELS's value against the sets of x86 processors with neither AVX2 nor AVX-512, with
// AVX2 and with both, and of an ARM64 one; the sets stand in for the real ones by their names.
TEST(CodecKernels, SwitchChoosesTheSetNamedWhereItRuns) {
  const Base64Kernels scalar{"scalar", nullptr, nullptr, nullptr};
  const Base64Kernels avx2{"avx2", nullptr, nullptr, nullptr};
  const Base64Kernels avx512{"avx512", nullptr, nullptr, nullptr};
  const Base64Kernels neon{"neon", nullptr, nullptr, nullptr};
  const std::vector<const Base64Kernels*> scalarOnly{&scalar};
  const std::vector<const Base64Kernels*> withAvx2{&scalar, &avx2};
  const std::vector<const Base64Kernels*> withAvx512{&scalar, &avx2, &avx512};
  const std::vector<const Base64Kernels*> withNeon{&scalar, &neon};
  const std::string unknown = ": no such kernels (scalar, avx2, avx512 or neon); using ";
  const std::string cannot = ": these kernels cannot run here; using ";
  const struct {
    const char* wanted;
    const std::vector<const Base64Kernels*>* runnable;
    const Base64Kernels* chosen;
    std::string complaint;
  } cases[] = {
      {nullptr, &withAvx512, &avx512, ""},
      {"", &withAvx2, &avx2, ""},
      {"scalar", &withAvx512, &scalar, ""},
      {"avx2", &withAvx512, &avx2, ""},
      {"avx512", &withAvx512, &avx512, ""},
      {"neon", &withNeon, &neon, ""},
      {"scalar", &withNeon, &scalar, ""},
      {"avx512", &withAvx2, &avx2, "mime64: MIME64_KERNELS=avx512" + cannot + "avx2"},
      {"neon", &withAvx512, &avx512, "mime64: MIME64_KERNELS=neon" + cannot + "avx512"},
      {"avx2", &withNeon, &neon, "mime64: MIME64_KERNELS=avx2" + cannot + "neon"},
      {"AVX2", &withAvx512, &avx512, "mime64: MIME64_KERNELS=AVX2" + unknown + "avx512"},
      {"avx2 ", &withAvx512, &avx512, "mime64: MIME64_KERNELS=avx2 " + unknown + "avx512"},
      {"sse4", &withAvx2, &avx2, "mime64: MIME64_KERNELS=sse4" + unknown + "avx2"},
      {"avx2", &scalarOnly, &scalar, "mime64: MIME64_KERNELS=avx2" + cannot + "scalar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted == nullptr ? "(unset)" : c.wanted);
    const KernelsChoice choice = ChooseKernels(c.wanted, *c.runnable);
    EXPECT_EQ(choice.kernels, c.chosen) << choice.kernels->name;
    EXPECT_EQ(choice.complaint, c.complaint);
  }
}

}  // namespace
}  // namespace mime64
