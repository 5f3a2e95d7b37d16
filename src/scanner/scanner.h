#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/system/error.h"

namespace scanner {

// A path as the scan stores it: the directory part (up to and including the
// last separator) once per directory and chunk of the arena, and per file a
// record of its distance back to that text (4 bytes), a link to the next
// file of its size bucket and the file's own name. A PathRef is a pointer to
// one file's record in the arena and is valid as long as the arena is; a
// default one refers to nothing.
class PathRef {
 public:
  PathRef() = default;
  explicit PathRef(const char* record) : record_(record) {}

  explicit operator bool() const { return record_ != nullptr; }
  // The directory part, ending in a separator, or empty for a bare name.
  std::string_view Dir() const;
  // The last element, NUL-terminated.
  const char* Name() const { return record_ + kNameAt; }
  // The file after this one in its size bucket, or nothing after the last.
  // The link of the last file changes while the walk goes on.
  PathRef Next() const;
  // Replaces `out` with the whole path.
  void Render(std::string& out) const;

 private:
  friend class PathArena;
  static constexpr size_t kNextAt = sizeof(uint32_t);
  static constexpr size_t kNameAt = kNextAt + sizeof(const char*);

  const char* record_ = nullptr;
};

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
  // Stores `path`, sharing its directory part with the paths added before
  // that had the same one. The new path links to nothing.
  PathRef AddPath(std::string_view path);
  // Links `next` after `path`, both paths of this arena.
  void Link(PathRef path, PathRef next);

 private:
  // Makes room for `need` bytes in one chunk.
  void reserve(size_t need);
  // Copies `na` bytes from `a`, `nb` from `b` and a NUL into the store.
  char* place(const void* a, size_t na, const void* b, size_t nb);
  // The text of `dir` in the current chunk, with `need` bytes of room after.
  const char* dirBefore(std::string_view dir, size_t need);

  std::vector<std::unique_ptr<char[]>> chunks_;
  // Each directory part stored so far: its latest copy in the arena (without
  // the NUL) and the chunk holding it, as chunks_.size() was when it was made.
  std::unordered_map<std::string_view, std::pair<std::string_view, size_t>> dirs_;
  std::string_view last_dir_;
  size_t last_dir_chunk_ = 0;
  char* free_ = nullptr;  // the unused tail of the last chunk
  size_t left_ = 0;
};

// One kept file: its path and the size the walk recorded.
struct FileRef {
  PathRef Path;
  int64_t Size = 0;
};

// The files of one size held by at least two kept files, linked in walk
// order from First through PathRef::Next: a list that costs no allocation.
struct SizeBucket {
  int64_t Size = 0;
  PathRef First;
  PathRef Last;
  size_t Count = 0;
};

// What a scan keeps: only the files that share their size with another, so
// a file of a size of its own costs no more than its name in the arena.
struct ScanResult {
  // Every size shared by two or more kept files, in the order the walk met
  // each size's second file.
  std::vector<SizeBucket> Buckets;
  // "path: cause" for every problem met during the walk, in walk order.
  std::vector<std::string> Warnings;
  // Holds the bytes of every kept file's path.
  PathArena Arena;
};

// Called for every regular file whose status was read, whatever its size:
// with the file when the scan keeps it (its size is at least the minimum),
// else with nullptr. The path stays valid for the life of the result.
using FileFn = std::function<void(const FileRef* kept)>;

// Called during the walk each time a file joins a bucket: for the first two
// files of a size when the second is met, then for every later one. Gets the
// bucket's index in ScanResult::Buckets and the file; the path stays valid
// for the life of the result.
using BucketFn = std::function<void(size_t bucket, const FileRef& file)>;

// Walks `root`, keeps its regular files of at least `minSize` bytes and
// buckets them by size. `onFile` and `onBucketed` (either may be empty) are
// called as FileFn and BucketFn say.
// Fails only when the root cannot be examined ("scan ROOT: cause") or is not
// a directory ("scan ROOT: not a directory"). Runs on the calling thread,
// which is the thread that calls both callbacks.
std::expected<ScanResult, platform::Error> Scan(const std::string& root, int64_t minSize,
                                                const FileFn& onFile,
                                                const BucketFn& onBucketed = nullptr);

}  // namespace scanner
