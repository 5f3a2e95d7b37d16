#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace scanner {

// Append-only storage for path strings. Each stored string is followed by a
// NUL and never moves, so it stays valid (and may be read from other
// threads once handed over) for as long as the store lives, however much is
// added after it. Not thread-safe: one thread adds.
class PathArena {
 public:
  PathArena() = default;
  PathArena(PathArena&&) noexcept = default;
  PathArena& operator=(PathArena&&) noexcept = default;

  // Copies `s` and a NUL into the store and returns the copy.
  const char* Add(std::string_view s);

 private:
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* free_ = nullptr;  // the unused tail of the last chunk
  size_t left_ = 0;
};

// One kept file: its path (a NUL-terminated string in the result's arena)
// and the size the walk recorded. Kept this small because there is one per
// file of the tree.
struct FileRef {
  const char* Path = nullptr;
  int64_t Size = 0;
};

// The files of one size held by at least two kept files, as indices into
// ScanResult::Files in walk order.
struct SizeBucket {
  int64_t Size = 0;
  std::vector<uint32_t> Files;
};

struct ScanResult {
  // Regular files of at least the minimum size, in walk order.
  std::vector<FileRef> Files;
  // Every size shared by two or more of Files, in the order the walk met
  // each size's second file.
  std::vector<SizeBucket> Buckets;
  // "path: cause" for every problem met during the walk, in walk order.
  std::vector<std::string> Warnings;
  // Holds the bytes of every Files[i].Path.
  PathArena Arena;
};

// Called during the walk each time a file joins a bucket: for the first two
// files of a size when the second is met, then for every later one. Gets the
// bucket's index in ScanResult::Buckets and the file; the path stays valid
// for the life of the result.
using BucketFn = std::function<void(size_t bucket, const FileRef& file)>;

// Walks `root`, lists its regular files and buckets them by size. `onFile`
// (may be empty) is called once for every regular file whose status was
// read, whatever its size; `onBucketed` (may be empty) as BucketFn says.
// Fails only when the root cannot be examined ("scan ROOT: cause") or is not
// a directory ("scan ROOT: not a directory"). Runs on the calling thread,
// which is the thread that calls both callbacks.
std::expected<ScanResult, platform::Error> Scan(const std::string& root, int64_t minSize,
                                                const std::function<void()>& onFile,
                                                const BucketFn& onBucketed = nullptr);

}  // namespace scanner
