#include "platform/path.h"

#include <vector>

namespace platform {

std::string Clean(std::string_view path) {
  if (path.empty()) {
    return ".";
  }
  const bool rooted = path.front() == kSeparator;
  std::vector<std::string_view> parts;
  size_t dotdots = 0;  // leading ".." elements of a relative path, which cannot be removed
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find(kSeparator, i);
    if (j == std::string_view::npos) {
      j = path.size();
    }
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") {
      continue;
    }
    if (elem == "..") {
      if (parts.size() > dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
        ++dotdots;
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out;
  out.reserve(path.size());
  if (rooted) {
    out.push_back(kSeparator);
  }
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) {
      out.push_back(kSeparator);
    }
    out.append(parts[k]);
  }
  if (out.empty()) {
    return ".";
  }
  return out;
}

std::string Join(std::string_view dir, std::string_view name) {
  std::string joined;
  joined.reserve(dir.size() + 1 + name.size());
  joined.append(dir);
  joined.push_back(kSeparator);
  joined.append(name);
  return Clean(joined);
}

std::string Dir(std::string_view path) {
  size_t cut = path.rfind(kSeparator);
  std::string_view dir =
      cut == std::string_view::npos ? std::string_view() : path.substr(0, cut + 1);
  return Clean(dir);
}

}  // namespace platform
