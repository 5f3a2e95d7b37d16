/*
 * Turns Win32 error codes into portable error kinds and message text. Several codes may share one
 * kind, so callers can test for a missing file without knowing which code Windows chose; unlisted
 * codes become kOther.
 */
#include <windows.h>

#include "platform/error.h"
#include "platform/win32.h"

namespace platform {

ErrorKind KindOfOsCode(int code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ErrorKind::kNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_WRITE_PROTECT:
      return ErrorKind::kAccessDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ErrorKind::kExists;
    case ERROR_DIRECTORY:
      return ErrorKind::kNotADirectory;
    case ERROR_FILENAME_EXCED_RANGE:
      return ErrorKind::kNameTooLong;
    case ERROR_NOT_SAME_DEVICE:
      return ErrorKind::kCrossDevice;
    case ERROR_TOO_MANY_LINKS:
      return ErrorKind::kTooManyLinks;
    case ERROR_OPERATION_ABORTED:
      return ErrorKind::kInterrupted;
    case ERROR_TOO_MANY_OPEN_FILES:
      return ErrorKind::kTooManyOpenFiles;
    default:
      return ErrorKind::kOther;
  }
}

std::string OsMessage(int code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
  // cast of &buf and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone,
  // since no arguments are passed for them.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string s;
  if (n > 0 && buf != nullptr) {
    s = win32::Narrow(std::wstring_view(buf, n));
  }
  if (buf != nullptr) {
    (void)::LocalFree(buf);
  }
  // System messages end in a period and a line break; ours carry neither.
  while (!s.empty() &&
         (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) {
    s.pop_back();
  }
  // Codes without a system text still get a message. The number prints as unsigned, so -1 becomes
  // "error 4294967295".
  if (s.empty()) {
    return "error " + std::to_string(static_cast<DWORD>(code));
  }
  return s;
}

}  // namespace platform
