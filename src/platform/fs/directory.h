#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fs/file.h"
#include "platform/fs/file_system.h"
#include "platform/fs/volume.h"
#include "platform/system/error.h"

namespace platform {

// What a step on a directory did: kDone; kUnsupported where this system or
// this file system cannot take that step at all (nothing changed, and
// another way may be tried); or, for a removal only, kPending where the
// file system removes a file only once every handle to it is closed (see
// Remove). Every other refusal is an Error.
enum class Done { kDone, kUnsupported, kPending };
using Step = std::expected<Done, Error>;

// What a file is opened for: reading, or reading and then removing it
// through the open file (Directory::RemoveOpen).
enum class Purpose { kRead, kRemove };

// An open directory that the actions reach files through, so that what a
// name means is fixed by the directory held open and not by whatever a path
// leads to at the moment of a call. Every operation takes a plain name (no
// separator) inside this directory, except OpenBeneath. Error texts name
// the entry by Shown(name): the directory's path as given when it was
// opened, joined with the name. The real one (DirHandle) only makes the
// system's calls; tests put a fake in its place. One object may be used by
// one thread at a time.
class Directory {
 public:
  explicit Directory(std::string shown) : shown_(std::move(shown)) {}
  virtual ~Directory() = default;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // The path that error texts name for the entry `name` of this directory.
  std::string Shown(std::string_view name) const;
  // The path error texts name for this directory.
  const std::string& ShownDir() const { return shown_; }

  // What the file system that holds this directory is, and can do.
  virtual const Volume& VolumeFacts() const = 0;

  // Opens the directory `rel` beneath this one: plain names joined by the
  // separator (empty: this directory again), never leaving this tree and
  // never following a link: a component that is a link or not a directory
  // fails with kNotADirectory, a missing one with kNotFound, an empty, "."
  // or ".." one with kOther. `shown` is the new directory's path for
  // messages. Error text: "open SHOWN: reason".
  virtual std::expected<std::unique_ptr<Directory>, Error> OpenBeneath(
      std::string_view rel, const std::string& shown) const = 0;

  // Opens the regular file `name` for reading without following a link and
  // without blocking on a pipe or device. With kRemove, where the system can
  // remove an open file, it is opened so that it can be, and nobody else may
  // write to it, rename it or remove it while it is open.
  // Error text: "open SHOWN: reason".
  virtual std::expected<File, Error> OpenFile(const std::string& name, Access access,
                                              Purpose purpose) const = 0;

  // Status of the entry `name` itself (a link is not followed).
  // Error text: "lstat SHOWN: reason".
  virtual std::expected<FileStatus, Error> EntryStatus(const std::string& name) const = 0;

  // Whether another entry has the name `name` once case is ignored, where
  // lookups may ignore case; false where they never do.
  // Error text: "readdir DIR: reason".
  virtual std::expected<bool, Error> HasCaseTwin(const std::string& name) const = 0;

  // Renames `from` to `to` atomically, never replacing: an existing `to`
  // fails with kExists. Error text: "rename FROM TO: reason".
  virtual Step RenameNoReplace(const std::string& from, const std::string& to) const = 0;

  // Swaps the entries `a` and `b` atomically: no moment exists at which
  // either name is missing. Error text: "rename A B: reason".
  virtual Step Exchange(const std::string& a, const std::string& b) const = 0;

  // Renames `from` to `to`, replacing whatever `to` names.
  // Error text: "rename FROM TO: reason".
  virtual Step Rename(const std::string& from, const std::string& to) const = 0;

  // Gives the file the entry `from` names the new name `to` as well (a hard
  // link), never replacing: an existing `to` fails with kExists.
  // Error text: "link FROM TO: reason".
  virtual Step Link(const std::string& from, const std::string& to) const = 0;

  // Gives the very file open as `file` the new name `name` (a hard link,
  // whatever its old names lead to now), never replacing. Error text:
  // "link FILE-PATH SHOWN: reason"; kTooManyLinks when the file can take no
  // more names.
  virtual Step LinkFile(const File& file, const std::string& name) const = 0;

  // Makes `name` a new file, only where no entry has that name, with the
  // content, permissions and modification time of the open `source`.
  // Error text: "copy SOURCE-PATH SHOWN: reason".
  virtual Step CopyNew(const File& source, const std::string& name) const = 0;

  // Removes the entry `name`, which must not be a directory. kDone: the name
  // is gone, or goes as the caller's own handles to the file are closed.
  // kPending: the file is marked for removal, and its name stays until
  // every handle to it is closed, those of other programs included (a
  // program that opened it sharing its deletion keeps it until it closes
  // it). Error text: "remove SHOWN: reason".
  virtual Step Remove(const std::string& name) const = 0;

  // Whether the names of the open `file` may be renamed or removed now, as
  // far as other programs' handles to it decide (the step after a new link
  // of it renames that link or removes it again): kDone where they may;
  // kUnsupported where this cannot be told (no handle ever refuses a rename
  // here, or the look was refused for another reason, which the step itself
  // will report); an error where another program holds the file open
  // without sharing its deletion, as such a step would then fail. Changes
  // nothing. Error text: "rename PATH: reason".
  virtual Step Renamable(const File& file) const = 0;

  // Removes the file open as `file` (opened here with kRemove) through the
  // open file itself, so that what goes is that very file. Its name stays
  // at least until `file` is closed; kDone and kPending as for Remove.
  // Error text: "remove PATH: reason".
  virtual Step RemoveOpen(const File& file) const = 0;

 private:
  std::string shown_;
};

}  // namespace platform
