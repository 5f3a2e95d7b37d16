#pragma once

// Shared by the Windows sources and their tests; included nowhere else.

#include <windows.h>
// After <windows.h>, which it needs.
#include <winternl.h>

#include <expected>
#include <string>
#include <string_view>

#include "platform/fs/file_system.h"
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

// The status of an open handle: type, size, modification time, identity
// (unknown for the values that mean none) and whether the content is
// remote. With `reparseIsLink`, a reparse point that stands for another name
// (the handle was opened with FILE_FLAG_OPEN_REPARSE_POINT) is reported as a
// symbolic link; other reparse points are the file or directory they hold.
// Fails with the Win32 error code.
std::expected<FileStatus, DWORD> StatusOf(HANDLE h, bool reparseIsLink);

// Whether the open `h`, opened without following a reparse point as `name`
// (a plain name), stands for another name, so that nothing may be done
// through it: a reparse point whose tag is a link's (ReparseTagIsLink; a
// reparse point whose tag cannot be read counts as one), or a file the file system names
// other than it was opened: a link resolved beneath the API (as Wine does
// with its host's symbolic links) shows no reparse point, but carries the
// name of the file it leads to. With `dir`, `h` was opened as the entry
// `name` of the directory open as `dir`, and its name must be the
// directory's followed by `name`; without, only its last element is
// checked (a path the user gave may lead through links of its own). Names
// compare as the system's lookups do, ignoring case; a file system that
// tells no name leaves the tag to decide.
bool OpenedLink(HANDLE h, std::wstring_view name, HANDLE dir = nullptr);

// The path of the open `h` from the root of its volume, as its file system
// tells it ("\dir\name"); empty where it tells none.
std::wstring NameOf(HANDLE h);

// OpenedLink's check of names alone, for `h` opened as `name` in the
// directory that NameOf calls `dirName`; false where either is not told.
bool NamedElsewhere(HANDLE h, std::wstring_view name, std::wstring_view dirName);

// The calls through which the search lists, examines and reads files, so
// tests can make them answer as the file systems Wine does not present
// (FAT's times and IDs, ReFS's 128-bit IDs, a cloud folder's placeholders)
// and place the failures Wine never produces there. What the actions' steps
// answer on each file system is modelled above them, by a fake of
// platform::Directory. Not thread-safe to change while in use.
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
