// The codec's inner loops over whole groups in memory, with no stream in between.
//
// The streams take whole runs of groups through these where the stream under them is a
// TFileStream, whose buffer they can reach; one group at a time they use EncodeGroup,
// PlainGroup and StoreTriple below. The scalar kernels run anywhere; the AVX2, AVX-512 and NEON
// ones give the same bytes faster on processors that have those. Each set has a file of its own
// (kernels_scalar.cpp, kernels_avx2.cpp, kernels_avx512.cpp, kernels_neon.cpp), and
// kernels_dispatch.cpp chooses among them.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "codec/base64_alphabet.h"

namespace mime64 {

// A set of kernels. None of them throws.
struct Base64Kernels {
  const char* name;  // "scalar", "avx2", "avx512" or "neon"
  // Writes the 4 * `groups` characters of the `groups` complete groups of three bytes at `in`
  // to `out`. Reads nothing outside in[0, 3 * groups) and writes nothing outside
  // out[0, 4 * groups).
  void (*EncodeGroups)(const uint8_t* in, size_t groups, uint8_t* out);
  // Decodes the groups of four alphabet characters at `in` (no "=" and no other byte) into
  // three bytes each at `out`, and returns how many it decoded: all `groups` of them, or as many
  // as come before the first group that holds any other byte. Reads nothing outside
  // in[0, 4 * groups) and writes nothing outside out[0, 3 * returned groups).
  size_t (*DecodePlainGroups)(const uint8_t* in, size_t groups, uint8_t* out);
  // Decodes the text at in[0, size) as Mime mode reads it: every byte that is neither an
  // alphabet character nor "=" is skipped, and each four alphabet characters make a group of
  // three bytes at `out`. Decodes at most `groups` groups, and stops before the group that holds
  // the first "=" and before a group that the end of the text cuts off. Returns how many it
  // decoded and sets `used` to the length of the text they span, up to the last character of
  // the last group (0 for none). Reads nothing outside in[0, size) and writes nothing outside
  // out[0, 3 * returned groups).
  size_t (*DecodeLenientGroups)(const uint8_t* in, size_t size, size_t groups, uint8_t* out,
                                size_t& used);
};

// Returns the kernels that run on any processor.
const Base64Kernels& ScalarKernels();
// Returns the AVX2 kernels, or nullptr when the processor cannot run them.
const Base64Kernels* Avx2Kernels();
// Returns the AVX-512 kernels, or nullptr when the processor cannot run them (it needs AVX-512
// F, BW, VBMI and VBMI2, and AVX2): an encode and a plain decode with VBMI's byte permutes, and
// a lenient decode that closes up the text with VBMI2's byte compress.
const Base64Kernels* Avx512Kernels();
// Returns the NEON kernels of 64-bit ARM, or nullptr on other processors.
const Base64Kernels* NeonKernels();
// Returns every set of kernels this processor can run, from the scalar ones to the fastest.
std::vector<const Base64Kernels*> RunnableKernels();
// Returns the kernels the codec streams use: the set that MIME64_KERNELS in the environment
// chooses (see ChooseKernels), unless UseCodecKernels chose others.
const Base64Kernels& CodecKernels();
// Makes the codec streams use `kernels` from now on, so that tests, fuzzers and benchmarks can
// run each set. `kernels` must outlive that use; the sets above do. Not for use while another
// thread runs a codec stream.
void UseCodecKernels(const Base64Kernels& kernels);

// The set that the value `wanted` of MIME64_KERNELS chooses among `runnable`, the sets this
// processor can run from the scalar ones to the fastest; and the line, without its line break,
// that says why it is not the set named. Unset (nullptr) or empty, the variable chooses the
// fastest set, as does a name that is unknown or of a set that cannot run here.
struct KernelsChoice {
  const Base64Kernels* kernels;
  std::string complaint;  // empty when the set named is chosen, or none is named
};
KernelsChoice ChooseKernels(const char* wanted, std::span<const Base64Kernels* const> runnable);

// The two characters of each 12-bit value, laid out in memory order, so that a group's four
// characters come from two lookups and leave in one 4-byte store: built byte by byte, they
// would make the 4-byte load of a Write wait for four 1-byte stores.
inline constexpr std::array<uint16_t, 4096> PairTable = [] {
  std::array<uint16_t, 4096> table{};
  for (unsigned v = 0; v < 4096; ++v) {
    const auto first = static_cast<uint8_t>(Alphabet[v >> 6]);
    const auto second = static_cast<uint8_t>(Alphabet[v & 63]);
    table[v] = std::endian::native == std::endian::little
                   ? static_cast<uint16_t>(first | second << 8)
                   : static_cast<uint16_t>(first << 8 | second);
  }
  return table;
}();

// Returns the four characters of the complete group at `in`, in memory order.
inline uint32_t EncodeGroup(const uint8_t* in) {
  const uint32_t bits = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
  const uint32_t first = PairTable[bits >> 12];
  const uint32_t second = PairTable[bits & 0xFFF];
  return std::endian::native == std::endian::little ? first | second << 16 : first << 16 | second;
}

// The 12 bits of two alphabet characters, indexed by the two bytes read as a 16-bit word in
// memory order; kNotPair when either byte is anything else. A constant, so that no decoder can
// run before it is filled.
inline constexpr uint16_t kNotPair = 0x8000;
inline constexpr std::array<uint16_t, 65536> PairDecodeTable = [] {
  std::array<uint16_t, 65536> table{};
  table.fill(kNotPair);
  constexpr bool little = std::endian::native == std::endian::little;
  for (unsigned first = 0; first < 64; ++first) {
    for (unsigned second = 0; second < 64; ++second) {
      const unsigned a = static_cast<uint8_t>(Alphabet[first]);
      const unsigned b = static_cast<uint8_t>(Alphabet[second]);
      table[little ? a | b << 8 : a << 8 | b] = static_cast<uint16_t>(first << 6 | second);
    }
  }
  return table;
}();

// Returns whether the four characters at `chars` are all of the alphabet, and then sets `bits`
// to their 24 bits. The characters are loaded as one word: byte loads from the word a Read has
// just stored would wait for it.
inline bool PlainGroup(const uint8_t* chars, uint32_t& bits) {
  constexpr bool little = std::endian::native == std::endian::little;
  uint32_t word;
  std::memcpy(&word, chars, 4);
  const uint32_t high = PairDecodeTable[little ? word & 0xFFFF : word >> 16];
  const uint32_t low = PairDecodeTable[little ? word >> 16 : word & 0xFFFF];
  bits = high << 12 | low;
  return ((high | low) & kNotPair) == 0;
}

// Returns the 24 bits of the group of the four 6-bit values at `values`.
inline uint32_t GroupBits(const uint8_t* values) {
  return uint32_t{values[0]} << 18 | uint32_t{values[1]} << 12 | uint32_t{values[2]} << 6 |
         values[3];
}

// Writes the three bytes of a group's 24 `bits` to to[0, 3), most significant first.
inline void StoreTriple(uint8_t* to, uint32_t bits) {
  to[0] = static_cast<uint8_t>(bits >> 16);
  to[1] = static_cast<uint8_t>(bits >> 8);
  to[2] = static_cast<uint8_t>(bits);
}

}  // namespace mime64
