// The AVX2 kernels, compiled for AVX2 (see codec/CMakeLists.txt).
//
// Eight groups a step: 24 bytes and 32 characters, in two 128-bit lanes of four groups each.
// Every load and store covers exactly the bytes of its step, so the steps need no slack around
// the data; the last seven groups or fewer take the scalar loop. The constants are made before
// the loops, which keeps unoptimised builds (the tests') fast enough as well.
#include <immintrin.h>

#include "codec/kernels_shared.h"

namespace mime64 {
namespace {

// The constants of the AVX2 decode, made once before a loop, and its two steps on 32
// characters.
class Avx2Decoder {
 public:
  Avx2Decoder()
      : lowNibble_(_mm256_set1_epi8(0x0F)),
        // A character is refused when the classes of its low nibble meet the classes its high
        // nibble refuses: classes 1 (low nibble 0), 2 (1..9), 4 (A), 8 (B and F) and 16 (C..E).
        // High nibble 2 takes only "+" and "/" (B and F), 3 the digits (0..9), 4 and 6 the
        // letters 1..F, 5 and 7 the letters 0..A; the others take nothing.
        lowClasses_(_mm256_setr_epi8(1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 4, 8, 16, 16, 16, 8,  //
                                     1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 4, 8, 16, 16, 16, 8)),
        refused_(_mm256_setr_epi8(31, 31, 1 | 2 | 4 | 16, 4 | 8 | 16, 1, 8 | 16, 1, 8 | 16, 31, 31,
                                  31, 31, 31, 31, 31, 31,  //
                                  31, 31, 1 | 2 | 4 | 16, 4 | 8 | 16, 1, 8 | 16, 1, 8 | 16, 31, 31,
                                  31, 31, 31, 31, 31, 31)),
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
        triplePlaces_(_mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                       2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)),
        joinLanes_(_mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7)) {
    // Hidden from the compiler, which otherwise makes this one again, in two instructions,
    // in each step of a loop short of registers, in place of keeping it in one.
    asm("" : "+x"(slash_));
  }

  // Returns, for each of the 32 characters, a byte that is 0 where it is of the alphabet.
  __m256i Refused(__m256i chars) const {
    return _mm256_and_si256(LowClasses(chars), RefusedClasses(chars));
  }
  // Returns whether all 32 characters are of the alphabet.
  bool AllOfAlphabet(__m256i chars) const {
    return _mm256_testz_si256(LowClasses(chars), RefusedClasses(chars)) != 0;
  }
  // Returns whether all 64 characters of `first` and `second` are of the alphabet.
  bool AllOfAlphabet(__m256i first, __m256i second) const {
    return _mm256_testz_si256(_mm256_or_si256(Refused(first), Refused(second)),
                              _mm256_set1_epi8(-1)) != 0;
  }

  // Returns the 24 bytes of the eight groups of alphabet characters `chars` in its bytes
  // [0, 24).
  __m256i Bytes(__m256i chars) const {
    const __m256i slot = _mm256_add_epi8(High(chars), _mm256_cmpeq_epi8(chars, slash_));
    const __m256i values = _mm256_add_epi8(chars, _mm256_shuffle_epi8(offsets_, slot));
    const __m256i words = _mm256_madd_epi16(_mm256_maddubs_epi16(values, pairShift_), halfShift_);
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, triplePlaces_), joinLanes_);
  }
  // Writes the 24 bytes of the eight groups of alphabet characters `chars` to out[0, 24).
  void Decode(__m256i chars, uint8_t* out) const { StoreBytes(Bytes(chars), out); }
  // Writes bytes [0, 24) of `bytes` to out[0, 24).
  static void StoreBytes(__m256i bytes, uint8_t* out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
  }

 private:
  __m256i High(__m256i chars) const {
    return _mm256_and_si256(_mm256_srli_epi32(chars, 4), lowNibble_);
  }
  __m256i LowClasses(__m256i chars) const {
    return _mm256_shuffle_epi8(lowClasses_, _mm256_and_si256(chars, lowNibble_));
  }
  __m256i RefusedClasses(__m256i chars) const { return _mm256_shuffle_epi8(refused_, High(chars)); }

  __m256i lowNibble_, lowClasses_, refused_, slash_, offsets_, pairShift_, halfShift_,
      triplePlaces_, joinLanes_;
};

// Copies the bytes of `half` that `keep` marks, in order and closed up, to `to`, and returns
// how many. Writes to[0, 16) whatever `keep` is.
size_t Compact(__m128i half, unsigned keep, uint8_t* to) {
  const unsigned low = keep & 0xFF;
  const unsigned high = keep >> 8 & 0xFF;
  // The high 8 bytes' places count from 8.
  const __m128i places =
      _mm_add_epi8(_mm_set_epi64x(static_cast<int64_t>(kKeptPlaces.entries[high]),
                                  static_cast<int64_t>(kKeptPlaces.entries[low])),
                   _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8));
  const __m128i compacted = _mm_shuffle_epi8(half, places);
  const size_t lowCount = CountOf(low);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), compacted);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to + lowCount),
                   _mm_unpackhi_epi64(compacted, compacted));
  return lowCount + CountOf(high);
}

// Decodes the `groups` groups of alphabet characters at `in`, which holds nothing else.
void DecodeKeptAvx2(const Avx2Decoder& decoder, const uint8_t* in, size_t groups, uint8_t* out) {
  for (; groups >= 8; groups -= 8, in += 32, out += 24) {
    decoder.Decode(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), out);
  }
  DecodePlainGroupsScalar(in, groups, out);
}

// For a window of 32 bytes that `k` of them begin, 0 for bytes [0, k) and 0xFF for [k, 32): the
// 32 entries from kFromPlace.entries + 32 - k.
constexpr Table<uint8_t, 64> kFromPlace = [] {
  Table<uint8_t, 64> bytes{};
  for (size_t i = 32; i < 64; ++i) bytes.entries[i] = 0xFF;
  return bytes;
}();

// Where a part of the lenient decode stopped, with the groups decoded in all, and which part
// goes on from there. Each part is a function of its own, out of line, so that its loop has the
// registers to itself.
struct LenientStop {
  enum Next { kFinish, kDirect, kLines, kKept };
  const uint8_t* p;
  size_t done;
  Next next;
};

// How a step of 32 characters of short lines takes them from the text, for one place of the
// text in the lines' pattern (the characters before the next gap). The step's 48 bytes are
// loaded as two windows of 32, 16 bytes apart, so that lane 0 sees bytes [0, 32) and lane 1
// bytes [16, 48): a lane's 16 characters and the two gaps among them at most lie within 24
// bytes, from 16 bytes in at least for lane 1. One byte shuffle of each window closes up the
// gaps. The gaps' bytes are checked against the separators expected there: those of the first
// window with a mask of its bytes equal to them, and those past it, which the steps keep
// within bytes [32, 40), as one word in general registers, which the vector loop leaves idle.
// The lanes' characters are checked against the alphabet.
struct ShortLinesStep {
  static constexpr size_t kWidest = 32;  // wider lines need fewer blends a step
  static constexpr size_t kReach = 48;   // the most a step reads

  Table<uint8_t, 32> fromFirst, fromSecond;  // the shuffles of the two windows
  Table<uint8_t, 32> gaps;  // the separators expected in bytes [0, 32), 0 elsewhere
  uint64_t gapPlaces;       // bit i: byte i is a gap's
  uint64_t tailBytes;       // the separators expected in bytes [32, 40), 0 elsewhere
  uint64_t tailMask;        // 0xFF at the bytes of those that are a gap's
  size_t advance;           // the bytes the step takes
  size_t next;              // the characters before the gap after it
};

// Makes the steps of lines of lines.width (at most ShortLinesStep::kWidest) in the order they
// come from the place lines.left (under the width) on, until the pattern repeats, and returns
// how many: kWidest at most, as the pattern is as long as the width at most. In that order, where a
// step starts does not wait for a load of the step before. Makes none where a step's gaps reach
// past its first 40 bytes (lines of 8 to 10 characters with gaps of 3 bytes, and of 8 to 15 with
// gaps of 4), which the blend steps then take.
size_t MakeShortLinesSteps(const Lines& lines, ShortLinesStep* steps) {
  uint8_t gap[4];
  std::memcpy(gap, &lines.gapBytes, 4);
  size_t count = 0;
  size_t phase = lines.left;
  do {
    ShortLinesStep& step = steps[count++];
    std::memset(&step, 0, sizeof step);
    size_t place = 0;  // in the text, from the step's start
    size_t left = phase;
    for (size_t i = 0; i < 32; ++i) {
      const size_t lane = i / 16 * 16;  // where the lane's windows start, in the text as well
      if (left == 0) {
        for (size_t b = 0; b < lines.gap; ++b) {
          const size_t at = place + b;
          if (at < 32) {
            step.gaps.entries[at] = gap[b];
            step.gapPlaces |= uint64_t{1} << at;
          } else if (at < 40) {
            step.tailBytes |= uint64_t{gap[b]} << 8 * (at - 32);
            step.tailMask |= uint64_t{0xFF} << 8 * (at - 32);
          } else {
            return 0;
          }
        }
        place += lines.gap;
        left = lines.width;
      }
      const size_t at = place - lane;
      step.fromFirst.entries[i] = at < 16 ? static_cast<uint8_t>(at) : 0x80;
      step.fromSecond.entries[i] = at < 16 ? 0x80 : static_cast<uint8_t>(at - 16);
      ++place;
      --left;
    }
    step.advance = place;
    step.next = left;
    phase = left;
  } while (phase != lines.left);
  return count;
}

// Decodes lines straight from the text, 32 characters a step: the step's windows of text after
// each gap, at the places the lines' shape gives, are blended into one, and the step holds when
// its gaps are the lines' and the blend is of the alphabet only. No step waits for another's
// bytes: where each starts comes from counting. Stops where the lines change, and before
// taking the groups past `groups` or reading past `end`.
[[gnu::noinline]] LenientStop DecodeLines(const uint8_t* p, const uint8_t* end, size_t done,
                                          size_t groups, Lines& lines, uint8_t* out) {
  const Avx2Decoder decoder;
  // Locals, which the stores to `out` cannot change.
  const size_t width = lines.width;
  const size_t gapSize = lines.gap;
  const uint32_t gapBytes = lines.gapBytes;
  const uint32_t gapMask = lines.gapMask;
  size_t left = lines.left;
  // The most a step reads: its 32 characters and the gaps among them, and a 4-byte load after.
  const size_t reach = 36 + (32 / width + 1) * gapSize;
  if (static_cast<size_t>(end - p) < reach) return {p, done, LenientStop::kFinish};
  const uint8_t* const last = end - reach;  // the last place a step may start
  LenientStop::Next next = LenientStop::kFinish;
  uint8_t* to = out + done * 3;
  size_t steps = (groups - done) / 8;
  if (width >= 64) {
    // Lines of 64 characters or more have at most one gap in two steps, which go as one; a
    // pair that does not hold is left to the single steps below. The loop counts only the
    // pairs: as many as stay within reach of `end` however far each goes.
    const size_t pairReach = 68 + gapSize;
    const size_t room = static_cast<size_t>(end - p);
    const size_t inReach = room < pairReach ? 0 : (room - pairReach) / (64 + gapSize) + 1;
    const uint8_t* const pairsEnd = to + (steps / 2 < inReach ? steps / 2 : inReach) * 48;
    for (; to != pairsEnd; steps -= 2, to += 48) {
      __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      __m256i second;
      const uint8_t* q = p;  // where the characters after the gap start, less its place
      size_t k = left;
      uint32_t wrong = 0;
      if (k >= 64) {
        second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
      } else {
        uint32_t gap;
        std::memcpy(&gap, p + k, 4);
        wrong = (gap & gapMask) ^ gapBytes;
        q += gapSize;
        if (k < 32) {
          first = _mm256_blendv_epi8(
              first, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)),
              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kFromPlace.entries + 32 - k)));
          second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32));
        } else {
          second = _mm256_blendv_epi8(
              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)),
              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32)),
              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kFromPlace.entries + 64 - k)));
        }
        k += width;
      }
      if (wrong != 0 || !decoder.AllOfAlphabet(first, second)) break;
      decoder.Decode(first, to);
      decoder.Decode(second, to + 24);
      p = q + 64;
      left = k - 64;
    }
  }
  // One step of blends, which holds when the text keeps the lines' shape.
  const auto blendStep = [&] {
    __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const uint8_t* q = p;  // where the characters after the gaps taken start, less k
    size_t k = left;       // the characters before the next gap
    uint32_t wrong = 0;
    for (; k < 32; k += width) {
      uint32_t gap;
      std::memcpy(&gap, q + k, 4);
      wrong |= (gap & gapMask) ^ gapBytes;
      q += gapSize;
      chars = _mm256_blendv_epi8(
          chars, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kFromPlace.entries + 32 - k)));
    }
    if (wrong != 0 || !decoder.AllOfAlphabet(chars)) return false;
    decoder.Decode(chars, to);
    p = q + 32;
    left = k - 32;
    return true;
  };
  if (width <= ShortLinesStep::kWidest) {
    // Short lines have three gaps or more a step: a shuffle for each place in their pattern
    // costs less than a blend for each gap. A step of blends first brings `left` into the
    // pattern.
    if (left >= width && steps > 0 && p <= last) {
      if (!blendStep()) {
        lines.left = left;
        return {p, static_cast<size_t>(to - out) / 3, LenientStop::kDirect};
      }
      --steps;
      to += 24;
    }
    const auto load = [](const uint8_t* from) {
      return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    };
    const auto table = [](const Table<uint8_t, 32>& t) {
      return _mm256_load_si256(reinterpret_cast<const __m256i*>(t.entries));
    };
    ShortLinesStep shortSteps[ShortLinesStep::kWidest];
    size_t cycle = 0;
    if (left < width) {
      lines.left = left;
      cycle = MakeShortLinesSteps(lines, shortSteps);
    }
    if (cycle > 0 && static_cast<size_t>(end - p) >= ShortLinesStep::kReach) {
      // The loop counts only the steps: as many as stay within reach of `end` however far
      // each goes.
      const size_t farthest = 32 + (32 / width + 1) * gapSize;
      const size_t inReach = (static_cast<size_t>(end - p) - ShortLinesStep::kReach) / farthest + 1;
      const size_t most = steps < inReach ? steps : inReach;
      const ShortLinesStep* step = shortSteps;
      const ShortLinesStep* const stepsEnd = shortSteps + cycle;
      // Sets `chars` to the step's characters, and returns whether its gaps are the lines'
      // and its characters all of the alphabet.
      const auto take = [&](__m256i& chars) {
        const __m256i first = load(p);
        const __m256i after = load(p + 16);
        chars = _mm256_or_si256(_mm256_shuffle_epi8(first, table(step->fromFirst)),
                                _mm256_shuffle_epi8(after, table(step->fromSecond)));
        const auto equal = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(first, table(step->gaps))));
        uint64_t tail;
        std::memcpy(&tail, p + 32, 8);
        return (equal & step->gapPlaces) == step->gapPlaces &&
               ((tail ^ step->tailBytes) & step->tailMask) == 0 && decoder.AllOfAlphabet(chars);
      };
      // A step's bytes are stored once the step after it holds, as 32 bytes: the 8 past its
      // own are the next step's, which its own stores then overwrite. The last step's are
      // stored as they are.
      uint8_t* const from = to;
      uint8_t* const toEnd = to + most * 24;
      __m256i held = _mm256_setzero_si256();
      for (__m256i chars; to != toEnd && take(chars);) {
        if (to != from) _mm256_storeu_si256(reinterpret_cast<__m256i*>(to - 24), held);
        held = decoder.Bytes(chars);
        to += 24;
        p += step->advance;
        step = step + 1 == stepsEnd ? shortSteps : step + 1;
      }
      if (to != from) Avx2Decoder::StoreBytes(held, to - 24);
      steps -= static_cast<size_t>(to - from) / 24;
      // The characters before the next gap, as the step before this one left them; the
      // pattern's last step leaves them as it starts.
      left = (step == shortSteps ? stepsEnd : step)[-1].next;
    }
  }
  for (; steps > 0 && p <= last; --steps, to += 24) {
    if (!blendStep()) {
      next = LenientStop::kDirect;
      break;
    }
  }
  lines.left = left;
  return {p, static_cast<size_t>(to - out) / 3, next};
}

// Decodes windows of 32 alphabet characters straight from the text, as the plain decode does.
// At a window that holds other bytes, looks for lines there, where `lookAgain` allows, and
// hands over to their decode or else to the kept bytes. Stops at "=", and before taking the
// groups past `groups` or reading past `end`.
[[gnu::noinline]] LenientStop DecodeDirect(const uint8_t* p, const uint8_t* end, size_t done,
                                           size_t groups, const uint8_t*& lookAgain, Lines& lines,
                                           uint8_t* out) {
  // Text with other bytes and no lines is not looked at for lines again for a while, so that
  // looking costs little.
  constexpr size_t kNoLinesFor = 4096;
  const Avx2Decoder decoder;
  const __m256i padding = _mm256_set1_epi8(static_cast<char>(PaddingChar));
  for (; groups - done >= 8 && end - p >= 32; done += 8, p += 32) {
    const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    if (!decoder.AllOfAlphabet(chars)) {
      if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(chars, padding)) != 0) break;
      if (p >= lookAgain) {
        if (FindLines(p, end, lines)) return {p, done, LenientStop::kLines};
        lookAgain = p + kNoLinesFor;
      }
      return {p, done, LenientStop::kKept};
    }
    decoder.Decode(chars, out + done * 3);
  }
  return {p, done, LenientStop::kFinish};
}

// 32 bytes a step: their alphabet characters are kept, closed up, and decoded when there are
// enough. Hands back to the direct decode at a window of alphabet characters only that starts
// a group, after 1 KiB of such windows in a row: where other bytes come every few windows,
// going back and forth would cost more than keeping them all. Stops at "=", and before taking
// the groups past `groups` or reading past `end`; `kept` then holds the characters of the group
// begun.
[[gnu::noinline]] LenientStop DecodeKept(const uint8_t* p, const uint8_t* end, size_t groups,
                                         KeptBytes<32>& kept, uint8_t* out) {
  constexpr size_t kPlainToHandBack = 32;
  const Avx2Decoder decoder;
  const __m256i padding = _mm256_set1_epi8(static_cast<char>(PaddingChar));
  const auto decode = [&](const uint8_t* chars, size_t whole, uint8_t* to) {
    DecodeKeptAvx2(decoder, chars, whole, to);
  };
  LenientStop::Next next = LenientStop::kFinish;
  size_t plainRun = 0;  // the windows of alphabet characters only in a row
  for (; end - p >= 32 && kept.HasRoom(groups); p += 32) {
    const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(chars, padding)) != 0) break;
    const auto keep = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(decoder.Refused(chars), _mm256_setzero_si256())));
    uint8_t* const to = kept.bytes + kept.fill;
    if (keep == 0xFFFFFFFF) {
      if (++plainRun >= kPlainToHandBack && kept.fill % 4 == 0) {
        next = LenientStop::kDirect;
        break;
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), chars);
      kept.fill += 32;
    } else {
      plainRun = 0;
      const size_t low = Compact(_mm256_castsi256_si128(chars), keep & 0xFFFF, to);
      kept.fill += low + Compact(_mm256_extracti128_si256(chars, 1), keep >> 16, to + low);
    }
    if (kept.fill >= kept.kFull) kept.Flush(decode, out);
  }
  kept.Flush(decode, out);
  return {p, kept.done, next};
}

// Plain text and lines go straight from the text, other text through the kept bytes. The step
// that holds "=", or that might take the groups past `groups`, and the last bytes go to the
// scalar loop.
size_t DecodeLenientGroupsAvx2(const uint8_t* in, size_t size, size_t groups, uint8_t* out,
                               size_t& used) {
  const uint8_t* const end = in + size;
  const uint8_t* lookAgain = in;
  Lines lines;
  LenientStop at{in, 0, LenientStop::kDirect};
  size_t begun = 0;
  while (at.next != LenientStop::kFinish) {
    if (at.next == LenientStop::kDirect) {
      at = DecodeDirect(at.p, end, at.done, groups, lookAgain, lines, out);
    } else if (at.next == LenientStop::kLines) {
      at = DecodeLines(at.p, end, at.done, groups, lines, out);
      // Where the lines change, the kept bytes take the next window.
      lookAgain = at.p + 1;
    } else {
      KeptBytes<32> kept;
      kept.done = at.done;
      at = DecodeKept(at.p, end, groups, kept, out);
      begun = kept.fill;
    }
  }
  return FinishLenient(in, at.p, end, begun, groups, at.done, out, used);
}

void EncodeGroupsAvx2(const uint8_t* in, size_t groups, uint8_t* out) {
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
  const __m256i offsets =
      _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,  //
                       'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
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

size_t DecodePlainGroupsAvx2(const uint8_t* in, size_t groups, uint8_t* out) {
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

}  // namespace

constinit const Base64Kernels kAvx2Set{"avx2", EncodeGroupsAvx2, DecodePlainGroupsAvx2,
                                       DecodeLenientGroupsAvx2};

}  // namespace mime64
