// TBase64EncodingStream: the text it writes, the writes it makes to Dest, and its position.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "codec/base64_stream.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "tests/memory_stream.h"
#include "tests/test_support.h"

namespace mime64 {
namespace {

static_assert(std::is_nothrow_destructible_v<TBase64EncodingStream>);

// Writes `bytes` to `stream` in calls of the given sizes, taken in turn.
void WriteInCalls(TStream& stream, const std::string& bytes, const std::vector<int32_t>& sizes) {
  size_t done = 0;
  for (size_t call = 0; done < bytes.size(); ++call) {
    const size_t n = std::min<size_t>(sizes[call % sizes.size()], bytes.size() - done);
    stream.WriteBuffer(bytes.data() + done, static_cast<int32_t>(n));
    done += n;
  }
}

// The text of `bytes` written in calls of the given sizes, the encoder then destroyed.
std::string Encode(const std::string& bytes, const std::vector<int32_t>& callSizes = {1 << 30}) {
  MemoryStream dest;
  {
    TBase64EncodingStream encoder(dest);
    WriteInCalls(encoder, bytes, callSizes);
  }
  return dest.data;
}

TEST(Encoder, Vectors) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"A", "QQ=="},
      {"AB", "QUI="},
      {"ABC", "QUJD"},
      {"ABCD", "QUJDRA=="},
      {std::string(3, '\0'), "AAAA"},
      {"\xFF\xFF\xFF", "////"},
      {"\xFB\xFF", "+/8="},
      {std::string(1, '\0'), "AA=="},
      {"\xFF", "/w=="},
      {"Man is", "TWFuIGlz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Encode(c.bytes), c.text);
    EXPECT_EQ(Encode(c.bytes, {1}), c.text);
  }
}

TEST(Encoder, NothingWrittenForNothing) {
  MemoryStream dest;
  { TBase64EncodingStream encoder(dest); }
  EXPECT_TRUE(dest.writes.empty());
  EXPECT_EQ(dest.data, "");
}

// However the bytes arrive, Dest sees one 4-byte write per complete group, and the final group
// only at Flush.
TEST(Encoder, OneFourByteWritePerGroup) {
  const std::string bytes = "0123456789";  // three groups and one byte
  const std::string text = "MDEyMzQ1Njc4OQ==";
  const std::vector<int32_t> chunkings[] = {{1}, {10}, {2, 5, 3}, {3}, {4, 4, 2}, {2, 1}};
  for (const auto& sizes : chunkings) {
    SCOPED_TRACE(::testing::PrintToString(sizes));
    MemoryStream dest;
    {
      TBase64EncodingStream encoder(dest);
      WriteInCalls(encoder, bytes, sizes);
      EXPECT_EQ(dest.writes, std::vector<int32_t>(3, 4));
      EXPECT_EQ(dest.data, text.substr(0, 12));
      encoder.Flush();
      EXPECT_EQ(dest.writes, std::vector<int32_t>(4, 4));
      EXPECT_EQ(dest.data, text);
    }
    EXPECT_EQ(dest.writes.size(), 4u);  // destruction after Flush adds nothing
  }
}

TEST(Encoder, OneByteCallsWriteOnTheThird) {
  MemoryStream dest;
  {
    TBase64EncodingStream encoder(dest);
    encoder.WriteByte('A');
    encoder.WriteByte('B');
    EXPECT_TRUE(dest.writes.empty());
    encoder.WriteByte('C');
    EXPECT_EQ(dest.writes, std::vector<int32_t>{4});
    EXPECT_EQ(dest.data, "QUJD");
  }
  EXPECT_EQ(dest.writes.size(), 1u);
  EXPECT_EQ(dest.data, "QUJD");
}

TEST(Encoder, DestructionWritesTheFinalGroup) {
  MemoryStream dest;
  {
    TBase64EncodingStream encoder(dest);
    encoder.Write("ABCDE", 5);
    EXPECT_EQ(dest.data, "QUJD");
  }
  EXPECT_EQ(dest.writes, (std::vector<int32_t>{4, 4}));
  EXPECT_EQ(dest.data, "QUJDREU=");
}

TEST(Encoder, PositionAndSizeCountDueCharacters) {
  const struct {
    int bytes;
    int64_t position;
    size_t written;  // what has reached Dest by then
  } cases[] = {{0, 0, 0}, {1, 4, 0}, {2, 4, 0}, {3, 4, 4}, {4, 8, 4}, {6, 8, 8}, {7, 12, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    MemoryStream dest;
    TBase64EncodingStream encoder(dest);
    encoder.Write("abcdefg", c.bytes);
    EXPECT_EQ(encoder.GetPosition(), c.position);
    EXPECT_EQ(encoder.GetSize(), c.position);
    EXPECT_EQ(encoder.GetPosition(), c.position);
    EXPECT_EQ(dest.data.size(), c.written);
  }
}

TEST(Encoder, SeekSucceedsOnlyWhereItStays) {
  const struct {
    int32_t offset;
    uint16_t origin;
    bool stays;
  } cases[] = {
      {0, 1, true},  {0, 2, true},  {8, 0, true},   {1, 1, false}, {-1, 1, false},
      {0, 0, false}, {9, 0, false}, {-8, 2, false}, {0, 3, false}, {8, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "Seek(" << c.offset << ", " << c.origin << ")");
    MemoryStream dest;
    TBase64EncodingStream encoder(dest);
    encoder.Write("ABCD", 4);  // position 8
    if (c.stays) {
      EXPECT_EQ(encoder.Seek(c.offset, c.origin), 8);
    } else {
      EXPECT_EQ(MessageOf<EStreamError>([&] { encoder.Seek(c.offset, c.origin); }),
                "Invalid stream operation");
    }
    // Either way nothing moved: the text goes on as before.
    EXPECT_EQ(encoder.GetPosition(), 8);
    encoder.Flush();
    EXPECT_EQ(dest.data, "QUJDRA==");
  }
}

TEST(Encoder, WriteAfterFlushIsRefused) {
  MemoryStream dest;
  {
    TBase64EncodingStream encoder(dest);
    encoder.Write("AB", 2);
    encoder.Flush();
    encoder.Flush();
    EXPECT_EQ(MessageOf<EStreamError>([&] { encoder.Write("C", 1); }), "Invalid stream operation");
  }
  EXPECT_EQ(dest.writes, std::vector<int32_t>{4});
  EXPECT_EQ(dest.data, "QUI=");
}

TEST(Encoder, TwoMillionBytes) {
  std::string bytes(2'000'000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const std::string text = Encode(bytes, {1000});
  ASSERT_EQ(text.size(), 2'666'668u);
  EXPECT_EQ(text.back(), '=');
  EXPECT_NE(text[text.size() - 2], '=');
  EXPECT_EQ(std::count(text.begin(), text.end(), '='), 1);
}

// 2^32 bytes leave one byte pending while BytesIn, wrapped, is a multiple of 3: the final group
// must come all the same. The bytes are an untouched anonymous mapping (the zero page, no
// memory); the text goes through a pipe to a thread that keeps its length and its end.
TEST(Encoder, FinalGroupPastFourGiB) {
  constexpr int32_t kChunk = 1 << 30;
  void* const zeros =
      ::mmap(nullptr, kChunk, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(zeros, MAP_FAILED);
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  ::fcntl(pipe[1], F_SETPIPE_SZ, 1 << 20);  // fewer switches between the threads
  uint64_t length = 0;
  std::string end;
  std::thread drain([&] {
    std::vector<char> buffer(1 << 20);
    for (ssize_t got; (got = ::read(pipe[0], buffer.data(), buffer.size())) > 0;) {
      length += static_cast<uint64_t>(got);
      const size_t keep = std::min<size_t>(static_cast<size_t>(got), 4);
      end.append(buffer.data() + got - keep, keep);
      end.erase(0, end.size() - std::min<size_t>(end.size(), 4));
    }
    ::close(pipe[0]);
  });
  {
    TFileStream text(pipe[1], true);  // closes the pipe's end when done
    TBase64EncodingStream encoder(text);
    for (int i = 0; i < 4; ++i) encoder.Write(zeros, kChunk);
    encoder.Flush();
    text.Flush();
  }
  drain.join();
  ::munmap(zeros, kChunk);
  EXPECT_EQ(length, ((uint64_t{1} << 32) + 2) / 3 * 4);
  EXPECT_EQ(end, "AA==");
}

// Random bytes, fed in random call sizes to an encoder on a file stream and on a memory
// stream, give exactly what coreutils writes without line breaks.
TEST(Encoder, MatchesCoreutils) {
  TempDir dir;
  std::mt19937 random(3);
  for (const size_t length : {0, 1, 2, 3, 4, 5, 57, 58, 1000, 65536, 100001}) {
    SCOPED_TRACE(length);
    const std::string bytes = RandomBytes(length, static_cast<uint32_t>(length));
    const std::string input = dir.Path("in");
    const std::string reference = dir.Path("ref");
    const std::string output = dir.Path("out");
    WriteWholeFile(input, bytes);
    RunShell("base64 -w0 '" + input + "' > '" + reference + "'");
    std::vector<int32_t> sizes(8);
    for (int32_t& size : sizes) size = static_cast<int32_t>(1 + random() % 20000);
    {
      TFileStream file(output, TFileStream::CreateOrReplace);
      {
        TBase64EncodingStream encoder(file);
        WriteInCalls(encoder, bytes, sizes);
        encoder.Flush();
      }
      file.Flush();
    }
    const std::string expected = ReadWholeFile(reference);
    EXPECT_TRUE(ReadWholeFile(output) == expected);
    EXPECT_TRUE(Encode(bytes, sizes) == expected);
  }
}

}  // namespace
}  // namespace mime64
