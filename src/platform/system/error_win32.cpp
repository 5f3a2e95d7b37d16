#include <windows.h>

#include "platform/system/error.h"
#include "platform/system/table.h"
#include "platform/system/win32.h"

namespace platform {

namespace {

constexpr CodeRow<DWORD, ErrorKind> kKinds[] = {
    {ERROR_FILE_NOT_FOUND, ErrorKind::kNotFound},
    {ERROR_PATH_NOT_FOUND, ErrorKind::kNotFound},
    {ERROR_INVALID_DRIVE, ErrorKind::kNotFound},
    {ERROR_BAD_NETPATH, ErrorKind::kNotFound},
    {ERROR_BAD_NET_NAME, ErrorKind::kNotFound},
    {ERROR_ACCESS_DENIED, ErrorKind::kAccessDenied},
    {ERROR_PRIVILEGE_NOT_HELD, ErrorKind::kAccessDenied},
    {ERROR_WRITE_PROTECT, ErrorKind::kAccessDenied},
    {ERROR_FILE_EXISTS, ErrorKind::kExists},
    {ERROR_ALREADY_EXISTS, ErrorKind::kExists},
    {ERROR_DIRECTORY, ErrorKind::kNotADirectory},
    {ERROR_FILENAME_EXCED_RANGE, ErrorKind::kNameTooLong},
    {ERROR_NOT_SAME_DEVICE, ErrorKind::kCrossDevice},
    {ERROR_TOO_MANY_LINKS, ErrorKind::kTooManyLinks},
    {ERROR_OPERATION_ABORTED, ErrorKind::kInterrupted},
    {ERROR_TOO_MANY_OPEN_FILES, ErrorKind::kTooManyOpenFiles},
    {ERROR_DELETE_PENDING, ErrorKind::kRemovalPending},
};

// ERROR_CLOUD_FILE_INCOMPATIBLE_HARDLINKS, which MinGW's headers lack: what
// a cloud folder answers a new hard link to one of its files, as its
// provider allows none by default (CF_HARDLINK_POLICY_NONE).
constexpr DWORD kCloudFileIncompatibleHardlinks = 396;

// Our own words for codes the system words cryptically or not at all
// (Wine has no text for the cloud files' codes).
constexpr CodeRow<DWORD, const char*> kOwnTexts[] = {
    {kCloudFileIncompatibleHardlinks,
     "files in a cloud folder (OneDrive and the like) take no hard links"},
};

}  // namespace

ErrorKind KindOfOsCode(int code) {
  return Translate(kKinds, static_cast<DWORD>(code), ErrorKind::kOther);
}

std::string OsMessage(int code) {
  if (const char* own =
          Translate(kOwnTexts, static_cast<DWORD>(code), static_cast<const char*>(nullptr))) {
    return own;
  }
  wchar_t* buf = nullptr;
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
  if (s.empty()) {
    return "error " + std::to_string(static_cast<DWORD>(code));
  }
  return s;
}

}  // namespace platform
