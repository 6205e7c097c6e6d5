// ByteBuffer: a block of memory for the streams and the commands.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mime64 {

// Zero-filled memory taken straight from the system, so page-aligned: a read of the system into
// it runs at the disk's pace, where one into memory a few bytes past a page start runs at a
// fraction of that. Move-only.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  // Throws EOutOfMemory "Out of memory" when the system has not that much to give.
  explicit ByteBuffer(size_t capacity);
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer();

  uint8_t* data() const { return data_; }
  size_t capacity() const { return capacity_; }

 private:
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace mime64
