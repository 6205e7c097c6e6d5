// Bytes written to the encoder in fuzzer-chosen chunks, then Flush. Every group reaches Dest as
// one 4-byte Write as soon as it is complete and Position counts the characters due; the text is
// 4 * ceil(n / 3) characters of the alphabet with "=" only as the final padding; and decoding it
// in either mode, in fuzzer-chosen Reads with GetSize in between, gives the bytes back, GetSize
// always reading n.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/base64_stream.h"
#include "fuzz/fuzz_support.h"

namespace mime64::fuzz {
namespace {

size_t TextLength(size_t bytes) { return (bytes + 2) / 3 * 4; }

// Writes the bytes in chunks the choices pick: 0 writes everything left, any other c writes
// c - 1 bytes (0 among them). Once the steps the choices may steer are used up, the rest goes in
// one Write.
std::vector<uint8_t> Encode(const uint8_t* bytes, size_t n, Choices& choices) {
  TextSink sink;
  {
    TBase64EncodingStream encoder(sink);
    size_t written = 0;
    for (size_t step = 0; written < n; ++step) {
      const size_t chunk = WriteCount(step < n + 64 ? choices.Next() : 0, n - written);
      Check(encoder.Write(bytes + written, static_cast<int32_t>(chunk)) ==
                static_cast<int32_t>(chunk),
            "Write did not take every byte");
      written += chunk;
      Check(sink.text.size() == written / 3 * 4, "a complete group did not reach Dest at once");
      Check(encoder.GetPosition() == static_cast<int64_t>(TextLength(written)),
            "Position is not the number of characters due");
    }
    encoder.Flush();
    Check(sink.text.size() == TextLength(n), "the text is not 4 * ceil(n / 3) characters");
  }
  Check(sink.text.size() == TextLength(n), "the encoder wrote again when destroyed after Flush");
  return sink.text;
}

}  // namespace
}  // namespace mime64::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mime64;
  using namespace mime64::fuzz;
  FuzzInput input = SplitInput(data, size);
  const std::vector<uint8_t> bytes(input.payload, input.payload + input.payloadSize);
  const size_t n = bytes.size();
  const std::vector<uint8_t> text = Encode(bytes.data(), n, input.choices);

  const size_t padding = (3 - n % 3) % 3;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i >= text.size() - padding) {
      Check(text[i] == '=', "the final group is not padded with \"=\"");
    } else {
      Check(std::memchr(Alphabet, text[i], 64) != nullptr, "a character outside the alphabet");
    }
  }

  for (const DecodingMode mode : {DecodingMode::Strict, DecodingMode::Mime}) {
    MemorySource source(text.data(), text.size(), text.size());
    {
      TBase64DecodingStream fresh(source, mode);
      Check(SizeOnce(fresh, source) == static_cast<int64_t>(n),
            "GetSize on a fresh stream is not the number of bytes encoded");
    }
    TBase64DecodingStream decoder(source, mode);
    ReadLog log;
    try {
      ReadToEnd(decoder, source, input.choices, true, log);
    } catch (...) {
      Fail("decoding the encoder's text raised");
    }
    Check(log.bytes == bytes, "decoding did not give the bytes back");
    Check(std::all_of(log.sizes.begin(), log.sizes.end(),
                      [n](int64_t s) { return s == static_cast<int64_t>(n); }),
          "GetSize while reading is not the number of bytes encoded");
  }
  return 0;
}
