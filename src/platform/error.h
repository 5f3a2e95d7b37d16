#pragma once

#include <expected>
#include <memory>
#include <string>

namespace platform {

// An error value: a readable message and, optionally, the error it wraps.
// The message of a wrapping error already contains the cause's text; the
// cause stays reachable so a caller can inspect it (for example its OS code).
class Error {
 public:
  explicit Error(std::string message, int code = 0) : message_(std::move(message)), code_(code) {}

  // An error reading `prefix` followed by the cause's text, keeping `cause`.
  static Error Wrap(std::string prefix, Error cause) {
    Error e(prefix + cause.message_, cause.code_);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& Message() const { return message_; }
  // The OS error code (errno or the Win32 code) behind this error, or 0.
  int Code() const { return code_; }
  // The wrapped error, or nullptr.
  const Error* Cause() const { return cause_.get(); }

 private:
  std::string message_;
  int code_ = 0;
  std::shared_ptr<const Error> cause_;
};

// "context: reason", where reason is the operating system's message for `code`.
Error OsError(const std::string& context, int code);

// The operating system's message for an error code, without trailing line breaks.
std::string OsMessage(int code);

using Status = std::expected<void, Error>;

inline Status Ok() { return {}; }

}  // namespace platform
