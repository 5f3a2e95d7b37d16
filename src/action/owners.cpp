#include "action/owners.h"

#include <string_view>
#include <vector>

namespace action {
namespace {

using platform::FileStatus;

// Permission bits as written by chmod: four octal digits.
std::string octal(uint32_t mode) {
  std::string s(4, '0');
  for (size_t i = s.size(); i-- > 0; mode >>= 3) {
    s[i] = static_cast<char>('0' + (mode & 7));
  }
  return s;
}

struct Part {
  std::string_view name;
  std::string dup;
  std::string kept;
};

// The parts of `dup` the action would take that differ from `kept`'s.
std::vector<Part> differing(const FileStatus& kept, const FileStatus& dup, bool link) {
  std::vector<Part> parts;
  if (!kept.HasOwner || !dup.HasOwner) {
    return parts;
  }
  if (kept.Owner != dup.Owner) {
    parts.push_back({"owner", std::to_string(dup.Owner), std::to_string(kept.Owner)});
  }
  if (link && kept.Group != dup.Group) {
    parts.push_back({"group", std::to_string(dup.Group), std::to_string(kept.Group)});
  }
  if (link && kept.Mode != dup.Mode) {
    parts.push_back({"mode", octal(dup.Mode), octal(kept.Mode)});
  }
  return parts;
}

}  // namespace

std::string OwnersDiffer(const FileStatus& kept, const std::string& keptPath, const FileStatus& dup,
                         bool link) {
  const std::vector<Part> parts = differing(kept, dup, link);
  if (parts.empty()) {
    return {};
  }
  std::string its;
  std::string theirs;
  for (size_t i = 0; i < parts.size(); ++i) {
    const char* sep = i == 0 ? "" : (i + 1 == parts.size() ? " and " : ", ");
    its += sep + std::string(parts[i].name) + " " + parts[i].dup;
    theirs += (i == 0 ? "" : ", ") + std::string(parts[i].name) + " " + parts[i].kept;
  }
  return its + (parts.size() == 1 ? " differs" : " differ") + " from " + keptPath + "'s (" +
         theirs + ")";
}

bool SameOwners(const FileStatus& a, const FileStatus& b, bool link) {
  return differing(a, b, link).empty();
}

}  // namespace action
