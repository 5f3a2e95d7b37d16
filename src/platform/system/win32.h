#pragma once

// Shared by the Windows sources and their tests; included nowhere else.

#include <windows.h>
// After <windows.h>, which it needs.
#include <winternl.h>

#include <expected>
#include <string>
#include <string_view>

#include "platform/system/error.h"

namespace platform::win32 {

// UTF-8 (with lone surrogates in their three-byte form) to UTF-16 and back.
std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// The form of `path` handed to every API call: absolute, lexically cleaned
// by our own rules (so names ending in dots or spaces stay as they are) and
// prefixed with "\\?\" (or "\\?\UNC\" for a share), which lifts the limit
// of 260 characters. A path already in "\\?\" or "\\.\" form is kept as is.
std::wstring ApiPath(const std::string& path);

// OsError(context, GetLastError()).
Error LastError(const std::string& context);

// Nanoseconds since the Unix epoch.
int64_t UnixNanos(const FILETIME& ft);

// The calls through which files are listed, examined and read, by the
// search and by the actions alike (a duplicate's attributes, streams and
// content: dir_handle_win32.cpp, file_win32.cpp), so tests can make them
// answer as the file systems Wine does not present (FAT's times and IDs,
// ReFS's 128-bit IDs, a cloud folder's placeholders) and place the failures
// Wine never produces there. What the actions' steps answer on each file
// system is modelled above them, by a fake of platform::Directory. Not
// thread-safe to change while in use.
struct Calls {
  decltype(&::FindFirstFileExW) findFirstFileEx = ::FindFirstFileExW;
  decltype(&::FindNextFileW) findNextFile = ::FindNextFileW;
  decltype(&::GetFileInformationByHandle) getFileInformationByHandle = ::GetFileInformationByHandle;
  decltype(&::GetFileInformationByHandleEx) getFileInformationByHandleEx =
      ::GetFileInformationByHandleEx;
  decltype(&::ReadFile) readFile = ::ReadFile;
  // The opening of a file's named stream.
  decltype(&::NtCreateFile) ntCreateFile = ::NtCreateFile;
};
// The calls in use, for the product's code.
const Calls& CallsInUse();
// The same, for tests to change (through CallsFor).
Calls& TestableCalls();

// For tests: puts `calls` in place for the object's lifetime.
class CallsFor {
 public:
  explicit CallsFor(const Calls& calls) : saved_(TestableCalls()) { TestableCalls() = calls; }
  ~CallsFor() { TestableCalls() = saved_; }
  CallsFor(const CallsFor&) = delete;
  CallsFor& operator=(const CallsFor&) = delete;

 private:
  Calls saved_;
};

// The console control handler CatchStopRequests installs, and what
// EndIfStopRequested does before it ends the process: lets a handler that
// waits (console closed, logoff, shutdown) return. For tests, which call
// both directly.
BOOL WINAPI OnConsoleEvent(DWORD type);
void ReleaseConsoleWait();

// Gives the console back the output code page it had before our output
// made it UTF-8, if it did. To be called on every way out that skips static
// destructors (ExitProcess, TerminateProcess); later calls do nothing. Safe
// from any thread.
void RestoreConsoleCodePage();

// Owns a HANDLE; closes it on every path.
class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~UniqueHandle() {
    if (valid()) {
      (void)::CloseHandle(h_);
    }
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

 private:
  HANDLE h_;
};

}  // namespace platform::win32
