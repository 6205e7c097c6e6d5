// The exception family of mime64. Every failure travels as one of these, carrying the message
// that the error box shows and, where the system told why, its reason with the file's path.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace mime64 {

class Exception : public std::exception {
 public:
  // `detail` is empty, or what SystemReason made.
  explicit Exception(std::string message, std::string detail = {})
      : message_(std::move(message)), detail_(std::move(detail)) {}

  const std::string& Message() const noexcept { return message_; }
  const std::string& Detail() const noexcept { return detail_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  std::string detail_;
};

// Inherited constructors keep the base class's public access.
class EStreamError : public Exception {
  using Exception::Exception;
};
class EFilerError : public EStreamError {
  using EStreamError::EStreamError;
};
class EReadError : public EFilerError {
  using EFilerError::EFilerError;
};
class EWriteError : public EFilerError {
  using EFilerError::EFilerError;
};
class EFOpenError : public EStreamError {
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
  using EStreamError::EStreamError;
};
class EConvertError : public Exception {
  using Exception::Exception;
};
class ERangeError : public Exception {
  using Exception::Exception;
};
class EOutOfMemory : public Exception {
  using Exception::Exception;
};

// The messages that more than one place raises.
inline constexpr char kReadErrorMessage[] = "Stream read error";
inline constexpr char kWriteErrorMessage[] = "Stream write error";
inline constexpr char kInvalidStreamOperationMessage[] = "Invalid stream operation";
inline constexpr char kRangeCheckErrorMessage[] = "Range check error";
inline constexpr char kOutOfMemoryMessage[] = "Out of memory";

// A failure's detail: the full path of `fileName` (made absolute against the working directory,
// not resolved) and the system's text for `error`, as "/home/u/OutFile.bbb: Permission denied";
// empty where `error` is 0, when the system told no reason, or where no name is known.
std::string SystemReason(const std::string& fileName, int error);

// The line a failure leaves on standard error, without the program's name: its detail, else
// its message; control characters in it (a name may hold a line break) shown as '?'.
std::string FailureLine(const std::exception& failure);

// The failures to have a named file, whose messages are built here only; `error` the system's
// reason, where it told one.
inline EFCreateError UnableToCreate(const std::string& fileName, int error = 0) {
  return EFCreateError("Unable to create file \"" + fileName + "\"", SystemReason(fileName, error));
}
inline EFOpenError UnableToOpen(const std::string& fileName, int error = 0) {
  return EFOpenError("Unable to open file \"" + fileName + "\"", SystemReason(fileName, error));
}

}  // namespace mime64
