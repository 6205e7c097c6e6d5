// The exception family of mime64. Every failure travels as one of these, carrying the message
// that the error box shows.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace mime64 {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}

  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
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

// The failures to have a named file, whose messages are built here only.
inline EFCreateError UnableToCreate(const std::string& fileName) {
  return EFCreateError("Unable to create file \"" + fileName + "\"");
}
inline EFOpenError UnableToOpen(const std::string& fileName) {
  return EFOpenError("Unable to open file \"" + fileName + "\"");
}

}  // namespace mime64
