#include "platform/file_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "platform/exceptions.h"

namespace mime64 {
namespace {

// One read() or write() moves at most this much on Linux.
constexpr size_t kMaxTransfer = 0x7ffff000;

// Writes until all `count` bytes are out or the file refuses; returns how many went out.
int32_t WriteFully(int fd, const uint8_t* in, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    const ssize_t put = ::write(fd, in + done, std::min<size_t>(count - done, kMaxTransfer));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<int32_t>(put);
  }
  return done;
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, uint16_t mode)
    : writable_(mode == CreateOrReplace) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a peer; the FIFO is then refused.
  const int access = writable_ ? O_RDWR | O_CREAT : O_RDONLY;
  fd_ = ::open(fileName.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  struct stat info {};
  // Reading wants an end: a character device may never give one (/dev/zero), so only files
  // and block devices are opened; writing to a device such as /dev/null or /dev/full is fine.
  // Only files are held: a device is everyone's. The lock comes before the truncation, so a
  // create never empties a file another stream holds.
  const auto kindFits = [&] {
    return S_ISREG(info.st_mode) || S_ISBLK(info.st_mode) || (writable_ && S_ISCHR(info.st_mode));
  };
  const bool usable = fd_ >= 0 && ::fstat(fd_, &info) == 0 && kindFits() &&
                      (!S_ISREG(info.st_mode) || ::flock(fd_, LOCK_EX | LOCK_NB) == 0) &&
                      ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) == 0 &&
                      !(writable_ && S_ISREG(info.st_mode) && ::ftruncate(fd_, 0) != 0);
  if (usable) return;
  if (fd_ >= 0) ::close(fd_);
  if (writable_) throw EFCreateError("Unable to create file \"" + fileName + "\"");
  throw EFOpenError("Unable to open file \"" + fileName + "\"");
}

TFileStream::~TFileStream() {
  FlushWrites();
  ::close(fd_);
}

int32_t TFileStream::ReadFully(uint8_t* out, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(fd_, out + done, std::min<size_t>(count - done, kMaxTransfer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) readFailed_ = true;
    if (got <= 0) break;
    done += static_cast<int32_t>(got);
  }
  return done;
}

uint8_t* TFileStream::Buffer() {
  if (!buffer_) buffer_.reset(new uint8_t[kBufferSize]);
  return buffer_.get();
}

int32_t TFileStream::ReadSlow(void* buffer, int32_t count) {
  if (count <= 0 || !Settle()) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = readEnd_ - readPos_;
  if (done > 0) std::memcpy(out, buffer_.get() + readPos_, static_cast<size_t>(done));
  readPos_ = readEnd_ = 0;
  if (count - done >= kDirectSize) return done + ReadFully(out + done, count - done);
  while (done < count) {
    const int32_t got = ReadFully(Buffer(), kBufferSize);
    if (got == 0) break;
    const int32_t take = std::min(got, count - done);
    std::memcpy(out + done, buffer_.get(), static_cast<size_t>(take));
    done += take;
    readPos_ = take;
    readEnd_ = got;
  }
  return done;
}

int32_t TFileStream::WriteSlow(const void* buffer, int32_t count) {
  if (count <= 0 || !writable_) return 0;
  DropReadAhead();
  if (!FlushWrites()) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  if (count >= kDirectSize) return WriteFully(fd_, in, count);
  std::memcpy(Buffer(), in, static_cast<size_t>(count));
  writeEnd_ = count;
  writeLimit_ = kBufferSize;
  return count;
}

bool TFileStream::FlushWrites() noexcept {
  const int32_t pending = writeEnd_;
  writeEnd_ = 0;
  if (pending == 0 || WriteFully(fd_, buffer_.get(), pending) == pending) return true;
  lostBufferedBytes_ = true;
  return false;
}

void TFileStream::DropReadAhead() noexcept {
  if (readEnd_ > readPos_) ::lseek(fd_, -static_cast<off_t>(readEnd_ - readPos_), SEEK_CUR);
  readPos_ = readEnd_ = 0;
}

bool TFileStream::Settle() noexcept {
  DropReadAhead();
  writeLimit_ = 0;
  return FlushWrites();
}

void TFileStream::Flush() {
  FlushWrites();
  if (lostBufferedBytes_) throw EWriteError(kWriteErrorMessage);
}

int64_t TFileStream::Seek64(int64_t offset, uint16_t origin) {
  if (!Settle()) throw EWriteError(kWriteErrorMessage);
  switch (origin) {
    case FromBeginning: return ::lseek(fd_, offset, SEEK_SET);
    case FromCurrent: return ::lseek(fd_, offset, SEEK_CUR);
    case FromEnd: return ::lseek(fd_, offset, SEEK_END);
    default: throw EStreamError(kInvalidStreamOperationMessage);
  }
}

int32_t TFileStream::Seek(int32_t offset, uint16_t origin) {
  const int64_t position = Seek64(offset, origin);
  if (position > std::numeric_limits<int32_t>::max()) throw ERangeError(kRangeCheckErrorMessage);
  return static_cast<int32_t>(position);
}

int64_t TFileStream::GetPosition() {
  return ::lseek(fd_, 0, SEEK_CUR) - (readEnd_ - readPos_) + writeEnd_;
}

}  // namespace mime64
