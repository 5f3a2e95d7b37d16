#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/file.h"
#include "platform/fs/file_system.h"
#include "platform/system/error.h"
#include "platform/system/handle.h"

namespace platform {

// An open directory that names are looked up in, so that what a name means
// is fixed by the directory the handle holds and not by whatever a path
// leads to at the moment of the call. Every operation takes a plain name (no
// separator) inside this directory, except OpenBeneath. `shown` arguments
// are the paths that error texts name; they are never used to reach a file.
// Errors carry the kind of the system's refusal. Move-only; the handle is
// closed when the object goes away. One object may be used by one thread at
// a time.
class DirHandle {
 public:
  // Opens the directory `path` as the user typed it (symbolic links in it
  // are followed, as for any path the user gives).
  // Error text: "open PATH: reason"; a non-directory gives kNotADirectory.
  static std::expected<DirHandle, Error> Open(const std::string& path);

  DirHandle(DirHandle&& other) noexcept;
  DirHandle& operator=(DirHandle&& other) noexcept;
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle();

  // Opens the directory `rel` beneath this one: `rel` is a relative path of
  // plain names joined by the separator (empty: this directory again). The
  // lookup never leaves this directory's tree and never follows a symbolic
  // link: a component that is a symbolic link or not a directory fails with
  // kNotADirectory ("Not a directory"), a missing one with kNotFound, an
  // empty, "." or ".." component with kOther. Works for any depth, however
  // long the full path would be. Error text: "open SHOWN: reason".
  std::expected<DirHandle, Error> OpenBeneath(std::string_view rel, const std::string& shown) const;

  // What a file is opened for: reading, or reading and then removing it
  // through the open file (RemoveOpen).
  enum class Purpose { kRead, kRemove };

  // Opens the regular file `name` for reading without following a symbolic
  // link and without blocking on a pipe or device; otherwise as
  // File::OpenRead. The File reports errors for `shown`. With kRemove, where
  // the system can remove an open file, the file is opened so that it can
  // be, and nobody else may write to it (or remove or rename it) while it
  // is open; an open that cannot have that fails.
  std::expected<File, Error> OpenFile(const std::string& name, const std::string& shown,
                                      Access access = Access::kRandom,
                                      Purpose purpose = Purpose::kRead) const;

  // Removes the file open as `file` (opened by OpenFile of this directory
  // with kRemove) through the open file itself, so that what goes is that
  // very file whatever its name leads to now: true when removed (its name
  // goes at the latest when the last handle to it is closed), false where
  // the system cannot remove an open file (nothing was done; the caller
  // removes it by name). Error text: "remove SHOWN: reason".
  std::expected<bool, Error> RemoveOpen(const File& file, const std::string& shown) const;

  // Status of the entry `name` itself (a symbolic link is not followed).
  // Error text: "lstat SHOWN: reason".
  std::expected<FileStatus, Error> EntryStatus(const std::string& name,
                                               const std::string& shown) const;

  // Status of this directory. Error text: "stat SHOWN: reason".
  std::expected<FileStatus, Error> Status(const std::string& shown) const;

  // Renames the entry `from` to `to`, both in this directory, atomically and
  // never replacing: an existing `to` fails with kExists and changes nothing.
  // Where the file system cannot rename without replacing, a file is given
  // the new name as a hard link and the old name is removed (never
  // replacing either); where it has no hard links either, this fails.
  // Error text: "rename FROM TO: reason" with the shown paths.
  platform::Status RenameNoReplace(const std::string& from, const std::string& to,
                                   const std::string& shownFrom, const std::string& shownTo) const;

  // Renames the entry `from` to `to`, both in this directory, replacing
  // whatever `to` names: the plain rename that every file system that
  // renames at all can do. Error text: "rename FROM TO: reason".
  platform::Status RenameReplacing(const std::string& from, const std::string& to,
                                   const std::string& shownFrom, const std::string& shownTo) const;

  // Whether another entry of this directory has the name `name` once case
  // is ignored: where names keep their case but lookups may ignore it, a
  // lookup of `name` could then land on that entry once `name` itself is
  // gone. False where lookups never ignore case. Error text:
  // "readdir SHOWN: reason".
  std::expected<bool, Error> HasCaseTwin(const std::string& name, const std::string& shown) const;

  // What Exchange did.
  enum class Swap { kExchanged, kUnsupported };

  // Atomically swaps the entries `a` and `b` of this directory: each name
  // then names what the other did, and no moment exists at which either
  // name is missing. kUnsupported (and nothing changed) where the system or
  // the file system cannot do it. Error text: "rename A B: reason".
  std::expected<Swap, Error> Exchange(const std::string& a, const std::string& b,
                                      const std::string& shownA, const std::string& shownB) const;

  // Removes the entry `name`, which must not be a directory.
  // Error text: "remove SHOWN: reason".
  platform::Status Unlink(const std::string& name, const std::string& shown) const;

  // Gives the file open as `file` the new name `name` in this directory (a
  // hard link to the very file that is open, whatever its old names now lead
  // to). Never replaces: an existing `name` fails with kExists.
  // Error text: "link FILE-PATH SHOWN: reason".
  platform::Status LinkFile(const File& file, const std::string& name,
                            const std::string& shown) const;

 private:
  explicit DirHandle(Handle handle) : handle_(handle) {}
  void close();
  // OpenBeneath, once `rel` is known to be plain: `names` are its components.
  std::expected<DirHandle, Error> openBeneath(std::string_view rel,
                                              const std::vector<std::string>& names,
                                              const std::string& shown) const;

  Handle handle_ = kNoHandle;
};

// Steps of the operations above, as the test seam sees them.
enum class DirStep { kOpenBeneath, kRename, kRenameReplacing, kExchange, kUnlink, kLink };

// A test seam: when set, `before` runs before each step of a DirHandle
// operation, with the step and the name (or relative path) it is given, so a
// test can change the file system at an exact point between a check and an
// act. `stepwise` makes OpenBeneath take the component-by-component road it
// uses where the system has no beneath-only lookup; `noExchange` stands for a
// file system without an atomic exchange, and the other flags for file
// systems that lack a feature (as FAT and exFAT mounted through FUSE do):
// each refuses its step as such a file system does. Tests only: not
// thread-safe; set it before the operations run and clear it after.
struct DirHooks {
  std::function<void(DirStep step, std::string_view name)> before;
  bool stepwise = false;
  bool noExchange = false;     // Exchange answers kUnsupported
  bool noRenameFlags = false;  // RenameNoReplace's atomic rename refused as unsupported
  bool noHardLinks = false;    // LinkFile and RenameNoReplace's link refused
  bool noRename = false;       // RenameReplacing refused as unsupported
};
void SetDirHooksForTesting(DirHooks hooks);

// For each system's DirHandle code (dir_handle_posix.cpp, dir_handle_win32.cpp).
namespace dir_detail {

// The hooks tests have set.
const DirHooks& Hooks();

// Runs the `before` hook, if any, for `step` on `name`.
void Before(DirStep step, std::string_view name);

// Whether every component of `rel` (split at the separators) is a plain
// name: not empty, "." or "..". Where `names` is given, the components go
// there, in order.
bool PlainComponents(std::string_view rel, std::vector<std::string>* names = nullptr);

}  // namespace dir_detail

}  // namespace platform
