// Reading a typed integer.
#pragma once

#include <cstdint>
#include <string>

namespace mime64 {

// Returns the text as a 32-bit signed integer: leading blanks and tabs, an optional "+" or
// "-", then decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X", binary
// after "%", octal after "&", and nothing after the digits. Decimal must lie in the 32-bit
// signed range; the other bases may reach FFFFFFFF and are taken modulo 2^32 ("$FFFFFFFF" is
// -1). Throws EConvertError "\"<text>\" is an invalid integer" for any other text, and for
// texts of 256 characters or more.
int32_t TextToInt32(const std::string& text);

}  // namespace mime64
