// A command's work on a thread of its own, and what the thread that starts it owes it.
//
// The thread that makes a Worker, the watcher (the window's, or the harness's main thread),
// never waits on a disk: the work does, on its own thread, in steps. So the ending signals go to
// the watcher (see EndingSignals), and the watcher tends the work: when the wake descriptor is
// readable (a step ended, a signal came) and every kTendEveryMs meanwhile, it calls Tend, which
// interrupts the step's blocked call once a stop was asked, and ends the process once a signal's
// grace is over. A step's result, or what it threw, is handed to the watcher by TakeResult.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

#include "platform/descriptor.h"
#include "platform/signals.h"
#include "platform/stop_request.h"

namespace mime64 {

class Worker {
 public:
  // The longest the watcher may leave the work untended while a stop is asked: the pace of the
  // interrupts.
  static constexpr int kTendEveryMs = 100;

  // Takes the ending signals for the command (EndingSignals).
  Worker();
  // Waits for a step still at work, then gives the signals back: one that came ends the process
  // now. Call it once Tend has returned true, or the watcher waits on the disk.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs `step` on a thread of its own, heeding the stop request, with the ending signals kept
  // off it; the previous step must have ended. It runs also once a stop was asked, and heeds it
  // itself: a step may have files to let go of.
  void Start(std::function<void()> step);
  // Readable when Tend has something to do at once.
  int WakeDescriptor() const { return wake_.first.Get(); }
  // Returns whether the step has ended (and whether one ran at all); until then, does what is
  // owed to it.
  bool Tend();

  // Asks the work to stop: the step that runs, and those after it. Its blocked call is
  // interrupted at once, and at each Tend after.
  void Stop();
  bool StopRequested() const { return stop_.Requested(); }

  // What the ended step threw, or null when it succeeded. A step that failed once a stop was
  // asked was cancelled: the failure is Cancelled, whatever the stop cut short.
  std::exception_ptr TakeResult();

 private:
  StopRequest stop_;
  std::pair<OwnedDescriptor, OwnedDescriptor> wake_ = NonBlockingPipe();
  EndingSignals signals_{stop_, wake_.second.Get()};
  std::thread thread_;
  std::atomic<bool> ended_{true};
  std::exception_ptr failure_;
};

// Runs `work` as the one step of a Worker and waits for its end, tending it: for callers that
// have no event loop (the harness, the tests). Rethrows what `work` threw.
void RunOnWorker(const std::function<void()>& work);

}  // namespace mime64
