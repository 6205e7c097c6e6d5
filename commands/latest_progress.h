// The latest progress a command told, kept for a thread that looks now and then: the window's,
// which shows it every 50 ms while the command runs on its worker (see Worker).
#pragma once

#include <cstdint>
#include <mutex>

#include "commands/file_commands.h"

namespace mime64 {

class LatestProgress {
 public:
  struct Told {
    Phase phase = Phase::Working;
    int64_t done = 0;
    int64_t total = 0;
  };

  // The callback to hand the command: it keeps what it is told. It never stops the command, whose
  // stop is its worker's.
  Progress Keeper() {
    return [this](Phase phase, int64_t done, int64_t total) {
      const std::lock_guard lock(mutex_);
      latest_ = {phase, done, total};
      return true;
    };
  }

  Told Latest() const {
    const std::lock_guard lock(mutex_);
    return latest_;
  }

 private:
  mutable std::mutex mutex_;
  Told latest_;
};

}  // namespace mime64
