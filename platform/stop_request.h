// The one request to stop a command's work, whoever makes it: the window (the progress dialog's
// cancel, closing the dialog or the window, quitting), or an ending signal (see EndingSignals).
// The work heeds it between its transfers; the file streams look at it between the calls of a
// long one.
#pragma once

#include <atomic>

#include "platform/exceptions.h"

namespace mime64 {

class StopRequest {
 public:
  // Asks the work to stop. Lock-free, so that a signal's handler may ask too.
  void Request() noexcept { requested_.store(true, std::memory_order_release); }
  bool Requested() const noexcept { return requested_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> requested_{false};
};
static_assert(std::atomic<bool>::is_always_lock_free, "set by a signal handler");

// Raised where the work heeds a stop request, or where its progress callback asks it to stop.
// It is no failure: nothing is shown.
class Cancelled : public Exception {
 public:
  Cancelled() : Exception("Cancelled") {}
};

// The stop request that the work on the calling thread heeds, or null where none does.
const StopRequest* StopRequestOfThisThread();

// While it lives, `stop` is the stop request of the calling thread's work.
class HeedingStopRequest {
 public:
  explicit HeedingStopRequest(const StopRequest& stop);
  ~HeedingStopRequest();
  HeedingStopRequest(const HeedingStopRequest&) = delete;
  HeedingStopRequest& operator=(const HeedingStopRequest&) = delete;

 private:
  const StopRequest* earlier_;
};

// Whether the calling thread's work was asked to stop.
inline bool StopRequested() {
  const StopRequest* stop = StopRequestOfThisThread();
  return stop != nullptr && stop->Requested();
}

// Throws Cancelled when the calling thread's work was asked to stop.
inline void HeedStopRequest() {
  if (StopRequested()) throw Cancelled();
}

}  // namespace mime64
