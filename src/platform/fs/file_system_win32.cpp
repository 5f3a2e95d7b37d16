#include <bit>

#include "platform/fs/file_system.h"
#include "platform/system/win32.h"

namespace platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::expected<FileStatus, Error> statPath(const std::string& path, bool followLinks,
                                          const char* op) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!followLinks) {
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

}  // namespace

std::expected<FileStatus, Error> Stat(const std::string& path) {
  return statPath(path, true, "stat ");
}

std::expected<FileStatus, Error> LinkStat(const std::string& path) {
  return statPath(path, false, "lstat ");
}

int64_t ProcessorCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) {
    const int n = std::popcount(static_cast<uint64_t>(process));
    if (n > 0) {
      return n;
    }
  }
  const DWORD n = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n > 0 ? n : 1;
}

}  // namespace platform
