#include "action/content_held.h"

#include <algorithm>
#include <span>

namespace action {
namespace {

using dedupe::FileInfo;

bool sameFile(const FileInfo& a, const FileInfo& b) { return a.HasId && b.HasId && a.Id == b.Id; }

// How many names of the kept file `files[0]` the actions on the duplicates
// before `files[at]` made in the tree: when `files[at]` is another name of
// the kept file (a temporary name an interrupted run left), its count of
// names read before its removal includes them.
int64_t linksMadeBefore(std::span<const FileInfo> files, std::span<const Outcome> outcomes,
                        size_t at) {
  if (at == 0 || !sameFile(files[0], files[at])) {
    return 0;
  }
  int64_t made = 0;
  for (size_t i = 1; i < at && i <= outcomes.size(); ++i) {
    const Outcome& o = outcomes[i - 1];
    made += !o.Err && o.Linked ? 1 : 0;
  }
  return made;
}

std::string unseenWarning(const std::string& dup, int64_t unseen, bool searchSawAll) {
  const std::string names = std::to_string(unseen) + (unseen == 1 ? " name" : " names");
  return dup + ": its content is still held by " + names +
         (searchSawAll ? " outside the searched directory" : " the search did not see");
}

// The warnings for the names of the file `files[at]` of one group (with the
// outcomes of its duplicates, `outcomes[i - 1]` for file i, as far as they
// go), when `at` is the first of that file's names in the group whose action
// removed a name and no action on that file freed it.
void warnFor(std::span<const FileInfo> files, std::span<const Outcome> outcomes, size_t at,
             bool searchSawAll, std::vector<std::string>& warnings) {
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
  const int64_t unseen =
      namesLeft - static_cast<int64_t>(held.size()) - linksMadeBefore(files, outcomes, at);
  if (unseen > 0) {
    warnings.push_back(unseenWarning(dup, unseen, searchSawAll));
  }
}

}  // namespace

std::vector<std::string> ContentStillHeld(const std::vector<dedupe::Group>& groups,
                                          const std::vector<Outcome>& outcomes, bool searchSawAll) {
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
        warnFor(group.Files, mine, i + 1, searchSawAll, warnings);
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
