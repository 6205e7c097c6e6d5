#include "platform/disk_flush.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/exceptions.h"
#include "platform/injected_faults.h"

namespace mime64 {
namespace {

constexpr unsigned kWaitFor =
    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;

// A file system that cannot write back a part of a file: fdatasync does all of it.
bool NoPartialWriteBack(int error) {
  return error == EINVAL || error == ESPIPE || error == ENOSYS || error == EOPNOTSUPP;
}

}  // namespace

int64_t WriteBack::SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void WriteBack::Reached(int fd, int64_t end) noexcept {
  while (end - started_ >= step_) {
    ::sync_file_range(fd, started_, step_, SYNC_FILE_RANGE_WRITE);
    started_ += step_;
    ends_[inFlight_++] = started_;
    // The disk always has the next step queued while the oldest is waited for.
    if (inFlight_ > kStepsInFlight) WaitForOldest(fd);
  }
}

void WriteBack::WaitForOldest(int fd) noexcept {
  const int64_t oldest = ends_[0];
  std::copy(ends_.begin() + 1, ends_.begin() + inFlight_, ends_.begin());
  --inFlight_;
  const int64_t asked = clock_();
  if (::sync_file_range(fd, writtenBack_, oldest - writtenBack_, kWaitFor) != 0) return;
  // Once the writing has caught up with the disk, the wait lasts as long as the disk takes to
  // write the step, the one before having been waited for: it tells the disk's pace. Before
  // that, the disk had a head start, and looks faster than it is: the step at most doubles.
  step_ = std::min(PacedStep(oldest - writtenBack_, clock_() - asked), 2 * step_);
  writtenBack_ = oldest;
}

int64_t PacedStep(int64_t bytes, int64_t tookMs) {
  const int64_t paced = bytes * kWriteBackStepMs / std::max<int64_t>(tookMs, 1);
  return std::clamp(paced / kLeastWriteBackStep * kLeastWriteBackStep, kLeastWriteBackStep,
                    kWriteBackStep);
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
