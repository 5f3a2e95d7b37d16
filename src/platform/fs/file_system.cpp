#include "platform/fs/file_system.h"

#include "platform/text/path.h"

namespace platform {

bool SameFile(const FileStatus& a, const FileStatus& b) {
  return a.HasId && b.HasId && a.Id == b.Id;
}

namespace {

// Whether `path` has a ".." element, which cleaning its text removes along
// with the element before it.
bool goesUp(std::string_view path) {
  for (size_t at = 0; at < path.size();) {
    size_t end = at;
    while (end < path.size() && !IsSeparator(path[end])) {
      ++end;
    }
    if (path.substr(at, end - at) == "..") {
      return true;
    }
    at = end + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> RenamedRoot(const std::string& root) {
  if (!goesUp(root)) {
    return std::nullopt;
  }
  auto asGiven = Stat(root);
  auto cleaned = Stat(Clean(root));
  if (!asGiven || (cleaned && SameFile(*asGiven, *cleaned))) {
    return std::nullopt;
  }
  auto real = RealPath(root);
  if (!real) {
    return std::nullopt;
  }
  return *real;
}

}  // namespace platform
