// The scalar kernels, for any processor, and the tails that the vector sets end with.
#include "codec/kernels_shared.h"

namespace mime64 {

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
    StoreTriple(out, bits);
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
      // Gathers the group's four values, stepping over the bytes that are skipped: each value
      // is stored, and kept only when it is one.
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
    StoreTriple(out, bits);
  }
  used = static_cast<size_t>(groupEnd - in);
  return done;
}

void DecodeValueGroupsScalar(const uint8_t* values, size_t groups, uint8_t* out) {
  for (; groups > 0; --groups, values += 4, out += 3) StoreTriple(out, GroupBits(values));
}

size_t FinishLenient(const uint8_t* in, const uint8_t* p, const uint8_t* end, size_t begun,
                     size_t groups, size_t done, uint8_t* out, size_t& used) {
  while (p > in && (DecodeTable[p[-1]] >= 64 || begun-- > 0)) --p;
  size_t tail = 0;
  done += DecodeLenientGroupsScalar(p, static_cast<size_t>(end - p), groups - done,
                                    out + done * 3, tail);
  used = static_cast<size_t>(p - in) + tail;
  return done;
}

constinit const Base64Kernels kScalarSet{"scalar", EncodeGroupsScalar, DecodePlainGroupsScalar,
                                         DecodeLenientGroupsScalar};

}  // namespace mime64
