#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/dir_cache.h"
#include "platform/status_posix.h"

namespace platform {

namespace {

#ifdef O_PATH
constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// A share of the open-file limit, leaving room for the files being read and
// whatever else the process holds.
size_t defaultCapacity() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) {
    return 1024;
  }
  const size_t limit = static_cast<size_t>(rl.rlim_cur);
  return std::min<size_t>(limit > 512 ? limit / 2 - 128 : 0, 65536);
}

}  // namespace

// Lets the map be searched with a string_view, without building a string.
struct ViewHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct DirCache::Impl {
  std::mutex mu;
  std::unordered_map<std::string, int, ViewHash, std::equal_to<>> fds;  // guarded by mu
  size_t capacity = 0;

  // The handle of `dir`, opening it on first use; -1 when it cannot be had,
  // and the caller then uses the full path.
  int handle(std::string_view dir) {
    std::lock_guard lock(mu);
    if (auto it = fds.find(dir); it != fds.end()) {
      return it->second;
    }
    if (fds.size() >= capacity) {
      return -1;
    }
    std::string key(dir);
    int fd;
    do {
      fd = ::open(key.c_str(), kDirFlags);
    } while (fd < 0 && errno == EINTR);
    // A failure is remembered too, so the full-path call reports it each time.
    fds.emplace(std::move(key), fd);
    return fd;
  }
};

namespace {

// Splits `path` into its directory and a plain last element, or returns false
// when the last element could not be looked up on its own.
bool split(const std::string& path, std::string_view& dir, const char*& name) {
  size_t cut = path.rfind('/');
  if (cut == std::string::npos || cut + 1 == path.size()) {
    return false;
  }
  std::string_view base = std::string_view(path).substr(cut + 1);
  if (base == "." || base == "..") {
    return false;
  }
  dir = cut == 0 ? std::string_view("/") : std::string_view(path).substr(0, cut);
  name = path.c_str() + cut + 1;
  return true;
}

}  // namespace

DirCache::DirCache(size_t capacity) : impl_(std::make_unique<Impl>()) {
  impl_->capacity = capacity > 0 ? capacity : defaultCapacity();
}

DirCache::~DirCache() {
  for (const auto& [dir, fd] : impl_->fds) {
    if (fd >= 0) {
      (void)::close(fd);
    }
  }
}

std::expected<File, Error> DirCache::OpenRead(const std::string& path, Access access) {
  std::string_view dir;
  const char* name = nullptr;
  if (split(path, dir, name)) {
    if (int fd = impl_->handle(dir); fd >= 0) {
      return File::openAt(fd, name, path, access);
    }
  }
  return File::OpenRead(path, access);
}

std::expected<FileStatus, Error> DirCache::Stat(const std::string& path) {
  std::string_view dir;
  const char* name = nullptr;
  if (split(path, dir, name)) {
    if (int fd = impl_->handle(dir); fd >= 0) {
      struct stat st;
      if (::fstatat(fd, name, &st, 0) != 0) {
        return std::unexpected(OsError("stat " + path, errno));
      }
      return FromStat(st);
    }
  }
  return platform::Stat(path);
}

}  // namespace platform
