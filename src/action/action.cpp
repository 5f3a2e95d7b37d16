#include "action/action.h"

#include <expected>
#include <map>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "action/ladder.h"
#include "action/owners.h"
#include "action/what_goes.h"
#include "dedupe/temp_name.h"
#include "hasher/compare.h"
#include "hasher/reading.h"
#include "platform/fs/file.h"
#include "platform/text/path.h"

namespace action {
namespace {

using dedupe::FileInfo;
using platform::Directory;
using platform::Error;
using platform::ErrorKind;
using platform::FileStatus;
using platform::Purpose;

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

// Why a file could not be opened: the error, and whether it is because the
// path no longer leads to the regular file the search saw.
struct OpenFailure {
  Error err;
  bool changed = false;
};

std::expected<Opened, OpenFailure> openInTree(const Directory& root, const Locator& where,
                                              const std::string& path,
                                              Purpose purpose = Purpose::kRead) {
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
  auto file = (*dir)->OpenFile(name, platform::Access::kSequential, purpose);
  if (!file) {
    // Refused because the name now holds a link, a directory or a device.
    auto st = (*dir)->EntryStatus(name);
    bool changed = st && !st->IsRegular();
    return std::unexpected(OpenFailure{std::move(file.error()), changed});
  }
  return Opened{std::move(*dir), std::move(name), std::move(*file)};
}

enum class Verdict { kEqual, kSameFile, kDiffer, kKeptChanged, kDupChanged, kStopped };

// Compares the open kept file and duplicate, and checks afterwards, on the
// open files, that neither was replaced or written to meanwhile. A stop
// request ends the comparison between two reads.
std::expected<Verdict, Error> compare(Opened& kept, const FileInfo& keptInfo, Opened& dup,
                                      const FileInfo& dupInfo, std::span<char> buffer,
                                      const std::function<bool()>& stop) {
  if (!AsRecorded(kept.file.StatusAtOpen(), keptInfo, *kept.dir)) {
    return Verdict::kKeptChanged;
  }
  if (!AsRecorded(dup.file.StatusAtOpen(), dupInfo, *dup.dir)) {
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
  if (!OpenFileUnchanged(kept, keptInfo)) {
    return Verdict::kKeptChanged;
  }
  if (!OpenFileUnchanged(dup, dupInfo)) {
    return Verdict::kDupChanged;
  }
  return *same == hasher::Content::kSame ? Verdict::kEqual : Verdict::kDiffer;
}

// Opens the kept file, or gives the error for this duplicate. A kept file
// that is gone or changed fails the rest of its group too.
std::expected<Opened, Error> openKept(const Directory& root, const Locator& where,
                                      const FileInfo& kept, bool& keptOk) {
  if (!keptOk) {
    return std::unexpected(KeptChangedError(kept.Path));
  }
  auto opened = openInTree(root, where, kept.Path);
  if (!opened) {
    const ErrorKind kind = opened.error().err.Kind();
    if (!opened.error().changed && kind != ErrorKind::kNotFound) {
      // The line is the duplicate's, and the failed step may name only a
      // directory on the way: say whose it is.
      return std::unexpected(
          Error::Wrap("kept file " + kept.Path + ": ", std::move(opened.error().err)));
    }
    keptOk = false;
    return std::unexpected(KeptChangedError(kept.Path));
  }
  return std::move(*opened);
}

std::expected<Opened, Error> openDup(const Directory& root, const Locator& where,
                                     const FileInfo& dup, Purpose purpose) {
  auto opened = openInTree(root, where, dup.Path, purpose);
  if (!opened) {
    if (opened.error().changed) {
      return std::unexpected(DupChangedError(dup.Path));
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
  const Directory& root;
  Locator where;
  Mode mode;
  std::span<char> buffer;  // for comparing contents
  const std::function<bool()>& stop;
  bool stopped = false;  // set when a stop request left a duplicate untouched
};

// A file a group's duplicates are acted on against: the group's first file,
// until it can take no more names (then the duplicate that could not be
// linked); and, for the duplicates whose owners differ from its, the first
// of them that shares theirs (owners.h).
struct Kept {
  const FileInfo* info;
  bool ok = true;       // false once it is gone or changed: the rest fail too
  FileStatus owners{};  // whose it was when it last was opened
};

// A group's kept files, the group's first file first.
struct Keepers {
  std::vector<Kept> all;

  // The kept file after the first that shares `dup`'s owners, if any.
  Kept* For(const FileStatus& dup, bool link) {
    for (size_t i = 1; i < all.size(); ++i) {
      if (SameOwners(all[i].owners, dup, link)) {
        return &all[i];
      }
    }
    return nullptr;
  }
};

// How many names the open duplicate has besides the one the action is about
// to remove; 0 (its space is freed) where the system does not tell.
int64_t otherLinkCount(const Opened& dup) {
  auto st = dup.file.Status();
  return st && st->Links > 1 ? st->Links - 1 : 0;
}

// Removes or replaces the compared duplicate; fills `o`'s NamesLeft,
// Leftover, Pending and Stayed, and gives the error.
std::optional<Error> act(Pair& p, bool remove, Kept& kept, Outcome& o) {
  const int64_t others = otherLinkCount(p.dup);
  if (remove) {
    auto done = RemoveDuplicate(p);
    if (!done) {
      kept.ok = !p.keptChanged;
      return std::move(done.error());
    }
    o.NamesLeft = others;
    o.Pending = std::move(done->pending);
    return std::nullopt;
  }
  auto done = ReplaceWithLink(p);
  if (!done && done.error().Kind() == ErrorKind::kTooManyLinks) {
    // The kept file can take no more names: this copy stays, and the next
    // ones are linked to it.
    o.Stayed = Error(p.dupInfo.Path + ": kept as a copy, as " + p.keptInfo.Path +
                     " can take no more names (" + done.error().Reason() +
                     "); the copies after it are linked to it");
    kept.info = &p.dupInfo;
    return std::nullopt;
  }
  if (!done) {
    kept.ok = !p.keptChanged;
    return std::move(done.error());
  }
  o.Leftover = std::move(done->leftover);
  o.Pending = std::move(done->pending);
  // A duplicate left behind under a temporary name still holds its space.
  o.NamesLeft = o.Leftover ? others + 1 : others;
  o.Linked = true;
  return std::nullopt;
}

// The name the temporary name `record` of `dir` stands for, where it is
// a record of ours: one whose digits carry their check, or one of an
// earlier release's (without a check) that is another name of the open
// kept file. An empty string otherwise: a user's own file named like a
// record never gets a name.
std::string recordedName(const Directory& dir, const std::string& record, const Opened& kept) {
  std::string name = dedupe::RecordedName(record);
  if (!name.empty()) {
    return name;
  }
  name = dedupe::UncheckedRecordedName(record);
  if (name.empty()) {
    return name;
  }
  auto st = dir.EntryStatus(record);
  return st && platform::SameFile(*st, kept.file.StatusAtOpen()) ? name : "";
}

// Gives a record of ours (left by a run stopped while a name the user had
// was missing) that name back where it is free, never replacing anything;
// false where the name is taken or it is no record of ours (it is then
// removed as usual). A file system that cannot give the name back fails
// the record, which stays: a record is never removed for want of a way.
std::expected<bool, Error> giveBack(const Context& c, const Opened& kept, const FileInfo& dupInfo,
                                    Outcome& o) {
  std::string rel;
  std::string record;
  if (!c.where.Split(dupInfo.Path, rel, record)) {
    return false;
  }
  auto dir = c.root.OpenBeneath(rel, platform::Dir(dupInfo.Path));
  if (!dir) {
    return false;
  }
  const std::string name = recordedName(**dir, record, kept);
  if (name.empty()) {
    return false;
  }
  auto given = GiveBack(**dir, record, name);
  if (!given) {
    return std::unexpected(
        given.error().Retitled("rename " + dupInfo.Path + " " + (*dir)->Shown(name)));
  }
  if (*given) {
    o.GivenBack = (*dir)->Shown(name);
  }
  return *given;
}

// Opens the kept file of `kept` for a duplicate, noting whose it is.
std::expected<Opened, Error> openKeeper(const Context& c, Kept& kept) {
  auto opened = openKept(c.root, c.where, *kept.info, kept.ok);
  if (opened) {
    kept.owners = opened->file.StatusAtOpen();
  }
  return opened;
}

// Why the duplicate `dup` stays as it is, as a kept file of its own, where
// the action would hand it to another owner (owners.h): its owners differ
// from the kept file's.
std::optional<Error> ownersStay(const Opened& kept, const FileInfo& keptInfo, const Opened& dup,
                                const FileInfo& dupInfo, bool remove) {
  const std::string differ =
      OwnersDiffer(kept.file.StatusAtOpen(), keptInfo.Path, dup.file.StatusAtOpen(), !remove);
  if (differ.empty()) {
    return std::nullopt;
  }
  if (remove) {
    return Error(dupInfo.Path + ": kept, as its " + differ +
                 ", and its removal would leave its owner only another's copy; the copies "
                 "after it with its owner are removed in its favour");
  }
  return Error(dupInfo.Path + ": kept as a copy, as its " + differ +
               ", which a link would give its name; the copies after it with its owner, group "
               "and mode are linked to it");
}

std::optional<Error> actOn(Context& c, Keepers& keepers, const FileInfo& dupInfo, Outcome& o) {
  if (c.mode != Mode::kDelete && c.mode != Mode::kLink) {
    return Error("unknown mode " + std::to_string(static_cast<int>(c.mode)));
  }
  Kept* kept = &keepers.all.front();
  auto keptFile = openKeeper(c, *kept);
  if (!keptFile) {
    return std::move(keptFile.error());
  }
  // A leftover temporary name is not the user's: it goes in either mode,
  // unless it stands for a name the user had that is missing.
  const bool temp = dedupe::IsTempName(dupInfo.Path);
  if (temp && c.mode == Mode::kLink) {
    auto given = giveBack(c, *keptFile, dupInfo, o);
    if (!given || *given) {
      return given ? std::nullopt : std::optional<Error>(std::move(given.error()));
    }
  }
  const bool remove = c.mode == Mode::kDelete || temp;
  auto dup = openDup(c.root, c.where, dupInfo, remove ? Purpose::kRemove : Purpose::kRead);
  if (!dup) {
    return std::move(dup.error());
  }
  const FileStatus& dupOwners = dup->file.StatusAtOpen();
  if (!SameOwners(kept->owners, dupOwners, !remove)) {
    if (Kept* own = keepers.For(dupOwners, !remove)) {
      kept = own;
      keptFile = openKeeper(c, *kept);
      if (!keptFile) {
        return std::move(keptFile.error());
      }
    }
  }
  const FileInfo& keptInfo = *kept->info;
  auto verdict = compare(*keptFile, keptInfo, *dup, dupInfo, c.buffer, c.stop);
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
      kept->ok = false;
      return KeptChangedError(keptInfo.Path);
    case Verdict::kDupChanged:
      return DupChangedError(dupInfo.Path);
    case Verdict::kStopped:
      c.stopped = true;
      return std::nullopt;
  }
  Pair p{*keptFile, keptInfo, *dup, dupInfo, c.buffer};
  if (!remove && *verdict == Verdict::kSameFile) {
    return std::nullopt;  // already a name of the kept file: nothing to do
  }
  if (auto stays = ownersStay(*keptFile, keptInfo, *dup, dupInfo, remove)) {
    o.Stayed = std::move(stays);
    keepers.all.push_back(Kept{&dupInfo, true, dupOwners});
    return std::nullopt;
  }
  if (*verdict == Verdict::kEqual) {
    // Read now: the action takes it.
    o.Lost = WhatGoes(keptFile->file, keptInfo.Path, dup->file, !remove, c.buffer);
  }
  return act(p, remove, *kept, o);
}

// Where each file of `groups` is: its group and its place in it.
std::map<std::string, std::pair<size_t, size_t>> placesOf(
    const std::vector<dedupe::Group>& groups) {
  std::map<std::string, std::pair<size_t, size_t>> places;
  for (size_t g = 0; g < groups.size(); ++g) {
    for (size_t f = 0; f < groups[g].Files.size(); ++f) {
      places.emplace(groups[g].Files[f].Path, std::make_pair(g, f));
    }
  }
  return places;
}

// Gives the record `path` the name it records; `out` says how that went,
// and `now` is what the name holds once given (a copy, where the file
// system could only copy it back).
void giveRecordBack(const Directory& root, const Locator& where, const std::string& path,
                    RecordGiven& out, std::optional<FileStatus>& now) {
  std::string rel;
  std::string record;
  if (!where.Split(path, rel, record)) {
    out.Err = Error(path + " is not inside the searched directory");
    return;
  }
  auto dir = root.OpenBeneath(rel, platform::Dir(path));
  if (!dir) {
    out.Err = std::move(dir.error());
    return;
  }
  const std::string name = dedupe::RecordedName(record);
  out.Name = (*dir)->Shown(name);
  auto given = GiveBack(**dir, record, name);
  if (!given) {
    out.Err = given.error().Retitled("rename " + path + " " + out.Name);
    return;
  }
  out.Given = *given;
  if (out.Given) {
    auto st = (*dir)->EntryStatus(name);
    now = st ? std::optional<FileStatus>(*st) : std::nullopt;
  }
}

}  // namespace

std::vector<RecordGiven> GiveBackRecords(const Directory& root, const std::string& rootPath,
                                         const std::vector<std::string>& records,
                                         std::vector<dedupe::Group>& groups) {
  const Locator where(rootPath);
  const auto places = placesOf(groups);
  std::vector<RecordGiven> out;
  for (const std::string& path : records) {
    auto place = places.find(path);
    if (place != places.end() && place->second.second > 0) {
      continue;  // a duplicate: Apply's
    }
    RecordGiven& r = out.emplace_back();
    r.Record = path;
    std::optional<FileStatus> now;
    giveRecordBack(root, where, path, r, now);
    if (r.Given && place != places.end()) {
      // The kept file under its name again; where it was copied back, a
      // new file with the same content, which the actions compare anyway.
      FileInfo& kept = groups[place->second.first].Files.front();
      kept.Path = r.Name;
      if (now) {
        kept.ModTime = now->ModTime;
        kept.Id = now->Id;
        kept.HasId = now->HasId;
      }
    }
  }
  return out;
}

std::vector<Outcome> Apply(const Directory& root, const std::string& rootPath,
                           const std::vector<dedupe::Group>& groups, Mode mode,
                           const std::function<bool()>& stop) {
  std::vector<Outcome> outcomes;
  const hasher::ReadBuffer buffer;
  Context c{root, Locator(rootPath), mode, buffer.Span(), stop};
  for (const dedupe::Group& group : groups) {
    if (group.Files.size() < 2) {
      continue;
    }
    Keepers keepers{{Kept{&group.Files.front()}}};
    for (size_t i = 1; i < group.Files.size(); ++i) {
      if (stop && stop()) {
        return outcomes;
      }
      const FileInfo& dup = group.Files[i];
      Outcome o;
      o.Path = dup.Path;
      o.Size = dup.Size;
      o.Err = actOn(c, keepers, dup, o);
      if (c.stopped) {
        return outcomes;  // this duplicate is untouched: it is among those left
      }
      outcomes.push_back(std::move(o));
    }
  }
  return outcomes;
}

}  // namespace action
