#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>

#include "platform/dir_cache.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace hasher {

// The outcome of comparing the whole contents of two files.
struct PairResult {
  // Both files were read to their ends without error and hold the same bytes.
  bool Same = false;
  // Per file: the error FullHash would have met (the open error unchanged or
  // "read PATH: reason"), or, without one, the status read when the file was
  // opened.
  std::array<std::optional<platform::Error>, 2> Err;
  std::array<platform::FileStatus, 2> Status;
};

// Reads two files side by side and compares their current contents byte by
// byte, stopping at the first difference: where two candidates differ
// somewhere, this reads less than digesting both, and where they are the same
// it confirms that without trusting a digest. When one file fails, the other
// is still read to its end, so that its own error, if any, is found as a
// digest would find it. Safe to call concurrently. With `dirs`, the files are
// opened through that cache.
PairResult ComparePair(const std::string& a, const std::string& b,
                       platform::DirCache* dirs = nullptr);

// Reads the two open files from their current positions to their ends and
// tells whether they hold the same bytes, stopping at the first difference.
// Fails with the first read error. Safe to call concurrently on other files.
std::expected<bool, platform::Error> SameContent(platform::File& a, platform::File& b);

}  // namespace hasher
