#pragma once

// Helpers shared by the scanner's tests.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "scanner/scanner.h"

namespace scanner {

// The whole path of `ref`.
inline std::string pathOf(PathRef ref) {
  std::string out;
  ref.Render(out);
  return out;
}

// One scan as the tests look at it: its result, every file it kept in walk
// order, and the count of regular files whose status it read.
struct Scanned {
  std::expected<ScanResult, platform::Error> result;
  std::vector<FileRef> kept;
  int files = 0;
};

inline Scanned scanAll(const std::string& root, int64_t minSize) {
  Scanned s;
  s.result = Scan(root, minSize, [&s](const FileRef* kept) {
    ++s.files;
    if (kept != nullptr) {
      s.kept.push_back(*kept);
    }
  });
  return s;
}

// Problems with the buckets of `s`, one line each: every size held by two or
// more kept files must have exactly one bucket listing all its files in walk
// order, and the buckets must come in the order their second file was met.
inline std::string bucketFaults(const Scanned& s) {
  std::map<int64_t, std::vector<const char*>> bySize;
  std::map<int64_t, size_t> second;  // size -> walk position of its second file
  for (size_t i = 0; i < s.kept.size(); ++i) {
    auto& files = bySize[s.kept[i].Size];
    files.push_back(s.kept[i].Path.Name());
    if (files.size() == 2) {
      second[s.kept[i].Size] = i;
    }
  }
  std::vector<std::pair<size_t, int64_t>> want;  // (second file, size)
  for (const auto& [size, at] : second) {
    want.emplace_back(at, size);
  }
  std::sort(want.begin(), want.end());
  const std::vector<SizeBucket>& buckets = s.result->Buckets;
  if (want.size() != buckets.size()) {
    return "bad buckets: " + std::to_string(buckets.size()) + " instead of " +
           std::to_string(want.size()) + "\n";
  }
  std::string out;
  for (size_t b = 0; b < want.size(); ++b) {
    const int64_t size = want[b].second;
    std::vector<const char*> got;
    for (PathRef p = buckets[b].First; p; p = p.Next()) {
      got.push_back(p.Name());
    }
    if (buckets[b].Size != size || got != bySize[size] || buckets[b].Count != got.size() ||
        buckets[b].Last.Name() != got.back()) {
      out += "bad bucket " + std::to_string(b) + " of size " + std::to_string(size) + "\n";
    }
  }
  return out;
}

// A deterministic rendering of a scan: one "SIZE: PATH, PATH" line per size,
// in ascending size order, each list in walk order, then one
// "warning: TEXT" line per warning, then any fault of the buckets; or the
// scan's error.
inline std::string describe(const Scanned& s) {
  if (!s.result) {
    return "error: " + s.result.error().Message() + "\n";
  }
  std::map<int64_t, std::vector<std::string>> sorted;
  for (const FileRef& f : s.kept) {
    sorted[f.Size].push_back(pathOf(f.Path));
  }
  std::string out;
  for (const auto& [size, paths] : sorted) {
    out += std::to_string(size) + ":";
    for (size_t i = 0; i < paths.size(); ++i) {
      out += (i == 0 ? " " : ", ") + paths[i];
    }
    out += "\n";
  }
  for (const auto& w : s.result->Warnings) {
    out += "warning: " + w + "\n";
  }
  return out + bucketFaults(s);
}

}  // namespace scanner
