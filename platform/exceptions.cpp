#include "platform/exceptions.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace mime64 {

std::string SystemReason(const std::string& fileName, int error) {
  if (error == 0 || fileName.empty()) return {};
  std::string path = fileName;
  if (path.empty() || path.front() != '/') {
    // The working directory as the name was opened against; without it, the name as given.
    if (char* folder = ::getcwd(nullptr, 0)) {
      path = std::string(folder) + (std::strcmp(folder, "/") == 0 ? "" : "/") + path;
      std::free(folder);
    }
  }
  // The thread-safe text of the locale's (the GNU strerror_r returns it, rather than filling
  // the buffer always).
  char buffer[256];
  return path + ": " + ::strerror_r(error, buffer, sizeof buffer);
}

std::string FailureLine(const std::exception& failure) {
  std::string line;
  if (const auto* own = dynamic_cast<const Exception*>(&failure)) {
    line = own->Detail().empty() ? own->Message() : own->Detail();
  } else if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) {
    line = kOutOfMemoryMessage;
  } else {
    line = failure.what();
  }
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') c = '?';
  }
  return line;
}

}  // namespace mime64
