// TBase64DecodingStream: what each mode makes of a text, its size, position and modes, and the
// reads it makes of its source.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/base64_stream.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "tests/memory_stream.h"
#include "tests/test_support.h"

namespace mime64 {
namespace {

using namespace std::string_literals;

struct Outcome {
  std::string bytes;  // what the calls that returned delivered
  std::string error;  // the decoding failure that ended the reading, if any
};

// Reads the decoder in calls of `count` bytes until Read returns 0 or fails.
Outcome Drain(TBase64DecodingStream& decoder, int32_t count = 1) {
  Outcome out;
  std::string buffer(static_cast<size_t>(count), '\0');
  try {
    for (int32_t n; (n = decoder.Read(buffer.data(), count)) > 0;) {
      out.bytes.append(buffer.data(), static_cast<size_t>(n));
    }
  } catch (const EBase64DecodingException& e) {
    out.error = e.Message();
  }
  return out;
}

// The same over a source holding `text`.
Outcome Decode(const std::string& text, DecodingMode mode, int32_t count = 1) {
  MemoryStream source(text);
  TBase64DecodingStream decoder(source, mode);
  return Drain(decoder, count);
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) out += {digits[b >> 4], digits[b & 15], ' '};
  return out;
}

struct Case {
  std::string text;
  std::string bytes;
  std::string error = {};
};

// Byte by byte gives `bytes` and `error`; other call sizes give the same error and, when none,
// the same bytes.
void ExpectDecodes(const Case& c, DecodingMode mode) {
  SCOPED_TRACE("text \"" + c.text + "\" (" + Hex(c.text) + ")");
  const Outcome one = Decode(c.text, mode);
  EXPECT_EQ(Hex(one.bytes), Hex(c.bytes));
  EXPECT_EQ(one.error, c.error);
  for (const int32_t count : {2, 3, 4, 5, 1000}) {
    SCOPED_TRACE(count);
    const Outcome more = Decode(c.text, mode, count);
    if (c.error.empty()) {
      EXPECT_EQ(Hex(more.bytes), Hex(c.bytes));
    }
    EXPECT_EQ(more.error, c.error);
  }
}

TEST(DecoderMime, Texts) {
  const Case cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QU\r\nJD", "ABC"},
      {"QUJDRA==\r\n", "ABCD"},
      {"QUJD\r\nQUJD\r\n", "ABCABC"},
      {"Q\0U\xffJ D*"s, "ABC"},
      {"\r\n * \r\n", ""},
      // Bits a padded group leaves over are dropped.
      {"QR==", "A"},
      {"QUJ=", "AB"},
      {"QUK=", "AB"},
      // "=" in every place of two groups, and what follows it is never looked at.
      {"=UJDQUJD", ""},
      {"Q=JDQUJD", ""},
      {"QU=DQUJD", "A"},
      {"QUJ=QUJD", "AB"},
      {"QUJD=UJD", "ABC"},
      {"QUJDQ=JD", "ABC"},
      {"QUJDQU=D", "ABCA"},
      {"QUJDQUJ=", "ABCAB"},
      {"QUJDQU==", "ABCA"},
      {"QQ==QUJD", "A"},
      {"QQ=A", "A"},
      {"=QUJ", ""},
      {"====", ""},
      {"QU=\r\n=", "A"},
      // A source that ends inside a group: the missing places count as 0.
      {"QUJ", "\x41\x42\x40"},
      {"QU", "\x41\x40\x00"s},
      {"Q", "\x40\x00\x00"s},
      {"QUJDQ", "ABC\x40\x00\x00"s},
      {"QUJDQUJ\n", "ABC\x41\x42\x40"},
  };
  for (const Case& c : cases) ExpectDecodes(c, DecodingMode::Mime);
}

TEST(DecoderStrict, Texts) {
  const Case cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJDRA==", "ABCD"},
      {"QUJDQUJD", "ABCABC"},
      {"QR==", "A"},
      {"QUJDQU==", "ABCA"},
      {"QUJDQUJ=", "ABCAB"},
      {"QU JD", "", kNonValidCharacterMessage},
      {"QUJ\n", "", kNonValidCharacterMessage},
      {"\r\n", "", kNonValidCharacterMessage},
      {"QUJ", "", kTruncatedInputMessage},
      {"Q", "", kTruncatedInputMessage},
      {"QQ=A", "", kUnexpectedPaddingMessage},
      {"QQ==QUJD", "", kUnexpectedPaddingMessage},
      {"=QUJ", "", kUnexpectedPaddingMessage},
      {"Q=JD", "", kUnexpectedPaddingMessage},
      {"QU=D", "", kUnexpectedPaddingMessage},
      {"QUJ=QUJD", "", kUnexpectedPaddingMessage},
      // The group after the last byte handed out is read in the same call, so its failure
      // takes that byte with it.
      {"QUJDRA==\r\n", "AB", kUnexpectedPaddingMessage},
      {"QUJD\r\n", "AB", kNonValidCharacterMessage},
      {"QUJDQU", "AB", kTruncatedInputMessage},
      {"QUJDQUJ", "AB", kTruncatedInputMessage},
      {"QUJD==", "AB", kTruncatedInputMessage},
      {"QUJD====", "AB", kUnexpectedPaddingMessage},
      {"QUJDQU=D", "AB", kUnexpectedPaddingMessage},
  };
  for (const Case& c : cases) ExpectDecodes(c, DecodingMode::Strict);
}

// Line breaks and junk at every offset of a valid text: Mime skips them, Strict refuses them.
TEST(DecoderModes, JunkAtEveryOffset) {
  const struct {
    std::string text;
    std::string bytes;
  } texts[] = {{"QUJDRA==", "ABCD"}, {"QUJDREU=", "ABCDE"}, {"QUJDREVG", "ABCDEF"}};
  const std::string junks[] = {"\r\n", " ", "*", "\0"s, "\xff"};
  for (const auto& t : texts) {
    const bool padded = t.text.back() == '=';
    for (const std::string& junk : junks) {
      for (size_t offset = 0; offset <= t.text.size(); ++offset) {
        const std::string text = t.text.substr(0, offset) + junk + t.text.substr(offset);
        SCOPED_TRACE("text " + Hex(text));
        const Outcome mime = Decode(text, DecodingMode::Mime);
        EXPECT_EQ(mime.bytes, t.bytes);
        EXPECT_EQ(mime.error, "");
        // Past a padded group there is no more room for anything, junk or not.
        const bool afterPadding = padded && offset == t.text.size();
        EXPECT_EQ(Decode(text, DecodingMode::Strict).error,
                  afterPadding ? kUnexpectedPaddingMessage : kNonValidCharacterMessage);
      }
    }
  }
}

TEST(DecoderSize, FreshStream) {
  const struct {
    DecodingMode mode;
    std::string text;
    int64_t start;  // where the source stands when the decoder is made
    int64_t size;
  } cases[] = {
      {DecodingMode::Mime, "QUJD", 0, 3},
      {DecodingMode::Mime, "QUI=", 0, 2},
      {DecodingMode::Mime, "QQ==", 0, 1},
      {DecodingMode::Mime, "QUJDQQ==\r\n", 0, 4},
      {DecodingMode::Mime, "QUJ", 0, 0},
      {DecodingMode::Mime, "QUJ=", 0, 2},
      {DecodingMode::Mime, "QUJDQ=", 0, 3},
      {DecodingMode::Mime, "Q===", 0, 0},
      {DecodingMode::Mime, "QU\r\nJD", 0, 3},
      {DecodingMode::Mime, "QUJDQUJ", 0, 3},
      {DecodingMode::Mime, "", 0, 0},
      {DecodingMode::Mime, "xxQUJD", 2, 3},
      // Past 1024 bytes of junk the count goes on in the next block.
      {DecodingMode::Mime, std::string(1500, '\n') + "QUJDQUI=", 0, 5},
      {DecodingMode::Mime, std::string(1023, '\n') + "QUJDQUI=", 0, 5},
      {DecodingMode::Strict, "QUJDQQ==", 0, 4},
      {DecodingMode::Strict, "QUJDRA==", 0, 4},
      {DecodingMode::Strict, "QUI=", 0, 2},
      {DecodingMode::Strict, "QUJD", 0, 3},
      {DecodingMode::Strict, "QUJDQUI=", 4, 2},
      {DecodingMode::Strict, "", 0, 0},
      // Too short to hold padding: none is looked for, and nothing outside is touched.
      {DecodingMode::Strict, "Q", 0, 3},
      {DecodingMode::Strict, "=", 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.mode == DecodingMode::Mime ? "Mime" : "Strict") << " \""
                                      << c.text << "\" from " << c.start);
    MemoryStream source(c.text);
    source.position = c.start;
    TBase64DecodingStream decoder(source, c.mode);
    EXPECT_EQ(decoder.GetSize(), c.size);
    EXPECT_EQ(source.position, c.start);
    if (c.mode == DecodingMode::Strict && c.text.size() < 2) {
      EXPECT_TRUE(source.reads.empty());
    }
    // The size bounds what is read, and a second asking reads nothing.
    const size_t readsAfterSize = source.reads.size();
    EXPECT_EQ(decoder.GetSize(), c.size);
    EXPECT_EQ(source.reads.size(), readsAfterSize);
    const Outcome decoded = Drain(decoder);
    if (decoded.error.empty()) {
      EXPECT_EQ(static_cast<int64_t>(decoded.bytes.size()), c.size);
    }
  }
}

TEST(DecoderSize, AfterReading) {
  const struct {
    DecodingMode mode;
    std::string text;
    int64_t size;
    std::string rest;
  } cases[] = {
      {DecodingMode::Mime, "QUJDQUJD", 6, "BCABC"},
      {DecodingMode::Mime, "QUJD\r\nQUI=", 5, "BCAB"},
      {DecodingMode::Strict, "QUJDQUI=", 5, "BCAB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    MemoryStream source(c.text);
    TBase64DecodingStream decoder(source, c.mode);
    EXPECT_EQ(decoder.ReadByte(), 'A');
    const int64_t where = source.position;
    EXPECT_EQ(decoder.GetSize(), c.size);
    EXPECT_EQ(source.position, where);
    EXPECT_EQ(Drain(decoder).bytes, c.rest);
  }
}

// The end that reading finds stands, whatever the text would otherwise count as.
TEST(DecoderSize, EndFoundByReading) {
  MemoryStream source("QUJDQUJ");
  TBase64DecodingStream decoder(source, DecodingMode::Mime);
  EXPECT_EQ(Hex(Drain(decoder).bytes), Hex("ABC\x41\x42\x40"));
  const size_t reads = source.reads.size();
  EXPECT_EQ(decoder.GetSize(), 6);
  EXPECT_EQ(source.reads.size(), reads);
}

// Read alone, the cut group yields three bytes; after GetSize only what the size counts.
TEST(DecoderSize, BoundsAGroupWithoutEnd) {
  EXPECT_EQ(Hex(Decode("QUJDQUJ", DecodingMode::Mime).bytes), Hex("ABC\x41\x42\x40"));
  MemoryStream source("QUJDQUJ");
  TBase64DecodingStream decoder(source, DecodingMode::Mime);
  EXPECT_EQ(decoder.GetSize(), 3);
  EXPECT_EQ(Drain(decoder).bytes, "ABC");
}

TEST(DecoderSeek, RefusedWhilePositionCounts) {
  MemoryStream source("QUJDQUJD");
  TBase64DecodingStream decoder(source, DecodingMode::Mime);
  EXPECT_EQ(decoder.GetPosition(), 0);
  uint8_t two[2];
  decoder.ReadBuffer(two, 2);
  EXPECT_EQ(decoder.GetPosition(), 2);
  EXPECT_EQ(MessageOf<EStreamError>([&] { decoder.Seek(0, TStream::FromCurrent); }),
            "Invalid stream operation");
  EXPECT_EQ(MessageOf<EStreamError>([&] { decoder.Seek(2, TStream::FromBeginning); }),
            "Invalid stream operation");
  EXPECT_EQ(MessageOf<EStreamError>([&] { decoder.Seek64(0, TStream::FromEnd); }),
            "Invalid stream operation");
  EXPECT_EQ(MessageOf<EStreamError>([&] { decoder.SetPosition(2); }), "Invalid stream operation");
  EXPECT_EQ(decoder.GetPosition(), 2);
  EXPECT_EQ(Drain(decoder).bytes, "CABC");
  EXPECT_EQ(decoder.GetPosition(), 6);
}

TEST(DecoderModes, ANewModeForgetsTheEnd) {
  for (const bool change : {false, true}) {
    SCOPED_TRACE(change ? "changed" : "same mode");
    MemoryStream source("QUJDQUJ");
    TBase64DecodingStream decoder(source, DecodingMode::Mime);
    EXPECT_EQ(decoder.GetSize(), 3);
    if (change) decoder.SetMode(DecodingMode::Strict);
    decoder.SetMode(DecodingMode::Mime);
    EXPECT_EQ(Hex(Drain(decoder).bytes), Hex(change ? "ABC\x41\x42\x40" : "ABC"));
  }
  // The mode set is the one that decodes.
  MemoryStream source("QUJD\r\n");
  TBase64DecodingStream decoder(source, DecodingMode::Strict);
  decoder.SetMode(DecodingMode::Mime);
  EXPECT_EQ(Drain(decoder).bytes, "ABC");
}

TEST(DecoderModes, ResetStartsOverWithoutMovingTheSource) {
  MemoryStream source("QUJDQUJD");
  TBase64DecodingStream decoder(source, DecodingMode::Mime);
  EXPECT_EQ(Drain(decoder).bytes, "ABCABC");
  EXPECT_EQ(decoder.GetPosition(), 6);
  decoder.Reset();
  EXPECT_EQ(decoder.GetPosition(), 0);
  EXPECT_EQ(source.position, 8);
  // The characters taken before are forgotten, and so is the end.
  EXPECT_EQ(decoder.GetSize(), 0);
  source.position = 0;
  decoder.Reset();
  EXPECT_EQ(Drain(decoder).bytes, "ABCABC");
}

// Each source read asks for exactly the places the group still lacks; once the end is found the
// source is left alone. Reading a byte at a time or many at once makes no difference.
TEST(DecoderSourceReads, AskForThePlacesStillEmpty) {
  const struct {
    DecodingMode mode;
    std::string text;
    std::vector<int32_t> reads;
  } cases[] = {
      {DecodingMode::Mime, "", {4}},
      {DecodingMode::Mime, "QUJD", {4, 4}},
      {DecodingMode::Mime, "QUJDQUJD", {4, 4, 4}},
      {DecodingMode::Mime, "QU\r\nJD", {4, 2, 4}},
      {DecodingMode::Mime, "Q U\r\nJ D", {4, 2, 1, 1, 4}},
      {DecodingMode::Mime, "QUJ", {4, 4}},
      {DecodingMode::Mime, "QQ==QUJD", {4}},
      {DecodingMode::Mime, "QUJDQ=\r\nQUJD", {4, 4, 2}},
      {DecodingMode::Mime, "QUJD\nQUJD QUJD", {4, 4, 1, 4, 1, 4}},
      {DecodingMode::Strict, "QUJDQQ==", {4, 4}},
      {DecodingMode::Strict, "QUJDQUJD", {4, 4, 4}},
  };
  for (const auto& c : cases) {
    for (const int32_t count : {1, 4096}) {
      SCOPED_TRACE(::testing::Message() << c.text << ", Reads of " << count);
      MemoryStream source(c.text);
      TBase64DecodingStream decoder(source, c.mode);
      Drain(decoder, count);
      uint8_t byte;
      EXPECT_EQ(decoder.Read(&byte, 1), 0);
      EXPECT_EQ(decoder.Read(&byte, 1), 0);
      EXPECT_EQ(source.reads, c.reads);
    }
  }
}

// A read that brings fewer bytes than asked means the source is exhausted: the group ends there
// with its missing places 0, and the next group starts with a fresh read of 4.
TEST(DecoderSourceReads, AShortReadEndsTheGroup) {
  MemoryStream source("QUJDQUJD");
  source.readLimit = [calls = 0](int32_t count) mutable { return ++calls == 1 ? 2 : count; };
  TBase64DecodingStream decoder(source, DecodingMode::Mime);
  const Outcome out = Drain(decoder);
  EXPECT_EQ(Hex(out.bytes), Hex("\x41\x40\x00"s + Decode("JDQUJD", DecodingMode::Mime).bytes));
  EXPECT_EQ(source.reads, (std::vector<int32_t>{4, 4, 4, 4}));
}

// Non-alphabet bytes to scatter through a text.
std::string JunkBytes() {
  std::string junk;
  for (int b = 0; b < 256; ++b) {
    if (DecodeTable[b] == NotInAlphabet) junk += static_cast<char>(b);
  }
  return junk;
}

// Line breaks every 76 characters and junk at random places.
std::string Scatter(const std::string& text, std::mt19937& random) {
  static const std::string junk = JunkBytes();
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && i % 76 == 0) out += "\r\n";
    if (random() % 16 == 0) out += junk[random() % junk.size()];
    out += text[i];
  }
  return out;
}

// Reads the whole decoder in calls of random sizes.
std::string DrainRandomly(TBase64DecodingStream& decoder, std::mt19937& random) {
  std::string out;
  std::string buffer(5000, '\0');
  for (int32_t n = 1; n > 0;) {
    const int32_t count = static_cast<int32_t>(random() % 8 == 0 ? 5000 : 1 + random() % 40);
    n = decoder.Read(buffer.data(), count);
    EXPECT_LE(n, count);
    out.append(buffer.data(), static_cast<size_t>(n));
  }
  return out;
}

// Callers asking for any number of bytes at a time, over sources that fall short only at their
// end, get the original bytes back.
TEST(DecoderSourceReads, RandomReadCountsDecodeCorrectly) {
  std::mt19937 random(4);
  for (int round = 0; round < 40; ++round) {
    const std::string bytes = RandomBytes(random() % 3000, static_cast<uint32_t>(round));
    const std::string text = EncodeText(bytes);
    SCOPED_TRACE(::testing::Message() << "round " << round << ", " << bytes.size() << " bytes");
    MemoryStream plain(text);
    TBase64DecodingStream strict(plain, DecodingMode::Strict);
    EXPECT_TRUE(DrainRandomly(strict, random) == bytes);
    MemoryStream scattered(Scatter(text, random));
    TBase64DecodingStream mime(scattered, DecodingMode::Mime);
    EXPECT_TRUE(DrainRandomly(mime, random) == bytes);
  }
}

// A file source whose buffer runs out inside a group must still hand over whole groups.
TEST(DecoderSourceReads, FileSourceAcrossItsBuffer) {
  TempDir dir;
  std::mt19937 random(5);
  const std::string bytes = RandomBytes(900'001, 6);
  const std::string text = EncodeText(bytes);
  const struct {
    DecodingMode mode;
    std::string content;
  } cases[] = {{DecodingMode::Strict, text}, {DecodingMode::Mime, Scatter(text, random)}};
  for (const auto& c : cases) {
    ASSERT_GT(c.content.size(), size_t{TFileStream::kBufferSize});
    WriteWholeFile(dir.Path("text"), c.content);
    TFileStream file(dir.Path("text"), TFileStream::OpenReadOnly);
    TBase64DecodingStream decoder(file, c.mode);
    EXPECT_TRUE(DrainRandomly(decoder, random) == bytes);
  }
}

// --- The observer of the text taken ---------------------------------------------------------

// A text whose long runs of skipped bytes (or of sparse characters) would keep a Read from
// returning for as long as they last.
struct LongRun {
  const char* name;
  std::string text;
};

std::string Repeat(const std::string& piece, size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

// Longer than the most that may pass between two looks (kToldWithin).
constexpr size_t kRun = 12 << 20;
const std::string kPlain = EncodeText(RandomBytes(3 << 20, 21));

std::vector<LongRun> LongRuns() {
  const std::string spaced = Repeat("A" + std::string(99, ' '), kRun);
  return {
      {"line breaks", "QUJD" + std::string(kRun, '\n') + kPlain},
      {"CR LF", Repeat("\r\n", kRun) + "QUJD"},
      {"zero bytes", kPlain + std::string(kRun, '\0') + "QUJD" + std::string(kRun, '*')},
      {"a character in a hundred", spaced + kPlain + spaced},
  };
}

// Whatever the text holds, the observer is told the bytes taken so far, no more than
// kToldWithin apart counting the returns of Read (where a caller tells progress too), from the
// start to the end; and it changes nothing of what is decoded. Over a file stream as over any
// other.
TEST(DecoderObserver, ToldAtLeastEvery8MiBOfText) {
  TempDir dir;
  constexpr int64_t kMostApart = TBase64DecodingStream::kToldWithin;
  for (const LongRun& run : LongRuns()) {
    SCOPED_TRACE(run.name);
    const std::string expected = Decode(run.text, DecodingMode::Mime, 1 << 20).bytes;
    WriteWholeFile(dir.Path("text"), run.text);
    for (const bool file : {false, true}) {
      SCOPED_TRACE(file ? "from a file stream" : "from a memory stream");
      MemoryStream memory(run.text);
      TFileStream text(dir.Path("text"), TFileStream::OpenReadOnly);
      TStream& source = file ? static_cast<TStream&>(text) : memory;
      TBase64DecodingStream decoder(source, DecodingMode::Mime);
      std::vector<int64_t> told{0};
      decoder.SetTextObserver([&](int64_t taken) {
        // All it took is counted, and nothing else.
        if (!file) {
          EXPECT_EQ(taken, memory.position);
        }
        told.push_back(taken);
      });
      std::string bytes;
      std::string buffer(3 << 18, '\0');
      const auto count = static_cast<int32_t>(buffer.size());
      for (int32_t n; (n = decoder.Read(buffer.data(), count)) > 0;) {
        bytes.append(buffer.data(), static_cast<size_t>(n));
        told.push_back(file ? text.GetPosition() : memory.position);
      }
      told.push_back(static_cast<int64_t>(run.text.size()));
      EXPECT_TRUE(bytes == expected);
      EXPECT_GT(told.size(), 5u);
      for (size_t i = 1; i < told.size(); ++i) {
        ASSERT_GE(told[i], told[i - 1]) << "at " << i;
        ASSERT_LE(told[i] - told[i - 1], kMostApart) << "from " << told[i - 1];
      }
    }
  }
}

// The observer only looks: the source is asked for the same counts, with one or without.
TEST(DecoderObserver, AddsNoCallOnTheSource) {
  const std::string text = "QU\nJD" + std::string(9 << 20, '\n') + "QUJD*QUJDQQ==";
  std::vector<int32_t> reads[2];
  int told = 0;
  for (const bool observed : {false, true}) {
    MemoryStream source(text);
    TBase64DecodingStream decoder(source, DecodingMode::Mime);
    if (observed) decoder.SetTextObserver([&](int64_t) { ++told; });
    EXPECT_EQ(Drain(decoder, 4096).bytes, "ABCABCABCA");
    reads[observed] = source.reads;
  }
  EXPECT_EQ(told, static_cast<int>(text.size() / TBase64DecodingStream::kObserveStep));
  EXPECT_TRUE(reads[0] == reads[1]);
}

// An observer that throws stops the Read inside the run, long before its end; after a Reset the
// decoder starts over.
TEST(DecoderObserver, AThrowStopsTheRead) {
  struct Stop {};
  for (const LongRun& run : LongRuns()) {
    SCOPED_TRACE(run.name);
    MemoryStream source(run.text);
    TBase64DecodingStream decoder(source, DecodingMode::Mime);
    decoder.SetTextObserver([](int64_t) { throw Stop(); });
    std::string buffer(3 << 18, '\0');
    EXPECT_THROW(while (decoder.Read(buffer.data(), static_cast<int32_t>(buffer.size())) > 0){},
                 Stop);
    EXPECT_LE(source.position, TBase64DecodingStream::kObserveStep + (1 << 20));
    source.position = 0;
    decoder.Reset();
    decoder.SetTextObserver({});
    const std::string expected = Decode(run.text, DecodingMode::Mime, 1 << 20).bytes;
    EXPECT_TRUE(Drain(decoder, 1 << 20).bytes == expected);
  }
}

}  // namespace
}  // namespace mime64
