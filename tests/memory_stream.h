// MemoryStream: an in-memory TStream for tests. Readable, writable and seekable over a string;
// it records the count of every Read and Write it is asked for, can hand out less than asked
// (to model a source that ends, or one that misbehaves), and can refuse bytes past a capacity
// (to model a full disk).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/exceptions.h"
#include "platform/stream.h"
#include "tests/seek_target.h"

namespace mime64 {

class MemoryStream final : public TStream {
 public:
  explicit MemoryStream(std::string content = {}) : data(std::move(content)) {}

  int32_t Read(void* buffer, int32_t count) override {
    reads.push_back(count);
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(data.size()) - position);
    if (readLimit) n = std::min<int64_t>(n, readLimit(count));
    if (n <= 0) return 0;
    std::memcpy(buffer, data.data() + position, static_cast<size_t>(n));
    position += n;
    return static_cast<int32_t>(n);
  }

  int32_t Write(const void* buffer, int32_t count) override {
    writes.push_back(count);
    const int64_t n = std::min<int64_t>(count, capacity - position);
    if (n <= 0) return 0;
    if (position + n > static_cast<int64_t>(data.size())) {
      data.resize(static_cast<size_t>(position + n));
    }
    std::memcpy(data.data() + position, buffer, static_cast<size_t>(n));
    position += n;
    return static_cast<int32_t>(n);
  }

  // A place before the start is refused, so a test sees any attempt to go there.
  int32_t Seek(int32_t offset, uint16_t origin) override {
    const std::optional<int64_t> target =
        SeekTarget(offset, origin, position, static_cast<int64_t>(data.size()));
    if (!target || *target < 0) throw EStreamError("MemoryStream: seek before the start");
    position = *target;
    return static_cast<int32_t>(position);
  }

  std::string ClassName() const override { return "MemoryStream"; }

  std::string data;
  int64_t position = 0;
  std::vector<int32_t> reads;   // the count asked for by every Read, in order
  std::vector<int32_t> writes;  // the count given to every Write, in order
  // When set, a Read asked for `count` bytes delivers at most readLimit(count).
  std::function<int64_t(int32_t count)> readLimit;
  // Bytes past this place are refused: Write then takes fewer than given.
  int64_t capacity = std::numeric_limits<int64_t>::max();
};

}  // namespace mime64
