#include "action/ladder.h"

#include <chrono>
#include <random>
#include <utility>

#include "dedupe/temp_name.h"
#include "hasher/compare.h"

namespace action {
namespace {

using dedupe::FileInfo;
using platform::Done;
using platform::Error;
using platform::ErrorKind;
using platform::FileStatus;
using platform::Status;
using platform::Step;

// A taken temporary name is someone else's: try another.
constexpr int kTempNameAttempts = 8;

uint64_t randomBits() {
  thread_local std::mt19937_64 gen = [] {
    std::random_device rd;
    // The clock keeps names apart even where the device is deterministic.
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::seed_seq seq{rd(), rd(), static_cast<unsigned>(now), static_cast<unsigned>(now >> 32)};
    return std::mt19937_64(seq);
  }();
  return gen();
}

// Whether the identity in `st`, read in the directory `dir`, is the one the
// search recorded in `info`. Where identities do not last (FAT and exFAT on
// Linux and, through FUSE, where the daemon numbers files as it meets them;
// on Windows, FAT and exFAT after a rename), the same file may have been
// given a new one since the search (the system forgot it while the prompt
// waited, and read it again): there the record is held against what does
// last, the name (the file is looked up by it in the directory held open),
// the size and the time, and the content is compared byte for byte before
// anything is done. A file saved under the name meanwhile has another time
// or another content, and still fails.
bool sameId(const FileStatus& st, const FileInfo& info, const platform::Directory& dir) {
  if (dir.VolumeFacts().LastingIds == platform::Fact::kNo) {
    return true;
  }
  return !(st.HasId && info.HasId) || st.Id == info.Id;
}

// How a name was moved aside.
enum class Moved {
  kNoReplace,  // atomically, replacing nothing
  kPlain,      // by a plain rename to a name found free just before
};

struct Aside {
  std::string name;
  Moved how;
};

// Whether the entry `entry` of the duplicate's directory is the compared
// duplicate, unchanged. After a plain rename the content is compared with
// the kept file's once more through the open files: FAT through FUSE gives
// a renamed file a new time, and its times of 2 seconds may hide a write.
//
// The entry is held against the open duplicate by identity, which holds
// where identities do not last too: the duplicate has been open since it
// was compared, and an open file keeps the identity it was opened with
// (the system holds the inode, and with it its number; on FUSE the kernel
// holds the daemon's node, and its number, until the file is closed and
// forgotten), through a rename and a drop of the caches alike. The one
// exception, Windows' FAT and exFAT, whose IDs follow a rename, removes
// the duplicate through the open file and never moves it aside.
bool holdsDuplicate(Pair& p, const std::string& entry, Moved how) {
  auto st = p.dup.dir->EntryStatus(entry);
  if (!st || !st->IsRegular() || st->Size != p.dupInfo.Size ||
      !sameId(*st, p.dupInfo, *p.dup.dir) || !platform::SameFile(*st, p.dup.file.StatusAtOpen())) {
    return false;
  }
  if (how == Moved::kNoReplace) {
    return st->ModTime == p.dupInfo.ModTime;
  }
  auto same = hasher::SameContent(p.kept.file, p.dup.file, p.buffer);
  auto now = p.dup.file.Status();
  return same && *same == hasher::Content::kSame && now && now->Size == p.dupInfo.Size &&
         OpenFileUnchanged(p.kept, p.keptInfo);
}

// Moves the entry `from` of `o`'s directory to a fresh temporary name.
//  1. RenameNoReplace: nothing is replaced.
//  2. Where rename flags are unsupported (FUSE mounts of FAT, exFAT, NTFS),
//     a plain Rename to a name found free just before: a file made under
//     that random name in between would be replaced, and nobody else uses it.
std::expected<Aside, Error> moveAside(const Opened& o, const std::string& from) {
  for (int attempt = 1;; ++attempt) {
    const bool last = attempt == kTempNameAttempts;
    std::string temp = dedupe::TempName(randomBits());
    Step moved = o.dir->RenameNoReplace(from, temp);
    if (moved && *moved == Done::kDone) {
      return Aside{std::move(temp), Moved::kNoReplace};
    }
    if (!moved) {
      if (moved.error().Kind() == ErrorKind::kExists && !last) {
        continue;
      }
      return std::unexpected(std::move(moved.error()));
    }
    auto taken = o.dir->EntryStatus(temp);
    if (taken && !last) {
      continue;
    }
    if (taken || taken.error().Kind() != ErrorKind::kNotFound) {
      return std::unexpected(taken ? Error(o.Shown(temp) + " exists", ErrorKind::kExists)
                                   : std::move(taken.error()));
    }
    Step plain = o.dir->Rename(from, temp);
    if (!plain) {
      return std::unexpected(std::move(plain.error()));
    }
    if (*plain == Done::kUnsupported) {
      return std::unexpected(Error("rename " + o.Shown(from) + " " + o.Shown(temp) +
                                   ": the file system renames nothing"));
    }
    return Aside{std::move(temp), Moved::kPlain};
  }
}

// Gives the entry `from` the name `to`, never replacing a file that has `to`:
//  1. RenameNoReplace.
//  2. Without rename flags: Link, then Remove of `from`, our own temporary
//     name (if that removal fails, it stays as a second name).
// kUnsupported where the file system has neither.
Step placeName(const platform::Directory& dir, const std::string& from, const std::string& to) {
  Step moved = dir.RenameNoReplace(from, to);
  if (!moved || *moved == Done::kDone) {
    return moved;
  }
  Step linked = dir.Link(from, to);
  if (!linked || *linked == Done::kUnsupported) {
    return linked;
  }
  (void)dir.Remove(from);
  return Done::kDone;
}

// Gives what was moved aside to `temp` its name `name` back, never replacing
// a file saved as `name` meanwhile: placeName, or where the file system has
// neither rename flags nor hard links (FAT, exFAT through FUSE), a new file
// made only where `name` is free, copied from the open file, after which
// `temp` goes.
Status putBack(const Opened& o, const std::string& temp, const std::string& name) {
  Step back = placeName(*o.dir, temp, name);
  if (back && *back == Done::kUnsupported) {
    auto moved = o.dir->OpenFile(temp, platform::Access::kSequential, platform::Purpose::kRead);
    if (!moved) {
      return std::unexpected(std::move(moved.error()));
    }
    back = o.dir->CopyNew(*moved, name);
    if (back && *back == Done::kDone) {
      (void)o.dir->Remove(temp);
    }
  }
  if (!back) {
    return std::unexpected(std::move(back.error()));
  }
  if (*back == Done::kUnsupported) {
    return std::unexpected(Error("the file system cannot give a file its name back"));
  }
  return platform::Ok();
}

// Puts what was moved to `temp` back under the duplicate's name after a
// check or step failed; the error to report: `why` when it went back,
// otherwise one that says where it is left.
Error putBackError(const Opened& dup, const std::string& temp, const Error& why) {
  auto back = putBack(dup, temp, dup.name);
  if (back) {
    return why;
  }
  return Error(why.Message() + "; it is left as " + dup.Shown(temp) + ": " + back.error().Reason(),
               back.error().Kind());
}

// What became of the entry `name` of `o`'s directory after a removal that
// the file system finishes only once every handle to the file is closed
// (kPending), looked at once the pair's own files are closed: nothing where
// the name is gone or holds another file by now; otherwise why it still
// holds the removed file (another program holds that open), or why that
// cannot be told.
std::optional<std::string> stillNamed(Pair& p, const Opened& o, const std::string& name,
                                      const FileStatus& removed) {
  p.kept.file.Close();
  p.dup.file.Close();
  auto st = o.dir->EntryStatus(name);
  const char* const held = "another program holds it open";
  if (st) {
    return platform::SameFile(*st, removed) ? std::optional<std::string>(held) : std::nullopt;
  }
  switch (st.error().Kind()) {
    case ErrorKind::kNotFound:
      return std::nullopt;
    case ErrorKind::kRemovalPending:
      return held;
    default:
      return "another program may hold it open (its name cannot be looked at: " +
             st.error().Reason() + ")";
  }
}

std::string bytesText(int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// Removes our own name `temp` of the kept file after a step failed; the
// error to report, naming `temp` when it has to stay.
Error dropLink(Pair& p, const std::string& temp, Error why) {
  const FileStatus& kept = p.kept.file.StatusAtOpen();
  auto st = p.dup.dir->EntryStatus(temp);
  if (st && platform::SameFile(*st, kept)) {
    auto gone = p.dup.dir->Remove(temp);
    if (gone && *gone != Done::kUnsupported) {
      auto still = *gone == Done::kPending ? stillNamed(p, p.dup, temp, kept) : std::nullopt;
      if (!still) {
        return why;
      }
      return Error(why.Message() + "; " + p.dup.Shown(temp) + " stays as a second name of " +
                   p.kept.file.Path() + " (" + *still + ") until that program closes it");
    }
  }
  return Error(why.Message() + "; " + p.dup.Shown(temp) + " is left as a second name of " +
               p.kept.file.Path());
}

// The new name of the kept file in the duplicate's directory: one that
// records the duplicate's name, so that a run stopped while that name is
// missing is mended by the next; where the record would be too long a name,
// a plain temporary name. `recorded` says which.
std::expected<std::string, Error> linkAside(Pair& p, const std::string& context, bool& recorded) {
  recorded = true;
  for (int attempt = 1;; ++attempt) {
    std::string temp =
        recorded ? dedupe::RecordName(randomBits(), p.dup.name) : dedupe::TempName(randomBits());
    Step linked = p.dup.dir->LinkFile(p.kept.file, temp);
    if (linked && *linked == Done::kDone) {
      return temp;
    }
    if (linked && *linked == Done::kUnsupported) {
      return std::unexpected(Error(context + ": the file system has no hard links"));
    }
    const ErrorKind kind = linked.error().Kind();
    // A record too long a name for the file system: some answer that
    // (Wine) as a name that does not exist.
    if (recorded && (kind == ErrorKind::kNameTooLong || kind == ErrorKind::kNotFound)) {
      recorded = false;
      continue;
    }
    if (kind == ErrorKind::kNotFound) {
      // The open kept file has lost its last name.
      p.keptChanged = true;
      return std::unexpected(KeptChangedError(p.keptInfo.Path));
    }
    if (kind != ErrorKind::kExists || attempt == kTempNameAttempts) {
      return std::unexpected(linked.error().Retitled(context));
    }
  }
}

// Removes the replaced duplicate, moved to `temp`, once the duplicate's name
// holds the link: the replacement is done whatever happens here, so a
// failure only leaves the duplicate behind under `temp`, which is said, as
// is a duplicate that stays there until another program closes it.
Linked removeReplaced(Pair& p, const std::string& temp) {
  Step gone = p.dup.dir->Remove(temp);
  if (gone && *gone != Done::kUnsupported) {
    auto still = *gone == Done::kPending ? stillNamed(p, p.dup, temp, p.dup.file.StatusAtOpen())
                                         : std::nullopt;
    if (!still) {
      return {};
    }
    return Linked{std::nullopt,
                  Error(p.dupInfo.Path + ": replaced by the link, but " + *still +
                        ": the duplicate stays as " + p.dup.Shown(temp) + ", with its " +
                        bytesText(p.dupInfo.Size) + ", until that program closes it")};
  }
  const Error why = gone ? Error("not supported") : gone.error();
  return Linked{Error(p.dupInfo.Path + ": replaced by the link, but the duplicate is left as " +
                          p.dup.Shown(temp) + ": " + why.Reason(),
                      why.Kind()),
                std::nullopt};
}

// How the duplicate's removal under its entry `name`, answered `how`, ended:
// where the name stays for another program's handle, that is said.
Removed removedAs(Pair& p, const std::string& name, Done how) {
  auto still =
      how == Done::kPending ? stillNamed(p, p.dup, name, p.dup.file.StatusAtOpen()) : std::nullopt;
  if (!still) {
    return {};
  }
  const std::string bytes = bytesText(p.dupInfo.Size);
  const std::string stays = name == p.dup.name
                                ? "its name and its " + bytes + " stay"
                                : "it stays as " + p.dup.Shown(name) + ", with its " + bytes + ",";
  return Removed{Error(p.dupInfo.Path + ": removed, but " + *still + ": " + stays +
                       " until that program closes it")};
}

// Whether the link `link` took the duplicate's name: where lookups ignore
// case, a rename to "Case.txt" can resolve to "case.txt", another name of
// the same file, and succeed doing nothing.
bool linkTookName(const Pair& p, const std::string& link) {
  auto left = p.dup.dir->EntryStatus(link);
  if (left || left.error().Kind() != ErrorKind::kNotFound) {
    return false;
  }
  auto now = p.dup.dir->EntryStatus(p.dup.name);
  return now && platform::SameFile(*now, p.kept.file.StatusAtOpen());
}

// Replacement with an atomic exchange (ext4, xfs, tmpfs, btrfs): the link
// and the duplicate swap names in one step, so the duplicate's name is never
// missing. A file saved under it before the swap is swapped out instead,
// found by the check and swapped back.
std::expected<Linked, Error> linkByExchange(Pair& p, const std::string& link) {
  // The link's name now holds what the duplicate's name held.
  if (!holdsDuplicate(p, link, Moved::kNoReplace)) {
    Step back = p.dup.dir->Exchange(link, p.dup.name);
    Error why = DupChangedError(p.dupInfo.Path);
    if (!back || *back != Done::kDone) {
      return std::unexpected(Error(why.Message() + "; it is left as " + p.dup.Shown(link)));
    }
    return std::unexpected(dropLink(p, link, std::move(why)));
  }
  return removeReplaced(p, link);
}

// Replacement where no exchange exists (NTFS, ReFS and shares on Windows;
// NTFS through FUSE): the duplicate moves aside and is checked, the link
// takes its name without replacing anything, and only then does the
// duplicate go. The name is missing between the move and the placing; a
// run stopped there leaves the link under a name that records it, and the
// next run gives it back.
std::expected<Linked, Error> linkByRename(Pair& p, const std::string& link,
                                          const std::string& context) {
  // Once the duplicate's name is free, a lookup of it that ignores case
  // could land on its twin, and neither the link nor the duplicate could
  // take the name again.
  auto twin = p.dup.dir->HasCaseTwin(p.dup.name);
  if (!twin || *twin) {
    Error why = twin ? Error(context + ": " + p.dupInfo.Path +
                             " has a name beside it that differs only by case")
                     : twin.error().Retitled(context);
    return std::unexpected(dropLink(p, link, std::move(why)));
  }
  auto aside = moveAside(p.dup, p.dup.name);
  if (!aside) {
    return std::unexpected(dropLink(p, link, aside.error().Retitled(context)));
  }
  if (!holdsDuplicate(p, aside->name, aside->how)) {
    Error why = putBackError(p.dup, aside->name, DupChangedError(p.dupInfo.Path));
    return std::unexpected(dropLink(p, link, std::move(why)));
  }
  Step placed = placeName(*p.dup.dir, link, p.dup.name);
  if (placed && *placed == Done::kDone && !linkTookName(p, link)) {
    placed = std::unexpected(Error(p.dupInfo.Path + " resolved to another name of the kept file"));
  }
  if (!placed || *placed != Done::kDone) {
    Error why = placed ? Error(context + ": not supported") : placed.error().Retitled(context);
    return std::unexpected(dropLink(p, link, putBackError(p.dup, aside->name, why)));
  }
  return removeReplaced(p, aside->name);
}

}  // namespace

Error DupChangedError(const std::string& dup) {
  return Error(dup + " has changed since the search");
}

Error KeptChangedError(const std::string& kept) {
  return Error("kept file " + kept + " is missing or has changed since the search");
}

bool AsRecorded(const FileStatus& st, const FileInfo& info, const platform::Directory& dir) {
  return st.IsRegular() && st.Size == info.Size && st.ModTime == info.ModTime &&
         sameId(st, info, dir);
}

bool OpenFileUnchanged(const Opened& o, const FileInfo& info) {
  auto st = o.file.Status();
  // Read twice on the open file: equal wherever an open file keeps its
  // identity (everywhere but Windows' FAT and exFAT after a rename, where
  // a kept file renamed meanwhile fails as changed, which loses nothing).
  return st && AsRecorded(*st, info, *o.dir) && st->Id == o.file.StatusAtOpen().Id;
}

std::expected<Removed, Error> RemoveDuplicate(Pair& p) {
  const std::string context = "remove " + p.dupInfo.Path;
  // Through the open file, where the system can (Windows): nobody could
  // write to, rename or remove it since it was opened and checked.
  Step gone = p.dup.dir->RemoveOpen(p.dup.file);
  if (!gone) {
    return std::unexpected(std::move(gone.error()));
  }
  if (*gone != Done::kUnsupported) {
    return removedAs(p, p.dup.name, *gone);
  }
  // By name: moved aside, checked there, and only then removed. A file saved
  // under the duplicate's name before the move is moved instead, found by
  // the check and put back; a change between the check and the removal
  // falls on the temporary name.
  auto aside = moveAside(p.dup, p.dup.name);
  if (!aside) {
    return std::unexpected(aside.error().Retitled(context));
  }
  if (!holdsDuplicate(p, aside->name, aside->how)) {
    return std::unexpected(putBackError(p.dup, aside->name, DupChangedError(p.dupInfo.Path)));
  }
  Step removed = p.dup.dir->Remove(aside->name);
  if (!removed || *removed == Done::kUnsupported) {
    Error why = removed ? Error(context + ": not supported") : removed.error().Retitled(context);
    return std::unexpected(putBackError(p.dup, aside->name, why));
  }
  return removedAs(p, aside->name, *removed);
}

std::expected<Linked, Error> ReplaceWithLink(Pair& p) {
  const std::string context = "link " + p.keptInfo.Path + " " + p.dupInfo.Path;
  // Each step below is checked by identity: without one, what a name holds
  // cannot be told apart from another file.
  if (!p.kept.file.StatusAtOpen().HasId || !p.dup.file.StatusAtOpen().HasId) {
    return std::unexpected(
        Error(context + ": the file system tells no identity to check the new link by"));
  }
  bool recorded = false;
  auto link = linkAside(p, context, recorded);
  if (!link) {
    return std::unexpected(std::move(link.error()));
  }
  if (!OpenFileUnchanged(p.kept, p.keptInfo)) {
    p.keptChanged = true;
    return std::unexpected(dropLink(p, *link, KeptChangedError(p.keptInfo.Path)));
  }
  Step swapped = p.dup.dir->Exchange(*link, p.dup.name);
  if (!swapped) {
    return std::unexpected(dropLink(p, *link, swapped.error().Retitled(context)));
  }
  if (*swapped == Done::kDone) {
    return linkByExchange(p, *link);
  }
  if (!recorded) {
    return std::unexpected(dropLink(
        p, *link,
        Error(context + ": the name is too long to be replaced here without a moment when it is "
                        "missing")));
  }
  return linkByRename(p, *link, context);
}

std::expected<bool, Error> GiveBack(const platform::Directory& dir, const std::string& record,
                                    const std::string& name) {
  Step placed = placeName(dir, record, name);
  if (!placed) {
    if (placed.error().Kind() == ErrorKind::kExists) {
      return false;
    }
    return std::unexpected(std::move(placed.error()));
  }
  if (*placed != Done::kDone) {
    return false;
  }
  // A rename onto another name of the same file may succeed doing nothing
  // (Wine): the name was taken after all.
  auto left = dir.EntryStatus(record);
  return !left && left.error().Kind() == ErrorKind::kNotFound;
}

}  // namespace action
