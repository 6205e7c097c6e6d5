// Any bytes, decoded in Strict and in Mime through a source that may run dry early, in Reads of
// fuzzer-chosen counts (0 and negative among them) with GetSize coming in between.
//
// Beyond what the driver checks on every call: Mime never raises; Strict raises nothing but
// EBase64DecodingException with one of its messages, and does so exactly when the text is not
// strict base64 (unless GetSize ended the reading before the fault); and what either mode
// delivers is the start of what a plain Mime read delivers, all of it when no GetSize cut it
// short and Strict did not fail.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/base64_stream.h"
#include "fuzz/fuzz_support.h"

namespace mime64::fuzz {
namespace {

bool IsStrictMessage(const std::string& message) {
  return message == kNonValidCharacterMessage || message == kTruncatedInputMessage ||
         message == kUnexpectedPaddingMessage;
}

// Whether Strict must decode the text to its end without failing: alphabet characters in groups
// of four, "=" only as the padding of the last group ("xx==" or "xxx="), and a padded group only
// where the source truly ends.
bool IsStrictText(const uint8_t* text, size_t readable, size_t length) {
  if (readable % 4 != 0) return false;
  size_t padding = 0;
  while (padding < readable && text[readable - 1 - padding] == '=') ++padding;
  if (padding > 2 || (padding > 0 && readable != length)) return false;
  for (size_t i = 0; i < readable - padding; ++i) {
    if (std::memchr(Alphabet, text[i], 64) == nullptr) return false;
  }
  return true;
}

bool StartsWith(const std::vector<uint8_t>& whole, const std::vector<uint8_t>& start) {
  return start.size() <= whole.size() && std::equal(start.begin(), start.end(), whole.begin());
}

}  // namespace
}  // namespace mime64::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mime64;
  using namespace mime64::fuzz;
  FuzzInput input = SplitInput(data, size);
  const uint8_t* text = input.payload;
  const size_t length = input.payloadSize;
  // The first choice with its top bit set makes the source run dry at a chosen byte.
  size_t readable = length;
  if ((input.choices.Next() & 0x80) != 0) readable = input.choices.Next16() % (length + 1);

  const bool strictText = IsStrictText(text, readable, length);

  ReadLog plain;
  {
    MemorySource source(text, length, readable);
    TBase64DecodingStream decoder(source, DecodingMode::Mime);
    ReadToEnd(decoder, source, Choices(), false, plain);
  }

  for (const DecodingMode mode : {DecodingMode::Strict, DecodingMode::Mime}) {
    MemorySource source(text, length, readable);
    TBase64DecodingStream decoder(source, mode);
    ReadLog log;
    bool failed = false;
    try {
      ReadToEnd(decoder, source, input.choices, true, log);
    } catch (const EBase64DecodingException& e) {
      Check(mode == DecodingMode::Strict, "Mime raised EBase64DecodingException");
      Check(IsStrictMessage(e.Message()), "Strict raised an unknown message");
      failed = true;
    } catch (...) {
      Fail("the decoder raised something other than EBase64DecodingException");
    }
    Check(StartsWith(plain.bytes, log.bytes), "the bytes differ from a plain Mime read");
    if (!failed && log.sizes.empty()) {
      Check(log.bytes.size() == plain.bytes.size(),
            "the bytes end elsewhere than a plain Mime read");
    }
    if (mode == DecodingMode::Strict) {
      // Without GetSize, Strict reads to the end, so it must meet every fault of the text.
      Check(!failed || !strictText, "Strict failed on a text it must decode");
      Check(failed || !log.sizes.empty() || strictText, "Strict decoded a text it must refuse");
    }
  }
  return 0;
}
