// How the process meets signals: those that a write can raise, and those that end it while a
// command is at work.
#pragma once

#include <pthread.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "platform/stop_request.h"

namespace mime64 {

// Ignores SIGXFSZ (a write past the file-size limit) and SIGPIPE (a write to a pipe nobody
// reads), whose default is to end the process: the write then fails, and the command reports
// it as any refused write, with the previous output intact.
void IgnoreWriteSignals();

// While it lives, from a command's start to its end, SIGTERM, SIGINT and SIGHUP (a logout,
// Ctrl+C in a terminal) do not end the process at once. The first asks the command to stop, as
// a cancel does, and wakes the thread that watches the work (see Worker); that thread then
// interrupts the work's blocked calls and, kSignalGraceMs after the signal, ends the process
// whatever the work is waiting for (EndNow). Once the command is over, the process ends by the
// signal all the same, with the signal's usual status. A second signal ends the process at once;
// signals within kOneRequestWithinMs of the first are the same request, not a second: `timeout`
// sends its signal to the process and to its group, a logout sends SIGHUP and then SIGTERM.
//
// A signal the process ignores (nohup) or handles itself is left as it is. Outside a command
// the signals keep their default: there is nothing to clean. One command at a time.
class EndingSignals {
 public:
  // The time a signal gives the command to unwind before EndNow.
  static constexpr int64_t kSignalGraceMs = 2300;
  static constexpr int64_t kOneRequestWithinMs = 250;

  // Takes the signals for the command: the first asks `stop` and writes a byte to `wake`, a
  // descriptor that never blocks.
  EndingSignals(StopRequest& stop, int wake);
  // Gives every signal it took its earlier action back, exactly; then ends the process by the
  // signal that came, if one did.
  ~EndingSignals();
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;

  // The first ending signal that came, or 0.
  static int Received();
  // Whether the signal that came has given the command its kSignalGraceMs.
  static bool GraceIsOver();
  // Whether an ending signal sent to the process is on its way, not yet taken: right before a
  // commit, a signal sent earlier must still mean the old output, whichever thread takes it.
  static bool OneOnItsWay();

  // Keeps the ending signals off the calling thread, the work's: a call of its that waits in the
  // kernel (a stalled network disk) wakes only for a signal that ends the process, and would
  // hold the signal's handler until the disk answered.
  static void KeepOffThisThread();
  // Interrupts the call of `thread` that blocks, if any: it returns EINTR. The thread must be
  // the work's, which heeds a stop request when a call is interrupted. Repeated until the work
  // ends (an interrupt that comes just before a call finds nothing to interrupt).
  static void Interrupt(pthread_t thread);

  // Ends the process by the signal that came, now: for work that has not unwound within its
  // grace. The hidden file the command writes (see RemovedOnAForcedEnd) is removed first, if
  // the disk answers within a moment.
  [[noreturn]] static void EndNow();
};

// While it lives, the hidden file `name` in the folder `folderFd` is what EndNow removes.
class RemovedOnAForcedEnd {
 public:
  RemovedOnAForcedEnd(int folderFd, const std::string& name);
  ~RemovedOnAForcedEnd();
  RemovedOnAForcedEnd(const RemovedOnAForcedEnd&) = delete;
  RemovedOnAForcedEnd& operator=(const RemovedOnAForcedEnd&) = delete;
};

}  // namespace mime64
