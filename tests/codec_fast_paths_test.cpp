// The codec streams over a TFileStream, where they work in the file stream's buffer with either
// kernel, against the same streams over a MemoryStream, which take every group through Read and
// Write: the same text, the same bytes, the same Position after every call, the same sizes, the
// same errors, and the source left at the same place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/base64_kernels.h"
#include "codec/base64_stream.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "tests/memory_stream.h"
#include "tests/test_support.h"

namespace mime64 {
namespace {

constexpr int32_t kBuffer = TFileStream::kBufferSize;
// Bytes whose text fills the file stream's buffer exactly.
constexpr int32_t kBufferOfBytes = kBuffer / 4 * 3;
// More than any text here decodes to, and more than any input here holds.
constexpr int32_t kAll = 4 << 20;

// Runs the codec streams on `kernels` while it lives.
class KernelsInUse {
 public:
  explicit KernelsInUse(const Base64Kernels& kernels) { UseCodecKernels(kernels); }
  ~KernelsInUse() { UseCodecKernels(before_); }
  KernelsInUse(const KernelsInUse&) = delete;
  KernelsInUse& operator=(const KernelsInUse&) = delete;

 private:
  const Base64Kernels& before_ = CodecKernels();
};

// The calls of a run: their counts, taken in turn, and the call before which GetSize comes.
struct Plan {
  std::vector<int32_t> counts;
  size_t sizeBefore = SIZE_MAX;
};

const Plan kPlans[] = {
    {{kBuffer / 2 + 1}}, {{kAll}}, {{1, 6, 4096, 5, 100'003, 2, 7}}, {{kAll}, 0}, {{6, 1000}, 3},
};

struct Trace {
  std::string bytes;
  std::string error;
  std::vector<int64_t> marks;  // Position after every call, and what GetSize returned
  int64_t sourcePosition = 0;  // where the source stands at the end
};

void ExpectSame(const Trace& file, const Trace& memory) {
  EXPECT_TRUE(file.bytes == memory.bytes) << file.bytes.size() << " bytes through the file, "
                                          << memory.bytes.size() << " through memory";
  EXPECT_EQ(file.error, memory.error);
  EXPECT_TRUE(file.marks == memory.marks) << "a Position or a size differs";
  EXPECT_EQ(file.sourcePosition, memory.sourcePosition);
}

Trace Decode(TStream& source, DecodingMode mode, const Plan& plan) {
  TBase64DecodingStream decoder(source, mode);
  Trace trace;
  std::string buffer(static_cast<size_t>(*std::max_element(plan.counts.begin(), plan.counts.end())),
                     '\0');
  try {
    for (size_t call = 0;; ++call) {
      if (call == plan.sizeBefore) trace.marks.push_back(decoder.GetSize());
      const int32_t count = plan.counts[call % plan.counts.size()];
      const int32_t n = decoder.Read(buffer.data(), count);
      trace.bytes.append(buffer.data(), static_cast<size_t>(n));
      trace.marks.push_back(decoder.GetPosition());
      if (n == 0) break;
    }
  } catch (const EBase64DecodingException& e) {
    trace.error = e.Message();
    trace.marks.push_back(decoder.GetPosition());
  }
  trace.sourcePosition = source.GetPosition();
  return trace;
}

// Texts whose groups, junk, padding and ends fall on both sides of the buffer's end.
std::vector<std::string> DecodeTexts() {
  std::vector<std::string> texts = {"", "QQ==", "QUI=", "QUJD",
                                    "QUJDQUJDQUJDQUJDQUJDQUJDQUJDQUJDQUI="};
  for (const int32_t bytes : {kBufferOfBytes - 2, kBufferOfBytes - 1, kBufferOfBytes,
                              kBufferOfBytes + 1, 2 * kBufferOfBytes + 2}) {
    texts.push_back(EncodeText(RandomBytes(static_cast<size_t>(bytes), 1)));
  }
  const std::string text = EncodeText(RandomBytes(kBufferOfBytes + 6, 2));
  for (const std::string junk : {"\r\n", "*", "=", "=="}) {
    for (int32_t at = kBuffer - 5; at <= kBuffer + 1; ++at) {
      texts.push_back(text.substr(0, at) + junk + text.substr(at));
    }
  }
  for (const int32_t cut : {kBuffer - 1, kBuffer + 1, kBuffer + 2, kBuffer + 3}) {
    texts.push_back(text.substr(0, cut));
  }
  // The shapes other encoders, mailers and pastes give, over more than one buffer, each also
  // with a "=" or a cut within a run and about the buffer's end.
  const std::string wide = EncodeText(RandomBytes(kBufferOfBytes * 3 / 2, 3));
  for (const auto& [width, gap] : {std::pair<size_t, std::string>{76, "\n"},
                                   {76, "\r\n"},
                                   {64, "\n"},
                                   {10, " "},
                                   {5, "\xff\t"}}) {
    std::string broken;
    for (size_t at = 0; at < wide.size(); at += width) broken += wide.substr(at, width) + gap;
    texts.push_back(broken);
    for (const size_t at : {size_t{1000}, size_t{kBuffer - 1}, size_t{kBuffer + 2}}) {
      texts.push_back(broken.substr(0, at) + "=" + broken.substr(at));
      texts.push_back(broken.substr(0, at));
    }
  }
  return texts;
}

TEST(CodecFastPaths, DecodingMatchesTheMemoryPath) {
  TempDir dir;
  const std::string path = dir.Path("text");
  const std::vector<std::string> texts = DecodeTexts();
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    WriteWholeFile(path, text);
    for (const DecodingMode mode : {DecodingMode::Strict, DecodingMode::Mime}) {
      for (const Plan& plan : kPlans) {
        MemoryStream memory(text);
        const Trace expected = Decode(memory, mode, plan);
        for (const Base64Kernels* kernels : RunnableKernels()) {
          SCOPED_TRACE(::testing::Message()
                       << "text " << i << " of " << text.size() << " characters, "
                       << (mode == DecodingMode::Strict ? "Strict" : "Mime") << ", counts "
                       << ::testing::PrintToString(plan.counts) << ", GetSize before call "
                       << plan.sizeBefore << ", " << kernels->name);
          const KernelsInUse use(*kernels);
          TFileStream file(path, TFileStream::OpenReadOnly);
          ExpectSame(Decode(file, mode, plan), expected);
        }
      }
    }
  }
}

// Writes `bytes` to an encoder over `dest` in calls of the plan's counts; the text is complete
// when it returns.
Trace Encode(TStream& dest, const std::string& bytes, const Plan& plan) {
  Trace trace;
  TBase64EncodingStream encoder(dest);
  size_t done = 0;
  for (size_t call = 0; done < bytes.size(); ++call) {
    if (call == plan.sizeBefore) trace.marks.push_back(encoder.GetSize());
    const auto count = static_cast<int32_t>(
        std::min<size_t>(plan.counts[call % plan.counts.size()], bytes.size() - done));
    encoder.WriteBuffer(bytes.data() + done, count);
    done += static_cast<size_t>(count);
    trace.marks.push_back(encoder.GetPosition());
  }
  encoder.Flush();
  trace.sourcePosition = dest.GetPosition();
  return trace;
}

// Bytes already in the file stream's buffer make its end fall inside a group.
TEST(CodecFastPaths, EncodingMatchesTheMemoryPath) {
  TempDir dir;
  const std::string path = dir.Path("text");
  for (const int32_t size : {0, 1, 2, 3, 4, kBufferOfBytes - 1, kBufferOfBytes, kBufferOfBytes + 1,
                             2 * kBufferOfBytes + 5}) {
    const std::string bytes = RandomBytes(static_cast<size_t>(size), static_cast<uint32_t>(size));
    for (const std::string before : {"", "a", "ab", "abc"}) {
      for (const Plan& plan : kPlans) {
        MemoryStream memory(before);
        memory.position = static_cast<int64_t>(before.size());
        Trace expected = Encode(memory, bytes, plan);
        expected.bytes = memory.data;
        for (const Base64Kernels* kernels : RunnableKernels()) {
          SCOPED_TRACE(::testing::Message()
                       << size << " bytes after " << before.size() << ", counts "
                       << ::testing::PrintToString(plan.counts) << ", " << kernels->name);
          const KernelsInUse use(*kernels);
          Trace got;
          {
            TFileStream file(path, TFileStream::CreateOrReplace);
            file.WriteBuffer(before.data(), static_cast<int32_t>(before.size()));
            got = Encode(file, bytes, plan);
            file.Flush();
          }
          got.bytes = ReadWholeFile(path);
          ExpectSame(got, expected);
        }
      }
    }
  }
}

// Where the file stream takes no bytes, the text is lost as it would be group by group, and a
// full device still fails the file stream's Flush.
TEST(CodecFastPaths, EncodingIntoAStreamThatTakesNothing) {
  TempDir dir;
  const std::string path = dir.Path("read-only");
  WriteWholeFile(path, "old");
  const std::string bytes = RandomBytes(2 * kBufferOfBytes + 1, 4);
  for (const Base64Kernels* kernels : RunnableKernels()) {
    SCOPED_TRACE(kernels->name);
    const KernelsInUse use(*kernels);
    {
      TFileStream readOnly(path, TFileStream::OpenReadOnly);
      Encode(readOnly, bytes, {{kAll}});
    }
    EXPECT_EQ(ReadWholeFile(path), "old");
    TFileStream full("/dev/full", TFileStream::CreateOrReplace);
    Encode(full, bytes, {{kAll}});
    EXPECT_EQ(MessageOf<EWriteError>([&] { full.Flush(); }), "Stream write error");
  }
}

}  // namespace
}  // namespace mime64
