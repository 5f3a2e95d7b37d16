#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/fs/descriptors_posix.h"
#include "platform/fs/dir_cache.h"
#include "platform/fs/ring_posix.h"
#include "platform/text/path.h"

namespace platform {

namespace {

#ifdef O_PATH
constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// One directory's descriptor, shared by the calls using it: when the cache
// lets go of it (running short of descriptors), it is closed once the last
// of them is done, never under a call's feet.
struct CachedDir {
  explicit CachedDir(int descriptor) : fd(descriptor) {}
  CachedDir(const CachedDir&) = delete;
  CachedDir& operator=(const CachedDir&) = delete;
  ~CachedDir() { (void)::close(fd); }
  const int fd;
};

}  // namespace

// Lets the map be searched with a string_view, without building a string.
struct ViewHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct DirCache::Impl {
  std::mutex mu;
  // A null handle remembers a directory that could not be opened, so the
  // full-path call reports its error each time. Guarded by mu.
  std::unordered_map<std::string, std::shared_ptr<const CachedDir>, ViewHash, std::equal_to<>> dirs;
  size_t capacity = 0;  // guarded by mu

  // The handle of `dir`, opening it on first use; null when it cannot be had,
  // and the caller then uses the full path.
  std::shared_ptr<const CachedDir> handle(std::string_view dir) {
    {
      std::lock_guard lock(mu);
      if (auto it = dirs.find(dir); it != dirs.end()) {
        return it->second;
      }
      if (dirs.size() >= capacity) {
        return nullptr;
      }
    }
    // Opened without the lock: running out of descriptors makes the open ask
    // every cache, this one included, to give handles back.
    std::string key(dir);
    const int fd = OpenWithRetry([&key] { return ::open(key.c_str(), kDirFlags); });
    if (fd < 0 && OutOfDescriptors(errno)) {
      return nullptr;  // a passing shortage, not a fact about the directory
    }
    auto opened = fd >= 0 ? std::make_shared<const CachedDir>(fd) : nullptr;
    std::lock_guard lock(mu);
    if (dirs.size() >= capacity) {
      return opened;  // used for this call only
    }
    // Another thread may have opened it meanwhile; the first one stays.
    return dirs.try_emplace(std::move(key), std::move(opened)).first->second;
  }

  // Lets go of every handle; returns how many were open.
  size_t release() {
    std::lock_guard lock(mu);
    size_t held = 0;
    for (const auto& [dir, h] : dirs) {
      held += h != nullptr ? 1 : 0;
    }
    dirs.clear();
    // Keep fewer from now on, so the cache does not fill the gap again.
    capacity /= 2;
    return held;
  }
};

namespace {

// Splits `path` into its directory and a plain last element, or returns false
// when the last element could not be looked up on its own.
bool split(const std::string& path, std::string_view& dir, const char*& name) {
  const size_t nameAt = NameStart(path);
  if (nameAt == 0 || nameAt == path.size()) {
    return false;
  }
  std::string_view base = std::string_view(path).substr(nameAt);
  if (base == "." || base == "..") {
    return false;
  }
  dir = nameAt == 1 ? std::string_view("/") : std::string_view(path).substr(0, nameAt - 1);
  name = path.c_str() + nameAt;
  return true;
}

}  // namespace

DirCache::DirCache(size_t capacity) : impl_(std::make_unique<Impl>()) {
  impl_->capacity = capacity > 0 ? capacity : CurrentDescriptorBudget().cache;
  RegisterSpare(impl_.get(), [impl = impl_.get()] { return impl->release(); });
}

DirCache::~DirCache() { UnregisterSpare(impl_.get()); }

std::expected<File, Error> DirCache::OpenRead(const std::string& path, Access access) {
  std::string_view dir;
  const char* name = nullptr;
  if (split(path, dir, name)) {
    if (auto h = impl_->handle(dir)) {
      return File::openAt(h->fd, name, path, access);
    }
  }
  return File::OpenRead(path, access);
}

void DirCache::ReadWhole(std::span<const std::string> paths, std::span<const int64_t> sizes,
                         const WholeFn& done) {
  if (!RingUsable()) {
    return;
  }
  std::vector<std::shared_ptr<const CachedDir>> held;  // open until the ring is done
  std::vector<RingFile> files;
  std::vector<size_t> pathOf;
  files.reserve(paths.size());
  pathOf.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string_view dir;
    const char* name = nullptr;
    if (sizes[i] < 0 || !split(paths[i], dir, name)) {
      continue;
    }
    // A directory the cache holds no handle of (more directories than
    // handles) is walked by the kernel from the full path, as the usual
    // open would: still many files per system call.
    auto h = impl_->handle(dir);
    if (h == nullptr) {
      files.push_back(RingFile{AT_FDCWD, paths[i].c_str(), sizes[i]});
    } else {
      if (held.empty() || held.back() != h) {
        held.push_back(h);
      }
      files.push_back(RingFile{h->fd, name, sizes[i]});
    }
    pathOf.push_back(i);
  }
  RingRead(files, [&](size_t k, std::string_view content, const FileStatus& status) {
    done(pathOf[k], content, status);
  });
}

}  // namespace platform
