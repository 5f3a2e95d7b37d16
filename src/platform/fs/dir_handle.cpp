#include "platform/fs/dir_handle.h"

#include <utility>

#include "platform/text/path.h"

namespace platform {

std::string Directory::Shown(std::string_view name) const { return Join(shown_, name); }

DirHandle::~DirHandle() { CloseIfOpen(handle_); }

std::expected<std::unique_ptr<Directory>, Error> DirHandle::OpenBeneath(
    std::string_view rel, const std::string& shown) const {
  std::vector<std::string> names;
  if (!rel.empty() && !PlainComponents(rel, &names)) {
    return std::unexpected(Error("open " + shown + ": not a path beneath the directory"));
  }
  return openBeneath(rel, names, shown);
}

bool PlainComponents(std::string_view rel, std::vector<std::string>* names) {
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = start;
    while (end < rel.size() && !IsSeparator(rel[end])) {
      ++end;
    }
    const std::string_view name = rel.substr(start, end - start);
    if (name.empty() || name == "." || name == "..") {
      return false;
    }
    if (names != nullptr) {
      names->emplace_back(name);
    }
    start = end + 1;
  }
  return true;
}

}  // namespace platform
