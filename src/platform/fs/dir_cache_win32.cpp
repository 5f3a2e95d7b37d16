#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/fs/dir_cache.h"
#include "platform/fs/status_win32.h"
#include "platform/system/win32.h"
#include "platform/text/path.h"

namespace platform {

// Windows resolves a "\\?\" path without the per-element permission walk
// that makes long paths costly elsewhere, so every call goes by full path
// and no directory handle is kept (none would then block renaming it).
// What is kept is each directory's name as its file system tells it, so
// that a file can be checked to be the entry it was opened as.
struct DirCache::Impl {
  // Beyond this many directories, the names are forgotten and read anew.
  static constexpr size_t kMaxNames = 4096;

  std::mutex mu;
  std::unordered_map<std::string, std::wstring> names;  // by the directory's path

  // The name of the directory `dir`; empty where it cannot be told.
  std::wstring nameOf(const std::string& dir) {
    {
      std::lock_guard lock(mu);
      if (auto found = names.find(dir); found != names.end()) {
        return found->second;
      }
    }
    win32::UniqueHandle h(::CreateFileW(win32::ApiPath(dir).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr));
    std::wstring name = h.valid() ? win32::NameOf(h.get()) : std::wstring();
    std::lock_guard lock(mu);
    if (names.size() >= kMaxNames) {
      names.clear();
    }
    names.emplace(dir, name);
    return name;
  }
};

DirCache::DirCache(size_t) : impl_(std::make_unique<Impl>()) {}

DirCache::~DirCache() = default;

std::expected<File, Error> DirCache::OpenRead(const std::string& path, Access access) {
  auto file = File::OpenRead(path, access);
  if (!file) {
    return file;
  }
  // File::OpenRead checks the last element of what it opened; a link that
  // has its target's very name is told by the directory it lies in.
  // The path as it was opened: cleaned, with no separator at its end.
  const std::string opened = Clean(path);
  const std::wstring dirName = impl_->nameOf(Dir(opened));
  const std::wstring name = win32::Wide(std::string_view(opened).substr(NameStart(opened)));
  if (win32::NamedElsewhere(reinterpret_cast<HANDLE>(file->handle_), name, dirName)) {
    return std::unexpected(Error("open " + path + ": a link to another file: not followed"));
  }
  return file;
}

// No batched reads here: every file is read the usual way.
void DirCache::ReadWhole(std::span<const std::string>, std::span<const int64_t>, const WholeFn&) {}

}  // namespace platform
