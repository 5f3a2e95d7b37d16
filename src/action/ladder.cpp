#include "action/ladder.h"

#include <chrono>
#include <random>
#include <utility>

#include "dedupe/temp_name.h"
#include "hasher/compare.h"

// The rungs of each step, in the order tried. A rung is taken only where the
// one before it is unsupported by the file system; any other refusal fails
// the duplicate, and what was done is undone (Undo below). Every name moved
// aside records the name it came from, so that a run killed in between
// leaves nothing a later run cannot give back.
//
// Step          Rung                            File systems         Guarantee
// ------------  ------------------------------  -------------------  -----------------------------
// remove        RemoveOpen on the checked file  Windows (all)        what goes is the file opened
//                                                                    and checked; nobody could
//                                                                    write, rename or remove it
//               RenameNoReplace to a record,    ext4, xfs, tmpfs,    the name is never replaced;
//               check there, Remove             btrfs                the check's file is the one
//                                                                    removed
//               Rename to a record found free,  FAT, exFAT, NTFS     as above, and the moved file
//               check (content again), Remove   through FUSE         is compared once more
// link          LinkFile to a record, Exchange  ext4, xfs, tmpfs,    the duplicate's name always
//               with the duplicate, check,                           holds the duplicate or the
//               Remove                          btrfs                kept file
//               LinkFile to a record, move the  NTFS, ReFS, shares   the name is missing for a
//               duplicate aside, check, place   on Windows; NTFS     while; a kill then leaves
//               the link (placeName), Remove    through FUSE         records the next run gives
//                                                                    back
// place a name  RenameNoReplace                 all but FUSE mounts  never replaces
//               Link, then Remove of ours       NTFS through FUSE    never replaces
// give a name   placeName                       as above
// back          CopyNew to a plain temporary    FAT, exFAT through   never replaces but in the one
//               name, then Rename onto the      FUSE                 call after the name is found
//               name found free, then Remove                         free; no reader sees a part
//                                                                    of a file under the name
//
// A call that answers an error may have been carried out all the same (an
// input/output error after the change reached the disk): after a failed
// step, what the disk shows decides how the duplicate ended, never the
// answer alone.

namespace action {
namespace {

using dedupe::FileInfo;
using platform::Directory;
using platform::Done;
using platform::Error;
using platform::ErrorKind;
using platform::FileStatus;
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

// Whether the entry `name` of `dir` is the file `st`.
bool leadsTo(const Directory& dir, const std::string& name, const FileStatus& st) {
  auto now = dir.EntryStatus(name);
  return now && platform::SameFile(*now, st);
}

// Whether the entry `name` of `dir` is missing.
bool absent(const Directory& dir, const std::string& name) {
  auto now = dir.EntryStatus(name);
  return !now && now.error().Kind() == ErrorKind::kNotFound;
}

// A name too long for the file system: some answer that (Wine) as a name
// that does not exist.
bool tooLong(const Error& e) {
  return e.Kind() == ErrorKind::kNameTooLong || e.Kind() == ErrorKind::kNotFound;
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

// A fresh temporary name for what the entry `name` holds: one that records
// `name` while `recorded`, else a plain one.
std::string freshName(const std::string& name, bool recorded) {
  return recorded ? dedupe::RecordName(randomBits(), name) : dedupe::TempName(randomBits());
}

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

// Whether the kept file still has a name, and its name still leads to the
// open kept file, checked right before a duplicate's removal: a kept file
// saved anew by rename or removed while the pair was compared would
// otherwise leave the duplicate's content nowhere. A name that leads to the
// open file by identity is one it still has; where identities are not told,
// the name must hold a file as the search recorded it, and the open file
// must have a name. The error to report (and the pair marked) when not.
std::optional<Error> keptLost(Pair& p) {
  auto named = p.kept.dir->EntryStatus(p.kept.name);
  const FileStatus& atOpen = p.kept.file.StatusAtOpen();
  bool leads = named && named->HasId && atOpen.HasId && platform::SameFile(*named, atOpen);
  if (named && !(named->HasId && atOpen.HasId)) {
    auto open = p.kept.file.Status();
    leads = AsRecorded(*named, p.keptInfo, *p.kept.dir) && open && open->Links > 0;
  }
  if (leads) {
    return std::nullopt;
  }
  p.keptChanged = true;
  return KeptChangedError(p.keptInfo.Path);
}

// Moves the entry `from` of `o`'s directory to a fresh name that records
// `from` (a plain temporary name where that would be too long a name), so
// that whatever a kill leaves there gets its name back in the next run:
//  1. RenameNoReplace: nothing is replaced.
//  2. Where rename flags are unsupported (FUSE mounts of FAT, exFAT, NTFS),
//     a plain Rename to a name found free just before: a file made under
//     that random name in between would be replaced, and nobody else uses it.
// A rename that answers an error while its new name exists was carried out.
std::expected<Aside, Error> moveAside(const Opened& o, const std::string& from) {
  bool recorded = true;
  for (int attempt = 1;; ++attempt) {
    const bool last = attempt == kTempNameAttempts;
    std::string temp = freshName(from, recorded);
    Step moved = o.dir->RenameNoReplace(from, temp);
    if (moved && *moved == Done::kDone) {
      return Aside{std::move(temp), Moved::kNoReplace};
    }
    if (!moved) {
      const ErrorKind kind = moved.error().Kind();
      if ((kind == ErrorKind::kExists && !last) || (recorded && tooLong(moved.error()))) {
        recorded = recorded && kind == ErrorKind::kExists;
        continue;
      }
      if (o.dir->EntryStatus(temp)) {
        return Aside{std::move(temp), Moved::kNoReplace};
      }
      return std::unexpected(std::move(moved.error()));
    }
    auto taken = o.dir->EntryStatus(temp);
    if (!taken && recorded && taken.error().Kind() == ErrorKind::kNameTooLong) {
      recorded = false;
      continue;
    }
    if (taken && !last) {
      continue;
    }
    if (taken || taken.error().Kind() != ErrorKind::kNotFound) {
      return std::unexpected(taken ? Error(o.Shown(temp) + " exists", ErrorKind::kExists)
                                   : std::move(taken.error()));
    }
    Step plain = o.dir->Rename(from, temp);
    if (!plain && o.dir->EntryStatus(temp)) {
      return Aside{std::move(temp), Moved::kPlain};
    }
    if (!plain && recorded && tooLong(plain.error())) {
      recorded = false;
      continue;
    }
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

// How a name was given to a file that has a name of ours, as the disk shows
// it afterwards, whatever the calls answered.
enum class Place {
  kGiven,        // the file has the name
  kTaken,        // another file has it; nothing changed
  kUnsupported,  // the file system cannot give it so; nothing changed
};

struct Placed {
  Place place;
  // kGiven: why the name of ours still leads to the file as well (its
  // removal failed). kTaken: the refusal, where one said so.
  std::optional<Error> note;
};

// Removes `from`, our own name of a file that now has another: why it stays,
// if it does.
std::optional<Error> dropOurName(const Directory& dir, const std::string& from) {
  Step gone = dir.Remove(from);
  if ((gone && *gone != Done::kUnsupported) || absent(dir, from)) {
    return std::nullopt;
  }
  return gone ? Error("not supported") : gone.error();
}

// Gives the entry `from`, the file `what`, the name `to`, never replacing a
// file that has `to`:
//  1. RenameNoReplace. Where lookups ignore case, a rename onto another
//     name of the same file may succeed doing nothing: the name is taken.
//  2. Without rename flags: Link, then Remove of `from`, our own name (if
//     that removal fails, it stays as a second name, which is told).
std::expected<Placed, Error> placeName(const Directory& dir, const std::string& from,
                                       const FileStatus& what, const std::string& to) {
  Step moved = dir.RenameNoReplace(from, to);
  if (moved && *moved == Done::kDone) {
    return Placed{leadsTo(dir, from, what) ? Place::kTaken : Place::kGiven, std::nullopt};
  }
  if (!moved) {
    if (absent(dir, from) && leadsTo(dir, to, what)) {
      return Placed{Place::kGiven, std::nullopt};
    }
    if (moved.error().Kind() == ErrorKind::kExists) {
      return Placed{Place::kTaken, std::move(moved.error())};
    }
    return std::unexpected(std::move(moved.error()));
  }
  Step linked = dir.Link(from, to);
  if (linked && *linked == Done::kUnsupported) {
    return Placed{Place::kUnsupported, std::nullopt};
  }
  if (!linked && !leadsTo(dir, to, what)) {
    if (linked.error().Kind() == ErrorKind::kExists) {
      return Placed{Place::kTaken, std::move(linked.error())};
    }
    return std::unexpected(std::move(linked.error()));
  }
  return Placed{Place::kGiven, dropOurName(dir, from)};
}

// The copy rung of giveName, where the file system has neither rename flags
// nor hard links (FAT, exFAT through FUSE): the file is copied to a plain
// temporary name (so that a copy a kill cuts short is never given a name),
// the copy is renamed onto `to`, found free just before, and `from` goes.
std::expected<Placed, Error> copyBack(const Directory& dir, const std::string& from,
                                      const std::string& to) {
  auto source = dir.OpenFile(from, platform::Access::kSequential, platform::Purpose::kRead);
  if (!source) {
    return std::unexpected(std::move(source.error()));
  }
  std::string copy = dedupe::TempName(randomBits());
  Step made = dir.CopyNew(*source, copy);
  if (made && *made == Done::kUnsupported) {
    return Placed{Place::kUnsupported, std::nullopt};
  }
  // What stays of the copy when the rung stops short, for the error.
  auto dropCopy = [&](Error why) {
    if (absent(dir, copy) || !dropOurName(dir, copy)) {
      return why;
    }
    return Error(why.Message() + "; a copy is left as " + dir.Shown(copy), why.Kind());
  };
  if (!made) {
    return std::unexpected(dropCopy(std::move(made.error())));
  }
  if (!absent(dir, to)) {
    (void)dropCopy(Error(""));
    return Placed{Place::kTaken, std::nullopt};
  }
  Step named = dir.RenameNoReplace(copy, to);
  if (named && *named == Done::kUnsupported) {
    named = dir.Rename(copy, to);
  }
  if ((!named || *named == Done::kUnsupported) && !absent(dir, copy)) {
    return std::unexpected(dropCopy(
        named ? Error("rename " + dir.Shown(copy) + " " + dir.Shown(to) + ": not supported")
              : std::move(named.error())));
  }
  return Placed{Place::kGiven, dropOurName(dir, from)};
}

// Gives the entry `from`, a name of ours, the name `to`, never replacing a
// file that has `to`: placeName, or where the file system has neither rename
// flags nor hard links, copyBack.
std::expected<Placed, Error> giveName(const Directory& dir, const std::string& from,
                                      const std::string& to) {
  auto what = dir.EntryStatus(from);
  if (!what) {
    return std::unexpected(std::move(what.error()));
  }
  auto placed = placeName(dir, from, *what, to);
  if (placed && placed->place == Place::kUnsupported) {
    placed = copyBack(dir, from, to);
  }
  if (placed && placed->place == Place::kUnsupported) {
    return std::unexpected(Error("the file system cannot give a file its name back"));
  }
  return placed;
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

// What one removal or replacement has changed so far that its failure must
// undo, written once for every way out: the duplicate's name moved aside
// (put back) or swapped with the link (swapped back), and a new name of the
// kept file (removed). Fail undoes and gives the error to report, naming
// what could not be undone; Finished says nothing is to be undone any more.
// A guard neither failed nor finished undoes as it goes.
class Undo {
 public:
  explicit Undo(Pair& p) : p_(p) {}
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;
  ~Undo() {
    if (aside_ || link_) {
      (void)Fail(Error("stopped"));
    }
  }

  void MovedAside(std::string temp) { aside_ = std::move(temp); }
  void LinkMade(std::string link) { link_ = std::move(link); }
  void Swapped() { swapped_ = true; }
  void Finished() {
    aside_.reset();
    link_.reset();
    swapped_ = false;
  }

  Error Fail(Error why) {
    if (swapped_ && link_ && !swapBack()) {
      why = Error(why.Message() + "; it is left as " + p_.dup.Shown(*link_), why.Kind());
      Finished();
      return why;
    }
    if (aside_) {
      why = putBack(*aside_, std::move(why));
    }
    if (link_) {
      why = dropLink(*link_, std::move(why));
    }
    Finished();
    return why;
  }

 private:
  // Swaps the link's name and the duplicate's back: whether the link's name
  // holds the kept file again.
  bool swapBack() {
    Step back = p_.dup.dir->Exchange(*link_, p_.dup.name);
    return (back && *back == Done::kDone) ||
           leadsTo(*p_.dup.dir, *link_, p_.kept.file.StatusAtOpen());
  }

  // Gives what was moved to `temp` the duplicate's name back: `why` when it
  // went back, otherwise an error that says where it is left.
  Error putBack(const std::string& temp, Error why) {
    auto back = giveName(*p_.dup.dir, temp, p_.dup.name);
    if (back && back->place == Place::kGiven) {
      if (!back->note) {
        return why;
      }
      return Error(why.Message() + "; " + p_.dup.Shown(temp) + " stays as a second name of " +
                       p_.dupInfo.Path + ": " + back->note->Reason(),
                   why.Kind());
    }
    const Error failed = !back ? back.error()
                         : back->note
                             ? *back->note
                             : Error(p_.dup.Shown(p_.dup.name) + " exists", ErrorKind::kExists);
    return Error(why.Message() + "; it is left as " + p_.dup.Shown(temp) + ": " + failed.Reason(),
                 why.Kind());
  }

  // Removes our own name `temp` of the kept file: `why`, naming `temp` when
  // it has to stay.
  Error dropLink(const std::string& temp, Error why) {
    const FileStatus& kept = p_.kept.file.StatusAtOpen();
    if (!leadsTo(*p_.dup.dir, temp, kept)) {
      return why;
    }
    Step gone = p_.dup.dir->Remove(temp);
    if ((gone && *gone != Done::kUnsupported) || absent(*p_.dup.dir, temp)) {
      auto still =
          gone && *gone == Done::kPending ? stillNamed(p_, p_.dup, temp, kept) : std::nullopt;
      if (!still) {
        return why;
      }
      return Error(why.Message() + "; " + p_.dup.Shown(temp) + " stays as a second name of " +
                   p_.kept.file.Path() + " (" + *still + ") until that program closes it");
    }
    return Error(why.Message() + "; " + p_.dup.Shown(temp) + " is left as a second name of " +
                 p_.kept.file.Path());
  }

  Pair& p_;
  std::optional<std::string> aside_;
  std::optional<std::string> link_;
  bool swapped_ = false;
};

// The new name of the kept file in the duplicate's directory: one that
// records the duplicate's name, so that a run stopped while that name is
// missing is mended by the next; where the record would be too long a name,
// a plain temporary name. `recorded` says which. A link that answers an
// error while its name leads to the kept file was made.
std::expected<std::string, Error> linkAside(Pair& p, const std::string& context, bool& recorded) {
  recorded = true;
  for (int attempt = 1;; ++attempt) {
    std::string temp = freshName(p.dup.name, recorded);
    Step linked = p.dup.dir->LinkFile(p.kept.file, temp);
    if ((linked && *linked == Done::kDone) ||
        (!linked && leadsTo(*p.dup.dir, temp, p.kept.file.StatusAtOpen()))) {
      return temp;
    }
    if (linked && *linked == Done::kUnsupported) {
      return std::unexpected(Error(context + ": the file system has no hard links"));
    }
    const ErrorKind kind = linked.error().Kind();
    if (recorded && tooLong(linked.error())) {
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

// Whether a removal of the duplicate under its entry `name` that answered
// an error was carried out all the same: its name is gone, at once or (where
// the file system removes a file once every handle to it is closed) once
// the pair's own files are closed.
bool removedAfterAll(Pair& p, const std::string& name) {
  if (absent(*p.dup.dir, name)) {
    return true;
  }
  p.kept.file.Close();
  p.dup.file.Close();
  return absent(*p.dup.dir, name);
}

// Removes the replaced duplicate, moved to `temp`, once the duplicate's name
// holds the link: the replacement is done whatever happens here, so a
// failure only leaves the duplicate behind under `temp`, which is said, as
// is a duplicate that stays there until another program closes it.
Linked removeReplaced(Pair& p, const std::string& temp) {
  Step gone = p.dup.dir->Remove(temp);
  if (!gone && removedAfterAll(p, temp)) {
    return {};
  }
  if (gone && *gone != Done::kUnsupported) {
    auto still = gone && *gone == Done::kPending
                     ? stillNamed(p, p.dup, temp, p.dup.file.StatusAtOpen())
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

// Replacement with an atomic exchange (ext4, xfs, tmpfs, btrfs): the link
// and the duplicate swap names in one step, so the duplicate's name is never
// missing. A file saved under it before the swap is swapped out instead,
// found by the check and swapped back.
std::expected<Linked, Error> linkByExchange(Pair& p, Undo& undo, const std::string& link) {
  undo.Swapped();
  // The link's name now holds what the duplicate's name held.
  if (!holdsDuplicate(p, link, Moved::kNoReplace)) {
    return std::unexpected(undo.Fail(DupChangedError(p.dupInfo.Path)));
  }
  undo.Finished();
  return removeReplaced(p, link);
}

// Replacement where no exchange exists (NTFS, ReFS and shares on Windows;
// NTFS through FUSE): the duplicate moves aside and is checked, the link
// takes its name without replacing anything, and only then does the
// duplicate go. The name is missing between the move and the placing; a
// run stopped there leaves the link and the duplicate under names that
// record it, and the next run gives it back.
std::expected<Linked, Error> linkByRename(Pair& p, Undo& undo, const std::string& link,
                                          const std::string& context) {
  // Once the duplicate's name is free, a lookup of it that ignores case
  // could land on its twin, and neither the link nor the duplicate could
  // take the name again.
  auto twin = p.dup.dir->HasCaseTwin(p.dup.name);
  if (!twin || *twin) {
    return std::unexpected(undo.Fail(twin ? Error(context + ": " + p.dupInfo.Path +
                                                  " has a name beside it that differs only by case")
                                          : twin.error().Retitled(context)));
  }
  auto aside = moveAside(p.dup, p.dup.name);
  if (!aside) {
    return std::unexpected(undo.Fail(aside.error().Retitled(context)));
  }
  undo.MovedAside(aside->name);
  if (!holdsDuplicate(p, aside->name, aside->how)) {
    return std::unexpected(undo.Fail(DupChangedError(p.dupInfo.Path)));
  }
  auto placed = placeName(*p.dup.dir, link, p.kept.file.StatusAtOpen(), p.dup.name);
  if (!placed || placed->place != Place::kGiven) {
    Error why = !placed                                ? placed.error().Retitled(context)
                : placed->place == Place::kUnsupported ? Error(context + ": not supported")
                : placed->note
                    ? placed->note->Retitled(context)
                    : Error(p.dupInfo.Path + " resolved to another name of the kept file");
    return std::unexpected(undo.Fail(std::move(why)));
  }
  // The duplicate's name holds the link: the replacement is done.
  undo.Finished();
  Linked out = removeReplaced(p, aside->name);
  if (placed->note) {
    const std::string stays = p.dup.Shown(link) + " stays as a second name of " +
                              p.kept.file.Path() + ": " + placed->note->Reason();
    out.leftover = out.leftover ? Error(out.leftover->Message() + "; " + stays)
                                : Error(p.dupInfo.Path + ": replaced by the link, but " + stays);
  }
  return out;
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
  if (auto lost = keptLost(p)) {
    return std::unexpected(std::move(*lost));
  }
  // Through the open file, where the system can (Windows): nobody could
  // write to, rename or remove it since it was opened and checked.
  Step gone = p.dup.dir->RemoveOpen(p.dup.file);
  if (!gone && removedAfterAll(p, p.dup.name)) {
    return Removed{};
  }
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
  Undo undo(p);
  auto aside = moveAside(p.dup, p.dup.name);
  if (!aside) {
    return std::unexpected(aside.error().Retitled(context));
  }
  undo.MovedAside(aside->name);
  if (!holdsDuplicate(p, aside->name, aside->how)) {
    return std::unexpected(undo.Fail(DupChangedError(p.dupInfo.Path)));
  }
  if (auto lost = keptLost(p)) {
    return std::unexpected(undo.Fail(std::move(*lost)));
  }
  Step removed = p.dup.dir->Remove(aside->name);
  if (!removed && absent(*p.dup.dir, aside->name)) {
    removed = Done::kDone;
  }
  if (!removed || *removed == Done::kUnsupported) {
    return std::unexpected(undo.Fail(removed ? Error(context + ": not supported")
                                             : removed.error().Retitled(context)));
  }
  undo.Finished();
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
  // Where another program holds the kept file without sharing its deletion
  // (as most Windows programs open files), a new name of it could be made
  // but neither take the duplicate's place nor go again: find out first, so
  // that a refused run changes nothing.
  Step renamable = p.dup.dir->Renamable(p.kept.file);
  if (!renamable) {
    return std::unexpected(renamable.error().Retitled(context));
  }
  bool recorded = false;
  auto link = linkAside(p, context, recorded);
  if (!link) {
    return std::unexpected(std::move(link.error()));
  }
  Undo undo(p);
  undo.LinkMade(*link);
  if (!OpenFileUnchanged(p.kept, p.keptInfo)) {
    p.keptChanged = true;
    return std::unexpected(undo.Fail(KeptChangedError(p.keptInfo.Path)));
  }
  Step swapped = p.dup.dir->Exchange(*link, p.dup.name);
  if (!swapped && leadsTo(*p.dup.dir, p.dup.name, p.kept.file.StatusAtOpen())) {
    swapped = Done::kDone;
  }
  if (!swapped) {
    return std::unexpected(undo.Fail(swapped.error().Retitled(context)));
  }
  if (*swapped == Done::kDone) {
    return linkByExchange(p, undo, *link);
  }
  if (!recorded) {
    return std::unexpected(undo.Fail(
        Error(context + ": the name is too long to be replaced here without a moment when it is "
                        "missing")));
  }
  return linkByRename(p, undo, *link, context);
}

std::expected<bool, Error> GiveBack(const platform::Directory& dir, const std::string& record,
                                    const std::string& name) {
  auto given = giveName(dir, record, name);
  if (!given) {
    return std::unexpected(std::move(given.error()));
  }
  return given->place == Place::kGiven;
}

}  // namespace action
