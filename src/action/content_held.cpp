#include "action/content_held.h"

#include <algorithm>
#include <span>

namespace action {
namespace {

using dedupe::FileInfo;

bool sameFile(const FileInfo& a, const FileInfo& b) { return a.HasId && b.HasId && a.Id == b.Id; }

// The warnings for the names of the file `files[at]` of one group (with the
// outcomes of its duplicates, `outcomes[i - 1]` for file i, as far as they
// go), when `at` is the first of that file's names in the group whose action
// removed a name and no action on that file freed it.
void warnFor(std::span<const FileInfo> files, std::span<const Outcome> outcomes, size_t at,
             std::vector<std::string>& warnings) {
  const auto outcomeOf = [&](size_t i) -> const Outcome* {
    return i == 0 || i > outcomes.size() ? nullptr : &outcomes[i - 1];
  };
  int64_t namesLeft = -1;
  std::vector<const std::string*> held;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i != at && !sameFile(files[i], files[at])) {
      continue;
    }
    const Outcome* o = outcomeOf(i);
    const bool removed = o != nullptr && !o->Err && o->NamesLeft >= 0;
    if (o != nullptr && o->Freed()) {
      return;
    }
    if (removed && i < at) {
      return;  // said for the first name removed
    }
    if (removed) {
      // A leftover temporary name is one of them, and has its own warning.
      const int64_t left = o->NamesLeft - (o->Leftover ? 1 : 0);
      namesLeft = namesLeft < 0 ? left : std::min(namesLeft, left);
    } else {
      held.push_back(&files[i].Path);
    }
    for (const std::string& other : files[i].OtherNames) {
      held.push_back(&other);
    }
  }
  const std::string& dup = files[at].Path;
  for (const std::string* name : held) {
    warnings.push_back(*name + ": still holds the content of " + dup +
                       ", whose space was not reclaimed");
  }
  const int64_t outside = namesLeft - static_cast<int64_t>(held.size());
  if (outside > 0) {
    warnings.push_back(dup + ": its content is still held by " + std::to_string(outside) +
                       (outside == 1 ? " name" : " names") + " outside the searched directory");
  }
}

}  // namespace

std::vector<std::string> ContentStillHeld(const std::vector<dedupe::Group>& groups,
                                          const std::vector<Outcome>& outcomes) {
  std::vector<std::string> warnings;
  size_t next = 0;  // the outcome of the group's first duplicate
  for (const dedupe::Group& group : groups) {
    if (group.Files.size() < 2) {
      continue;
    }
    const size_t dups = group.Files.size() - 1;
    const std::span<const Outcome> mine =
        std::span(outcomes).subspan(next, std::min(dups, outcomes.size() - next));
    for (size_t i = 0; i < mine.size(); ++i) {
      const Outcome& o = mine[i];
      if (!o.Err && o.NamesLeft > 0) {
        warnFor(group.Files, mine, i + 1, warnings);
      }
    }
    next += mine.size();
    if (next == outcomes.size()) {
      break;
    }
  }
  return warnings;
}

}  // namespace action
