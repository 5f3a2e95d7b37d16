#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/fs/file.h"
#include "platform/fs/file_system.h"
#include "platform/system/error.h"

namespace platform {

// Open handles of the directories that files are looked up in, so a file can
// be opened or examined by its name alone instead of making the kernel walk
// its whole path every time. Results and error texts are those of the
// path-based calls. Holds at most `capacity` handles (0: a share of the
// process's open-file limit as it is at construction); beyond that it falls
// back to full paths. When the process runs out of open files, the cache
// gives its handles back and keeps fewer from then on.
// Thread-safe. A directory renamed while its handle is held keeps being
// found under its old path.
// The largest file ReadWhole reads in a batch, less one byte (it reads one
// byte more than the recorded size, to see a file that grew); a larger one is
// left to the caller.
inline constexpr size_t kWholeReadBytes = 512 * 1024;

class DirCache {
 public:
  explicit DirCache(size_t capacity = 0);
  ~DirCache();
  DirCache(const DirCache&) = delete;
  DirCache& operator=(const DirCache&) = delete;

  // As File::OpenRead.
  std::expected<File, Error> OpenRead(const std::string& path, Access access = Access::kRandom);

  // Reads each of `paths`, expected to hold about `sizes[i]` bytes (a few
  // hundred KiB at most; a negative size leaves the file out), whole, in batches of many files per
  // system call where the system allows, and calls `done(i, content, status)` on the calling thread
  // for each file so read, in any order. `content` is valid during that call only; `status` was
  // read in the same batch, just before the file was opened. Files left out (any error or surprise,
  // or no batched reads here) are for the caller to read the usual way, which gives the usual
  // results and errors.
  using WholeFn = std::function<void(size_t i, std::string_view content, const FileStatus& status)>;
  void ReadWhole(std::span<const std::string> paths, std::span<const int64_t> sizes,
                 const WholeFn& done);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
