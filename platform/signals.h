// How the process meets signals: those that a write can raise, and those that end it while a
// command is at work.
#pragma once

#include <csignal>

namespace mime64 {

// Ignores SIGXFSZ (a write past the file-size limit) and SIGPIPE (a write to a pipe nobody
// reads), whose default is to end the process: the write then fails, and the command reports
// it as any refused write, with the previous output intact.
void IgnoreWriteSignals();

// While a command is at work, SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C in a terminal) do not
// end the process at once: they are noted, and the command stops at its next look (Pending) as
// a cancel would, removing its new file. Once the command is over, the process ends by the
// signal all the same, with the signal's usual status; a second signal before then ends it at
// once. Outside such a scope the signals keep
// their default: there is nothing to clean. A signal the process ignores (nohup) or handles
// itself is left as it is.
class SignalCancelScope {
 public:
  // Notes the three signals from now on, where their disposition is the default.
  SignalCancelScope();
  // Gives them their default back, then ends the process by the signal that came, if one did.
  ~SignalCancelScope();
  SignalCancelScope(const SignalCancelScope&) = delete;
  SignalCancelScope& operator=(const SignalCancelScope&) = delete;

  // The signal that came while a scope lived, or 0.
  static int Pending();

  // While it lives, within a scope, the signals end the process at once again: for a wait on
  // the user, which may last any time and holds no work to stop.
  class Pause {
   public:
    Pause();
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
  };

 private:
  static void Note(int signal);
  static void Catch();
  static void Release();
};

}  // namespace mime64
