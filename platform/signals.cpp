#include "platform/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <iterator>

namespace mime64 {
namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Their actions when the command began, given back exactly when it ends.
struct sigaction earlier[std::size(kEndingSignals)] = {};
// Which of them the command notes: those whose action was the default.
bool noted[std::size(kEndingSignals)] = {};
std::atomic<int> pending{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written by a signal handler");
bool inScope = false;

// A realtime signal, sent by a timer to the command's thread only once an ending signal came,
// so that a system call of that thread which blocks returns (EINTR). Its handler does nothing
// and has no SA_RESTART. A timer, not one signal: an ending signal that comes just before the
// thread enters the call would find nothing to interrupt.
constexpr long kInterruptEveryNs = 100'000'000;
int interruptSignal = 0;  // 0 when no realtime signal was free: blocked calls are then waited on
struct sigaction interruptEarlier {};
sigset_t maskEarlier;
timer_t interruptTimer;
std::atomic<bool> haveTimer{false};

void DoNothing(int) {}

// An ending signal that the command has not heeded within a second comes again, with its default
// action then: it ends the process as a second one from the user would, for work that goes on
// past its interrupts (a loop that makes an interrupted call again, a wait in another thread).
constexpr time_t kHeedWithinSeconds = 1;
timer_t endTimers[std::size(kEndingSignals)];
std::atomic<bool> haveEndTimer[std::size(kEndingSignals)] = {};

// Starts interrupting the command's blocked calls, and the repeat of kEndingSignals[index].
void StartTimers(size_t index) {
  if (haveTimer.load()) {
    itimerspec every{};
    every.it_value.tv_nsec = 1;  // at once
    every.it_interval.tv_nsec = kInterruptEveryNs;
    ::timer_settime(interruptTimer, 0, &every, nullptr);
  }
  if (haveEndTimer[index].load()) {
    itimerspec once{};
    once.it_value.tv_sec = kHeedWithinSeconds;
    ::timer_settime(endTimers[index], 0, &once, nullptr);
  }
}

// Ending signals that come within this time of the first are the same request, not a second
// one: `timeout` sends its signal to the process and then to its process group, and a logout
// sends SIGHUP, then SIGTERM. A person who presses Ctrl+C twice is slower.
constexpr int64_t kOneRequestWithinNs = 250'000'000;
std::atomic<int64_t> firstSignalAtNs{0};
static_assert(std::atomic<int64_t>::is_always_lock_free, "read and written by a signal handler");

int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The handler of the ending signals. The first is noted: the command's blocked calls are
// interrupted from then on, and the signal comes again if the command has not heeded it within
// a second. A later one, that repeat as much as a second signal from the user, ends the process
// at once by its earlier action, the default; unless it came with the first.
void NoteEndingSignal(int signal) {
  const int64_t now = MonotonicNs();
  size_t index = 0;
  while (index + 1 < std::size(kEndingSignals) && kEndingSignals[index] != signal) ++index;
  if (pending.load() == 0) {
    firstSignalAtNs.store(now);
    int none = 0;
    if (pending.compare_exchange_strong(none, signal)) {
      StartTimers(index);
      return;
    }
  }
  if (now - firstSignalAtNs.load() < kOneRequestWithinNs) return;
  ::sigaction(signal, &earlier[index], nullptr);
  (void)::raise(signal);
}

// Gives the ending signals whose action was the default NoteEndingSignal as their handler.
void InstallNoteHandlers() {
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (!noted[i]) continue;
    struct sigaction note {};
    note.sa_handler = &NoteEndingSignal;
    // Other threads' calls go on; the command's thread is interrupted by the timer instead.
    note.sa_flags = SA_RESTART;
    sigemptyset(&note.sa_mask);
    ::sigaction(kEndingSignals[i], &note, nullptr);
  }
}

// Gives the ending signals that InstallNoteHandlers took their earlier action back, exactly.
void RestoreEarlierActions() {
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (noted[i]) ::sigaction(kEndingSignals[i], &earlier[i], nullptr);
  }
}

sigset_t Only(int signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  return set;
}

// Takes the first realtime signal that nobody handles, unblocked on this thread, with a timer
// aimed at this thread; takes nothing when none is free or no timer can be had.
void PrepareInterrupts() {
  for (int signal = SIGRTMIN; signal <= SIGRTMAX && interruptSignal == 0; ++signal) {
    struct sigaction was {};
    if (::sigaction(signal, nullptr, &was) == 0 && was.sa_handler == SIG_DFL &&
        (was.sa_flags & SA_SIGINFO) == 0) {
      interruptSignal = signal;
    }
  }
  if (interruptSignal == 0) return;
  struct sigaction interrupt {};
  interrupt.sa_handler = &DoNothing;
  sigemptyset(&interrupt.sa_mask);
  ::sigaction(interruptSignal, &interrupt, &interruptEarlier);
  const sigset_t set = Only(interruptSignal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, &maskEarlier);
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = interruptSignal;
  event._sigev_un._tid = ::gettid();  // sigev_notify_thread_id, which older glibc lacks
  haveTimer.store(::timer_create(CLOCK_MONOTONIC, &event, &interruptTimer) == 0);
}

// Makes the timers that send each noted ending signal again, to the process.
void MakeEndTimers() {
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (!noted[i]) continue;
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = kEndingSignals[i];
    haveEndTimer[i].store(::timer_create(CLOCK_MONOTONIC, &event, &endTimers[i]) == 0);
  }
}

// A thread that takes the noted ending signals while the command's thread blocks them, so that
// their handler runs at once even when the command's thread is in a wait that only a fatal
// signal ends (a stalled network disk): the handler then starts the timers, whose last signal
// is fatal. It does nothing else; it waits for its pipe to be closed.
pthread_t catcher;
bool haveCatcher = false;
int catcherPipe[2] = {-1, -1};
sigset_t commandMaskEarlier;

sigset_t NotedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (noted[i]) sigaddset(&set, kEndingSignals[i]);
  }
  return set;
}

void* CatchEndingSignals(void*) {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
  const sigset_t ending = NotedSignals();
  ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
  char byte;
  while (::read(catcherPipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  return nullptr;
}

// Blocks the noted signals on this thread and starts the catcher, which takes them; without a
// catcher they stay unblocked here, or they would wait for the command's end.
void StartCatcher() {
  const sigset_t set = NotedSignals();
  if (sigisemptyset(&set) || ::pipe2(catcherPipe, O_CLOEXEC) != 0) return;
  ::pthread_sigmask(SIG_BLOCK, &set, &commandMaskEarlier);
  haveCatcher = ::pthread_create(&catcher, nullptr, &CatchEndingSignals, nullptr) == 0;
  if (!haveCatcher) ::pthread_sigmask(SIG_SETMASK, &commandMaskEarlier, nullptr);
}

// Ends the catcher and gives this thread its mask back. The actions are the earlier ones by
// then: a signal that came meanwhile takes its earlier action on this thread.
void StopCatcher() {
  if (catcherPipe[1] < 0) return;
  ::close(catcherPipe[1]);
  if (haveCatcher) {
    ::pthread_join(catcher, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &commandMaskEarlier, nullptr);
  }
  ::close(catcherPipe[0]);
  catcherPipe[0] = catcherPipe[1] = -1;
  haveCatcher = false;
}

// Deletes them. One that fired meanwhile ended the process, as the signal it repeats does.
void DeleteEndTimers() {
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (haveEndTimer[i].exchange(false)) ::timer_delete(endTimers[i]);
  }
}

// Stops the timer, takes any interrupt still on its way, and gives the signal and the thread's
// mask back as they were.
void EndInterrupts() {
  if (interruptSignal == 0) return;
  if (haveTimer.exchange(false)) ::timer_delete(interruptTimer);
  const sigset_t set = Only(interruptSignal);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const timespec now{};
  while (::sigtimedwait(&set, nullptr, &now) > 0) {
  }
  ::sigaction(interruptSignal, &interruptEarlier, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &maskEarlier, nullptr);
  interruptSignal = 0;
}

}  // namespace

void IgnoreWriteSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

SignalCancelScope::SignalCancelScope() {
  assert(!inScope && "commands do not nest");
  inScope = true;
  pending.store(0);
  PrepareInterrupts();
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], nullptr, &earlier[i]);
    noted[i] = earlier[i].sa_handler == SIG_DFL && (earlier[i].sa_flags & SA_SIGINFO) == 0;
  }
  MakeEndTimers();
  InstallNoteHandlers();
  StartCatcher();
}

SignalCancelScope::~SignalCancelScope() {
  DeleteEndTimers();
  RestoreEarlierActions();
  StopCatcher();
  EndInterrupts();
  inScope = false;
  if (const int signal = pending.load(); signal != 0) (void)::raise(signal);
}

void SignalCancelScope::Run(const std::function<void()>& work) {
  const SignalCancelScope scope;
  work();
}

int SignalCancelScope::Pending() {
  const int signal = pending.load(std::memory_order_relaxed);
  // Told, the command stops and removes its files, which on a slow disk may take more than a
  // second: the signal must not come again and cut that short.
  if (signal != 0) DeleteEndTimers();
  return signal;
}

// The command's thread takes the signals itself again meanwhile: one aimed at it ends the process
// at once too, as one aimed at the process does.
SignalCancelScope::Pause::Pause() {
  RestoreEarlierActions();
  if (haveCatcher) ::pthread_sigmask(SIG_SETMASK, &commandMaskEarlier, nullptr);
}

SignalCancelScope::Pause::~Pause() {
  if (haveCatcher) {
    const sigset_t ending = NotedSignals();
    ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  }
  InstallNoteHandlers();
}

}  // namespace mime64
