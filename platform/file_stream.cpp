#include "platform/file_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/descriptor.h"
#include "platform/exceptions.h"
#include "platform/stop_request.h"

namespace mime64 {
namespace {

// One read() moves at most this much on Linux.
constexpr size_t kMaxTransfer = 0x7ffff000;
// Large writes go out in pieces of this much: the page cache takes a write in folios sized to
// it, and large fresh folios cost far more to fill than small ones here.
constexpr size_t kWritePiece = 256 << 10;

// Calls `transfer(done)`, a read() or write() of the rest after the first `done` bytes, until
// all `count` bytes are moved, the file has no more or takes no more, or the system fails
// (`error` is then set to its reason). A request to stop the work (see StopRequest) stops the
// transfer as a failure (EINTR): a call that its interrupt cut short is not made again, for one
// that blocks (a pipe nobody reads, a stalled network disk) would hold the work forever; and no
// further call is made, for each may take long on a slow disk, and a signal gives the work
// little time. Returns the bytes moved.
template <class Transfer>
int32_t TransferAll(int32_t count, Transfer&& transfer, int& error) {
  int32_t done = 0;
  while (done < count) {
    const ssize_t moved = transfer(done);
    if (moved == 0) break;  // the file has no more, or takes no more
    if (moved > 0) done += static_cast<int32_t>(moved);
    if (moved < 0 && errno != EINTR) {
      error = errno;
      break;
    }
    if (done < count && StopRequested()) {
      error = EINTR;
      break;
    }
  }
  return done;
}

// Opens the file (creating and emptying it when `create`) and takes the hold; returns the
// descriptor, or -1 with nothing left open and `error` set to the system's reason (0 for a kind
// of file that is refused without one).
int OpenHeld(const std::string& fileName, bool create, int& error) {
  const int access = create ? O_RDWR | O_CREAT : O_RDONLY;
  OwnedDescriptor opened(
      ::open(fileName.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
  const int fd = opened.Get();
  if (fd < 0) {
    error = errno;
    return -1;
  }
  // 0 where the file can be had, else why not.
  const auto refusal = [&] {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return errno;
    if (S_ISDIR(info.st_mode)) return EISDIR;
    // Reading wants an end, which a character device may never give (/dev/zero); writing to
    // one such as /dev/null or /dev/full is fine.
    const bool isFile = S_ISREG(info.st_mode);
    if (!isFile && !S_ISBLK(info.st_mode) && !(create && S_ISCHR(info.st_mode))) return -1;
    // Only files are held: a device is everyone's. Another stream's hold is told as "busy".
    if (isFile && !TakeHold(fd)) return errno == EWOULDBLOCK ? EBUSY : errno;
    if (!DropNonBlocking(fd) || (create && isFile && !Empty(fd))) return errno;
    return 0;
  };
  const int refused = refusal();
  if (refused == 0) return opened.Release();
  error = std::max(refused, 0);
  return -1;
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, uint16_t mode)
    : writable_(mode == CreateOrReplace), name_(fileName) {
  int error = 0;
  fd_.Reset(OpenHeld(fileName, writable_, error));
  if (fd_.Get() >= 0) {
    if (!writable_) opened_ = VersionOf(fd_.Get());
    return;
  }
  if (writable_) throw UnableToCreate(fileName, error);
  throw UnableToOpen(fileName, error);
}

std::optional<TFileStream::Version> TFileStream::VersionOf(int fd) {
  // Asked of the file system anew: FUSE and network disks may otherwise answer from what they
  // said earlier.
  struct statx facts {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE | STATX_MTIME | STATX_CTIME,
              &facts) != 0) {
    return std::nullopt;
  }
  const auto nanoseconds = [](const struct statx_timestamp& time) {
    return time.tv_sec * 1'000'000'000 + time.tv_nsec;
  };
  return Version{static_cast<int64_t>(facts.stx_size), nanoseconds(facts.stx_mtime),
                 nanoseconds(facts.stx_ctime)};
}

bool TFileStream::ChangedSinceOpened() const {
  return opened_.has_value() && VersionOf(fd_.Get()) != opened_;
}

TFileStream::TFileStream(int descriptor, bool writable, std::string name)
    : fd_(descriptor), writable_(writable), name_(std::move(name)) {}

TFileStream::~TFileStream() { FlushWrites(); }

int32_t TFileStream::ReadFully(uint8_t* out, int32_t count) {
  const auto readRest = [&](int32_t done) {
    return ::read(fd_.Get(), out + done, std::min<size_t>(count - done, kMaxTransfer));
  };
  return TransferAll(count, readRest, readError_);
}

int32_t TFileStream::ReadSlow(void* buffer, int32_t count) {
  // Read-ahead and pending writes never coexist: only the writes need ending here.
  if (count <= 0 || !EndWrites()) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  auto done = static_cast<int32_t>(readStop_ - readAt_);
  if (done > 0) std::memcpy(out, readAt_, static_cast<size_t>(done));
  readAt_ = readStop_ = buffer_.data();
  if (count - done >= kDirectSize) return done + ReadFully(out + done, count - done);
  while (done < count) {
    const int32_t got = ReadFully(buffer_.data(), kBufferSize);
    if (got == 0) break;
    const int32_t take = std::min(got, count - done);
    std::memcpy(out + done, buffer_.data(), static_cast<size_t>(take));
    done += take;
    readAt_ = buffer_.data() + take;
    readStop_ = buffer_.data() + got;
  }
  return done;
}

int32_t TFileStream::WriteSlow(const void* buffer, int32_t count) {
  if (count <= 0 || !writable_) return 0;
  DropReadAhead();
  if (!FlushWrites()) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  if (count >= kDirectSize) return Send(in, count);
  std::memcpy(buffer_.data(), in, static_cast<size_t>(count));
  writeAt_ = buffer_.data() + count;
  writeStop_ = buffer_.data() + kBufferSize;
  return count;
}

std::span<const uint8_t> TFileStream::ReadableBytes() {
  if (readAt_ == readStop_) {
    if (!EndWrites()) return {};
    readAt_ = buffer_.data();
    readStop_ = readAt_ + ReadFully(buffer_.data(), kBufferSize);
  }
  return {readAt_, readStop_};
}

std::span<uint8_t> TFileStream::WritableRoom() {
  if (!writable_) return {};
  if (writeAt_ == writeStop_) {  // outside the write use, or full
    DropReadAhead();
    if (!FlushWrites()) return {};
    writeStop_ = buffer_.data() + kBufferSize;
  }
  return {writeAt_, writeStop_};
}

int32_t TFileStream::Send(const uint8_t* in, int32_t count) noexcept {
  const int32_t sent = TransferAll(
      count,
      [&](int32_t done) {
        return ::write(fd_.Get(), in + done, std::min<size_t>(count - done, kWritePiece));
      },
      writeError_);
  if (writeBack_ && sent > 0) writeBack_->Reached(fd_.Get(), ::lseek(fd_.Get(), 0, SEEK_CUR));
  return sent;
}

bool TFileStream::FlushWrites() noexcept {
  const auto pending = static_cast<int32_t>(writeAt_ - buffer_.data());
  writeAt_ = buffer_.data();
  if (pending == 0) return true;
  const int32_t sent = Send(buffer_.data(), pending);
  lostBytes_ += pending - sent;
  return sent == pending;
}

void TFileStream::DropReadAhead() noexcept {
  if (readStop_ > readAt_) ::lseek(fd_.Get(), -static_cast<off_t>(readStop_ - readAt_), SEEK_CUR);
  readAt_ = readStop_ = buffer_.data();
}

bool TFileStream::EndWrites() noexcept {
  writeStop_ = buffer_.data();
  return FlushWrites();
}

bool TFileStream::Settle() noexcept {
  DropReadAhead();
  return EndWrites();
}

void TFileStream::Flush() {
  FlushWrites();
  if (lostBytes_ != 0) throw EWriteError(kWriteErrorMessage, FailureDetail());
}

int64_t TFileStream::FlushAndTakeLosses() noexcept {
  FlushWrites();
  return std::exchange(lostBytes_, 0);
}

int64_t TFileStream::Seek64(int64_t offset, uint16_t origin) {
  if (!Settle()) throw EWriteError(kWriteErrorMessage, FailureDetail());
  switch (origin) {
    case FromBeginning: return ::lseek(fd_.Get(), offset, SEEK_SET);
    case FromCurrent: return ::lseek(fd_.Get(), offset, SEEK_CUR);
    case FromEnd: return ::lseek(fd_.Get(), offset, SEEK_END);
    default: throw EStreamError(kInvalidStreamOperationMessage);
  }
}

int32_t TFileStream::Seek(int32_t offset, uint16_t origin) {
  const int64_t position = Seek64(offset, origin);
  if (position > std::numeric_limits<int32_t>::max()) throw ERangeError(kRangeCheckErrorMessage);
  return static_cast<int32_t>(position);
}

std::string TFileStream::FailureDetail() const {
  return SystemReason(name_, writeError_ != 0 ? writeError_ : readError_);
}

int64_t TFileStream::GetPosition() {
  return ::lseek(fd_.Get(), 0, SEEK_CUR) - (readStop_ - readAt_) + (writeAt_ - buffer_.data());
}

}  // namespace mime64
