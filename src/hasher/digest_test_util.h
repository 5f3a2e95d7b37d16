#pragma once

// Helpers shared by the digest tests.

#include <cstdint>
#include <string>
#include <vector>

#include "hasher/digest.h"

namespace hasher {

// Deterministic, non-repeating content, so that a chunk read from the wrong
// place gives a different digest.
inline std::string pattern(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 12345;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

inline std::vector<int64_t> chunkOffsets(int64_t size) {
  const int64_t last = size - kSampleChunkSize;
  return {0, last / 4, last * 2 / 4, last * 3 / 4, last};
}

inline std::string joinChunks(const std::string& content, const std::vector<int64_t>& offsets) {
  std::string joined;
  for (int64_t off : offsets) {
    joined += content.substr(static_cast<size_t>(off), kSampleChunkSize);
  }
  return joined;
}

// File sizes around the sample threshold and the sample chunks each is
// digested by (empty when it is digested whole).
struct DigestRow {
  int64_t size;
  std::vector<int64_t> offsets;
};

inline std::vector<DigestRow> digestRows() {
  return {
      {0, {}},
      {1, {}},
      {100, {}},
      {65536, {}},
      {327680, {}},
      {327681, {0, 65536, 131072, 196608, 262145}},
      {1000000, {0, 233616, 467232, 700848, 934464}},
      {3000017, chunkOffsets(3000017)},
  };
}

}  // namespace hasher
