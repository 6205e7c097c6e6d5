/*
 * Runs a step on its own thread and hands its outcome to the watcher. The thread stores failure_,
 * then sets ended_, then writes the wake byte; the watcher touches failure_ only after the join.
 * Hence the order: Start, Tend until true, TakeResult, then perhaps another Start.
 */
#include "platform/worker.h"

#include <poll.h>
#include <unistd.h>

#include <cassert>
#include <utility>

namespace mime64 {

Worker::Worker() = default;

Worker::~Worker() {
  if (thread_.joinable()) thread_.join();
}

void Worker::Start(std::function<void()> step) {
  assert(ended_.load() && !thread_.joinable() && "one step at a time");
  ended_.store(false);
  failure_ = nullptr;
  thread_ = std::thread([this, step = std::move(step)] {
    EndingSignals::KeepOffThisThread();
    {
      const HeedingStopRequest heeding(stop_);
      try {
        step();
      } catch (...) {
        // An exception that left the thread's function would call std::terminate.
        failure_ = std::current_exception();
      }
    }
    // Set before the byte is written, so that a watcher woken by it finds the step ended.
    ended_.store(true);
    const char byte = 0;
    [[maybe_unused]] const ssize_t woken = ::write(wake_.second.Get(), &byte, 1);
  });
}

void Worker::Stop() {
  stop_.Request();
  if (!ended_.load()) EndingSignals::Interrupt(thread_.native_handle());
}

bool Worker::Tend() {
  char drained[64];
  // Drained before ended_ is read: a byte that comes later leaves the descriptor readable, and the
  // next poll returns at once.
  while (::read(wake_.first.Get(), drained, sizeof drained) > 0) {
  }
  if (ended_.load()) {
    if (thread_.joinable()) thread_.join();
    return true;
  }
  if (stop_.Requested()) EndingSignals::Interrupt(thread_.native_handle());
  if (EndingSignals::GraceIsOver()) EndingSignals::EndNow();
  return false;
}

std::exception_ptr Worker::TakeResult() {
  assert(ended_.load() && !thread_.joinable());
  // What a stop cuts short may show as a failure of the disk (a short write, a failed read).
  if (failure_ && stop_.Requested()) failure_ = std::make_exception_ptr(Cancelled());
  return std::exchange(failure_, nullptr);
}

void RunOnWorker(const std::function<void()>& work) {
  std::exception_ptr failure;
  {
    Worker worker;
    worker.Start(work);
    pollfd wake{worker.WakeDescriptor(), POLLIN, 0};
    while (!worker.Tend()) ::poll(&wake, 1, Worker::kTendEveryMs);
    failure = worker.TakeResult();
  }
  // The worker is gone by now, so a signal that came has ended the process before any rethrow.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace mime64
