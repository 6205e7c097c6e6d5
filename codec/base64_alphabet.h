// The base64 alphabet (RFC 4648, "=" padding) and its reverse, shared by the codec streams and
// their kernels.
#pragma once

#include <array>
#include <cstdint>

namespace mime64 {

// The 64 characters of base64; a 6-bit value v is written as Alphabet[v].
inline constexpr char Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr uint8_t PaddingChar = '=';

inline constexpr uint8_t PaddingMark = 255;
inline constexpr uint8_t NotInAlphabet = 85;

// The reverse of Alphabet: a character's 6-bit value, PaddingMark for "=", NotInAlphabet for
// every other byte. Neither marker is a 6-bit value.
inline constexpr std::array<uint8_t, 256> DecodeTable = [] {
  std::array<uint8_t, 256> table{};
  table.fill(NotInAlphabet);
  for (uint8_t v = 0; v < 64; ++v) table[static_cast<uint8_t>(Alphabet[v])] = v;
  table[PaddingChar] = PaddingMark;
  return table;
}();

}  // namespace mime64
