// The codec streams over a TFileStream (on a memfd), where they work in its buffer, with each
// kernel, against the same streams over memory, which take every group through Read and Write;
// and the kernels on the payload against each other.
//
// The first choice says how much of the file stream's buffer is used before the codec stream
// starts: with bit 0 set, all of it but the last 0 to 63 bytes (the next choice says how many),
// so that the payload meets the buffer's end; else 0 to 3 bytes (bits 1 and 2), which moves the
// ends of later buffers inside a group. Its bits 3 to 7 can make the payload a longer text in
// lines or with spaces (see Shaped). The choices after it steer the Reads and GetSize as in
// fuzz_decode, and the chunks of the Writes as in fuzz_roundtrip. Decoding and encoding must give
// the same bytes or text, the same Position after every call, the same sizes, the same error and
// the same source position on every path.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/base64_kernels.h"
#include "codec/base64_stream.h"
#include "fuzz/fuzz_support.h"
#include "platform/file_stream.h"

namespace mime64::fuzz {
namespace {

constexpr int32_t kBuffer = TFileStream::kBufferSize;

// Every set of kernels gives the same characters for the text's complete groups as the scalar
// one, decodes the same plain groups and the same lenient groups of it (all of them, and up to
// an eighth) to the same bytes, and leaves the rest of the output alike untouched.
void CompareKernels(const std::vector<uint8_t>& text) {
  const Base64Kernels& scalar = ScalarKernels();
  const size_t size = text.size();
  std::vector<uint8_t> chars(size / 3 * 4);
  scalar.EncodeGroups(text.data(), size / 3, chars.data());
  std::vector<uint8_t> bytes(size / 4 * 3, 0xA5);
  const size_t groups = scalar.DecodePlainGroups(text.data(), size / 4, bytes.data());
  struct Lenient {
    size_t groups = 0;
    size_t used = 0;
    std::vector<uint8_t> bytes;
  };
  const auto lenient = [&](const Base64Kernels& kernels, size_t most) {
    Lenient run{0, 0, std::vector<uint8_t>(size / 4 * 3, 0xA5)};
    run.groups = kernels.DecodeLenientGroups(text.data(), size, most, run.bytes.data(), run.used);
    return run;
  };
  const Lenient all = lenient(scalar, size);
  const Lenient eighth = lenient(scalar, size / 32);
  for (const Base64Kernels* kernels : RunnableKernels()) {
    if (kernels == &scalar) continue;
    std::vector<uint8_t> vectorChars(chars.size());
    kernels->EncodeGroups(text.data(), size / 3, vectorChars.data());
    Check(chars == vectorChars, "the kernels encode differently");
    std::vector<uint8_t> vectorBytes(size / 4 * 3, 0xA5);
    Check(kernels->DecodePlainGroups(text.data(), size / 4, vectorBytes.data()) == groups,
          "the kernels stop decoding at different groups");
    Check(bytes == vectorBytes, "the kernels decode differently");
    for (const Lenient* expected : {&all, &eighth}) {
      const Lenient got = lenient(*kernels, expected == &all ? size : size / 32);
      Check(got.groups == expected->groups && got.used == expected->used,
            "the kernels stop decoding leniently at different places");
      Check(got.bytes == expected->bytes, "the kernels decode leniently differently");
    }
  }
}

// The payload as text of another shape when bits 3 and 4 of the first choice ask for one: 2^n
// copies of it (n from bits 5 to 7), broken after every w bytes (the next choice, 0 for 76) by
// a line feed, a CR LF or a space.
std::vector<uint8_t> Shaped(const std::vector<uint8_t>& payload, uint8_t shape, Choices& choices) {
  static const std::string kGaps[] = {"\n", "\r\n", " "};
  const unsigned gap = shape >> 3 & 3;
  if (gap == 0) return payload;
  const size_t width = choices.Next();
  std::vector<uint8_t> text;
  for (size_t copy = 0; copy < size_t{1} << (shape >> 5); ++copy) {
    for (size_t at = 0; at < payload.size(); ++at) {
      if (at % (width == 0 ? 76 : width) == 0 && at != 0) {
        text.insert(text.end(), kGaps[gap - 1].begin(), kGaps[gap - 1].end());
      }
      text.push_back(payload[at]);
    }
  }
  return text;
}

// A TFileStream over a memfd holding `content`, at its start.
class MemoryFile {
 public:
  MemoryFile(const std::vector<uint8_t>& content, bool writable)
      : fd_(Holding(content)), stream_(fd_, writable) {}

  TFileStream& stream() { return stream_; }
  // What the file holds now, the stream's buffered bytes not included.
  std::vector<uint8_t> Content() const {
    struct stat info {};
    Check(::fstat(fd_, &info) == 0, "fstat of the memfd failed");
    std::vector<uint8_t> content(static_cast<size_t>(info.st_size));
    Check(::pread(fd_, content.data(), content.size(), 0) == info.st_size,
          "the memfd gave fewer bytes than it holds");
    return content;
  }

 private:
  static int Holding(const std::vector<uint8_t>& content) {
    const int fd = ::memfd_create("mime64-fuzz", MFD_CLOEXEC);
    Check(fd >= 0 &&
              ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
              ::lseek(fd, 0, SEEK_SET) == 0,
          "a memfd could not be made to hold the content");
    return fd;
  }

  int fd_;
  TFileStream stream_;  // closes fd_
};

// What reading a decoder to its end gave, and where it left the source.
struct DecodeTrace {
  ReadLog log;
  std::string error;
  int64_t sourcePosition = 0;

  bool operator==(const DecodeTrace&) const = default;
};

template <class Source>
DecodeTrace Decode(Source& source, DecodingMode mode, Choices choices, int64_t steered,
                   int32_t all) {
  TBase64DecodingStream decoder(source, mode);
  DecodeTrace trace;
  try {
    ReadSteered(decoder, source, choices, steered, all, true, trace.log);
  } catch (const EBase64DecodingException& e) {
    trace.error = e.Message();
  }
  trace.sourcePosition = OffsetOf(source);
  return trace;
}

// What writing to an encoder gave: its Position after every Write and after Flush, and the
// text (with what the destination held before it).
struct EncodeTrace {
  std::vector<int64_t> positions;
  std::vector<uint8_t> text;

  bool operator==(const EncodeTrace&) const = default;
};

// Writes `bytes` to an encoder over `dest` in chunks the choices pick for `steered` steps, then
// in one go, and flushes it.
EncodeTrace Encode(TStream& dest, const std::vector<uint8_t>& bytes, Choices choices,
                   int64_t steered) {
  TBase64EncodingStream encoder(dest);
  EncodeTrace trace;
  size_t written = 0;
  for (int64_t step = 0; written < bytes.size(); ++step) {
    const size_t chunk = WriteCount(step < steered ? choices.Next() : 0, bytes.size() - written);
    encoder.WriteBuffer(bytes.data() + written, static_cast<int32_t>(chunk));
    written += chunk;
    trace.positions.push_back(encoder.GetPosition());
  }
  encoder.Flush();
  trace.positions.push_back(encoder.GetPosition());
  return trace;
}

// Both sources hold `used` bytes before the text, and the decoder starts after them: on the
// file stream they are in its buffer already. Strict GetSize reads the last two bytes of the
// whole source, which are the filler's when the text is shorter, so both must have it.
void CompareDecoding(const std::vector<uint8_t>& text, size_t used, Choices choices,
                     int64_t steered) {
  const int32_t all = AllOf(static_cast<int64_t>(text.size()));
  std::vector<uint8_t> content(used, '-');
  content.insert(content.end(), text.begin(), text.end());
  for (const DecodingMode mode : {DecodingMode::Strict, DecodingMode::Mime}) {
    MemorySource memory(content.data(), content.size(), content.size());
    memory.SetPosition(static_cast<int64_t>(used));
    const DecodeTrace expected = Decode(memory, mode, choices, steered, all);
    for (const Base64Kernels* kernels : RunnableKernels()) {
      UseCodecKernels(*kernels);
      MemoryFile file(content, false);
      file.stream().ReadableBytes();
      file.stream().Consume(used);
      Check(Decode(file.stream(), mode, choices, steered, all) == expected,
            "decoding through a file stream differs from decoding through memory");
    }
  }
}

// The file stream's buffer holds `used` bytes before the encoder's text.
void CompareEncoding(const std::vector<uint8_t>& bytes, size_t used, Choices choices,
                     int64_t steered) {
  TextSink memory;
  EncodeTrace expected = Encode(memory, bytes, choices, steered);
  expected.text.assign(used, '-');
  expected.text.insert(expected.text.end(), memory.text.begin(), memory.text.end());
  for (const Base64Kernels* kernels : RunnableKernels()) {
    UseCodecKernels(*kernels);
    MemoryFile file({}, true);
    std::memset(file.stream().WritableRoom().data(), '-', used);
    file.stream().Produce(used);
    EncodeTrace got = Encode(file.stream(), bytes, choices, steered);
    file.stream().Flush();
    got.text = file.Content();
    Check(got == expected, "encoding through a file stream differs from encoding through memory");
  }
}

}  // namespace
}  // namespace mime64::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mime64;
  using namespace mime64::fuzz;
  FuzzInput input = SplitInput(data, size);
  const uint8_t shape = input.choices.Next();
  const size_t used = (shape & 1) != 0 ? kBuffer - input.choices.Next() % 64 : shape >> 1 & 3;
  const std::vector<uint8_t> payload =
      Shaped({input.payload, input.payload + input.payloadSize}, shape, input.choices);
  CompareKernels(payload);

  const int64_t steered = SteeredReads(static_cast<int64_t>(payload.size()));
  CompareDecoding(payload, used, input.choices, steered);
  CompareEncoding(payload, used, input.choices, steered);
  return 0;
}
