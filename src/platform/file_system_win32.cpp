/*
 * Implements the file system calls on Windows, with paths converted by win32::ApiPath first.
 * Status queries open the file and read from the handle, with or without following links. Remove
 * and Rename go through a helper that lifts a read-only attribute for one retry. Deleting, linking
 * and moving are called through win32::TestableCalls, so tests can replace them.
 */
#include <bit>

#include "platform/file_system.h"
#include "platform/win32.h"

namespace platform {
namespace {

// Sharing everything, deletion included, keeps a status query from blocking others that open,
// rename or delete the file meanwhile.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::expected<FileStatus, Error> statPath(const std::string& path, bool followLinks,
                                          const char* op) {
  // CreateFileW opens a directory only with this flag.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!followLinks) {
    // Opens the link itself instead of its target.
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  win32::UniqueHandle h(::CreateFileW(win32::ApiPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                      nullptr, OPEN_EXISTING, flags, nullptr));
  if (!h.valid()) {
    return std::unexpected(win32::LastError(op + path));
  }
  auto st = win32::StatusOf(h.get(), !followLinks);
  if (!st) {
    return std::unexpected(OsError(op + path, static_cast<int>(st.error())));
  }
  return *st;
}

// Runs `op` on a file whose read-only attribute Windows would let stop it:
// when `op` is refused and the file is read-only, clears the attribute and
// tries once more, and puts the attribute back if that fails too. Returns
// 0 or the Win32 error.
template <typename Op>
DWORD evenIfReadOnly(const std::wstring& file, Op op) {
  if (op()) {
    return 0;
  }
  // Read at once, because the attribute calls below may overwrite the last error.
  const DWORD err = ::GetLastError();
  const DWORD attrs = ::GetFileAttributesW(file.c_str());
  // Only a refused operation on an existing, read-only non-directory is worth a retry; otherwise
  // the first error stands.
  if (err != ERROR_ACCESS_DENIED || attrs == INVALID_FILE_ATTRIBUTES ||
      (attrs & FILE_ATTRIBUTE_READONLY) == 0 || (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return err;
  }
  if (!::SetFileAttributesW(file.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY)) {
    return err;
  }
  if (op()) {
    return 0;
  }
  // Kept before the attributes are restored, since that call can change the last error too.
  const DWORD again = ::GetLastError();
  (void)::SetFileAttributesW(file.c_str(), attrs);
  return again;
}

}  // namespace

std::expected<FileStatus, Error> Stat(const std::string& path) {
  return statPath(path, true, "stat ");
}

std::expected<FileStatus, Error> LinkStat(const std::string& path) {
  return statPath(path, false, "lstat ");
}

Status Remove(const std::string& path) {
  const std::wstring api = win32::ApiPath(path);
  const auto& calls = win32::TestableCalls();
  DWORD err = evenIfReadOnly(api, [&] { return calls.deleteFile(api.c_str()); });
  if (err == 0) {
    return Ok();
  }
  // A directory (or a link to one) goes with RemoveDirectoryW, when empty.
  const DWORD attrs = ::GetFileAttributesW(api.c_str());
  // For anything but a directory the deletion error stands; for a directory, RemoveDirectoryW's
  // error replaces it, as it tells the real reason, such as not being empty.
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (::RemoveDirectoryW(api.c_str())) {
      return Ok();
    }
    err = ::GetLastError();
  }
  return std::unexpected(OsError("remove " + path, static_cast<int>(err)));
}

Status Link(const std::string& existing, const std::string& new_path) {
  // CreateHardLinkW takes the new name first, the reverse of this function's order.
  if (!win32::TestableCalls().createHardLink(win32::ApiPath(new_path).c_str(),
                                             win32::ApiPath(existing).c_str(), nullptr)) {
    return std::unexpected(win32::LastError("link " + existing + " " + new_path));
  }
  return Ok();
}

Status Rename(const std::string& from, const std::string& to) {
  const std::wstring src = win32::ApiPath(from);
  const std::wstring dst = win32::ApiPath(to);
  const auto& calls = win32::TestableCalls();
  // Windows refuses to replace a read-only file.
  const DWORD err = evenIfReadOnly(
      dst, [&] { return calls.moveFileEx(src.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING); });
  if (err != 0) {
    return std::unexpected(OsError("rename " + from + " " + to, static_cast<int>(err)));
  }
  return Ok();
}

int64_t ProcessorCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) {
    // Each set bit is one processor the process may use: mask 0b1011 gives 3.
    const int n = std::popcount(static_cast<uint64_t>(process));
    // Windows reports a zero mask when the process has threads in several processor groups; the
    // count over all groups is used then.
    if (n > 0) {
      return n;
    }
  }
  const DWORD n = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n > 0 ? n : 1;
}

}  // namespace platform
