// How the process meets signals: those that a write can raise, and those that end it while a
// command is at work.
#pragma once

#include <csignal>
#include <functional>

namespace mime64 {

// Ignores SIGXFSZ (a write past the file-size limit) and SIGPIPE (a write to a pipe nobody
// reads), whose default is to end the process: the write then fails, and the command reports
// it as any refused write, with the previous output intact.
void IgnoreWriteSignals();

// While a command is at work, SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C in a terminal) do not
// end the process at once: they are noted, and the command stops at its next look (Pending) as
// a cancel would, removing its new file. A read or write of the command's thread that blocks
// (a pipe nobody reads, a stopped terminal) is interrupted as soon as one comes, and every
// 100 ms after, so that it ends however the signal and the call met. A call waiting in the
// kernel on a stalled network disk wakes only for a signal that ends the process, so a small
// thread of the scope's own takes the signals meanwhile: the end then comes within a second.
// Once the command is over, the process ends by the signal all the same, with the signal's
// usual status; a second signal before then ends it at once, and so does the first again when
// the command has not heeded it within a second (work that goes on past its interrupts). Signals
// within a quarter of a second of the first are one request, not a second: `timeout` sends its
// signal to the process and to its group, a logout sends SIGHUP and then SIGTERM.
// The signals are those sent to the process (kill, a logout, a terminal's keys): one aimed at the
// command's thread alone waits for the command's end. Outside a command the signals keep their
// default: there is nothing to clean. A signal the process ignores (nohup) or handles itself is
// left as it is.
class SignalCancelScope {
 public:
  // Runs `work`, one command, on this thread with the three signals noted; afterwards gives
  // every signal the action it had before, then ends the process by the signal that came, if
  // one did. Everything `work` made is gone by then, whether it returned or threw: that is why
  // a scope is had only through Run. Commands do not nest.
  static void Run(const std::function<void()>& work);

  // The signal that came while a command was at work, or 0. A command told of one heeds it:
  // from then on the signal no longer comes again by itself.
  static int Pending();

  // While it lives, within a command, the signals end the process at once again: for a wait on
  // the user, which may last any time and holds no work to stop.
  class Pause {
   public:
    Pause();
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
  };

 private:
  SignalCancelScope();
  ~SignalCancelScope();
  SignalCancelScope(const SignalCancelScope&) = delete;
  SignalCancelScope& operator=(const SignalCancelScope&) = delete;
};

}  // namespace mime64
