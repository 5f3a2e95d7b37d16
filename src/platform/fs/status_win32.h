#pragma once

// The status of an open file on Windows, shared by the Windows sources and
// their tests; included nowhere else. The twin of status_posix.h.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/fs/file_system.h"
#include "platform/system/win32.h"

namespace platform::win32 {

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
// checked (a path the user gave may lead through links of its own), and
// compares as the system's lookups do, ignoring case. Within a directory,
// names compare exactly, and a name that differs by case only is another
// file's where the directory lists that spelling too (NamedElsewhere). A
// file system that tells no name leaves the tag to decide.
bool OpenedLink(HANDLE h, std::wstring_view name, HANDLE dir = nullptr);

// The path of the open `h` from the root of its volume, as its file system
// tells it ("\dir\name"); empty where it tells none.
std::wstring NameOf(HANDLE h);

// OpenedLink's check of names alone, for `h` opened as `name` in the
// directory that NameOf calls `dirName`, open as `dir` where it is (to be
// listed where names differ by case only; where it is not, such a name is
// another file's); false where either name is not told.
bool NamedElsewhere(HANDLE h, std::wstring_view name, std::wstring_view dirName,
                    HANDLE dir = nullptr);

// Whether the directory open as `dir` lists a name that matches `pattern`
// as the file system matches it ("?" stands for any one character; case is
// ignored where the file system ignores it) and that `pick` takes. Fails
// with the Win32 error.
std::expected<bool, DWORD> ListsName(HANDLE dir, std::wstring_view pattern,
                                     const std::function<bool(std::wstring_view)>& pick);

}  // namespace platform::win32
