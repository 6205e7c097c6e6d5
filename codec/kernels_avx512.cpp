// The AVX-512 kernels, compiled for AVX2 and AVX-512 F, BW, VBMI and VBMI2 (see
// codec/CMakeLists.txt): the AVX2 encode and plain decode, with a lenient decode that closes
// up the text with VBMI2's byte compress.
#include <immintrin.h>

#include "codec/kernels_shared.h"

namespace mime64 {
namespace {

// The places of the 48 bytes of 16 groups in the words that hold their bits: each group's
// triple, most significant byte first.
constexpr Table<uint8_t, 64> kTriplePlaces = [] {
  Table<uint8_t, 64> places{};
  for (int k = 0; k < 48; ++k) places.entries[k] = static_cast<uint8_t>(k / 3 * 4 + 2 - k % 3);
  return places;
}();

// The value of each byte below 128, or 0x80 for one not of the alphabet.
constexpr Table<uint8_t, 128> kValuesBelow128 = [] {
  Table<uint8_t, 128> values{};
  for (int c = 0; c < 128; ++c) values.entries[c] = DecodeTable[c] < 64 ? DecodeTable[c] : 0x80;
  return values;
}();

// Decodes the `groups` groups of 6-bit values at `in`, four values a group.
void DecodeValuesAvx512(const uint8_t* in, size_t groups, uint8_t* out) {
  // v0 * 2^6 + v1 and v2 * 2^6 + v3 in each 16-bit half, then the halves times 2^12 and 1: the
  // group's 24 bits in each 32-bit word, little-endian; then the three bytes of each of the 16
  // words, most significant first.
  const __m512i pairShift = _mm512_set1_epi32(0x01400140);
  const __m512i halfShift = _mm512_set1_epi32(0x00011000);
  const __m512i triplePlaces = _mm512_load_si512(kTriplePlaces.entries);
  for (; groups >= 16; groups -= 16, in += 64, out += 48) {
    const __m512i values = _mm512_loadu_si512(in);
    const __m512i words = _mm512_madd_epi16(_mm512_maddubs_epi16(values, pairShift), halfShift);
    // The zeroing form: the plain one starts from an undefined register, which GCC warns of.
    constexpr __mmask64 kBytes = 0xFFFFFFFFFFFF;
    _mm512_mask_storeu_epi8(out, kBytes,
                            _mm512_maskz_permutexvar_epi8(kBytes, triplePlaces, words));
  }
  DecodeValueGroupsScalar(in, groups, out);
}

// 64 bytes a step: a lookup of 128 entries turns each into its value, or into one with the top
// bit set when it is not of the alphabet, as the bytes from 128 up have it already; the values
// kept are closed up with one compress. The step that holds "=", or that might take the groups
// past `groups`, and the last 63 bytes or fewer go to the scalar loop.
size_t DecodeLenientGroupsAvx512(const uint8_t* in, size_t size, size_t groups, uint8_t* out,
                                 size_t& used) {
  const __m512i lowTable = _mm512_load_si512(kValuesBelow128.entries);
  const __m512i highTable = _mm512_load_si512(kValuesBelow128.entries + 64);
  const __m512i padding = _mm512_set1_epi8(static_cast<char>(PaddingChar));
  KeptBytes<64> kept;
  const uint8_t* p = in;
  const uint8_t* const end = in + size;
  for (; end - p >= 64 && kept.HasRoom(groups); p += 64) {
    const __m512i chars = _mm512_loadu_si512(p);
    if (_mm512_cmpeq_epi8_mask(chars, padding) != 0) break;
    const __m512i values = _mm512_permutex2var_epi8(lowTable, chars, highTable);
    const __mmask64 keep = ~_mm512_movepi8_mask(_mm512_or_si512(values, chars));
    _mm512_storeu_si512(kept.bytes + kept.fill, _mm512_maskz_compress_epi8(keep, values));
    kept.fill += CountOf(keep);
    if (kept.fill >= kept.kFull) kept.Flush(DecodeValuesAvx512, out);
  }
  kept.Flush(DecodeValuesAvx512, out);
  return FinishLenient(in, p, end, kept.fill, groups, kept.done, out, used);
}

}  // namespace

constinit const Base64Kernels kAvx512Set{"avx512", EncodeGroupsAvx2, DecodePlainGroupsAvx2,
                                         DecodeLenientGroupsAvx512};

}  // namespace mime64
