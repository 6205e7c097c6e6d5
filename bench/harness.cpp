// mime64-bench: the file work of the menu's commands, without the window, for timing and for
// tests that run a command as a process of its own (under strace, another user, a memory
// limit).
//
//   mime64-bench encode FILE        FILE -> OutFile.bbb
//   mime64-bench decode FILE        OutFile.bbb -> FILE
//   mime64-bench copy SOURCE DEST   SOURCE -> DEST, then the memo's count lines
//   mime64-bench random SIZE        SIZE pseudo-random bytes -> TestFile.rnd
//
// Each command runs on a worker, as in the window. A failure prints the message the error box
// would show, then, where the system told why, the line the window leaves on standard error
// ("mime64-bench: /full/path: reason"), and exits with status 1. SIGTERM, SIGINT or SIGHUP cancel
// the command, as the window's "Отмена" does, and then end the process by that signal (see
// EndingSignals).
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "commands/file_commands.h"
#include "platform/exceptions.h"
#include "platform/signals.h"
#include "platform/worker.h"

namespace {

int Usage() {
  std::fputs("usage: mime64-bench encode FILE | decode FILE | copy SOURCE DEST | random SIZE\n",
             stderr);
  return 2;
}

int Run(int argc, char** argv) {
  using namespace mime64;
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "encode" && argc == 3) {
    RunOnWorker([&] { EncodeFile(argv[2]); });
  } else if (command == "decode" && argc == 3) {
    RunOnWorker([&] { DecodeFile(argv[2]); });
  } else if (command == "copy" && argc == 4) {
    CopyResult copy;
    RunOnWorker([&] { copy = CopyFile(argv[2], argv[3]); });
    std::printf("Прочтено: %" PRId64 " из %" PRId64 "\nЗаписано: %" PRId64 " из %" PRId64 "\n",
                copy.read, copy.size, copy.written, copy.read);
  } else if (command == "random" && argc == 3) {
    RunOnWorker([&] { WriteRandomFile(argv[2]); });
  } else {
    return Usage();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  mime64::IgnoreWriteSignals();
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s\n", mime64::kOutOfMemoryMessage);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    const auto* own = dynamic_cast<const mime64::Exception*>(&e);
    if (own != nullptr && !own->Detail().empty()) {
      std::fprintf(stderr, "mime64-bench: %s\n", mime64::FailureLine(e).c_str());
    }
  }
  return 1;
}
