/*
 * Parses in one pass from left to right: blanks, sign, base prefix, then digits gathered in 64
 * bits and checked against the base's limit. Every rejection throws the same error, which quotes
 * the whole text.
 */
#include "platform/integer_text.h"

#include "platform/exceptions.h"

namespace mime64 {
namespace {

constexpr size_t kMaxLength = 255;

// The digit's value, or 255 when it is none.
unsigned DigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 255;
}

}  // namespace

int32_t TextToInt32(const std::string& text) {
  const auto invalid = [&text] { return EConvertError("\"" + text + "\" is an invalid integer"); };
  if (text.size() > kMaxLength) throw invalid();

  size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos) throw invalid();
  const bool negative = text[i] == '-';
  if (text[i] == '+' || text[i] == '-') ++i;

  unsigned base = 10;
  // After a lone sign, i equals the size: compare then sees an empty rest, and the check before
  // the digits rejects it.
  if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) {
    base = 16;
    i += 2;
  } else if (i < text.size()) {
    switch (text[i]) {
      case '$':
      case 'x':
      case 'X':
        base = 16;
        ++i;
        break;
      case '%':
        base = 2;
        ++i;
        break;
      case '&':
        base = 8;
        ++i;
        break;
      default: break;
    }
  }
  if (i == text.size()) throw invalid();

  // Decimal may reach 2^31 when negative; the other bases FFFFFFFF.
  const uint64_t limit = base == 10 ? (negative ? 0x80000000u : 0x7FFFFFFFu) : 0xFFFFFFFFu;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const unsigned digit = DigitValue(text[i]);
    // The 255 of a non-digit exceeds every base, so trailing blanks fail here too.
    if (digit >= base) throw invalid();
    value = value * base + digit;
    // Checked at each digit, so value is below 2^32 before the next multiplication and cannot
    // overflow.
    if (value > limit) throw invalid();
  }
  // Unsigned negation wraps: "-$FFFFFFFF" leaves the low bits 1, so the result is 1.
  const uint32_t bits = static_cast<uint32_t>(negative ? 0 - value : value);
  return static_cast<int32_t>(bits);
}

}  // namespace mime64
