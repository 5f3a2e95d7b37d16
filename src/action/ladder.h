#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "dedupe/types.h"
#include "platform/fs/directory.h"
#include "platform/fs/file.h"
#include "platform/system/error.h"

namespace action {

// One file of a group, open, with the directory that holds it.
struct Opened {
  std::unique_ptr<platform::Directory> dir;
  std::string name;  // its name in `dir`
  platform::File file;

  std::string Shown(const std::string& entry) const { return dir->Shown(entry); }
};

// The kept file and one duplicate, both open and compared equal, as the
// search recorded them; `buffer` is for comparing their content again.
struct Pair {
  Opened& kept;
  const dedupe::FileInfo& keptInfo;
  Opened& dup;
  const dedupe::FileInfo& dupInfo;
  std::span<char> buffer;
  // Set when a step found the kept file changed or without a name, which
  // fails the rest of its group too.
  bool keptChanged = false;
};

// How a removal ended, when it did not fail.
struct Removed {
  // Why the duplicate's space is not freed yet: the file system removes a
  // file only once every handle to it is closed, and another program still
  // holds it open (its name goes when that program closes it).
  std::optional<platform::Error> pending;
};

// How a replacement by a link ended, when it did not fail.
struct Linked {
  // Why a temporary name was left behind once the duplicate's name already
  // held the link (its last removal failed).
  std::optional<platform::Error> leftover;
  // As Removed's: the duplicate, moved to a temporary name, stays there
  // until the program that holds it open closes it.
  std::optional<platform::Error> pending;
};

// The errors of a duplicate or kept file that is no longer what the search
// saw: "DUP has changed since the search", "kept file KEPT is missing or has
// changed since the search".
platform::Error DupChangedError(const std::string& dup);
platform::Error KeptChangedError(const std::string& kept);

// Whether `st`, the status of a file found in the directory `dir`, is the
// file the search recorded as `info`, unchanged: by its identity where
// identities last on `dir`'s volume; elsewhere by its size and time alone
// (the caller found it by its name, and compares its content).
bool AsRecorded(const platform::FileStatus& st, const dedupe::FileInfo& info,
                const platform::Directory& dir);

// Whether the open file is still as the search recorded it. Read on the
// open file itself, it needs no known identity to be that file.
bool OpenFileUnchanged(const Opened& o, const dedupe::FileInfo& info);

// The ways a duplicate is removed or replaced, each rung taken only where the
// one before it is unsupported on this file system; any other refusal fails
// the duplicate with its reason and leaves it in place. None removes or
// replaces a name without having just found it leading to the compared
// file; a moment that cannot be guarded is one call long and falls on a
// temporary name of ours. Where the file system finishes a removal only once
// every handle to the file is closed, the step that removed it closes the
// pair's files and looks again: a name another program keeps is said.

// Removes the duplicate's name, and only if it leads to the compared,
// unchanged duplicate.
std::expected<Removed, platform::Error> RemoveDuplicate(Pair& p);

// Replaces the duplicate with a new name of the kept file. An error of kind
// kTooManyLinks means the kept file could take no more names and nothing
// changed.
std::expected<Linked, platform::Error> ReplaceWithLink(Pair& p);

// Gives the entry `record` of `dir`, a temporary name that records the name
// `name` it stands for (left by a replacement stopped between its two
// steps), that name back, never replacing anything; false where `name` is
// taken (nothing changed).
std::expected<bool, platform::Error> GiveBack(const platform::Directory& dir,
                                              const std::string& record, const std::string& name);

}  // namespace action
