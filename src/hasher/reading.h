#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "platform/fs/dir_cache.h"
#include "platform/fs/file.h"

// How digests and comparisons read files.

namespace hasher {

// The size of the read buffer that digests and comparisons are handed.
// Large enough for a whole sample in one read, small enough to stay in the
// processor's caches while it is digested.
inline constexpr size_t kBufferSize = 512 * 1024;

// A read buffer of kBufferSize bytes. A thread that digests or compares
// files keeps one and hands it to every digest and comparison it runs
// (a pool worker for its whole life): workers read many small files, and a
// fresh allocation each time would cost more than reading them.
class ReadBuffer {
 public:
  ReadBuffer() : buf_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}
  std::span<char> Span() const { return {buf_.get(), kBufferSize}; }

 private:
  std::unique_ptr<char[]> buf_;
};

// Keeps the system reading a file ahead of a reader that goes front to
// back, by a window deeper than its own read-ahead: with the cache cold,
// more requests are then in flight at once.
class ReadAhead {
 public:
  explicit ReadAhead(platform::File& file) : file_(file) {}
  // To be called before reading at `pos`.
  void At(int64_t pos);

 private:
  static constexpr int64_t kWindow = 8 << 20;
  platform::File& file_;
  int64_t advised_ = 0;  // asked for up to here
};

// Opens `path` for reading, through `dirs` when given.
std::expected<platform::File, platform::Error> OpenForReading(const std::string& path,
                                                              platform::Access access,
                                                              platform::DirCache* dirs);

}  // namespace hasher
