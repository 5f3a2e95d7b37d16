#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dedupe/types.h"
#include "platform/error.h"

namespace action {

// What to do with each duplicate. Values other than the named ones can be
// held and are reported as an error for every duplicate.
enum Mode : int {
  ModeDelete = 0,  // remove the duplicate
  ModeLink = 1,    // replace the duplicate with a hard link to the kept file
};

// The result for one duplicate.
struct Outcome {
  std::string Path;                    // the duplicate's path, as in the group
  int64_t Size = 0;                    // the size the search recorded
  std::optional<platform::Error> Err;  // empty on success
};

// Acts on every duplicate (every file but the first) of every group with at
// least two files, in list order, and returns one outcome per duplicate in
// that order. Before acting it checks that the kept file and the duplicate
// are still regular files with their recorded size and modification time and
// that their contents are equal; a failed check or step is carried in that
// duplicate's outcome and touches nothing, and the next duplicate is still
// processed. Never fails as a whole. Runs on the calling thread.
std::vector<Outcome> Apply(const std::vector<dedupe::Group>& groups, Mode mode);

}  // namespace action
