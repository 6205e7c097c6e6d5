// The durability rule, in one place: what is written to the disk, when, and why.
//
//  - A file that replaces another is on the disk, its data and the records that find it
//    (fdatasync), before it takes the name, so that after a crash the name holds the old content
//    or the new one, whole. Some file systems (XFS) write a rename to their log before the data
//    of the renamed file, and would otherwise leave the name empty.
//  - A new file under a new name, and a file written in place, are not flushed: a crash can lose
//    them only where nothing was there before, or where the content was being rewritten anyway.
//  - The folder is never synced: a crash may forget the rename, and the name then holds the old
//    content, whole, which is as good as a command that did not end.
//  - While the file is written, its write-back runs close behind the writing: each step's
//    writing to the disk is started as the step is complete, and the step two before it is
//    waited for, so that no more than two steps are on their way to the disk, besides the step
//    being written. A step is what the disk writes in kWriteBackStepMs, within
//    kLeastWriteBackStep and kWriteBackStep, as its pace in the last wait showed; it starts at
//    the least and at most doubles from one wait to the next. A cancel, a close and the final
//    flush then wait for kStepsInFlight + 1 steps at most: for about a second or less at any
//    pace down to a few MiB a second.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace mime64 {

// The write-back step at most: as much of a file as is started, and waited for, at once.
inline constexpr int64_t kWriteBackStep = 8 << 20;
// The step at least, for a disk too slow to write even this in the time aimed at.
inline constexpr int64_t kLeastWriteBackStep = 1 << 20;
// The time a step's wait is aimed at, in ms.
inline constexpr int64_t kWriteBackStepMs = 250;

// The step for a disk that wrote `bytes` in `tookMs`: what it writes in kWriteBackStepMs, in
// whole MiB, within kLeastWriteBackStep and kWriteBackStep.
int64_t PacedStep(int64_t bytes, int64_t tookMs);

// The write-back of one file written from its start on, as it goes.
class WriteBack {
 public:
  // Milliseconds on a clock that never goes back: the steady clock's, or a test's.
  using Clock = int64_t (*)();
  static int64_t SteadyMs();

  explicit WriteBack(Clock clock = SteadyMs) : clock_(clock) {}

  // The file `fd` now holds its first `end` bytes: starts the write-back of each step that is
  // complete and waits for the one two before it. Never throws: a failure of the disk shows at the
  // final flush.
  void Reached(int fd, int64_t end) noexcept;
  // How many of the file's first bytes are on the disk already.
  int64_t WrittenBack() const { return writtenBack_; }

 private:
  static constexpr int kStepsInFlight = 2;

  // Waits for the oldest step on its way, and sizes the next steps by the pace it showed
  // (PacedStep), at most twice the last.
  void WaitForOldest(int fd) noexcept;

  Clock clock_;
  // The least until the disk has shown its pace: a cancel at the start waits for little too.
  int64_t step_ = kLeastWriteBackStep;
  int64_t started_ = 0;      // the write-back of the bytes before this is started
  int64_t writtenBack_ = 0;  // and of those before this, done
  // Where the steps started and not yet waited for end, oldest first; `inFlight_` of them.
  std::array<int64_t, kStepsInFlight + 1> ends_{};
  int inFlight_ = 0;
};

// Told while a file is written to the disk: `done` of its `total` bytes are there. It may throw,
// to stop.
using FlushProgress = std::function<void(int64_t done, int64_t total)>;

// Writes the file `fd` to the disk, its first `writtenBack` bytes being there already, telling
// `flushing` (when given) from there on after every step, and once more when the file and its
// records are all on the disk: the last point at which its caller may still stop. Throws
// EWriteError "Stream write error" when the disk refuses.
void FlushToDisk(int fd, int64_t writtenBack, const FlushProgress& flushing);

}  // namespace mime64
