// The scalar kernels, for any processor, and the tails that the vector sets end with.
#include <algorithm>
#include <bit>

#include "codec/kernels_shared.h"

namespace mime64 {
namespace {

constexpr bool kLittle = std::endian::native == std::endian::little;

uint64_t Load8(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// The 12 bits of the characters at places 2 * j and 2 * j + 1 of the 8 loaded as `word`, or
// kNotPair.
inline uint64_t PairOf(uint64_t word, int j) {
  return PairDecodeTable[(kLittle ? word >> 16 * j : word >> (48 - 16 * j)) & 0xFFFF];
}

// Returns whether the 16 characters loaded as `first` and `second` are all of the alphabet, and
// then writes the 12 bytes of their four groups to out[0, 12): two stores, where byte stores
// would cost three a group.
inline bool DecodeBlock(uint64_t first, uint64_t second, uint8_t* out) {
  const uint64_t p0 = PairOf(first, 0), p1 = PairOf(first, 1), p2 = PairOf(first, 2),
                 p3 = PairOf(first, 3), p4 = PairOf(second, 0), p5 = PairOf(second, 1),
                 p6 = PairOf(second, 2), p7 = PairOf(second, 3);
  if (((p0 | p1 | p2 | p3 | p4 | p5 | p6 | p7) & kNotPair) != 0) return false;
  const uint64_t bits0 = p0 << 12 | p1, bits1 = p2 << 12 | p3, bits2 = p4 << 12 | p5,
                 bits3 = p6 << 12 | p7;
  // Most significant first: eight bytes, then four.
  uint64_t head = bits0 << 40 | bits1 << 16 | bits2 >> 8;
  auto tail = static_cast<uint32_t>(bits2 << 24 | bits3);
  if constexpr (kLittle) {
    head = __builtin_bswap64(head);
    tail = __builtin_bswap32(tail);
  }
  std::memcpy(out, &head, 8);
  std::memcpy(out + 8, &tail, 4);
  return true;
}

// An 8-byte load's first `k` bytes set, the others clear.
inline uint64_t FirstBytes(size_t k) {
  if (k >= 8) return ~uint64_t{0};
  return kLittle ? (uint64_t{1} << 8 * k) - 1 : ~(~uint64_t{0} >> 8 * k);
}

// The next 8 characters of lines of `shape` at `p`, `left` of them before the next gap, with
// the gaps among them closed up. Moves `p` past them and those gaps, and sets bits of `wrong`
// where a gap is not the lines'.
inline uint64_t LineWindow(const uint8_t*& p, size_t& left, const Lines& shape, uint32_t& wrong) {
  uint64_t chars = Load8(p);
  const uint8_t* q = p;  // where the characters after the gaps taken start, less k
  size_t k = left;
  for (; k < 8; k += shape.width) {
    uint32_t gap;
    std::memcpy(&gap, q + k, 4);
    wrong |= (gap & shape.gapMask) ^ shape.gapBytes;
    q += shape.gap;
    const uint64_t kept = FirstBytes(k);
    chars = (chars & kept) | (Load8(q) & ~kept);
  }
  p = q + 8;
  left = k - 8;
  return chars;
}

// Decodes `lines` straight from the text at `p`, four groups a step, while they keep their
// shape, and before taking the groups past `groups` or reading past `end`. Returns where it
// stopped, just after the last group decoded, with `done` the groups decoded in all.
const uint8_t* DecodeLines(const uint8_t* p, const uint8_t* end, size_t& done, size_t groups,
                           Lines& lines, uint8_t* out) {
  // Locals, which the stores to `out` cannot change.
  const Lines shape = lines;
  size_t left = lines.left;
  size_t decoded = done;
  // The most a step reads: 16 characters, the gaps among them, and the loads at the last gap.
  const size_t reach = 16 + (16 / shape.width + 1) * shape.gap + 8;
  for (; groups - decoded >= 4 && static_cast<size_t>(end - p) >= reach; decoded += 4) {
    if (left >= 16) {
      // The next 16 characters come before the gap, as a block of plain text.
      if (!DecodeBlock(Load8(p), Load8(p + 8), out + decoded * 3)) break;
      p += 16;
      left -= 16;
      continue;
    }
    const uint8_t* q = p;
    size_t next = left;
    uint32_t wrong = 0;
    const uint64_t first = LineWindow(q, next, shape, wrong);
    const uint64_t second = LineWindow(q, next, shape, wrong);
    if (wrong != 0 || !DecodeBlock(first, second, out + decoded * 3)) break;
    p = q;
    left = next;
  }
  lines.left = left;
  done = decoded;
  return p;
}

}  // namespace

void EncodeGroupsScalar(const uint8_t* in, size_t groups, uint8_t* out) {
  for (size_t i = 0; i < groups; ++i, in += 3, out += 4) {
    const uint32_t chars = EncodeGroup(in);
    std::memcpy(out, &chars, 4);
  }
}

size_t DecodePlainGroupsScalar(const uint8_t* in, size_t groups, uint8_t* out) {
  size_t i = 0;
  for (; groups - i >= 4; i += 4, in += 16, out += 12) {
    if (!DecodeBlock(Load8(in), Load8(in + 8), out)) break;
  }
  // The group loop finds the group that stops the run.
  for (; i < groups; ++i, in += 4, out += 3) {
    uint32_t bits;
    if (!PlainGroup(in, bits)) return i;
    StoreTriple(out, bits);
  }
  return groups;
}

bool FindLines(const uint8_t* p, const uint8_t* end, Lines& lines) {
  const auto alphabetRun = [&](const uint8_t* from) {
    const uint8_t* q = from;
    while (q < end && DecodeTable[*q] < 64 && static_cast<size_t>(q - from) <= Lines::kWidest) {
      ++q;
    }
    return static_cast<size_t>(q - from);
  };
  const uint8_t* q = p;
  lines.left = alphabetRun(q);
  q += lines.left;
  const uint8_t* const gap = q;
  while (q < end && DecodeTable[*q] == NotInAlphabet &&
         static_cast<size_t>(q - gap) <= Lines::kLongestGap) {
    ++q;
  }
  lines.gap = static_cast<size_t>(q - gap);
  if (lines.gap == 0 || lines.gap > Lines::kLongestGap) return false;
  for (int line = 0; line < 2; ++line) {
    const size_t width = alphabetRun(q);
    if (line == 0) lines.width = width;
    q += width;
    // The same gap after each line, and a character after it.
    if (width != lines.width || static_cast<size_t>(end - q) <= lines.gap ||
        std::memcmp(q, gap, lines.gap) != 0 || DecodeTable[q[lines.gap]] >= 64) {
      return false;
    }
    q += lines.gap;
  }
  if (lines.width < Lines::kNarrowest || lines.width > Lines::kWidest) return false;
  lines.gapBytes = 0;
  std::memcpy(&lines.gapBytes, gap, lines.gap);
  lines.gapMask = 0;
  std::memset(&lines.gapMask, 0xFF, lines.gap);
  return true;
}

// Blocks of 16 alphabet characters, and lines where the text has them, go straight from the
// text. After a block that holds other bytes, groups go one at a time for a while, the group
// that holds them gathered a byte at a time, and the longer the more blocks fail in a row:
// text full of other bytes then costs no block tests. Text with other bytes and no lines is
// not looked at for lines again for a while either, so that looking costs little.
size_t DecodeLenientGroupsScalar(const uint8_t* in, size_t size, size_t groups, uint8_t* out,
                                 size_t& used) {
  constexpr size_t kNoLinesFor = 4096;
  constexpr size_t kFewestSingle = 8;
  constexpr size_t kMostSingle = 256;
  const uint8_t* p = in;
  const uint8_t* const end = in + size;
  const uint8_t* lookAgain = in;  // where to look for lines again
  Lines lines;
  size_t done = 0;
  size_t single = kFewestSingle;  // the groups to take one at a time after a block fails
  for (;;) {
    for (; groups - done >= 4 && end - p >= 16; p += 16, done += 4) {
      if (!DecodeBlock(Load8(p), Load8(p + 8), out + done * 3)) break;
      single = kFewestSingle;
    }
    if (groups - done >= 4 && end - p >= 16 && p >= lookAgain) {
      const uint8_t* const from = p;
      if (FindLines(p, end, lines)) p = DecodeLines(p, end, done, groups, lines, out);
      if (p != from) continue;
      lookAgain = p + kNoLinesFor;
    }
    const uint8_t* groupEnd = p;
    for (size_t n = std::min(single, groups - done); n > 0; --n, ++done, groupEnd = p) {
      uint32_t bits;
      if (end - p >= 4 && PlainGroup(p, bits)) {
        p += 4;
      } else {
        // Gathers the group's four values, stepping over the bytes that are skipped: each
        // value is stored, and kept only when it is one.
        uint8_t v[4];
        for (int have = 0; have < 4; ++p) {
          if (p == end || *p == PaddingChar) {
            used = static_cast<size_t>(groupEnd - in);
            return done;
          }
          v[have] = DecodeTable[*p];
          have += v[have] < 64;
        }
        bits = GroupBits(v);
      }
      StoreTriple(out + done * 3, bits);
    }
    if (done == groups) break;
    single = std::min(single * 2, kMostSingle);
  }
  used = static_cast<size_t>(p - in);
  return done;
}

void DecodeValueGroupsScalar(const uint8_t* values, size_t groups, uint8_t* out) {
  for (; groups > 0; --groups, values += 4, out += 3) StoreTriple(out, GroupBits(values));
}

size_t FinishLenient(const uint8_t* in, const uint8_t* p, const uint8_t* end, size_t begun,
                     size_t groups, size_t done, uint8_t* out, size_t& used) {
  while (p > in && (DecodeTable[p[-1]] >= 64 || begun-- > 0)) --p;
  size_t tail = 0;
  done += DecodeLenientGroupsScalar(p, static_cast<size_t>(end - p), groups - done, out + done * 3,
                                    tail);
  used = static_cast<size_t>(p - in) + tail;
  return done;
}

constinit const Base64Kernels kScalarSet{"scalar", EncodeGroupsScalar, DecodePlainGroupsScalar,
                                         DecodeLenientGroupsScalar};

}  // namespace mime64
