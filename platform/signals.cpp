#include "platform/signals.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/descriptor.h"

namespace mime64 {
namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Their actions when the command began, given back exactly when it ends.
struct sigaction earlier[std::size(kEndingSignals)] = {};
// Which of them the command takes: those whose action was the default.
bool taken[std::size(kEndingSignals)] = {};
bool inScope = false;

// What the handler reaches: set before it is installed, read by it on any thread.
std::atomic<StopRequest*> stopOfScope{nullptr};
std::atomic<int> wakeOfScope{-1};
std::atomic<int> received{0};
std::atomic<int64_t> receivedAtNs{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free &&
                  std::atomic<StopRequest*>::is_always_lock_free,
              "read and written by a signal handler");

// The signal that interrupts the work's blocked call: one whose default is to be ignored, and a
// classic one, for a realtime signal sent to a thread needs room in the signal queue, which a
// limit (ulimit -i) may deny. Its handler does nothing and has no SA_RESTART, so that the call
// returns EINTR.
constexpr int kInterruptSignal = SIGURG;
struct sigaction interruptEarlier {};
bool haveInterrupt = false;  // false where the process has an action of its own for it

// How long EndNow waits for the disk to remove the hidden file.
constexpr auto kRemovalWaitsAtMost = std::chrono::milliseconds(250);

int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

size_t IndexOf(int signal) {
  size_t index = 0;
  while (index + 1 < std::size(kEndingSignals) && kEndingSignals[index] != signal) ++index;
  return index;
}

// The handler of the ending signals. The first asks the work to stop and wakes its watcher; one
// within kOneRequestWithinMs is the same request; a later one ends the process at once by its
// earlier action, the default.
void NoteEndingSignal(int signal) {
  const int savedErrno = errno;
  const int64_t now = MonotonicNs();
  if (received.load() == 0) {
    // The time first, so that a signal that comes with this one on another thread finds it.
    receivedAtNs.store(now);
    int none = 0;
    if (received.compare_exchange_strong(none, signal)) {
      stopOfScope.load()->Request();
      const char byte = 0;
      [[maybe_unused]] const ssize_t woken = ::write(wakeOfScope.load(), &byte, 1);
      errno = savedErrno;
      return;
    }
  }
  if (now - receivedAtNs.load() < EndingSignals::kOneRequestWithinMs * 1'000'000) {
    errno = savedErrno;
    return;
  }
  ::sigaction(signal, &earlier[IndexOf(signal)], nullptr);
  (void)::raise(signal);
}

void DoNothing(int) {}

sigset_t TakenSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (taken[i]) sigaddset(&set, kEndingSignals[i]);
  }
  return set;
}

// The hidden file that EndNow removes.
std::mutex hiddenMutex;
int hiddenFolder = -1;
std::string hiddenName;

// Asks the disk to remove the hidden file, on a thread of its own, and waits a moment at most
// for it to answer: a stalled disk must not keep the process from ending.
void RemoveHiddenFileIfTheDiskAnswers() {
  OwnedDescriptor folder;
  std::string name;
  {
    const std::lock_guard lock(hiddenMutex);
    if (hiddenFolder < 0) return;
    folder.Reset(::fcntl(hiddenFolder, F_DUPFD_CLOEXEC, 0));
    name = hiddenName;
  }
  if (folder.Get() < 0) return;
  const auto removed = std::make_shared<std::atomic<bool>>(false);
  std::thread([folder = std::move(folder), name, removed] {
    ::unlinkat(folder.Get(), name.c_str(), 0);
    removed->store(true);
  }).detach();
  const auto until = std::chrono::steady_clock::now() + kRemovalWaitsAtMost;
  while (!removed->load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

void IgnoreWriteSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

EndingSignals::EndingSignals(StopRequest& stop, int wake) {
  assert(!inScope && "commands do not nest");
  inScope = true;
  received.store(0);
  stopOfScope.store(&stop);
  wakeOfScope.store(wake);

  ::sigaction(kInterruptSignal, nullptr, &interruptEarlier);
  haveInterrupt =
      interruptEarlier.sa_handler == SIG_DFL && (interruptEarlier.sa_flags & SA_SIGINFO) == 0;
  if (haveInterrupt) {
    struct sigaction interrupt {};
    interrupt.sa_handler = &DoNothing;
    sigemptyset(&interrupt.sa_mask);
    ::sigaction(kInterruptSignal, &interrupt, nullptr);
  }

  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], nullptr, &earlier[i]);
    taken[i] = earlier[i].sa_handler == SIG_DFL && (earlier[i].sa_flags & SA_SIGINFO) == 0;
    if (!taken[i]) continue;
    struct sigaction note {};
    note.sa_handler = &NoteEndingSignal;
    // The watching thread's calls go on; the work's are interrupted (Interrupt).
    note.sa_flags = SA_RESTART;
    sigemptyset(&note.sa_mask);
    ::sigaction(kEndingSignals[i], &note, nullptr);
  }
}

EndingSignals::~EndingSignals() {
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (taken[i]) ::sigaction(kEndingSignals[i], &earlier[i], nullptr);
  }
  if (haveInterrupt) ::sigaction(kInterruptSignal, &interruptEarlier, nullptr);
  inScope = false;
  if (const int signal = received.load(); signal != 0) (void)::raise(signal);
}

int EndingSignals::Received() { return received.load(); }

bool EndingSignals::GraceIsOver() {
  return received.load() != 0 && MonotonicNs() - receivedAtNs.load() >= kSignalGraceMs * 1'000'000;
}

bool EndingSignals::OneOnItsWay() {
  sigset_t waiting;
  if (::sigpending(&waiting) != 0) return false;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (taken[i] && sigismember(&waiting, kEndingSignals[i]) == 1) return true;
  }
  return false;
}

void EndingSignals::KeepOffThisThread() {
  const sigset_t set = TakenSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void EndingSignals::Interrupt(pthread_t thread) {
  if (haveInterrupt) ::pthread_kill(thread, kInterruptSignal);
}

void EndingSignals::EndNow() {
  RemoveHiddenFileIfTheDiskAnswers();
  const int signal = received.load();
  if (signal != 0) {
    ::sigaction(signal, &earlier[IndexOf(signal)], nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    (void)::raise(signal);
  }
  std::_Exit(128 + signal);  // not reached but where the signal's action was not the default
}

RemovedOnAForcedEnd::RemovedOnAForcedEnd(int folderFd, const std::string& name) {
  const std::lock_guard lock(hiddenMutex);
  hiddenFolder = folderFd;
  hiddenName = name;
}

RemovedOnAForcedEnd::~RemovedOnAForcedEnd() {
  const std::lock_guard lock(hiddenMutex);
  hiddenFolder = -1;
  hiddenName.clear();
}

}  // namespace mime64
