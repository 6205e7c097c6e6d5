// ByteBuffer: the memory a command holds a whole file in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mime64 {

// Zero-filled memory taken straight from the system. Large buffers ask for huge pages, which
// roughly halves the cost of first touching the pages of a big file. Move-only.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  // EOutOfMemory "Out of memory" when the system has not that much to give.
  explicit ByteBuffer(size_t capacity);
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer();

  uint8_t* data() const { return data_; }
  size_t capacity() const { return capacity_; }

  // Grows to at least `capacity` bytes, keeping the content; the new bytes are 0.
  // EOutOfMemory as the constructor.
  void Grow(size_t capacity);

 private:
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;   // as asked for
  size_t mapped_ = 0;     // as mapped: capacity_ rounded up to whole pages
};

}  // namespace mime64
