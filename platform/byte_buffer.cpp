#include "platform/byte_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

#include "platform/exceptions.h"

namespace mime64 {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Below this a buffer is too small for huge pages to pay.
constexpr size_t kHugePageThreshold = 2 * kHugePage;

size_t RoundUp(size_t size, size_t unit) { return (size + unit - 1) / unit * unit; }

[[noreturn]] void OutOfMemory() { throw EOutOfMemory(kOutOfMemoryMessage); }

void* MapZeroed(size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) OutOfMemory();
  return p;
}

// Maps `size` bytes (a multiple of the huge page) on a huge-page boundary: the kernel backs
// only aligned ranges with huge pages.
uint8_t* MapHugeAligned(size_t size) {
  auto* raw = static_cast<uint8_t*>(MapZeroed(size + kHugePage));
  const auto address = reinterpret_cast<uintptr_t>(raw);
  const size_t head = RoundUp(address, kHugePage) - address;
  if (head > 0) ::munmap(raw, head);
  if (kHugePage - head > 0) ::munmap(raw + head + size, kHugePage - head);
  ::madvise(raw + head, size, MADV_HUGEPAGE);
  return raw + head;
}

}  // namespace

ByteBuffer::ByteBuffer(size_t capacity) {
  if (capacity == 0) return;
  if (capacity >= kHugePageThreshold) {
    mapped_ = RoundUp(capacity, kHugePage);
    data_ = MapHugeAligned(mapped_);
  } else {
    mapped_ = RoundUp(capacity, static_cast<size_t>(::sysconf(_SC_PAGESIZE)));
    data_ = static_cast<uint8_t*>(MapZeroed(mapped_));
  }
  capacity_ = capacity;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  ByteBuffer gone(std::move(*this));
  data_ = std::exchange(other.data_, nullptr);
  capacity_ = std::exchange(other.capacity_, 0);
  mapped_ = std::exchange(other.mapped_, 0);
  return *this;
}

ByteBuffer::~ByteBuffer() {
  if (data_ != nullptr) ::munmap(data_, mapped_);
}

void ByteBuffer::Grow(size_t capacity) {
  if (capacity <= capacity_) return;
  if (capacity <= mapped_) {
    capacity_ = capacity;
    return;
  }
  if (data_ == nullptr) {
    *this = ByteBuffer(capacity);
    return;
  }
  const size_t mapped = RoundUp(capacity, kHugePage);
  void* p = ::mremap(data_, mapped_, mapped, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) OutOfMemory();
  ::madvise(p, mapped, MADV_HUGEPAGE);
  data_ = static_cast<uint8_t*>(p);
  capacity_ = capacity;
  mapped_ = mapped;
}

}  // namespace mime64
