#include "platform/io/reader.h"

#include <algorithm>
#include <cstring>

namespace platform {

std::string Reader::ReadLine(size_t max) {
  std::string line;
  char c;
  while (line.size() < max) {
    auto n = Read(&c, 1);
    if (!n || *n == 0) {
      return line;
    }
    line.push_back(c);
    if (c == '\n') {
      return line;
    }
  }
  return line;
}

std::string HandleReader::ReadLine(size_t max) {
  // Only an input that can be repositioned can give back what was read past
  // the line; a pipe or a terminal goes byte by byte.
  const std::optional<int64_t> start = position();
  if (!start) {
    return Reader::ReadLine(max);
  }
  constexpr size_t kPiece = 64 * 1024;
  std::string line;
  while (line.size() < max) {
    const size_t have = line.size();
    const size_t piece = std::min(kPiece, max - have);
    line.resize(have + piece);
    const size_t got = readAt(line.data() + have, piece, *start + static_cast<int64_t>(have));
    const auto* feed = static_cast<const char*>(memchr(line.data() + have, '\n', got));
    const size_t take =
        feed != nullptr ? static_cast<size_t>(feed - (line.data() + have)) + 1 : got;
    line.resize(have + take);
    if (feed != nullptr || got == 0) {
      break;
    }
  }
  // Should this fail, nothing after the line is lost: the next read starts
  // at the line or after it.
  setPosition(*start + static_cast<int64_t>(line.size()));
  return line;
}

}  // namespace platform
