// The NEON kernels, for 64-bit ARM, where NEON is part of every processor: compiled with no
// flags of their own (see codec/CMakeLists.txt).
//
// Sixteen groups a step: 48 bytes and 64 characters, which NEON's structure loads and stores
// split into, or join from, one register for each place in a group. Every load and store covers
// exactly the bytes of its step, so the steps need no slack around the data; the last 15 groups
// or fewer take the scalar loop.
#include <arm_neon.h>

#include "codec/kernels_shared.h"

namespace mime64 {
namespace {

void EncodeGroupsNeon(const uint8_t* in, size_t groups, uint8_t* out) {
  const uint8x16x4_t alphabet = vld1q_u8_x4(reinterpret_cast<const uint8_t*>(Alphabet));
  const uint8x16_t low6 = vdupq_n_u8(63);
  for (; groups >= 16; groups -= 16, in += 48, out += 64) {
    // Byte k of each group in bytes.val[k]; vsliq_n_u8(a, b, n) is b << n with a's low n bits.
    const uint8x16x3_t bytes = vld3q_u8(in);
    const uint8x16_t first = vshrq_n_u8(bytes.val[0], 2);
    const uint8x16_t second = vsliq_n_u8(vshrq_n_u8(bytes.val[1], 4), bytes.val[0], 4);
    const uint8x16_t third = vsliq_n_u8(vshrq_n_u8(bytes.val[2], 6), bytes.val[1], 2);
    const uint8x16_t fourth = bytes.val[2];
    // The lookup of 64 entries gives each value's character.
    vst4q_u8(out, {{vqtbl4q_u8(alphabet, first), vqtbl4q_u8(alphabet, vandq_u8(second, low6)),
                    vqtbl4q_u8(alphabet, vandq_u8(third, low6)),
                    vqtbl4q_u8(alphabet, vandq_u8(fourth, low6))}});
  }
  EncodeGroupsScalar(in, groups, out);
}

// The value of each byte below 128; 0x80 for one not of the alphabet, and 0xC0 for "=", so
// that both have the top bit set, as the bytes from 128 up have it already.
constexpr Table<uint8_t, 128> kValuesBelow128 = [] {
  Table<uint8_t, 128> values{};
  for (int c = 0; c < 128; ++c) {
    values.entries[c] = DecodeTable[c] < 64 ? DecodeTable[c] : c == PaddingChar ? 0xC0 : 0x80;
  }
  return values;
}();

// Returns the values of the 64 `chars` from the two halves of kValuesBelow128, and 0 for those
// from 128 up: the first lookup gives 0 for an index past its 64 entries, the second leaves the
// byte as it was. The halves are loaded into local variables before a loop: GCC keeps those in
// registers, where it would load the members of an object again at each step.
uint8x16x4_t Values(uint8x16x4_t low, uint8x16x4_t high, uint8x16x4_t chars) {
  const uint8x16_t sixtyFour = vdupq_n_u8(64);
  const auto values = [&](int k) {
    return vqtbx4q_u8(vqtbl4q_u8(low, chars.val[k]), high, vsubq_u8(chars.val[k], sixtyFour));
  };
  return {{values(0), values(1), values(2), values(3)}};
}

// Returns the three bytes of each of the 16 groups of values `v`, byte k of each in val[k].
uint8x16x3_t Triples(uint8x16x4_t v) {
  return {{vsliq_n_u8(vshrq_n_u8(v.val[1], 4), v.val[0], 2),
           vsliq_n_u8(vshrq_n_u8(v.val[2], 2), v.val[1], 4), vsliq_n_u8(v.val[3], v.val[2], 6)}};
}

// Returns whether any of the characters is refused: by its value's top bit, or by its own.
bool AnyRefused(uint8x16x4_t values, uint8x16x4_t chars) {
  const uint8x16_t both = vorrq_u8(
      vorrq_u8(vorrq_u8(values.val[0], values.val[1]), vorrq_u8(values.val[2], values.val[3])),
      vorrq_u8(vorrq_u8(chars.val[0], chars.val[1]), vorrq_u8(chars.val[2], chars.val[3])));
  return vmaxvq_u8(both) >= 0x80;
}

size_t DecodePlainGroupsNeon(const uint8_t* in, size_t groups, uint8_t* out) {
  const uint8x16x4_t low = vld1q_u8_x4(kValuesBelow128.entries);
  const uint8x16x4_t high = vld1q_u8_x4(kValuesBelow128.entries + 64);
  size_t done = 0;
  for (; groups - done >= 16; done += 16, in += 64, out += 48) {
    // Character k of each group in chars.val[k].
    const uint8x16x4_t chars = vld4q_u8(in);
    const uint8x16x4_t values = Values(low, high, chars);
    // The scalar loop finds the group that stops the run.
    if (AnyRefused(values, chars)) break;
    vst3q_u8(out, Triples(values));
  }
  return done + DecodePlainGroupsScalar(in, groups - done, out);
}

// Decodes the `groups` groups of 6-bit values at `in`, four values a group.
void DecodeValuesNeon(const uint8_t* in, size_t groups, uint8_t* out) {
  for (; groups >= 16; groups -= 16, in += 64, out += 48) vst3q_u8(out, Triples(vld4q_u8(in)));
  DecodeValueGroupsScalar(in, groups, out);
}

// Returns a bit for each of the 64 bytes of a step, set where it is kept: where neither its
// value nor itself has the top bit. Byte k of the mask holds the bits of bytes 8k to 8k + 7.
uint64_t KeptMask(uint8x16x4_t values, uint8x16x4_t chars) {
  const uint8x16_t topBit = vdupq_n_u8(0x80);
  const uint8x16_t bitOfPlace = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const auto bits = [&](int k) {
    return vandq_u8(vcltq_u8(vorrq_u8(values.val[k], chars.val[k]), topBit), bitOfPlace);
  };
  // Three rounds of adding neighbours: each 8 bytes' bits in one byte, the low 8 of `sums`.
  const uint8x16_t quads = vpaddq_u8(vpaddq_u8(bits(0), bits(1)), vpaddq_u8(bits(2), bits(3)));
  const uint8x16_t sums = vpaddq_u8(quads, quads);
  return vgetq_lane_u64(vreinterpretq_u64_u8(sums), 0);
}

// Copies the bytes of `values` that the low 16 bits of `keep` mark, in order, to `to`, and
// returns the place after them; the low 2 bytes of `counts` hold how many of each 8 are kept.
// Writes to[0, 16) whatever `keep` is.
uint8_t* Pack(uint8x16_t values, uint64_t keep, uint64_t counts, uint8_t* to) {
  const uint8x8_t lowPlaces = vcreate_u8(kKeptPlaces.entries[keep & 0xFF]);
  // The high 8 bytes' places count from 8.
  const uint8x8_t highPlaces =
      vadd_u8(vcreate_u8(kKeptPlaces.entries[keep >> 8 & 0xFF]), vdup_n_u8(8));
  vst1_u8(to, vqtbl1_u8(values, lowPlaces));
  to += counts & 0xFF;
  vst1_u8(to, vqtbl1_u8(values, highPlaces));
  return to + (counts >> 8 & 0xFF);
}

// 64 bytes a step: a lookup of 128 entries turns each into its value, or into one with the top
// bit set when it is not of the alphabet, as the bytes from 128 up have it already; the values
// kept are closed up 8 bytes at a time with a table lookup of their places. The step that
// holds "=", or that might take the groups past `groups`, and the last 63 bytes or fewer go to
// the scalar loop.
size_t DecodeLenientGroupsNeon(const uint8_t* in, size_t size, size_t groups, uint8_t* out,
                               size_t& used) {
  const uint8x16x4_t low = vld1q_u8_x4(kValuesBelow128.entries);
  const uint8x16x4_t high = vld1q_u8_x4(kValuesBelow128.entries + 64);
  KeptBytes<64> kept;
  const uint8_t* p = in;
  const uint8_t* const end = in + size;
  for (; end - p >= 64 && kept.HasRoom(groups); p += 64) {
    const uint8x16x4_t chars = vld1q_u8_x4(p);
    const uint8x16x4_t values = Values(low, high, chars);
    // Only "=" has a value from 0xC0 up.
    const uint8x16_t highest =
        vmaxq_u8(vmaxq_u8(values.val[0], values.val[1]), vmaxq_u8(values.val[2], values.val[3]));
    if (vmaxvq_u8(highest) >= 0xC0) break;
    const uint64_t keep = KeptMask(values, chars);
    uint8_t* to = kept.bytes + kept.fill;
    if (keep == ~uint64_t{0}) {
      vst1q_u8_x4(to, values);
      to += 64;
    } else {
      const uint64_t counts = vget_lane_u64(vreinterpret_u64_u8(vcnt_u8(vcreate_u8(keep))), 0);
      to = Pack(values.val[0], keep, counts, to);
      to = Pack(values.val[1], keep >> 16, counts >> 16, to);
      to = Pack(values.val[2], keep >> 32, counts >> 32, to);
      to = Pack(values.val[3], keep >> 48, counts >> 48, to);
    }
    kept.fill = static_cast<size_t>(to - kept.bytes);
    if (kept.fill >= kept.kFull) kept.Flush(DecodeValuesNeon, out);
  }
  kept.Flush(DecodeValuesNeon, out);
  return FinishLenient(in, p, end, kept.fill, groups, kept.done, out, used);
}

}  // namespace

constinit const Base64Kernels kNeonSet{"neon", EncodeGroupsNeon, DecodePlainGroupsNeon,
                                       DecodeLenientGroupsNeon};

}  // namespace mime64
