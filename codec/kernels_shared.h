// What the codec's kernel sets share, private to codec/. Each set has a file of its own,
// compiled for its instruction set (see codec/CMakeLists.txt); kernels_dispatch.cpp runs a set
// only where the processor has it.
//
// The helpers defined here are local to each file that includes them (an unnamed namespace):
// as ordinary inline functions, the copy compiled in a vector set's file could be the one the
// linker keeps for every caller, and the scalar path would then run vector instructions. For
// the same reason the vector sets' files call no inline function of the standard library
// (tests/vector_objects.sh checks their objects). The scalar kernels and the tail declared here
// are defined in kernels_scalar.cpp, compiled for any processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/base64_kernels.h"

namespace mime64 {

// The sets, whether or not this processor can run them. The AVX2 and AVX-512 ones are built on
// x86 only, the NEON one on 64-bit ARM only.
extern const Base64Kernels kScalarSet;
extern const Base64Kernels kAvx2Set;
extern const Base64Kernels kAvx512Set;
extern const Base64Kernels kNeonSet;

// The scalar kernels: the vector sets run them on what their steps leave.
void EncodeGroupsScalar(const uint8_t* in, size_t groups, uint8_t* out);
size_t DecodePlainGroupsScalar(const uint8_t* in, size_t groups, uint8_t* out);
size_t DecodeLenientGroupsScalar(const uint8_t* in, size_t size, size_t groups, uint8_t* out,
                                 size_t& used);
// Decodes the `groups` groups of four 6-bit values at `values` into three bytes each at `out`.
void DecodeValueGroupsScalar(const uint8_t* values, size_t groups, uint8_t* out);

// The tail of a vector lenient decode. Ends one that a vector loop left at `p`, with `done`
// groups decoded and `begun` values of the next one taken: steps back over those and the bytes
// skipped before them, to just after the last group decoded, and decodes on from there with the
// scalar loop. Returns the groups decoded in all, and sets `used` as DecodeLenientGroups does.
size_t FinishLenient(const uint8_t* in, const uint8_t* p, const uint8_t* end, size_t begun,
                     size_t groups, size_t done, uint8_t* out, size_t& used);

// Text in lines of `width` alphabet characters, each followed by the same `gap` bytes that are
// skipped: as encoders wrap it and as separators space it. The lenient decodes find such lines
// and then close up the gaps where the lines' shape puts them, in place of packing the text's
// characters one step at a time: the vector sets as they decode straight from the text, the
// scalar one as it copies a run of lines together to decode.
struct Lines {
  static constexpr size_t kNarrowest = 8;
  static constexpr size_t kWidest = 1024;
  static constexpr size_t kLongestGap = 4;

  size_t width = 0;
  size_t gap = 0;
  uint32_t gapBytes = 0;  // the gap's bytes, as a 4-byte load from the gap reads them
  uint32_t gapMask = 0;   // the bytes of such a load that are the gap's
  size_t left = 0;        // the characters before the next gap
};

// Returns whether the text in [p, end) starts with such lines, three gaps of them at least (the
// characters before the first gap may be fewer or more than a line's), and then sets `lines`
// from them, `left` counted from `p`.
bool FindLines(const uint8_t* p, const uint8_t* end, Lines& lines);

namespace {

// The bytes that the lenient decode of a vector set has kept of the text (its alphabet
// characters, or their values) and not yet decoded, kept a step of `kStep` bytes at a time, and
// how many groups it has decoded. They are decoded when there are kFull of them: long after the
// stores that kept them, so that their loads never wait for those.
template <size_t kStep>
struct KeptBytes {
  static constexpr size_t kFull = 2048;

  // Returns whether another step may be kept without taking the groups past `groups`.
  bool HasRoom(size_t groups) const { return done * 4 + fill + kStep <= groups * 4; }
  // Decodes the whole groups kept with `decode(bytes, groups, out)` after the groups decoded
  // at `out`, and keeps what there is of the group begun.
  template <class Decode>
  void Flush(Decode&& decode, uint8_t* out) {
    const size_t whole = fill / 4;
    decode(bytes, whole, out + done * 3);
    done += whole;
    std::memmove(bytes, bytes + whole * 4, fill % 4);
    fill %= 4;
  }

  // Room for kFull bytes and the widest step after them.
  alignas(64) uint8_t bytes[kFull + kStep];
  size_t fill = 0;
  size_t done = 0;
};

// A table made at compile time, as a plain array: std::array's members are inline functions.
template <class T, size_t kSize>
struct Table {
  alignas(64) T entries[kSize];
};

// For each mask of the bytes to keep of 8, the places of those bytes in order: the AVX2 and NEON
// lenient decodes close up 8 bytes at a time with a byte shuffle of these.
inline constexpr Table<uint64_t, 256> kKeptPlaces = [] {
  Table<uint64_t, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned kept = 0;
    for (unsigned place = 0; place < 8; ++place) {
      if ((mask >> place & 1) != 0) table.entries[mask] |= uint64_t{place} << 8 * kept++;
    }
  }
  return table;
}();

// Returns how many bits of `mask` are set. A builtin, not std::popcount, as said above.
inline size_t CountOf(uint64_t mask) { return static_cast<size_t>(__builtin_popcountll(mask)); }

}  // namespace
}  // namespace mime64
