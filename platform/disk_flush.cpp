#include "platform/disk_flush.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/exceptions.h"
#include "platform/injected_faults.h"

namespace mime64 {
namespace {

constexpr unsigned kWaitFor =
    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;

// Steps started and not yet waited for, at most: the disk always has the next one queued while
// the oldest is waited for.
constexpr int64_t kStepsInFlight = 2;

// A file system that cannot write back a part of a file: fdatasync does all of it.
bool NoPartialWriteBack(int error) {
  return error == EINVAL || error == ESPIPE || error == ENOSYS || error == EOPNOTSUPP;
}

}  // namespace

void TWriteBack::Reached(int fd, int64_t end) noexcept {
  while (end - started_ >= kWriteBackStep) {
    ::sync_file_range(fd, started_, kWriteBackStep, SYNC_FILE_RANGE_WRITE);
    started_ += kWriteBackStep;
    if (started_ - writtenBack_ > kStepsInFlight * kWriteBackStep &&
        ::sync_file_range(fd, writtenBack_, kWriteBackStep, kWaitFor) == 0) {
      writtenBack_ += kWriteBackStep;
    }
  }
}

void FlushToDisk(int fd, int64_t writtenBack, const FlushProgress& flushing) {
  struct stat info {};
  const int64_t size = ::fstat(fd, &info) == 0 ? info.st_size : 0;
  int64_t done = std::min(writtenBack, size);
  if (flushing) flushing(done, size);
  // The rest on its way at once, then waited for in steps, so that the steps can be told.
  ::sync_file_range(fd, done, 0, SYNC_FILE_RANGE_WRITE);
  while (done < size) {
    const int64_t step = std::min(kWriteBackStep, size - done);
    if (::sync_file_range(fd, done, step, kWaitFor) != 0) {
      if (NoPartialWriteBack(errno)) break;
      throw EWriteError(kWriteErrorMessage);
    }
    done += step;
    if (flushing && done < size) flushing(done, size);
  }
  if (MayFail(FaultyCall::SyncData, [&] { return ::fdatasync(fd); }) != 0) {
    throw EWriteError(kWriteErrorMessage);
  }
  if (flushing) flushing(size, size);
}

}  // namespace mime64
