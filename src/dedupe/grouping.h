#pragma once

// Digest bucketing and group building for the finder. Not part of the
// module's interface; declared here so the tests can reach them.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dedupe/types.h"
#include "hasher/pool.h"
#include "platform/system/error.h"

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

// A file of a digest bucket: a view of its path and the status its digest
// read when it opened the file.
struct Candidate {
  std::string_view path;
  platform::FileStatus status;
};

// The files of each digest shared by two or more, each list in the order
// the results arrived (the lists in the order of their digests' values),
// plus one "path: error" warning per failed digest, in arrival order.
struct DigestBuckets {
  std::vector<std::vector<Candidate>> grouped;
  std::vector<std::string> warnings;
};

// Splits the finished jobs of one hasher::Pool batch, whose job i digested
// `paths[i]`, by digest, in the order the jobs finished, each path with the
// status its job reported. A digest of one file makes no list; a failed job
// becomes a warning and its path goes into no list. The lists view the
// given strings.
DigestBuckets splitByDigest(const std::vector<std::string_view>& paths,
                            const std::vector<hasher::Done>& done);

// The parent directory of a clean path, as platform::Dir gives it ("." for a
// bare name, the separator for a top-level file of a rooted path), viewing
// `path` or a static string.
std::string_view parentKey(std::string_view path);

// Builds the group of one final bucket from its files and the statuses their
// digests read when they opened them (so it reads nothing and fails for
// none): keeps the lowest path of every set of names for one file; orders
// the files so the one to keep comes first (most files kept in its
// directory, then oldest, then smallest path; a file with several names
// counts the fullest directory among them). A temporary name left by an
// interrupted action (IsTempName) is never merged with the other names of
// its file and comes after every other name, so it is never kept while
// another file is. Every FileInfo gets `size` and the identity and
// modification time of its status. The group may hold fewer than two files.
// Calling thread only.
Group buildGroup(int64_t size, std::vector<Candidate> files, const DirCounts& dirCounts);

}  // namespace dedupe
