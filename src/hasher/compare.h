#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/fs/dir_cache.h"
#include "platform/fs/file.h"
#include "platform/fs/file_system.h"
#include "platform/system/error.h"

namespace hasher {

// The most files CompareMany reads side by side: each holds a descriptor
// and a share of the buffer.
inline constexpr size_t kMaxCompared = 4;

// The outcome of comparing the whole contents of several files.
struct ManyResult {
  // The sets of at least two files that were read to their ends without
  // error and hold the same bytes, as indexes into the paths, each set and
  // the sets in ascending order.
  std::vector<std::vector<size_t>> Same;
  // Per file: the error FullHash would have met (the open error unchanged or
  // "read PATH: reason"), or, without one, the status read when the file was
  // opened.
  std::vector<std::optional<platform::Error>> Err;
  std::vector<platform::FileStatus> Status;
};

// Reads two to kMaxCompared files side by side and compares their current
// contents byte by byte: each file with those it has matched so far, until
// it matches none. Where candidates differ somewhere, this reads less than
// digesting them, and where they are the same it confirms that without
// trusting a digest. A file whose every match failed is still read to its
// end, so that its own error, if any, is found as a digest would find it.
// Reads through `buffer`, of kBufferSize bytes (see ReadBuffer). Safe to call
// concurrently with other buffers. With `dirs`, the files are opened through
// that cache.
ManyResult CompareMany(std::span<const std::string> paths, std::span<char> buffer,
                       platform::DirCache* dirs = nullptr);

// What SameContent found.
enum class Content {
  kSame,
  kDiffer,
  kStopped,  // `stop` answered true before the ends were reached
};

// Reads the two open files from their starts to their ends (by offset: the
// files' positions do not matter and do not move) and tells whether they
// hold the same bytes, stopping at the first difference. `stop` (may be
// empty) is asked before each read of a chunk of each file, so a request to
// stop is answered after one chunk at most. Fails with the first read
// error. Reads through `buffer`, as CompareMany. Safe to call concurrently
// on other files with other buffers.
std::expected<Content, platform::Error> SameContent(platform::File& a, platform::File& b,
                                                    std::span<char> buffer,
                                                    const std::function<bool()>& stop = nullptr);

}  // namespace hasher
