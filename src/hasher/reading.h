#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "platform/dir_cache.h"
#include "platform/file.h"

// How digests and comparisons read files.

namespace hasher {

// The read buffer of the calling thread, kBufferSize bytes, reused by every
// digest and comparison that thread runs: workers read many small files, and
// a fresh allocation each time would cost more than reading them. Large
// enough for a whole sample in one read, small enough to stay in the
// processor's caches while it is digested.
inline constexpr size_t kBufferSize = 512 * 1024;
char* ThreadBuffer();

// Lends a buffer of its own to ThreadBuffer on the constructing thread for
// as long as it lives. A pool worker holds one, so the thread ends with no
// thread-local object of ours left to destroy: with MinGW-w64, destroying
// thread-local containers as a thread ended has freed wrong pointers.
class LentBuffer {
 public:
  LentBuffer();
  ~LentBuffer();
  LentBuffer(const LentBuffer&) = delete;
  LentBuffer& operator=(const LentBuffer&) = delete;

 private:
  std::unique_ptr<char[]> buf_;
  char* previous_;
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
