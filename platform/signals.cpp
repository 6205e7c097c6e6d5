#include "platform/signals.h"

#include <cassert>
#include <iterator>

namespace mime64 {
namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Which of them a scope catches: those whose disposition was the default when it began.
bool caught[std::size(kEndingSignals)] = {};
volatile std::sig_atomic_t pending = 0;
bool inScope = false;

}  // namespace

void IgnoreWriteSignals() {
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

void SignalCancelScope::Note(int signal) {
  // A second one, when the first is not heeded soon enough, ends the process at once.
  if (pending != 0) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  pending = signal;
}

void SignalCancelScope::Catch() {
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    struct sigaction was {};
    ::sigaction(kEndingSignals[i], nullptr, &was);
    caught[i] = was.sa_handler == SIG_DFL;
    if (!caught[i]) continue;
    struct sigaction note {};
    note.sa_handler = &Note;
    // A system call that the signal interrupts goes on: the command looks at Pending itself.
    note.sa_flags = SA_RESTART;
    sigemptyset(&note.sa_mask);
    ::sigaction(kEndingSignals[i], &note, nullptr);
  }
}

void SignalCancelScope::Release() {
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (caught[i]) std::signal(kEndingSignals[i], SIG_DFL);
  }
}

SignalCancelScope::SignalCancelScope() {
  assert(!inScope && "commands do not nest");
  inScope = true;
  pending = 0;
  Catch();
}

SignalCancelScope::~SignalCancelScope() {
  Release();
  inScope = false;
  if (pending != 0) std::raise(pending);
}

int SignalCancelScope::Pending() { return pending; }

SignalCancelScope::Pause::Pause() { Release(); }

SignalCancelScope::Pause::~Pause() { Catch(); }

}  // namespace mime64
