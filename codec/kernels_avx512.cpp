// The AVX-512 kernels, compiled for AVX2 and AVX-512 F, BW, VBMI and VBMI2 (see
// codec/CMakeLists.txt). Sixteen groups a step, 48 bytes and 64 characters: the encode and the
// plain decode turn bytes into characters and back with VBMI's byte permutes, and the lenient
// decode closes up the text with VBMI2's byte compress. Where a step would read or write past
// its run, the last bytes are loaded and stored under a mask, which touches no other byte (nor
// faults on a page that cannot be read).
#include <immintrin.h>

#include "codec/kernels_shared.h"

namespace mime64 {
namespace {

// The mask of the first `count` bytes of 64.
__mmask64 FirstBytes(size_t count) {
  return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
}

constexpr __mmask64 kStepBytes = 0xFFFFFFFFFFFF;  // the 48 bytes of a step's 16 groups
constexpr __mmask64 kAllBytes = ~__mmask64{0};

// The places of the 48 bytes of 16 groups in the words that hold their bits: each group's
// triple, most significant byte first.
constexpr Table<uint8_t, 64> kTriplePlaces = [] {
  Table<uint8_t, 64> places{};
  for (int k = 0; k < 48; ++k) places.entries[k] = static_cast<uint8_t>(k / 3 * 4 + 2 - k % 3);
  return places;
}();

// For each of 16 groups of three bytes a b c, the places of b a c b, one 32-bit word a group:
// the word's bits 4..15 then hold the group's first 12 bits and bits 16..27 its last 12.
constexpr Table<uint8_t, 64> kSpreadPlaces = [] {
  Table<uint8_t, 64> places{};
  for (int g = 0; g < 16; ++g) {
    const int from[] = {1, 0, 2, 1};
    for (int k = 0; k < 4; ++k) places.entries[4 * g + k] = static_cast<uint8_t>(3 * g + from[k]);
  }
  return places;
}();

// The value of each byte below 128, or 0x80 for one not of the alphabet.
constexpr Table<uint8_t, 128> kValuesBelow128 = [] {
  Table<uint8_t, 128> values{};
  for (int c = 0; c < 128; ++c) values.entries[c] = DecodeTable[c] < 64 ? DecodeTable[c] : 0x80;
  return values;
}();

constexpr Table<char, 64> kAlphabet = [] {
  Table<char, 64> chars{};
  for (int v = 0; v < 64; ++v) chars.entries[v] = Alphabet[v];
  return chars;
}();

// The constants of the encode, made once before its loop, and its step.
class Encoder {
 public:
  Encoder()
      : spread_(_mm512_load_si512(kSpreadPlaces.entries)),
        // The bits of each value, within the word of its group: 10..15 and 4..9 of its first
        // 12 bits, 22..27 and 16..21 of its last 12; in the second word of each 64 bits, 32
        // more. Each byte taken from there holds its value in its low 6 bits, which are all
        // that the alphabet's permute reads.
        shifts_(_mm512_set1_epi64(0x3036242a1016040a)),
        alphabet_(_mm512_load_si512(kAlphabet.entries)) {}

  // Returns the 64 characters of the 16 groups of `bytes`' first 48 bytes. The permutes take
  // their zeroing forms, here and below: the plain ones start from an undefined register, which
  // GCC warns of.
  __m512i Chars(__m512i bytes) const {
    const __m512i words = _mm512_maskz_permutexvar_epi8(kAllBytes, spread_, bytes);
    const __m512i values = _mm512_maskz_multishift_epi64_epi8(kAllBytes, shifts_, words);
    return _mm512_maskz_permutexvar_epi8(kAllBytes, values, alphabet_);
  }

 private:
  __m512i spread_, shifts_, alphabet_;
};

// The constants of the decodes, made once before a loop, and their steps.
class Decoder {
 public:
  Decoder()
      : lowTable_(_mm512_load_si512(kValuesBelow128.entries)),
        highTable_(_mm512_load_si512(kValuesBelow128.entries + 64)),
        // v0 * 2^6 + v1 and v2 * 2^6 + v3 in each 16-bit half, then the halves times 2^12 and
        // 1: the group's 24 bits in each 32-bit word, little-endian.
        pairShift_(_mm512_set1_epi32(0x01400140)),
        halfShift_(_mm512_set1_epi32(0x00011000)),
        triplePlaces_(_mm512_load_si512(kTriplePlaces.entries)) {}

  // Returns the value of each of the 64 characters, with the top bit set where it is not of
  // the alphabet (as the characters from 128 up have it already: see Refused).
  __m512i Values(__m512i chars) const {
    return _mm512_permutex2var_epi8(lowTable_, chars, highTable_);
  }
  // Returns a mask of the characters that are not of the alphabet, from their values.
  static __mmask64 Refused(__m512i chars, __m512i values) {
    return _mm512_movepi8_mask(_mm512_or_si512(values, chars));
  }
  // Returns, in its first 48 bytes, the bytes of the 16 groups of 6-bit values `values`, and
  // zeros after them.
  __m512i Bytes(__m512i values) const {
    const __m512i words = _mm512_madd_epi16(_mm512_maddubs_epi16(values, pairShift_), halfShift_);
    return _mm512_maskz_permutexvar_epi8(kStepBytes, triplePlaces_, words);
  }

 private:
  __m512i lowTable_, highTable_, pairShift_, halfShift_, triplePlaces_;
};

// 16 groups a step: a step loads 64 bytes while the run has 64 left, then only its 48. The last
// groups, fewer than 16, go as one step under masks.
void EncodeGroupsAvx512(const uint8_t* in, size_t groups, uint8_t* out) {
  const Encoder encoder;
  for (; groups >= 22; groups -= 16, in += 48, out += 64) {
    _mm512_storeu_si512(out, encoder.Chars(_mm512_loadu_si512(in)));
  }
  for (; groups >= 16; groups -= 16, in += 48, out += 64) {
    _mm512_storeu_si512(out, encoder.Chars(_mm512_maskz_loadu_epi8(kStepBytes, in)));
  }
  const __m512i last = _mm512_maskz_loadu_epi8(FirstBytes(3 * groups), in);
  _mm512_mask_storeu_epi8(out, FirstBytes(4 * groups), encoder.Chars(last));
}

// Four steps at a time, checked together, while their characters are all of the alphabet: the
// first three steps' bytes are stored 64 at a time, each store's last 16 overwritten by the
// next. Then single steps, each stored under the mask of its 48 bytes, and the last groups,
// fewer than 16, as one step under masks. The scalar loop finds the group that stops the run.
size_t DecodePlainGroupsAvx512(const uint8_t* in, size_t groups, uint8_t* out) {
  const Decoder decoder;
  size_t done = 0;
  for (; groups - done >= 64; done += 64, in += 256, out += 192) {
    const __m512i c0 = _mm512_loadu_si512(in);
    const __m512i c1 = _mm512_loadu_si512(in + 64);
    const __m512i c2 = _mm512_loadu_si512(in + 128);
    const __m512i c3 = _mm512_loadu_si512(in + 192);
    const __m512i v0 = decoder.Values(c0);
    const __m512i v1 = decoder.Values(c1);
    const __m512i v2 = decoder.Values(c2);
    const __m512i v3 = decoder.Values(c3);
    const __m512i either =
        _mm512_or_si512(_mm512_or_si512(_mm512_or_si512(v0, c0), _mm512_or_si512(v1, c1)),
                        _mm512_or_si512(_mm512_or_si512(v2, c2), _mm512_or_si512(v3, c3)));
    if (_mm512_movepi8_mask(either) != 0) break;
    _mm512_storeu_si512(out, decoder.Bytes(v0));
    _mm512_storeu_si512(out + 48, decoder.Bytes(v1));
    _mm512_storeu_si512(out + 96, decoder.Bytes(v2));
    _mm512_mask_storeu_epi8(out + 144, kStepBytes, decoder.Bytes(v3));
  }
  for (; groups - done >= 16; done += 16, in += 64, out += 48) {
    const __m512i c = _mm512_loadu_si512(in);
    const __m512i v = decoder.Values(c);
    if (Decoder::Refused(c, v) != 0) break;
    _mm512_mask_storeu_epi8(out, kStepBytes, decoder.Bytes(v));
  }
  const size_t left = groups - done;
  if (left < 16) {
    const __mmask64 chars = FirstBytes(4 * left);
    const __m512i c = _mm512_maskz_loadu_epi8(chars, in);
    const __m512i v = decoder.Values(c);
    if ((Decoder::Refused(c, v) & chars) == 0) {
      _mm512_mask_storeu_epi8(out, FirstBytes(3 * left), decoder.Bytes(v));
      return groups;
    }
  }
  return done + DecodePlainGroupsScalar(in, left, out);
}

// Decodes the `groups` groups of 6-bit values at `in`, four values a group.
void DecodeValuesAvx512(const uint8_t* in, size_t groups, uint8_t* out) {
  const Decoder decoder;
  for (; groups >= 16; groups -= 16, in += 64, out += 48) {
    _mm512_mask_storeu_epi8(out, kStepBytes, decoder.Bytes(_mm512_loadu_si512(in)));
  }
  DecodeValueGroupsScalar(in, groups, out);
}

// 64 bytes a step: a lookup of 128 entries turns each into its value, or into one with the top
// bit set when it is not of the alphabet, as the bytes from 128 up have it already; the values
// kept are closed up with one compress. The step that holds "=", or that might take the groups
// past `groups`, and the last 63 bytes or fewer go to the scalar loop.
size_t DecodeLenientGroupsAvx512(const uint8_t* in, size_t size, size_t groups, uint8_t* out,
                                 size_t& used) {
  const Decoder decoder;
  const __m512i padding = _mm512_set1_epi8(static_cast<char>(PaddingChar));
  KeptBytes<64> kept;
  const uint8_t* p = in;
  const uint8_t* const end = in + size;
  for (; end - p >= 64 && kept.HasRoom(groups); p += 64) {
    const __m512i chars = _mm512_loadu_si512(p);
    if (_mm512_cmpeq_epi8_mask(chars, padding) != 0) break;
    const __m512i values = decoder.Values(chars);
    const __mmask64 keep = ~Decoder::Refused(chars, values);
    _mm512_storeu_si512(kept.bytes + kept.fill, _mm512_maskz_compress_epi8(keep, values));
    kept.fill += CountOf(keep);
    if (kept.fill >= kept.kFull) kept.Flush(DecodeValuesAvx512, out);
  }
  kept.Flush(DecodeValuesAvx512, out);
  return FinishLenient(in, p, end, kept.fill, groups, kept.done, out, used);
}

}  // namespace

constinit const Base64Kernels kAvx512Set{"avx512", EncodeGroupsAvx512, DecodePlainGroupsAvx512,
                                         DecodeLenientGroupsAvx512};

}  // namespace mime64
