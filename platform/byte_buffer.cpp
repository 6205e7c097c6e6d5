/*
 * Holds a block of private, zero-filled pages mapped straight from the system, passed on by moves
 * and unmapped by its last owner.
 */
#include "platform/byte_buffer.h"

#include <sys/mman.h>

#include <utility>

#include "platform/exceptions.h"

namespace mime64 {

ByteBuffer::ByteBuffer(size_t capacity) {
  // mmap fails on a length of 0, so an empty buffer maps nothing.
  if (capacity == 0) return;
  void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw EOutOfMemory(kOutOfMemoryMessage);
  data_ = static_cast<uint8_t*>(p);
  capacity_ = capacity;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  // Takes the old pages and unmaps them on return; a buffer moved onto itself ends up empty.
  ByteBuffer gone(std::move(*this));
  data_ = std::exchange(other.data_, nullptr);
  capacity_ = std::exchange(other.capacity_, 0);
  return *this;
}

ByteBuffer::~ByteBuffer() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

}  // namespace mime64
