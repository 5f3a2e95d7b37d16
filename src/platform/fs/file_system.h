#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "platform/system/error.h"

namespace platform {

enum class FileType {
  kRegular,
  kDirectory,
  kSymlink,
  kNamedPipe,
  kSocket,
  kDevice,
  kCharDevice,
  kIrregular,  // a kind this platform cannot map
};

// Identity of a file on disk: the volume or device, and the file's number on
// it. The number has 128 bits where the file system gives that many (ReFS);
// elsewhere the upper half is 0.
struct FileId {
  uint64_t Device = 0;
  uint64_t Index = 0;
  uint64_t IndexHigh = 0;

  bool operator==(const FileId&) const = default;
};

struct FileStatus {
  FileType Type = FileType::kIrregular;
  int64_t Size = 0;
  int64_t ModTime = 0;  // modification time, nanoseconds since the Unix epoch
  FileId Id;
  bool HasId = false;  // false when the platform could not read the identity
  // The number of names (hard links) the file has; 0 where not told (the
  // Windows directory listing does not tell it).
  int64_t Links = 0;
  // The content is not on this computer (an online-only cloud file): reading
  // the file would fetch it, so it is never read.
  bool Remote = false;
  // Who owns the file and who may read, write or run it: the owner's and
  // the group's numbers and the permission bits (set-user-ID, set-group-ID
  // and sticky included), where the system tells them in the status (POSIX).
  // Windows keeps these in the file's security descriptor, which a status
  // does not read: HasOwner is false there.
  bool HasOwner = false;
  uint32_t Owner = 0;
  uint32_t Group = 0;
  uint32_t Mode = 0;

  bool IsDir() const { return Type == FileType::kDirectory; }
  bool IsRegular() const { return Type == FileType::kRegular; }
};

// Status of `path`, following symbolic links. Error text: "stat PATH: reason".
std::expected<FileStatus, Error> Stat(const std::string& path);

// Status of `path` itself, not following a final symbolic link; a path
// that ends in a separator ("link/", "link\") names the directory a final
// link leads to, on every system. Error text: "lstat PATH: reason".
std::expected<FileStatus, Error> LinkStat(const std::string& path);

// True only when both identities are known and equal.
bool SameFile(const FileStatus& a, const FileStatus& b);

// The full path of `path` with every link in it followed and no "." or
// ".." left, as the system resolves it. Error text: "realpath PATH: reason".
std::expected<std::string, Error> RealPath(const std::string& path);

// The path by which the files beneath the directory `root` can be named:
// the walk names each by ChildPrefix(root) and its name, which reads
// `root` cleaned of its "." and ".." by their text, and later stages open
// each by that path. That is `root` itself, unless a ".." in it goes back
// out of a symbolic link ("lnk/..", with lnk a link to "real/sub", is
// "real", not "."): then the directory's RealPath, which names it whatever
// is cleaned. nullopt where `root` needs no other name or cannot be
// examined (the walk then says why).
std::optional<std::string> RenamedRoot(const std::string& root);

// One entry met by WalkDir. Valid only during the callback that receives it.
class DirEntry {
 public:
  virtual ~DirEntry() = default;
  // The entry's type as the listing reports it (links are not followed).
  virtual FileType Type() const = 0;
  bool IsDir() const { return Type() == FileType::kDirectory; }
  // The entry's status without following links, read on request (relative
  // to the open parent directory where the platform allows it).
  virtual std::expected<FileStatus, Error> Info() const = 0;
};

enum class WalkAction { kContinue, kSkipDir };

// Called with the entry's path, the entry (null when the root itself could not
// be examined) and an error (null except for a failed root or a directory
// whose content could not be read; the latter comes as a second call for that
// directory). Returning kSkipDir for a directory skips its content; an error
// ends the walk with that error.
using WalkFn = std::function<std::expected<WalkAction, Error>(
    const std::string& path, const DirEntry* entry, const Error* err)>;

// Walks `root` depth first in pre-order without following symbolic links.
// Each directory's content is read completely and sorted by name, byte by
// byte, before any of it is passed. Child paths are the parent's path joined
// with the name and lexically cleaned. A directory or regular file whose path
// is too long for the platform to open reaches the callback with an error
// (and is not entered); other entries are passed as usual, since only their
// type is needed (their Info() may fail). Iterative: deep trees do not grow
// the call stack. Fails only with an error from `fn`.
Status WalkDir(const std::string& root, const WalkFn& fn);

// The number of logical processors this process may run on (its CPU
// affinity, not the machine's total); at least 1.
int64_t ProcessorCount();

}  // namespace platform
