#include <bit>

#include "platform/fs/file_system.h"
#include "platform/fs/status_win32.h"
#include "platform/system/win32.h"
#include "platform/text/path.h"

namespace platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::expected<FileStatus, Error> statPath(const std::string& path, bool followLinks,
                                          const char* op) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!followLinks) {
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  const std::wstring api = win32::ApiPath(path);
  win32::UniqueHandle h(::CreateFileW(api.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                      OPEN_EXISTING, flags, nullptr));
  if (!h.valid()) {
    return std::unexpected(win32::LastError(op + path));
  }
  auto st = win32::StatusOf(h.get(), !followLinks);
  if (!st) {
    return std::unexpected(OsError(op + path, static_cast<int>(st.error())));
  }
  // A link that shows no reparse point (a host's symbolic link under Wine)
  // is told by the name it opens as.
  if (!followLinks && st->Type != FileType::kSymlink &&
      win32::OpenedLink(h.get(), std::wstring_view(api).substr(api.find_last_of(L'\\') + 1))) {
    st->Type = FileType::kSymlink;
  }
  return *st;
}

// Whether `path` ends in a separator after something other than a volume's
// root: "link\" then names what the link leads to, as it does for lstat on
// Linux, where the kernel reads it so.
bool namesTarget(const std::string& path) {
  const size_t volume = VolumeName(path).size();
  return path.size() > volume + 1 && IsSeparator(path.back());
}

}  // namespace

std::expected<FileStatus, Error> Stat(const std::string& path) {
  return statPath(path, true, "stat ");
}

std::expected<FileStatus, Error> LinkStat(const std::string& path) {
  return statPath(path, namesTarget(path), "lstat ");
}

std::expected<std::string, Error> RealPath(const std::string& path) {
  win32::UniqueHandle h(::CreateFileW(win32::ApiPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) {
    return std::unexpected(win32::LastError("realpath " + path));
  }
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      return std::unexpected(win32::LastError("realpath " + path));
    }
    if (n < buf.size()) {
      buf.resize(n);
      return win32::Narrow(buf);
    }
    buf.resize(n);
  }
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
