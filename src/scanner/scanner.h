#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/error.h"

namespace scanner {

struct ScanResult {
  // Paths of regular files of at least the minimum size, keyed by size, each
  // list in walk order. Sizes held by one file stay in the map.
  std::unordered_map<int64_t, std::vector<std::string>> BySize;
  // "path: cause" for every problem met during the walk, in walk order.
  std::vector<std::string> Warnings;
};

// Walks `root` and buckets its regular files by size. `onFile` (may be empty)
// is called once for every regular file whose status was read, whatever its
// size. Fails only when the root cannot be examined ("scan ROOT: cause") or is
// not a directory ("scan ROOT: not a directory"). Runs on the calling thread.
std::expected<ScanResult, platform::Error> Scan(const std::string& root, int64_t minSize,
                                                const std::function<void()>& onFile);

}  // namespace scanner
