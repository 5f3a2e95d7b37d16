#include <algorithm>

#include "platform/io/reader.h"
#include "platform/system/signals.h"
#include "platform/system/win32.h"

namespace platform {
namespace {

HANDLE asHandle(Handle h) { return reinterpret_cast<HANDLE>(h); }

constexpr size_t kMaxRead = 1u << 30;

}  // namespace

std::expected<size_t, Error> HandleReader::Read(char* buf, size_t n) {
  for (;;) {
    DWORD got = 0;
    ::SetLastError(ERROR_SUCCESS);
    const BOOL ok = win32::CallsInUse().readFile(
        asHandle(handle_), buf, static_cast<DWORD>(std::min(n, kMaxRead)), &got, nullptr);
    const DWORD err = ok ? (got == 0 ? ::GetLastError() : ERROR_SUCCESS) : ::GetLastError();
    // A console read cut short by Ctrl-C or Ctrl-Break reads nothing, and is
    // no end of the input: the event's handler runs meanwhile on a thread of
    // its own, and ends the process unless a stop is being caught.
    if (err == ERROR_OPERATION_ABORTED && !StopRequested()) {
      continue;
    }
    if (ok && err != ERROR_OPERATION_ABORTED) {
      return static_cast<size_t>(got);
    }
    // The writer of a pipe has gone: the end of the input.
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) {
      return 0;
    }
    return std::unexpected(OsError("read", static_cast<int>(err)));
  }
}

std::optional<int64_t> HandleReader::position() const {
  // Only a file on disk can be repositioned.
  const HANDLE h = asHandle(handle_);
  LARGE_INTEGER at{};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::SetFilePointerEx(h, {}, &at, FILE_CURRENT)) {
    return std::nullopt;
  }
  return static_cast<int64_t>(at.QuadPart);
}

size_t HandleReader::readAt(char* buf, size_t n, int64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  ov.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (!::ReadFile(asHandle(handle_), buf, static_cast<DWORD>(std::min(n, kMaxRead)), &got, &ov)) {
    return 0;
  }
  return static_cast<size_t>(got);
}

void HandleReader::setPosition(int64_t offset) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  (void)::SetFilePointerEx(asHandle(handle_), at, nullptr, FILE_BEGIN);
}

}  // namespace platform
