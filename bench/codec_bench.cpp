// Micro-benchmarks of the two base64 streams, in bytes per second of base64 text.
//
// Each stream runs over a memory stream (a virtual call per group) and over a TFileStream (the
// path the commands take: runs of groups straight in its buffer), fed one byte per call
// (WriteByte, ReadByte) and in blocks of 1 MiB. Blocks through a TFileStream run with each
// kernel (".../scalar", ".../avx2", ".../avx512"; a set the processor cannot run fails); one
// byte per call never makes a run. The data is 3 MiB of pseudo-random bytes (4 MiB of text);
// blocks are decoded from that text as the encoder writes it ("Block") and in the shapes other
// tools give it: lines of 76 with LF and with CR LF, of 64 with LF, and a space after every 10
// characters.
//
//   mime64-codec-bench [--benchmark_filter=REGEX] [--benchmark_repetitions=N] ...
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "codec/base64_kernels.h"
#include "codec/base64_stream.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/random.h"
#include "tests/seek_target.h"
#include "tests/temp_dir.h"

namespace mime64 {
namespace {

constexpr int32_t kDataSize = 3 << 20;
constexpr int32_t kTextSize = kDataSize / 3 * 4;
constexpr int32_t kBlock = 1 << 20;

// Reads from and writes into a fixed span of memory at one position; Write refuses what does
// not fit, so a sink is sized in advance and rewound between runs. As cheap as a stream gets,
// so that the figures are the codec's own plus one virtual call per group: the codec streams'
// 4-byte calls are copied as one word, not through a call of memcpy.
class MemoryStream final : public TStream {
 public:
  explicit MemoryStream(std::vector<uint8_t> bytes)
      : bytes_(std::move(bytes)), at_(bytes_.data()), end_(bytes_.data() + bytes_.size()) {}

  int32_t Read(void* buffer, int32_t count) override {
    const int32_t n = Take(count);
    Copy(static_cast<uint8_t*>(buffer), at_, n);
    at_ += n;
    return n;
  }
  int32_t Write(const void* buffer, int32_t count) override {
    const int32_t n = Take(count);
    Copy(at_, static_cast<const uint8_t*>(buffer), n);
    at_ += n;
    return n;
  }
  int32_t Seek(int32_t offset, uint16_t origin) override {
    const int64_t here = at_ - begin();
    at_ = begin() +
          std::clamp<int64_t>(SeekTarget(offset, origin, here, Size()).value_or(here), 0, Size());
    return static_cast<int32_t>(at_ - begin());
  }

  void Rewind() { at_ = begin(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  // How many of `count` bytes fit before the end.
  int32_t Take(int32_t count) const {
    return static_cast<int32_t>(std::clamp<int64_t>(end_ - at_, 0, std::max(count, 0)));
  }
  static void Copy(uint8_t* to, const uint8_t* from, int32_t n) {
    if (n == 4) {
      std::memcpy(to, from, 4);
    } else if (n > 0) {
      std::memcpy(to, from, static_cast<size_t>(n));
    }
  }
  uint8_t* begin() { return bytes_.data(); }
  int64_t Size() const { return static_cast<int64_t>(bytes_.size()); }

  std::vector<uint8_t> bytes_;
  uint8_t* at_;
  uint8_t* end_;
};

enum class Feed { PerByte, Block };

const std::vector<uint8_t>& Data() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> bytes(kDataSize);
    FillRandomBytes(bytes.data(), bytes.size());
    return bytes;
  }();
  return data;
}

std::vector<uint8_t> Encoded(const std::vector<uint8_t>& data) {
  MemoryStream text{std::vector<uint8_t>((data.size() + 2) / 3 * 4)};
  TBase64EncodingStream encoder(text);
  encoder.Write(data.data(), static_cast<int32_t>(data.size()));
  encoder.Flush();
  return text.bytes();
}

const std::vector<uint8_t>& Text() {
  static const std::vector<uint8_t> text = Encoded(Data());
  return text;
}

// The text broken after every `width` characters by `gap`, as other encoders and mailers write
// it and as pasted text carries it.
std::vector<uint8_t> Broken(size_t width, std::string_view gap) {
  std::vector<uint8_t> broken;
  const std::vector<uint8_t>& text = Text();
  for (size_t at = 0; at < text.size(); at += width) {
    const size_t end = std::min(text.size(), at + width);
    broken.insert(broken.end(), text.begin() + static_cast<ptrdiff_t>(at),
                  text.begin() + static_cast<ptrdiff_t>(end));
    broken.insert(broken.end(), gap.begin(), gap.end());
  }
  return broken;
}

// The shapes of text that Mime mode decodes, by name; "Block" is mime64's own plain text.
struct Shape {
  const char* name;
  size_t width;  // 0: no breaks
  const char* gap;
};
constexpr Shape kShapes[] = {
    {"Block", 0, ""},        {"Block76Lf", 76, "\n"},    {"Block76CrLf", 76, "\r\n"},
    {"Block64Lf", 64, "\n"}, {"BlockSpaced10", 10, " "},
};

const std::vector<uint8_t>& TextOfShape(const Shape* shape) {
  static std::vector<uint8_t> texts[std::size(kShapes)];
  std::vector<uint8_t>& text = texts[shape - kShapes];
  if (text.empty()) text = shape->width == 0 ? Text() : Broken(shape->width, shape->gap);
  return text;
}

// Each feed has a function of its own, so that the compiler's inlining of one does not depend on
// the other.
void EncodeByteByByte(TStream& dest) {
  TBase64EncodingStream encoder(dest);
  for (const uint8_t byte : Data()) encoder.WriteByte(byte);
  encoder.Flush();
}

void EncodeInBlocks(TStream& dest) {
  TBase64EncodingStream encoder(dest);
  const std::vector<uint8_t>& data = Data();
  for (int32_t at = 0; at < kDataSize; at += kBlock) {
    encoder.Write(data.data() + at, std::min(kBlock, kDataSize - at));
  }
  encoder.Flush();
}

void Encode(TStream& dest, Feed feed) {
  if (feed == Feed::PerByte) {
    EncodeByteByByte(dest);
  } else {
    EncodeInBlocks(dest);
  }
}

// Decodes `out.size()` bytes from `source` into `out`.
void DecodeByteByByte(TStream& source, std::vector<uint8_t>& out) {
  TBase64DecodingStream decoder(source, DecodingMode::Mime);
  for (uint8_t& byte : out) byte = decoder.ReadByte();
}

void DecodeInBlocks(TStream& source, std::vector<uint8_t>& out) {
  TBase64DecodingStream decoder(source, DecodingMode::Mime);
  const auto size = static_cast<int32_t>(out.size());
  for (int32_t at = 0; at < size; at += kBlock) {
    decoder.ReadBuffer(out.data() + at, std::min(kBlock, size - at));
  }
}

void Decode(TStream& source, Feed feed, std::vector<uint8_t>& out) {
  if (feed == Feed::PerByte) {
    DecodeByteByByte(source, out);
  } else {
    DecodeInBlocks(source, out);
  }
}

// Makes the codec streams use the kernels of that name while it lives; `ok()` is false, and the
// benchmark is marked failed, where the processor cannot run them.
class KernelsNamed {
 public:
  KernelsNamed(benchmark::State& state, std::string_view name) {
    for (const Base64Kernels* kernels : RunnableKernels()) {
      if (name == kernels->name) {
        UseCodecKernels(*kernels);
        ok_ = true;
      }
    }
    if (!ok_) state.SkipWithError("this processor cannot run these kernels");
  }
  ~KernelsNamed() { UseCodecKernels(before_); }
  KernelsNamed(const KernelsNamed&) = delete;
  KernelsNamed& operator=(const KernelsNamed&) = delete;

  bool ok() const { return ok_; }

 private:
  const Base64Kernels& before_ = CodecKernels();
  bool ok_ = false;
};

void ReportText(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * int64_t{kTextSize});
}

void EncodeToMemory(benchmark::State& state, Feed feed) {
  MemoryStream sink{std::vector<uint8_t>(kTextSize)};
  for (auto _ : state) {
    sink.Rewind();
    Encode(sink, feed);
    benchmark::ClobberMemory();
  }
  if (sink.bytes() != Text()) state.SkipWithError("the encoder wrote other text");
  ReportText(state);
}

// Through TFileStream's buffer and its system writes, to a device that costs nothing more.
void EncodeToFileStream(benchmark::State& state, Feed feed, std::string_view kernels) {
  const KernelsNamed use(state, kernels);
  if (!use.ok()) return;
  try {
    TFileStream sink("/dev/null", TFileStream::CreateOrReplace);
    for (auto _ : state) Encode(sink, feed);
    ReportText(state);
  } catch (const Exception& e) {
    state.SkipWithError(e.what());
  }
}

void DecodeFromMemory(benchmark::State& state, Feed feed, const Shape* shape) {
  const std::vector<uint8_t>& text = TextOfShape(shape);
  MemoryStream source(text);
  std::vector<uint8_t> out(kDataSize);
  for (auto _ : state) {
    source.Rewind();
    Decode(source, feed, out);
    benchmark::ClobberMemory();
  }
  if (out != Data()) state.SkipWithError("the decoder gave other bytes");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// From a text file in the page cache, through TFileStream's buffer and read-ahead.
void DecodeFromFileStream(benchmark::State& state, Feed feed, const Shape* shape,
                          std::string_view kernels) {
  const KernelsNamed use(state, kernels);
  if (!use.ok()) return;
  const std::vector<uint8_t>& text = TextOfShape(shape);
  try {
    const TempDir dir;
    const std::string name = dir.Path("OutFile.bbb");
    {
      TFileStream file(name, TFileStream::CreateOrReplace);
      file.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
      file.Flush();
    }
    TFileStream source(name, TFileStream::OpenReadOnly);
    std::vector<uint8_t> out(kDataSize);
    for (auto _ : state) {
      source.SetPosition(0);
      Decode(source, feed, out);
      benchmark::ClobberMemory();
    }
    if (out != Data()) state.SkipWithError("the decoder gave other bytes");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  } catch (const Exception& e) {
    state.SkipWithError(e.what());
  }
}

BENCHMARK_CAPTURE(EncodeToMemory, PerByte, Feed::PerByte)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeToMemory, Block, Feed::Block)->Unit(benchmark::kMillisecond);
// One byte per call makes no runs, so the kernels do not matter there.
BENCHMARK_CAPTURE(EncodeToFileStream, PerByte, Feed::PerByte, "scalar")
    ->Unit(benchmark::kMillisecond);
// The case's name is spelled as written: spaces around "/" would be part of it.
// clang-format off
BENCHMARK_CAPTURE(EncodeToFileStream, Block/scalar, Feed::Block, "scalar")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeToFileStream, Block/avx2, Feed::Block, "avx2")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeToFileStream, Block/avx512, Feed::Block, "avx512")
    ->Unit(benchmark::kMillisecond);
// clang-format on
BENCHMARK_CAPTURE(DecodeFromMemory, PerByte, Feed::PerByte, &kShapes[0])
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeFromFileStream, PerByte, Feed::PerByte, &kShapes[0], "scalar")
    ->Unit(benchmark::kMillisecond);

// Blocks of each shape, from memory and through a file stream with each kernel.
const bool kShapesRegistered = [] {
  for (const Shape& shape : kShapes) {
    benchmark::RegisterBenchmark((std::string("DecodeFromMemory/") + shape.name).c_str(),
                                 DecodeFromMemory, Feed::Block, &shape)
        ->Unit(benchmark::kMillisecond);
    for (const char* kernels : {"scalar", "avx2", "avx512"}) {
      benchmark::RegisterBenchmark(
          (std::string("DecodeFromFileStream/") + shape.name + "/" + kernels).c_str(),
          DecodeFromFileStream, Feed::Block, &shape, kernels)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
}  // namespace mime64

BENCHMARK_MAIN();
