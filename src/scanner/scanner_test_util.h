#pragma once

// Helpers shared by the scanner's tests.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "scanner/scanner.h"

namespace scanner {

// Problems with the buckets of `r`, one line each: every size held by two or
// more files must have exactly one bucket listing all its files in walk
// order, and the buckets must come in the order their second file was met.
inline std::string bucketFaults(const ScanResult& r) {
  std::map<int64_t, std::vector<uint32_t>> bySize;
  for (size_t i = 0; i < r.Files.size(); ++i) {
    bySize[r.Files[i].Size].push_back(static_cast<uint32_t>(i));
  }
  std::vector<std::pair<uint32_t, int64_t>> want;  // (second file, size)
  for (const auto& [size, indices] : bySize) {
    if (indices.size() >= 2) {
      want.emplace_back(indices[1], size);
    }
  }
  std::sort(want.begin(), want.end());
  std::string out;
  if (want.size() != r.Buckets.size()) {
    out += "bad buckets: " + std::to_string(r.Buckets.size()) + " instead of " +
           std::to_string(want.size()) + "\n";
    return out;
  }
  for (size_t b = 0; b < want.size(); ++b) {
    const int64_t size = want[b].second;
    if (r.Buckets[b].Size != size || r.Buckets[b].Files != bySize[size]) {
      out += "bad bucket " + std::to_string(b) + " of size " + std::to_string(size) + "\n";
    }
  }
  return out;
}

// A deterministic rendering of a result: one "SIZE: PATH, PATH" line per
// size, in ascending size order, each list in walk order, then one
// "warning: TEXT" line per warning, then any fault of the buckets.
inline std::string describe(const ScanResult& r) {
  std::map<int64_t, std::vector<std::string>> sorted;
  for (const FileRef& f : r.Files) {
    sorted[f.Size].push_back(f.Path.Str());
  }
  std::string out;
  for (const auto& [size, paths] : sorted) {
    out += std::to_string(size) + ":";
    for (size_t i = 0; i < paths.size(); ++i) {
      out += (i == 0 ? " " : ", ") + paths[i];
    }
    out += "\n";
  }
  for (const auto& w : r.Warnings) {
    out += "warning: " + w + "\n";
  }
  return out + bucketFaults(r);
}

inline std::string describe(const std::expected<ScanResult, platform::Error>& r) {
  return r ? describe(*r) : "error: " + r.error().Message() + "\n";
}

}  // namespace scanner
