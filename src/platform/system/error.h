#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace platform {

// What went wrong, in terms every platform can report. The platform layer
// sets it from the operating system's code; module code decides on it and
// never on message texts or OS codes.
enum class ErrorKind : uint8_t {
  kOther,
  kNotFound,
  kAccessDenied,
  kExists,
  kNotADirectory,
  kNameTooLong,
  kCrossDevice,
  kTooManyLinks,
  kInterrupted,
  kTooManyOpenFiles,
  // The file's removal waits for handles other programs still hold open
  // (where removals wait so: Windows).
  kRemovalPending,
};

// An error value: a kind, a readable message and, optionally, the error it
// wraps. The message of a wrapping error already contains the cause's text;
// the cause stays reachable so a caller can inspect it.
class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther)
      : message_(std::move(message)), kind_(kind) {}

  // An error reading `prefix` followed by the cause's text, keeping `cause`
  // and its kind.
  static Error Wrap(std::string prefix, Error cause) {
    Error e(prefix + cause.message_, cause.kind_);
    e.code_ = cause.code_;
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  ErrorKind Kind() const { return kind_; }
  const std::string& Message() const { return message_; }
  // Without its context: for an error the operating system reported (made
  // by OsError, or wrapping one), the system's own message for it; for any
  // other error, the whole message.
  std::string Reason() const;
  // The same error told in another context: "CONTEXT: reason" (see Reason),
  // with the same kind and, for the system's errors, the same reason.
  Error Retitled(const std::string& context) const;
  // The wrapped error, or nullptr.
  const Error* Cause() const { return cause_.get(); }

 private:
  friend Error OsError(const std::string& context, int code);

  std::string message_;
  ErrorKind kind_ = ErrorKind::kOther;
  int code_ = 0;  // the system's native code (errno, Win32 error), or 0
  std::shared_ptr<const Error> cause_;
};

// The kind of the operating system's native error `code`.
ErrorKind KindOfOsCode(int code);

// "context: reason", where reason is the operating system's message for its
// native error `code`; the kind follows the code.
Error OsError(const std::string& context, int code);

// The operating system's message for a native error code, without trailing
// line breaks.
std::string OsMessage(int code);

using Status = std::expected<void, Error>;

inline Status Ok() { return {}; }

}  // namespace platform
