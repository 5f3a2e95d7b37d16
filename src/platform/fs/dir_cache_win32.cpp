#include "platform/fs/dir_cache.h"

namespace platform {

// Windows resolves a "\\?\" path without the per-element permission walk
// that makes long paths costly elsewhere, so every call goes by full path
// and no directory handle is kept (none would then block renaming it).
struct DirCache::Impl {};

DirCache::DirCache(size_t) : impl_(std::make_unique<Impl>()) {}

DirCache::~DirCache() = default;

std::expected<File, Error> DirCache::OpenRead(const std::string& path, Access access) {
  return File::OpenRead(path, access);
}

// No batched reads here: every file is read the usual way.
void DirCache::ReadWhole(std::span<const std::string>, std::span<const int64_t>, const WholeFn&) {}

}  // namespace platform
