#include "action/action.h"

#include <chrono>
#include <expected>
#include <random>
#include <span>
#include <string_view>
#include <utility>

#include "action/lost.h"
#include "dedupe/temp_name.h"
#include "hasher/compare.h"
#include "hasher/reading.h"
#include "platform/fs/file.h"
#include "platform/text/path.h"

namespace action {
namespace {

using dedupe::FileInfo;
using platform::DirHandle;
using platform::Error;
using platform::ErrorKind;
using platform::FileStatus;
using platform::Status;

// A taken temporary name is someone else's: try another.
constexpr int kTempNameAttempts = 8;

Error keptChangedError(const std::string& kept) {
  return Error("kept file " + kept + " is missing or has changed since the search");
}

Error dupChangedError(const std::string& dup) {
  return Error(dup + " has changed since the search");
}

std::string tempName() {
  thread_local std::mt19937_64 gen = [] {
    std::random_device rd;
    // The clock keeps names apart even where the device is deterministic.
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::seed_seq seq{rd(), rd(), static_cast<unsigned>(now), static_cast<unsigned>(now >> 32)};
    return std::mt19937_64(seq);
  }();
  return dedupe::TempName(gen());
}

// Where the search's paths lie beneath the root: each path is the prefix
// by which the walk names the root's children, then the path inside the tree.
class Locator {
 public:
  explicit Locator(const std::string& rootPath) : prefix_(platform::ChildPrefix(rootPath)) {}

  // The directory inside the tree (empty for the root) and the name of
  // `path`, or false for a path that does not lie beneath the root.
  bool Split(const std::string& path, std::string& dir, std::string& name) const {
    if (!path.starts_with(prefix_) || path.size() == prefix_.size()) {
      return false;
    }
    const std::string_view rel = std::string_view(path).substr(prefix_.size());
    const size_t nameAt = platform::NameStart(rel);
    dir = nameAt == 0 ? std::string() : std::string(rel.substr(0, nameAt - 1));
    name = std::string(rel.substr(nameAt));
    return true;
  }

 private:
  std::string prefix_;
};

// One file of a group, open, with the directory that holds it.
struct Opened {
  DirHandle dir;
  std::string name;      // its name in `dir`
  std::string dirShown;  // the directory's path, for messages
  platform::File file;

  std::string Shown(const std::string& entry) const { return platform::Join(dirShown, entry); }
};

// Why a file could not be opened: the error, and whether it is because the
// path no longer leads to the regular file the search saw.
struct OpenFailure {
  Error err;
  bool changed = false;
};

std::expected<Opened, OpenFailure> openInTree(
    const DirHandle& root, const Locator& where, const std::string& path,
    DirHandle::Purpose purpose = DirHandle::Purpose::kRead) {
  std::string rel;
  std::string name;
  if (!where.Split(path, rel, name)) {
    return std::unexpected(OpenFailure{Error(path + " is not inside the searched directory")});
  }
  const std::string dirShown = platform::Dir(path);
  auto dir = root.OpenBeneath(rel, dirShown);
  if (!dir) {
    bool changed = dir.error().Kind() == ErrorKind::kNotADirectory;
    return std::unexpected(OpenFailure{std::move(dir.error()), changed});
  }
  auto file = dir->OpenFile(name, path, platform::Access::kSequential, purpose);
  if (!file) {
    // Refused because the name now holds a link, a directory or a device.
    auto st = dir->EntryStatus(name, path);
    bool changed = st && !st->IsRegular();
    return std::unexpected(OpenFailure{std::move(file.error()), changed});
  }
  return Opened{std::move(*dir), std::move(name), dirShown, std::move(*file)};
}

bool sameId(const FileStatus& st, const FileInfo& info) {
  return !(st.HasId && info.HasId) || st.Id == info.Id;
}

// Whether `st` is the file the search recorded as `info`, unchanged.
bool asRecorded(const FileStatus& st, const FileInfo& info) {
  return st.IsRegular() && st.Size == info.Size && st.ModTime == info.ModTime && sameId(st, info);
}

// Whether `st` (read now, by name or on the open file) is the file opened as
// `o` and still as the search recorded it.
bool unchanged(const FileStatus& st, const Opened& o, const FileInfo& info) {
  return asRecorded(st, info) && platform::SameFile(st, o.file.StatusAtOpen());
}

// Whether the open file is still as the search recorded it. Read on the
// open file itself, it needs no known identity to be that file.
bool openFileUnchanged(const Opened& o, const FileInfo& info) {
  auto st = o.file.Status();
  return st && asRecorded(*st, info) && st->Id == o.file.StatusAtOpen().Id;
}

enum class Verdict { kEqual, kSameFile, kDiffer, kKeptChanged, kDupChanged, kStopped };

// Compares the open kept file and duplicate, and checks afterwards, on the
// open files, that neither was replaced or written to meanwhile. A stop
// request ends the comparison between two reads.
std::expected<Verdict, Error> compare(Opened& kept, const FileInfo& keptInfo, Opened& dup,
                                      const FileInfo& dupInfo, std::span<char> buffer,
                                      const std::function<bool()>& stop) {
  if (!asRecorded(kept.file.StatusAtOpen(), keptInfo)) {
    return Verdict::kKeptChanged;
  }
  if (!asRecorded(dup.file.StatusAtOpen(), dupInfo)) {
    return Verdict::kDupChanged;
  }
  if (platform::SameFile(kept.file.StatusAtOpen(), dup.file.StatusAtOpen())) {
    return Verdict::kSameFile;
  }
  auto same = hasher::SameContent(kept.file, dup.file, buffer, stop);
  if (!same) {
    return std::unexpected(std::move(same.error()));
  }
  if (*same == hasher::Content::kStopped) {
    return Verdict::kStopped;
  }
  if (!openFileUnchanged(kept, keptInfo)) {
    return Verdict::kKeptChanged;
  }
  if (!openFileUnchanged(dup, dupInfo)) {
    return Verdict::kDupChanged;
  }
  return *same == hasher::Content::kSame ? Verdict::kEqual : Verdict::kDiffer;
}

// How a name was moved: atomically without replacing anything, or by a
// plain rename to a name checked free just before.
enum class Moved { kNoReplace, kChecked };

// Renames `from` to `to` in `o`'s directory without replacing anything.
// Where the file system renames only by replacing (FAT and exFAT through
// FUSE take no rename flags and have no hard links), `to` is checked to be
// free just before a plain rename: a name made `to` between that check and
// the rename would be replaced, the one moment left unguarded there.
std::expected<Moved, Error> renameFresh(const Opened& o, const std::string& from,
                                        const std::string& to) {
  auto moved = o.dir.RenameNoReplace(from, to, o.Shown(from), o.Shown(to));
  if (moved) {
    return Moved::kNoReplace;
  }
  const ErrorKind kind = moved.error().Kind();
  if (kind == ErrorKind::kExists || kind == ErrorKind::kNotFound) {
    return std::unexpected(std::move(moved.error()));
  }
  auto taken = o.dir.EntryStatus(to, o.Shown(to));
  if (taken) {
    return std::unexpected(
        Error("rename " + o.Shown(from) + " " + o.Shown(to) + ": " + o.Shown(to) + " exists",
              ErrorKind::kExists));
  }
  if (taken.error().Kind() != ErrorKind::kNotFound) {
    return std::unexpected(std::move(moved.error()));
  }
  auto plain = o.dir.RenameReplacing(from, to, o.Shown(from), o.Shown(to));
  if (!plain) {
    return std::unexpected(std::move(plain.error()));
  }
  return Moved::kChecked;
}

// A temporary name given to a file, and how.
struct Aside {
  std::string name;
  Moved how;
};

// Gives the entry `o.name` a fresh temporary name in its directory; the
// name, or the error retitled with `context`.
std::expected<Aside, Error> moveAside(const Opened& o, const std::string& context) {
  for (int attempt = 1;; ++attempt) {
    std::string temp = tempName();
    auto moved = renameFresh(o, o.name, temp);
    if (moved) {
      return Aside{std::move(temp), *moved};
    }
    if (moved.error().Kind() != ErrorKind::kExists || attempt == kTempNameAttempts) {
      return std::unexpected(moved.error().Retitled(context));
    }
  }
}

// Whether the entry `name` of `dup`'s directory is the compared duplicate,
// unchanged, where a step fell back to what a lesser file system offers: a
// plain rename there may give the file a new modification time (FAT through
// FUSE), and times of 2 seconds may not show a write, so the content is
// compared with the kept file's again, through the open files.
bool checkedAgain(Opened& kept, const FileInfo& keptInfo, Opened& dup, const FileInfo& info,
                  const std::string& name, std::span<char> buffer) {
  auto st = dup.dir.EntryStatus(name, dup.Shown(name));
  if (!st || !st->IsRegular() || st->Size != info.Size || !sameId(*st, info) ||
      !platform::SameFile(*st, dup.file.StatusAtOpen())) {
    return false;
  }
  auto same = hasher::SameContent(kept.file, dup.file, buffer);
  auto now = dup.file.Status();
  return same && *same == hasher::Content::kSame && now && now->Size == info.Size &&
         openFileUnchanged(kept, keptInfo);
}

// Whether the entry `aside` of `dup`'s directory is the compared duplicate,
// unchanged.
bool movedUnchanged(Opened& kept, const FileInfo& keptInfo, Opened& dup, const FileInfo& info,
                    const Aside& aside, std::span<char> buffer) {
  if (aside.how == Moved::kChecked) {
    return checkedAgain(kept, keptInfo, dup, info, aside.name, buffer);
  }
  auto st = dup.dir.EntryStatus(aside.name, dup.Shown(aside.name));
  return st && unchanged(*st, dup, info);
}

// Makes a fresh temporary name in `dup`'s directory for the open kept file.
std::expected<std::string, Error> linkAside(const Opened& kept, const Opened& dup) {
  for (int attempt = 1;; ++attempt) {
    std::string temp = tempName();
    // Named after the duplicate, so a failure reads "link KEPT DUP: reason".
    auto linked = dup.dir.LinkFile(kept.file, temp, dup.Shown(dup.name));
    if (linked) {
      return temp;
    }
    if (linked.error().Kind() != ErrorKind::kExists || attempt == kTempNameAttempts) {
      return std::unexpected(std::move(linked.error()));
    }
  }
}

// Puts what was moved to `temp` back under the duplicate's name after a
// check failed, and returns the error to report: `why` when it went back,
// otherwise one that names where it is left.
Error putBack(const Opened& dup, const std::string& temp, const Error& why) {
  auto back = renameFresh(dup, temp, dup.name);
  if (back) {
    return why;
  }
  return Error(why.Message() + "; it is left as " + dup.Shown(temp) + ": " + back.error().Reason(),
               back.error().Kind());
}

// Removes the duplicate where no rename works at all: its name is checked,
// on the directory handle, to hold the compared file with its content and
// time unchanged just before it is removed. A file put under that name
// between the check and the removal would go instead, the one moment left
// unguarded there.
Status removeInPlace(Opened& kept, const FileInfo& keptInfo, Opened& dup, const FileInfo& info,
                     const std::string& context, std::span<char> buffer) {
  auto st = dup.dir.EntryStatus(dup.name, dup.Shown(dup.name));
  if (!st && st.error().Kind() == ErrorKind::kNotFound) {
    return std::unexpected(st.error().Retitled(context));
  }
  if (!checkedAgain(kept, keptInfo, dup, info, dup.name, buffer) || !openFileUnchanged(dup, info)) {
    return std::unexpected(dupChangedError(info.Path));
  }
  auto gone = dup.dir.Unlink(dup.name, dup.Shown(dup.name));
  if (!gone) {
    return std::unexpected(gone.error().Retitled(context));
  }
  return platform::Ok();
}

// Removes the duplicate: moves it aside, checks that what moved is the
// compared file, unchanged, and only then removes it.
Status removeVerified(Opened& kept, const FileInfo& keptInfo, Opened& dup, const FileInfo& info,
                      std::span<char> buffer) {
  const std::string context = "remove " + info.Path;
  auto aside = moveAside(dup, context);
  if (!aside) {
    // Only a file system that renames nothing is answered by a removal in
    // place; a refusal of this file or this user stands.
    const ErrorKind kind = aside.error().Kind();
    if (kind == ErrorKind::kNotFound || kind == ErrorKind::kExists ||
        kind == ErrorKind::kAccessDenied) {
      return std::unexpected(std::move(aside.error()));
    }
    return removeInPlace(kept, keptInfo, dup, info, context, buffer);
  }
  const std::string& temp = aside->name;
  if (!movedUnchanged(kept, keptInfo, dup, info, *aside, buffer)) {
    return std::unexpected(putBack(dup, temp, dupChangedError(info.Path)));
  }
  auto gone = dup.dir.Unlink(temp, dup.Shown(temp));
  if (!gone) {
    return std::unexpected(putBack(dup, temp, gone.error().Retitled(context)));
  }
  return platform::Ok();
}

// Removes the duplicate, checked through its open file: through that very
// file where the system can remove an open file (nobody can have written
// to it since the check), else by name.
Status removeChecked(Opened& kept, const FileInfo& keptInfo, Opened& dup, const FileInfo& info,
                     std::span<char> buffer) {
  auto gone = dup.dir.RemoveOpen(dup.file, info.Path);
  if (!gone) {
    return std::unexpected(std::move(gone.error()));
  }
  if (*gone) {
    return platform::Ok();
  }
  return removeVerified(kept, keptInfo, dup, info, buffer);
}

// Removes our own link `temp` to the kept file, after a step failed; the
// error to report, naming `temp` when it has to stay.
Error dropLink(const Opened& kept, const Opened& dup, const std::string& temp, Error why) {
  auto st = dup.dir.EntryStatus(temp, dup.Shown(temp));
  if (st && platform::SameFile(*st, kept.file.StatusAtOpen())) {
    auto gone = dup.dir.Unlink(temp, dup.Shown(temp));
    if (gone) {
      return why;
    }
  }
  return Error(why.Message() + "; " + dup.Shown(temp) + " is left as a second name of " +
               kept.file.Path());
}

// Whether the rename of our link `link` to the duplicate's name did what it
// says: where lookups ignore case, a rename to "Case.txt" can resolve to
// "case.txt", another name of the same file, and succeed doing nothing.
bool linkTookName(const Opened& kept, const Opened& dup, const std::string& link) {
  auto left = dup.dir.EntryStatus(link, dup.Shown(link));
  if (left || left.error().Kind() != ErrorKind::kNotFound) {
    return false;
  }
  auto now = dup.dir.EntryStatus(dup.name, dup.Shown(dup.name));
  return now && platform::SameFile(*now, kept.file.StatusAtOpen());
}

// Removes the replaced duplicate, moved to `temp`, once the duplicate's name
// holds the link: the replacement is done whatever happens here, so a
// failure only leaves the duplicate behind under `temp`, which is said.
std::optional<Error> removeReplaced(const Opened& dup, const FileInfo& dupInfo,
                                    const std::string& temp) {
  auto gone = dup.dir.Unlink(temp, dup.Shown(temp));
  if (gone) {
    return std::nullopt;
  }
  return Error(dupInfo.Path + ": replaced by the link, but the duplicate is left as " +
                   dup.Shown(temp) + ": " + gone.error().Reason(),
               gone.error().Kind());
}

// Link replacement where the file system cannot swap two names: the
// duplicate moves aside and is checked, the link takes its name, and only
// then is it removed. The duplicate's name is missing for that moment.
Status linkByRename(Opened& kept, const FileInfo& keptInfo, Opened& dup, const FileInfo& dupInfo,
                    const std::string& link, const std::string& context, std::span<char> buffer,
                    std::optional<Error>& left) {
  // Once the duplicate's name is free, a lookup of it that ignores case
  // could land on its twin, and neither the link nor the duplicate could
  // take the name again.
  auto twin = dup.dir.HasCaseTwin(dup.name, dup.dirShown);
  if (!twin || *twin) {
    Error why = twin ? Error(context + ": " + dupInfo.Path +
                             " has a name beside it that differs only by case")
                     : twin.error().Retitled(context);
    return std::unexpected(dropLink(kept, dup, link, std::move(why)));
  }
  auto aside = moveAside(dup, context);
  if (!aside) {
    return std::unexpected(dropLink(kept, dup, link, std::move(aside.error())));
  }
  const std::string& temp = aside->name;
  if (!movedUnchanged(kept, keptInfo, dup, dupInfo, *aside, buffer)) {
    Error why = putBack(dup, temp, dupChangedError(dupInfo.Path));
    return std::unexpected(dropLink(kept, dup, link, std::move(why)));
  }
  auto placed = renameFresh(dup, link, dup.name);
  if (placed && !linkTookName(kept, dup, link)) {
    placed =
        std::unexpected(Error(dup.Shown(dup.name) + " resolved to another name of the kept file"));
  }
  if (!placed) {
    Error why = putBack(dup, temp, placed.error().Retitled(context));
    return std::unexpected(dropLink(kept, dup, link, std::move(why)));
  }
  left = removeReplaced(dup, dupInfo, temp);
  return platform::Ok();
}

// Replaces the duplicate with a hard link to the open kept file: links it
// under a temporary name, swaps that with the duplicate in one step, checks
// that what was swapped out is the compared, unchanged duplicate and only
// then removes it; otherwise swaps back.
Status linkVerified(Opened& kept, const FileInfo& keptInfo, Opened& dup, const FileInfo& dupInfo,
                    std::span<char> buffer, bool& keptOk, std::optional<Error>& left) {
  const std::string context = "link " + keptInfo.Path + " " + dupInfo.Path;
  // Each step below is checked by name: without identities, what a name
  // holds cannot be told apart from another file.
  if (!kept.file.StatusAtOpen().HasId || !dup.file.StatusAtOpen().HasId) {
    return std::unexpected(
        Error(context + ": the file system tells no identity to check the new link by"));
  }
  auto link = linkAside(kept, dup);
  if (!link) {
    // The open kept file has lost its last name.
    if (link.error().Kind() == ErrorKind::kNotFound) {
      keptOk = false;
      return std::unexpected(keptChangedError(keptInfo.Path));
    }
    return std::unexpected(std::move(link.error()));
  }
  if (!openFileUnchanged(kept, keptInfo)) {
    keptOk = false;
    return std::unexpected(dropLink(kept, dup, *link, keptChangedError(keptInfo.Path)));
  }
  auto swapped = dup.dir.Exchange(*link, dup.name, dup.Shown(*link), dup.Shown(dup.name));
  if (!swapped) {
    return std::unexpected(dropLink(kept, dup, *link, swapped.error().Retitled(context)));
  }
  if (*swapped == DirHandle::Swap::kUnsupported) {
    return linkByRename(kept, keptInfo, dup, dupInfo, *link, context, buffer, left);
  }
  // The temporary name now holds what the duplicate's name held.
  const std::string& old = *link;
  auto st = dup.dir.EntryStatus(old, dup.Shown(old));
  if (!st || !unchanged(*st, dup, dupInfo)) {
    auto back = dup.dir.Exchange(old, dup.name, dup.Shown(old), dup.Shown(dup.name));
    Error why = dupChangedError(dupInfo.Path);
    if (!back || *back != DirHandle::Swap::kExchanged) {
      return std::unexpected(Error(why.Message() + "; it is left as " + dup.Shown(old)));
    }
    return std::unexpected(dropLink(kept, dup, old, std::move(why)));
  }
  left = removeReplaced(dup, dupInfo, old);
  return platform::Ok();
}

// Opens the kept file, or gives the error for this duplicate. A kept file
// that is gone or changed fails the rest of its group too.
std::expected<Opened, Error> openKept(const DirHandle& root, const Locator& where,
                                      const FileInfo& kept, bool& keptOk) {
  if (!keptOk) {
    return std::unexpected(keptChangedError(kept.Path));
  }
  auto opened = openInTree(root, where, kept.Path);
  if (!opened) {
    const ErrorKind kind = opened.error().err.Kind();
    if (!opened.error().changed && kind != ErrorKind::kNotFound) {
      return std::unexpected(std::move(opened.error().err));
    }
    keptOk = false;
    return std::unexpected(keptChangedError(kept.Path));
  }
  return std::move(*opened);
}

std::expected<Opened, Error> openDup(const DirHandle& root, const Locator& where,
                                     const FileInfo& dup, DirHandle::Purpose purpose) {
  auto opened = openInTree(root, where, dup.Path, purpose);
  if (!opened) {
    if (opened.error().changed) {
      return std::unexpected(dupChangedError(dup.Path));
    }
    // A duplicate that is gone fails as its removal would.
    if (opened.error().err.Kind() == ErrorKind::kNotFound) {
      return std::unexpected(opened.error().err.Retitled("remove " + dup.Path));
    }
    return std::unexpected(std::move(opened.error().err));
  }
  return std::move(*opened);
}

struct Context {
  const DirHandle& root;
  Locator where;
  Mode mode;
  std::span<char> buffer;  // for comparing contents
  const std::function<bool()>& stop;
  bool stopped = false;  // set when a stop request left a duplicate untouched
};

// How many names the open duplicate has besides the one the action is about
// to remove; 0 (its space is freed) where the system does not tell.
int64_t otherLinkCount(const Opened& dup) {
  auto st = dup.file.Status();
  return st && st->Links > 1 ? st->Links - 1 : 0;
}

// Removes or replaces the compared duplicate; fills `o`'s NamesLeft and
// Leftover, and gives the error.
std::optional<Error> act(Context& c, Opened& kept, const FileInfo& keptInfo, Opened& dup,
                         const FileInfo& dupInfo, bool remove, bool& keptOk, Outcome& o) {
  const int64_t others = otherLinkCount(dup);
  Status done = platform::Ok();
  if (remove) {
    done = removeChecked(kept, keptInfo, dup, dupInfo, c.buffer);
  } else {
    done = linkVerified(kept, keptInfo, dup, dupInfo, c.buffer, keptOk, o.Leftover);
  }
  if (!done) {
    return std::move(done.error());
  }
  // A duplicate left behind under a temporary name still holds its space.
  o.NamesLeft = o.Leftover ? others + 1 : others;
  return std::nullopt;
}

std::optional<Error> actOn(Context& c, const FileInfo& keptInfo, const FileInfo& dupInfo,
                           bool& keptOk, Outcome& o) {
  if (c.mode != Mode::kDelete && c.mode != Mode::kLink) {
    return Error("unknown mode " + std::to_string(static_cast<int>(c.mode)));
  }
  auto kept = openKept(c.root, c.where, keptInfo, keptOk);
  if (!kept) {
    return std::move(kept.error());
  }
  // A leftover temporary name is not the user's: it goes in either mode.
  const bool remove = c.mode == Mode::kDelete || dedupe::IsTempName(dupInfo.Path);
  auto dup = openDup(c.root, c.where, dupInfo,
                     remove ? DirHandle::Purpose::kRemove : DirHandle::Purpose::kRead);
  if (!dup) {
    return std::move(dup.error());
  }
  auto verdict = compare(*kept, keptInfo, *dup, dupInfo, c.buffer, c.stop);
  if (!verdict) {
    return std::move(verdict.error());
  }
  switch (*verdict) {
    case Verdict::kEqual:
    case Verdict::kSameFile:
      break;
    case Verdict::kDiffer:
      return Error(dupInfo.Path + " differs from " + keptInfo.Path);
    case Verdict::kKeptChanged:
      keptOk = false;
      return keptChangedError(keptInfo.Path);
    case Verdict::kDupChanged:
      return dupChangedError(dupInfo.Path);
    case Verdict::kStopped:
      c.stopped = true;
      return std::nullopt;
  }
  if (!remove && *verdict == Verdict::kSameFile) {
    return std::nullopt;  // already a name of the kept file: nothing to do
  }
  if (*verdict == Verdict::kEqual) {
    // Read now: the action takes it.
    o.Lost = WhatGoes(kept->file, keptInfo.Path, dup->file, !remove, c.buffer);
  }
  return act(c, *kept, keptInfo, *dup, dupInfo, remove, keptOk, o);
}

}  // namespace

std::vector<Outcome> Apply(const DirHandle& root, const std::string& rootPath,
                           const std::vector<dedupe::Group>& groups, Mode mode,
                           const std::function<bool()>& stop) {
  std::vector<Outcome> outcomes;
  const hasher::ReadBuffer buffer;
  Context c{root, Locator(rootPath), mode, buffer.Span(), stop};
  for (const dedupe::Group& group : groups) {
    if (group.Files.size() < 2) {
      continue;
    }
    const FileInfo& kept = group.Files.front();
    bool keptOk = true;
    for (size_t i = 1; i < group.Files.size(); ++i) {
      if (stop && stop()) {
        return outcomes;
      }
      const FileInfo& dup = group.Files[i];
      Outcome o;
      o.Path = dup.Path;
      o.Size = dup.Size;
      o.Err = actOn(c, kept, dup, keptOk, o);
      if (c.stopped) {
        return outcomes;  // this duplicate is untouched: it is among those left
      }
      outcomes.push_back(std::move(o));
    }
  }
  return outcomes;
}

}  // namespace action
