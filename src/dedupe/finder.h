#pragma once

#include <expected>
#include <string>

#include "dedupe/types.h"
#include "platform/system/error.h"

namespace dedupe {

// Searches `root` for files with identical content. Calls opts.OnGroup for
// each confirmed group on the calling thread, and opts.OnProgress at every
// tick of its timer and once at the end (also when the walk fails). Returns
// the groups sorted (largest size first, then by the kept file's path) and
// every per-file warning, or the walk's error. Blocks until done; every
// thread it starts has been joined when it returns.
std::expected<Result, platform::Error> Find(const std::string& root, const Options& opts);

}  // namespace dedupe
