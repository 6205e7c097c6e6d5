// SeekTarget: the place a Seek asks for, for the streams of the tests, fuzzers and benchmarks
// that keep their bytes in memory.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/stream.h"

namespace mime64 {

// Returns the place `offset` bytes from `origin` in a stream of `size` bytes that stands at
// `position`, or std::nullopt when `origin` is none of TStream's three. The place may lie
// outside the stream; what that means is the caller's to say.
inline std::optional<int64_t> SeekTarget(int64_t offset, uint16_t origin, int64_t position,
                                         int64_t size) {
  switch (origin) {
    case TStream::FromBeginning: return offset;
    case TStream::FromCurrent: return position + offset;
    case TStream::FromEnd: return size + offset;
    default: return std::nullopt;
  }
}

}  // namespace mime64
