#include "codec/base64_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MIME64_HAVE_X86_KERNELS 1
#endif

namespace mime64 {
namespace {

void EncodeGroupsScalar(const uint8_t* in, size_t groups, uint8_t* out) {
  for (size_t i = 0; i < groups; ++i, in += 3, out += 4) {
    const uint32_t chars = EncodeGroup(in);
    std::memcpy(out, &chars, 4);
  }
}

size_t DecodePlainGroupsScalar(const uint8_t* in, size_t groups, uint8_t* out) {
  for (size_t i = 0; i < groups; ++i, in += 4, out += 3) {
    uint32_t bits;
    if (!PlainGroup(in, bits)) return i;
    out[0] = static_cast<uint8_t>(bits >> 16);
    out[1] = static_cast<uint8_t>(bits >> 8);
    out[2] = static_cast<uint8_t>(bits);
  }
  return groups;
}

size_t DecodeLenientGroupsScalar(const uint8_t* in, size_t size, size_t groups, uint8_t* out,
                                 size_t& used) {
  const uint8_t* p = in;
  const uint8_t* const end = in + size;
  const uint8_t* groupEnd = in;
  size_t done = 0;
  for (; done < groups; ++done, out += 3, groupEnd = p) {
    uint32_t bits;
    if (end - p >= 4 && PlainGroup(p, bits)) {
      p += 4;
    } else {
      // Packs the group's four values, stepping over the bytes that are skipped: each value is
      // stored, and kept only when it is one.
      uint8_t v[4];
      for (int have = 0; have < 4; ++p) {
        if (p == end || *p == PaddingChar) {
          used = static_cast<size_t>(groupEnd - in);
          return done;
        }
        v[have] = DecodeTable[*p];
        have += v[have] < 64;
      }
      bits = uint32_t{v[0]} << 18 | uint32_t{v[1]} << 12 | uint32_t{v[2]} << 6 | v[3];
    }
    out[0] = static_cast<uint8_t>(bits >> 16);
    out[1] = static_cast<uint8_t>(bits >> 8);
    out[2] = static_cast<uint8_t>(bits);
  }
  used = static_cast<size_t>(groupEnd - in);
  return done;
}

constexpr Base64Kernels kScalar{"scalar", EncodeGroupsScalar, DecodePlainGroupsScalar,
                                DecodeLenientGroupsScalar};

#ifdef MIME64_HAVE_X86_KERNELS

// Eight groups a step: 24 bytes and 32 characters, in two 128-bit lanes of four groups each.
// Every load and store covers exactly the bytes of its step, so the steps need no slack around
// the data; the last seven groups or fewer take the scalar loop. The constants are made before
// the loops, which keeps unoptimised builds (the tests') fast enough as well.

__attribute__((target("avx2"))) void EncodeGroupsAvx2(const uint8_t* in, size_t groups,
                                                      uint8_t* out) {
  // Each 32-bit word gets b1 b0 b2 b1 of its group: its low half then reads b0b1 and its high
  // half b1b2, the first and the last 16 bits of the group's 24. Lane 0 holds in[0, 16) and
  // lane 1 in[8, 24), so lane 1's groups start 4 bytes in.
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14);
  // Values 0 and 2 sit at bits 10..15 of the low half and 6..11 of the high half: the high
  // product by 2^6 and 2^10 moves them to bits 0..5 of bytes 0 and 2. Values 1 and 3 sit at
  // bits 4..9 and 0..5: the low product by 2^4 and 2^8 moves them to bytes 1 and 3.
  const __m256i evenBits = _mm256_set1_epi32(0x0FC0FC00);
  const __m256i evenShift = _mm256_set1_epi32(0x04000040);
  const __m256i oddBits = _mm256_set1_epi32(0x003F03F0);
  const __m256i oddShift = _mm256_set1_epi32(0x01000010);
  // A value's range picks the offset that makes it a character: 0..51 give range 0 and 52..63
  // give 1..12 by saturating subtraction, and then 0..25 are set to 13.
  const __m256i fiftyOne = _mm256_set1_epi8(51);
  const __m256i twentySix = _mm256_set1_epi8(26);
  const __m256i thirteen = _mm256_set1_epi8(13);
  const __m256i offsets = _mm256_setr_epi8(
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,  //
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  for (; groups >= 8; groups -= 8, in += 24, out += 32) {
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8)), 1);
    const __m256i words = _mm256_shuffle_epi8(bytes, spread);
    const __m256i values =
        _mm256_or_si256(_mm256_mulhi_epu16(_mm256_and_si256(words, evenBits), evenShift),
                        _mm256_mullo_epi16(_mm256_and_si256(words, oddBits), oddShift));
    const __m256i range =
        _mm256_or_si256(_mm256_subs_epu8(values, fiftyOne),
                        _mm256_and_si256(_mm256_cmpgt_epi8(twentySix, values), thirteen));
    const __m256i chars = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), chars);
  }
  EncodeGroupsScalar(in, groups, out);
}

// The constants of the AVX2 decode, made once before a loop, and its two steps on 32
// characters.
class Avx2Decoder {
 public:
  __attribute__((target("avx2"))) Avx2Decoder()
      : lowNibble_(_mm256_set1_epi8(0x0F)),
        // A character is refused when the classes of its low nibble meet the classes its high
        // nibble refuses: classes 1 (low nibble 0), 2 (1..9), 4 (A), 8 (B and F) and 16 (C..E).
        // High nibble 2 takes only "+" and "/" (B and F), 3 the digits (0..9), 4 and 6 the
        // letters 1..F, 5 and 7 the letters 0..A; the others take nothing.
        lowClasses_(_mm256_setr_epi8(1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 4, 8, 16, 16, 16, 8,  //
                                     1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 4, 8, 16, 16, 16, 8)),
        refused_(_mm256_setr_epi8(31, 31, 1 | 2 | 4 | 16, 4 | 8 | 16, 1, 8 | 16, 1, 8 | 16, 31,
                                  31, 31, 31, 31, 31, 31, 31,  //
                                  31, 31, 1 | 2 | 4 | 16, 4 | 8 | 16, 1, 8 | 16, 1, 8 | 16, 31,
                                  31, 31, 31, 31, 31, 31, 31)),
        // The high nibble picks the offset that makes a character its value; "/" (high nibble
        // 2, as "+") takes the slot below.
        slash_(_mm256_set1_epi8('/')),
        offsets_(_mm256_setr_epi8(0, 63 - '/', 62 - '+', 52 - '0', -'A', -'A', 26 - 'a', 26 - 'a',
                                  0, 0, 0, 0, 0, 0, 0, 0,  //
                                  0, 63 - '/', 62 - '+', 52 - '0', -'A', -'A', 26 - 'a', 26 - 'a',
                                  0, 0, 0, 0, 0, 0, 0, 0)),
        // v0 * 2^6 + v1 and v2 * 2^6 + v3 in each 16-bit half, then the halves times 2^12 and
        // 1: the group's 24 bits in each 32-bit word, little-endian. Then the three bytes of
        // each word, most significant first, and lane 1's twelve after lane 0's.
        pairShift_(_mm256_set1_epi32(0x01400140)),
        halfShift_(_mm256_set1_epi32(0x00011000)),
        pack_(_mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                               2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)),
        join_(_mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7)) {}

  // Returns, for each of the 32 characters, a byte that is 0 where it is of the alphabet.
  __attribute__((target("avx2"))) __m256i Refused(__m256i chars) const {
    return _mm256_and_si256(LowClasses(chars), RefusedClasses(chars));
  }
  // Returns whether all 32 characters are of the alphabet.
  __attribute__((target("avx2"))) bool AllOfAlphabet(__m256i chars) const {
    return _mm256_testz_si256(LowClasses(chars), RefusedClasses(chars)) != 0;
  }

  // Writes the 24 bytes of the eight groups of alphabet characters `chars` to out[0, 24).
  __attribute__((target("avx2"))) void Decode(__m256i chars, uint8_t* out) const {
    const __m256i slot = _mm256_add_epi8(High(chars), _mm256_cmpeq_epi8(chars, slash_));
    const __m256i values = _mm256_add_epi8(chars, _mm256_shuffle_epi8(offsets_, slot));
    const __m256i words =
        _mm256_madd_epi16(_mm256_maddubs_epi16(values, pairShift_), halfShift_);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pack_), join_);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
  }

 private:
  __attribute__((target("avx2"))) __m256i High(__m256i chars) const {
    return _mm256_and_si256(_mm256_srli_epi32(chars, 4), lowNibble_);
  }
  __attribute__((target("avx2"))) __m256i LowClasses(__m256i chars) const {
    return _mm256_shuffle_epi8(lowClasses_, _mm256_and_si256(chars, lowNibble_));
  }
  __attribute__((target("avx2"))) __m256i RefusedClasses(__m256i chars) const {
    return _mm256_shuffle_epi8(refused_, High(chars));
  }

  __m256i lowNibble_, lowClasses_, refused_, slash_, offsets_, pairShift_, halfShift_, pack_,
      join_;
};

__attribute__((target("avx2"))) size_t DecodePlainGroupsAvx2(const uint8_t* in, size_t groups,
                                                             uint8_t* out) {
  const Avx2Decoder decoder;
  size_t done = 0;
  for (; groups - done >= 8; done += 8, in += 32, out += 24) {
    const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    // The scalar loop finds the group that stops the run.
    if (!decoder.AllOfAlphabet(chars)) break;
    decoder.Decode(chars, out);
  }
  return done + DecodePlainGroupsScalar(in, groups - done, out);
}

// For each mask of the bytes to keep of 8, the places of those bytes in order.
constexpr std::array<uint64_t, 256> kPackPlaces = [] {
  std::array<uint64_t, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned kept = 0;
    for (unsigned place = 0; place < 8; ++place) {
      if ((mask >> place & 1) != 0) table[mask] |= uint64_t{place} << 8 * kept++;
    }
  }
  return table;
}();

// Copies the bytes of `half` that `keep` marks, in order, to `to`, and returns how many. Writes
// to[0, 16) whatever `keep` is.
__attribute__((target("avx2"))) size_t Pack(__m128i half, unsigned keep, uint8_t* to) {
  const unsigned low = keep & 0xFF;
  const unsigned high = keep >> 8 & 0xFF;
  // The high 8 bytes' places count from 8.
  const __m128i places =
      _mm_add_epi8(_mm_set_epi64x(static_cast<int64_t>(kPackPlaces[high]),
                                  static_cast<int64_t>(kPackPlaces[low])),
                   _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8));
  const __m128i packed = _mm_shuffle_epi8(half, places);
  const auto lowCount = static_cast<size_t>(std::popcount(low));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), packed);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to + lowCount), _mm_unpackhi_epi64(packed, packed));
  return lowCount + static_cast<size_t>(std::popcount(high));
}

// Ends a lenient decode that a vector loop left at `p`, with `done` groups decoded and `begun`
// values of the next one taken: steps back over those and the bytes skipped before them, to
// just after the last group decoded, and decodes on from there with the scalar loop. Returns
// the groups decoded in all, and sets `used` as DecodeLenientGroups does.
size_t FinishLenient(const uint8_t* in, const uint8_t* p, const uint8_t* end, size_t begun,
                     size_t groups, size_t done, uint8_t* out, size_t& used) {
  while (p > in && (DecodeTable[p[-1]] >= 64 || begun-- > 0)) --p;
  size_t tail = 0;
  done += DecodeLenientGroupsScalar(p, static_cast<size_t>(end - p), groups - done,
                                    out + done * 3, tail);
  used = static_cast<size_t>(p - in) + tail;
  return done;
}

// What the lenient decode of a vector kernel has packed and not yet decoded, a step of `kStep`
// bytes at a time, and how many groups it has decoded. The stage is decoded when full: long
// after the packing stores, so that its loads never wait for them.
template <size_t kStep>
struct Stage {
  static constexpr size_t kFull = 2048;

  // Returns whether another step may be packed without taking the groups past `groups`.
  bool HasRoom(size_t groups) const { return done * 4 + fill + kStep <= groups * 4; }
  // Decodes the whole groups packed with `decode(bytes, groups, out)` after the groups decoded
  // at `out`, and keeps what is packed of the group begun.
  template <class Decode>
  void Flush(Decode&& decode, uint8_t* out) {
    const size_t whole = fill / 4;
    decode(bytes, whole, out + done * 3);
    done += whole;
    std::memmove(bytes, bytes + whole * 4, fill % 4);
    fill %= 4;
  }

  // Room for a full stage and the widest step after it.
  alignas(64) uint8_t bytes[kFull + kStep];
  size_t fill = 0;
  size_t done = 0;
};

// Decodes the `groups` groups of alphabet characters at `in`, which holds nothing else.
__attribute__((target("avx2"))) void DecodeStagedAvx2(const Avx2Decoder& decoder,
                                                      const uint8_t* in, size_t groups,
                                                      uint8_t* out) {
  for (; groups >= 8; groups -= 8, in += 32, out += 24) {
    decoder.Decode(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), out);
  }
  DecodePlainGroupsScalar(in, groups, out);
}

// 32 bytes a step: their alphabet characters are packed into the stage. The step that holds
// "=", or that might take the groups past `groups`, and the last 31 bytes or fewer go to the
// scalar loop.
__attribute__((target("avx2"))) size_t DecodeLenientGroupsAvx2(const uint8_t* in, size_t size,
                                                               size_t groups, uint8_t* out,
                                                               size_t& used) {
  const Avx2Decoder decoder;
  const __m256i padding = _mm256_set1_epi8(static_cast<char>(PaddingChar));
  Stage<32> stage;
  const auto decode = [&](const uint8_t* chars, size_t whole, uint8_t* to) {
    DecodeStagedAvx2(decoder, chars, whole, to);
  };
  const uint8_t* p = in;
  const uint8_t* const end = in + size;
  for (; end - p >= 32 && stage.HasRoom(groups); p += 32) {
    const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(chars, padding)) != 0) break;
    const auto keep = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(decoder.Refused(chars), _mm256_setzero_si256())));
    uint8_t* const to = stage.bytes + stage.fill;
    if (keep == 0xFFFFFFFF) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), chars);
      stage.fill += 32;
    } else {
      const size_t low = Pack(_mm256_castsi256_si128(chars), keep & 0xFFFF, to);
      stage.fill += low + Pack(_mm256_extracti128_si256(chars, 1), keep >> 16, to + low);
    }
    if (stage.fill >= stage.kFull) stage.Flush(decode, out);
  }
  stage.Flush(decode, out);
  return FinishLenient(in, p, end, stage.fill, groups, stage.done, out, used);
}

constexpr Base64Kernels kAvx2{"avx2", EncodeGroupsAvx2, DecodePlainGroupsAvx2,
                              DecodeLenientGroupsAvx2};

#define MIME64_AVX512_TARGET "avx2,avx512f,avx512bw,avx512vbmi,avx512vbmi2"

// The places of the 48 bytes of 16 groups in the words that hold their bits.
alignas(64) constexpr std::array<uint8_t, 64> kValuesPack = [] {
  std::array<uint8_t, 64> places{};
  for (int k = 0; k < 48; ++k) places[k] = static_cast<uint8_t>(k / 3 * 4 + 2 - k % 3);
  return places;
}();

// The value of each byte below 128, or 0x80 for one not of the alphabet.
alignas(64) constexpr std::array<uint8_t, 128> kValuesBelow128 = [] {
  std::array<uint8_t, 128> values{};
  for (int c = 0; c < 128; ++c) values[c] = DecodeTable[c] < 64 ? DecodeTable[c] : 0x80;
  return values;
}();

// Decodes the `groups` groups of 6-bit values at `in`, four values a group.
__attribute__((target(MIME64_AVX512_TARGET))) void DecodeValuesAvx512(const uint8_t* in,
                                                                      size_t groups,
                                                                      uint8_t* out) {
  // v0 * 2^6 + v1 and v2 * 2^6 + v3 in each 16-bit half, then the halves times 2^12 and 1: the
  // group's 24 bits in each 32-bit word, little-endian; then the three bytes of each of the 16
  // words, most significant first.
  const __m512i pairShift = _mm512_set1_epi32(0x01400140);
  const __m512i halfShift = _mm512_set1_epi32(0x00011000);
  const __m512i pack = _mm512_load_si512(kValuesPack.data());
  for (; groups >= 16; groups -= 16, in += 64, out += 48) {
    const __m512i values = _mm512_loadu_si512(in);
    const __m512i words =
        _mm512_madd_epi16(_mm512_maddubs_epi16(values, pairShift), halfShift);
    // The zeroing form: the plain one starts from an undefined register, which GCC warns of.
    constexpr __mmask64 kBytes = 0xFFFFFFFFFFFF;
    _mm512_mask_storeu_epi8(out, kBytes, _mm512_maskz_permutexvar_epi8(kBytes, pack, words));
  }
  for (; groups > 0; --groups, in += 4, out += 3) {
    const uint32_t bits = uint32_t{in[0]} << 18 | uint32_t{in[1]} << 12 | uint32_t{in[2]} << 6 |
                          in[3];
    out[0] = static_cast<uint8_t>(bits >> 16);
    out[1] = static_cast<uint8_t>(bits >> 8);
    out[2] = static_cast<uint8_t>(bits);
  }
}

// 64 bytes a step: a lookup of 128 entries turns each into its value, or into one with the top
// bit set when it is not of the alphabet, as the bytes from 128 up have it already; the values
// kept are packed into the stage with one compress. The step that holds "=", or that might
// take the groups past `groups`, and the last 63 bytes or fewer go to the scalar loop.
__attribute__((target(MIME64_AVX512_TARGET))) size_t DecodeLenientGroupsAvx512(
    const uint8_t* in, size_t size, size_t groups, uint8_t* out, size_t& used) {
  const __m512i lowTable = _mm512_load_si512(kValuesBelow128.data());
  const __m512i highTable = _mm512_load_si512(kValuesBelow128.data() + 64);
  const __m512i padding = _mm512_set1_epi8(static_cast<char>(PaddingChar));
  Stage<64> stage;
  const uint8_t* p = in;
  const uint8_t* const end = in + size;
  for (; end - p >= 64 && stage.HasRoom(groups); p += 64) {
    const __m512i chars = _mm512_loadu_si512(p);
    if (_mm512_cmpeq_epi8_mask(chars, padding) != 0) break;
    const __m512i values = _mm512_permutex2var_epi8(lowTable, chars, highTable);
    const __mmask64 keep = ~_mm512_movepi8_mask(_mm512_or_si512(values, chars));
    _mm512_storeu_si512(stage.bytes + stage.fill, _mm512_maskz_compress_epi8(keep, values));
    stage.fill += static_cast<size_t>(std::popcount(keep));
    if (stage.fill >= stage.kFull) stage.Flush(DecodeValuesAvx512, out);
  }
  stage.Flush(DecodeValuesAvx512, out);
  return FinishLenient(in, p, end, stage.fill, groups, stage.done, out, used);
}

constexpr Base64Kernels kAvx512{"avx512", EncodeGroupsAvx2, DecodePlainGroupsAvx2,
                                DecodeLenientGroupsAvx512};

#endif  // MIME64_HAVE_X86_KERNELS

const Base64Kernels*& InUse() {
  static const Base64Kernels* kernels = Avx512Kernels() != nullptr ? Avx512Kernels()
                                        : Avx2Kernels() != nullptr ? Avx2Kernels()
                                                                   : &ScalarKernels();
  return kernels;
}

}  // namespace

const Base64Kernels& ScalarKernels() { return kScalar; }

const Base64Kernels* Avx2Kernels() {
#ifdef MIME64_HAVE_X86_KERNELS
  // The processor's features may not be known yet when this runs before main.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return &kAvx2;
#endif
  return nullptr;
}

const Base64Kernels* Avx512Kernels() {
#ifdef MIME64_HAVE_X86_KERNELS
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
      __builtin_cpu_supports("avx512vbmi2")) {
    return &kAvx512;
  }
#endif
  return nullptr;
}

std::vector<const Base64Kernels*> RunnableKernels() {
  std::vector<const Base64Kernels*> kernels{&ScalarKernels()};
  for (const Base64Kernels* vector : {Avx2Kernels(), Avx512Kernels()}) {
    if (vector != nullptr) kernels.push_back(vector);
  }
  return kernels;
}

const Base64Kernels& CodecKernels() { return *InUse(); }

void UseCodecKernels(const Base64Kernels& kernels) { InUse() = &kernels; }

}  // namespace mime64
