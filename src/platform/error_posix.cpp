/*
 * Turns errno values into portable error kinds and message text. Codes that callers need not tell
 * apart share a kind, as EACCES and EPERM do, and unlisted ones become kOther.
 */
#include <errno.h>
#include <string.h>

#include "platform/error.h"

namespace platform {

ErrorKind KindOfOsCode(int code) {
  switch (code) {
    case ENOENT:
      return ErrorKind::kNotFound;
    case EACCES:
    case EPERM:
      return ErrorKind::kAccessDenied;
    case EEXIST:
      return ErrorKind::kExists;
    case ENOTDIR:
      return ErrorKind::kNotADirectory;
    case ENAMETOOLONG:
      return ErrorKind::kNameTooLong;
    case EXDEV:
      return ErrorKind::kCrossDevice;
    case EMLINK:
      return ErrorKind::kTooManyLinks;
    case EINTR:
      return ErrorKind::kInterrupted;
    case EMFILE:
    case ENFILE:
      return ErrorKind::kTooManyOpenFiles;
    default:
      return ErrorKind::kOther;
  }
}

std::string OsMessage(int code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  // The text is copied here because msg may point into buf, which ends with this call.
  std::string s(msg);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
    s.pop_back();
  }
  return s;
}

}  // namespace platform
