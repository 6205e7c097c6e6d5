// Mime mode against a small model of its rules, written here apart from the decoder:
//  - only alphabet characters and "=" are taken, every other byte is skipped;
//  - taken characters form groups of four, and the first group holding "=" ends the data: "=" in
//    its first or second place keeps no byte of it, in the third one byte, in the fourth two;
//  - a short final group without "=" counts its missing places as 0 and yields three bytes.
// The bytes read in fuzzer-chosen Reads must be the model's. GetSize on a fresh stream must be
// the model of its own count (which differs from the bytes read for a cut-short ending), and the
// Reads after it must then deliver that many of the model's bytes.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/base64_stream.h"
#include "fuzz/fuzz_support.h"

namespace mime64::fuzz {
namespace {

constexpr int kPad = 64;
constexpr int kSkipped = -1;

int ValueOf(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return c == '=' ? kPad : kSkipped;
}

std::vector<uint8_t> ModelBytes(const uint8_t* text, size_t length) {
  std::vector<int> taken;
  for (size_t i = 0; i < length; ++i) {
    if (ValueOf(text[i]) != kSkipped) taken.push_back(ValueOf(text[i]));
  }
  std::vector<uint8_t> bytes;
  for (size_t start = 0; start < taken.size(); start += 4) {
    int place[4] = {0, 0, 0, 0};
    int firstPad = 4;
    for (size_t j = 0; j < 4 && start + j < taken.size(); ++j) {
      const int v = taken[start + j];
      if (v == kPad) {
        firstPad = std::min(firstPad, static_cast<int>(j));
      } else {
        place[j] = v;
      }
    }
    const uint8_t group[3] = {static_cast<uint8_t>(place[0] << 2 | place[1] >> 4),
                              static_cast<uint8_t>(place[1] << 4 | place[2] >> 2),
                              static_cast<uint8_t>(place[2] << 6 | place[3])};
    const int kept = firstPad == 4 ? 3 : std::max(firstPad - 1, 0);
    bytes.insert(bytes.end(), group, group + kept);
    if (firstPad < 4) break;
  }
  return bytes;
}

// GetSize counts the alphabet characters c up to the first "="; it is (c div 4) * 3, plus
// (c mod 4) - 1 when a "=" was found after a group of at least two characters.
int64_t ModelSize(const uint8_t* text, size_t length) {
  int64_t chars = 0;
  bool padded = false;
  for (size_t i = 0; i < length && !padded; ++i) {
    const int v = ValueOf(text[i]);
    padded = v == kPad;
    if (v != kPad && v != kSkipped) ++chars;
  }
  return chars / 4 * 3 + (padded && chars % 4 >= 2 ? chars % 4 - 1 : 0);
}

}  // namespace
}  // namespace mime64::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mime64;
  using namespace mime64::fuzz;
  const FuzzInput input = SplitInput(data, size);
  const uint8_t* text = input.payload;
  const size_t length = input.payloadSize;
  const std::vector<uint8_t> model = ModelBytes(text, length);
  {
    MemorySource source(text, length, length);
    TBase64DecodingStream decoder(source, DecodingMode::Mime);
    ReadLog log;
    ReadToEnd(decoder, source, input.choices, false, log);
    Check(log.bytes == model, "Mime read other bytes than the model");
  }
  {
    MemorySource source(text, length, length);
    TBase64DecodingStream decoder(source, DecodingMode::Mime);
    const int64_t size = SizeOnce(decoder, source);
    Check(size == ModelSize(text, length), "GetSize differs from the model");
    ReadLog log;
    ReadToEnd(decoder, source, input.choices, false, log);
    const auto bounded = std::min(static_cast<size_t>(size), model.size());
    Check(log.bytes.size() == bounded &&
              std::equal(log.bytes.begin(), log.bytes.end(), model.begin()),
          "the Reads after GetSize delivered other than its count of the model's bytes");
  }
  return 0;
}
