#include "platform/signals.h"

#include <csignal>

namespace mime64 {

void IgnoreWriteSignals() {
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace mime64
