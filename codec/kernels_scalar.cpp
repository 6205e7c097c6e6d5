// The scalar kernels, for any processor, and the tails that the vector sets end with.
#include <algorithm>
#include <array>
#include <bit>

#include "codec/kernels_shared.h"

namespace mime64 {
namespace {

constexpr bool kLittle = std::endian::native == std::endian::little;

// For each of a group's four places, the bits that each byte there gives the group's 24, or
// kNotInGroup for a byte that is not of the alphabet: a group is the four lookups OR'ed. A block
// decode takes its characters with byte loads, from text stored long before, and the tables
// take 4 KiB, so they stay in the first-level cache while the text streams past.
constexpr uint32_t kNotInGroup = 1u << 24;
constexpr std::array<std::array<uint32_t, 256>, 4> GroupDecodeTable = [] {
  std::array<std::array<uint32_t, 256>, 4> table{};
  for (unsigned place = 0; place < 4; ++place) {
    table[place].fill(kNotInGroup);
    for (unsigned v = 0; v < 64; ++v) {
      table[place][static_cast<uint8_t>(Alphabet[v])] = v << (18 - 6 * place);
    }
  }
  return table;
}();

// The 24 bits of the group of the four characters at `chars`, with kNotInGroup set when any of
// them is not of the alphabet.
inline uint64_t GroupOf(const uint8_t* chars) {
  return GroupDecodeTable[0][chars[0]] | GroupDecodeTable[1][chars[1]] |
         GroupDecodeTable[2][chars[2]] | GroupDecodeTable[3][chars[3]];
}

// Returns whether the 16 characters at `chars` are all of the alphabet, and then writes the 12
// bytes of their four groups to out[0, 12): two stores, where byte stores would cost three a
// group.
inline bool DecodeBlock(const uint8_t* chars, uint8_t* out) {
  const uint64_t g0 = GroupOf(chars), g1 = GroupOf(chars + 4), g2 = GroupOf(chars + 8),
                 g3 = GroupOf(chars + 12);
  if (((g0 | g1 | g2 | g3) & kNotInGroup) != 0) return false;
  // Most significant first: eight bytes, then four.
  uint64_t head = g0 << 40 | g1 << 16 | g2 >> 8;
  auto tail = static_cast<uint32_t>(g2 << 24 | g3);
  if constexpr (kLittle) {
    head = __builtin_bswap64(head);
    tail = __builtin_bswap32(tail);
  }
  std::memcpy(out, &head, 8);
  std::memcpy(out + 8, &tail, 4);
  return true;
}

// Copies the `count` characters at `from` to `to` in pieces of 16 bytes, so up to 15 bytes past
// the end of each, which the next copy overwrites: a copy of a line then costs the same few
// moves each time, with no branch that the lines' width makes hard to foresee.
inline void CopyChars(uint8_t* to, const uint8_t* from, size_t count) {
  for (size_t i = 0; i < count; i += 16) std::memcpy(to + i, from + i, 16);
}

// Returns whether the bytes at `p` are the gap of lines of `shape`. Reads 4 bytes.
inline bool IsGap(const uint8_t* p, const Lines& shape) {
  uint32_t bytes;
  std::memcpy(&bytes, p, 4);
  return ((bytes & shape.gapMask) ^ shape.gapBytes) == 0;
}

// Decodes `lines` from the text at `p` while they keep their shape, and before taking the groups
// past `groups` or reading past `end`. The characters of a run of lines are copied together,
// closing up the gaps, and then decoded as plain text; the copy is read long after its stores,
// so its loads never wait for them. Returns where it stopped, just after the last group decoded,
// with `done` the groups decoded in all.
const uint8_t* DecodeLines(const uint8_t* p, const uint8_t* end, size_t& done, size_t groups,
                           Lines& lines, uint8_t* out) {
  constexpr size_t kRun = 2048;  // characters, a line at least
  static_assert(kRun >= Lines::kWidest);
  // Locals, which the stores to `out` cannot change.
  const Lines shape = lines;
  const size_t stride = shape.gap + shape.width;
  const size_t reach = shape.gap + (shape.width + 15) / 16 * 16;  // what a line's copy reads
  size_t left = lines.left;
  size_t decoded = done;
  alignas(16) uint8_t chars[kRun + 16];
  for (;;) {
    // The characters before the first gap, then whole lines while the run has room for them.
    const size_t room = std::min(kRun, (groups - decoded) * 4);
    const size_t first = std::min(left, room);
    if (static_cast<size_t>(end - p) < first + 15) break;
    const uint8_t* const from = p;
    CopyChars(chars, p, first);
    size_t count = first;
    p += first;
    // Whether the run ended only for want of room, with more lines of the shape after it.
    bool full = first == left;
    for (; full && count + shape.width <= room; count += shape.width, p += stride) {
      full = static_cast<size_t>(end - p) >= reach && IsGap(p, shape);
      if (!full) break;
      CopyChars(chars + count, p + shape.gap, shape.width);
    }
    const size_t whole = count / 4;
    const size_t got = DecodePlainGroupsScalar(chars, whole, out + decoded * 3);
    decoded += got;
    // Back to just after the last group decoded: the characters copied past it, and the gaps
    // among them, are taken again.
    const size_t taken = got * 4;
    if (taken <= left) {
      p = from + taken;
      left -= taken;
    } else {
      const size_t past = taken - left - 1;  // into the lines after the first gap
      p = from + taken + shape.gap * (1 + past / shape.width);
      left = shape.width - 1 - past % shape.width;
    }
    if (!full || got < whole || got == 0) break;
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
    if (!DecodeBlock(in, out)) break;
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

// Blocks of 16 alphabet characters go straight from the text, and lines where the text has them
// through a copy of their characters (DecodeLines). After a block that holds other bytes, groups go
// one at a time for a while, the group that holds them gathered a byte at a time, and the longer
// the more blocks fail in a row: text full of other bytes then costs no block tests. Text with
// other bytes and no lines is not looked at for lines again for a while either, so that looking
// costs little.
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
      if (!DecodeBlock(p, out + done * 3)) break;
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
