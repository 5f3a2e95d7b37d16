#pragma once

// Digest bucketing and group building for the finder. Not part of the
// module's interface; declared here so the tests can reach them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dedupe/types.h"
#include "hasher/runner.h"
#include "platform/dir_cache.h"
#include "platform/error.h"

namespace dedupe {

// Files kept by the scan per parent directory (key: parentKey of each path).
// The keys view path strings that outlive every use of the map.
using DirCounts = std::unordered_map<std::string_view, int64_t>;

// The warning for a file dropped by a failed digest or comparison.
inline std::string failureWarning(std::string_view path, const platform::Error& err) {
  std::string w(path);
  w += ": ";
  w += err.Message();
  return w;
}

// Paths split by digest, each list in the order the results arrived, plus
// one "path: error" warning per failed digest, also in arrival order. P is
// the path itself or a view of a string that outlives the buckets.
template <typename P>
struct DigestBuckets {
  std::unordered_map<uint64_t, std::vector<P>> grouped;
  std::vector<std::string> warnings;

  // Records one finished digest of `text` (the path `path` stands for).
  void Add(P path, std::string_view text, uint64_t hash,
           const std::optional<platform::Error>& err) {
    if (err) {
      warnings.push_back(failureWarning(text, *err));
      return;
    }
    grouped[hash].push_back(std::move(path));
  }
};

// Runs `hashFn` over every path with hasher::RunParallel (`workers` and
// `onDone` passed on unchanged) and splits the paths by digest. Never fails:
// a failed digest becomes a warning and its path goes into no bucket.
// Calling thread only; blocks until every digest is done.
DigestBuckets<std::string> hashGroup(const std::vector<std::string>& paths, int64_t workers,
                                     const std::function<void()>& onDone,
                                     const hasher::HashFn& hashFn);

// A file of a digest bucket: a view of its path and the status its digest
// read when it opened the file.
struct Candidate {
  std::string_view path;
  platform::FileStatus status;
};

// Splits the finished jobs of one hasher::Pool batch, submitted with `paths`,
// by digest, in the order the jobs finished, each path with the status its
// job reported.
DigestBuckets<Candidate> splitByDigest(const std::vector<std::string_view>& paths,
                                       const std::vector<hasher::Done>& done);

// The parent directory of a clean path, as platform::Dir gives it ("." for a
// bare name, the separator for a top-level file of a rooted path), viewing
// `path` or a static string.
std::string_view parentKey(std::string_view path);

// Builds the group of one final bucket: reads each path's status (following
// links) in the given order, a failure becoming the warning "path: error";
// keeps the lowest path of every set of names for one file; orders the files
// so the one to keep comes first (most files kept in its directory, then
// oldest, then smallest path). A temporary name left by an interrupted
// action (IsTempName) is never merged with the other names of its file and
// comes after every other name, so it is never kept while another file is.
// Every FileInfo gets `size` and the identity its status read. The group may hold
// fewer than two files. Statuses are read through `dirs` when given.
// Calling thread only.
std::pair<Group, std::vector<std::string>> buildGroup(int64_t size,
                                                      const std::vector<std::string_view>& paths,
                                                      const DirCounts& dirCounts,
                                                      platform::DirCache* dirs = nullptr);

// The same for files whose statuses were read when their digests opened
// them: reads nothing, so fails for none.
Group buildGroup(int64_t size, std::vector<Candidate> files, const DirCounts& dirCounts);

// The same, for paths held by value.
std::pair<Group, std::vector<std::string>> buildGroup(int64_t size,
                                                      const std::vector<std::string>& paths,
                                                      const DirCounts& dirCounts);

}  // namespace dedupe
