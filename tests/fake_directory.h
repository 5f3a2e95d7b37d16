#pragma once

// A Directory for the actions' tests: files live in a real temporary tree,
// reached through the system's own DirHandle, while a personality decides
// which steps the file system takes at all, as its documentation says, and
// a script places a concurrent change or a fault before any call (or a
// fault after it, once the call has changed the disk).
//
// What a personality covers depends on the host. A personality can take a
// step away from the host, never give it one, with one exception: the
// removal through an open file (Windows) is answered by the fake where the
// host lacks it (Linux), by removing the file's name only if that name
// still leads to the open file and the file is unchanged since it was
// opened. That is what Windows guarantees by the sharing the file was
// opened with (nobody may write to, rename or remove it meanwhile); a
// change a test places on such a file is one Windows would have refused,
// and the fake refuses the removal instead. So on Linux the Windows
// personalities run every rung of the ladder as on Windows, except that a
// concurrent change is not refused as it is made; under Wine the POSIX
// personalities cannot be presented (a file opened for removal cannot be
// renamed aside), and the tests leave them out there.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/dir_handle.h"
#include "platform/fs/directory.h"

namespace testutil {

// What a file system can do, each as its documentation tells. A step it
// cannot take is answered kUnsupported, as the system's call reports it
// (dir_handle_posix.cpp, dir_handle_win32.cpp map the documented codes).
struct Personality {
  const char* name;
  bool renameNoReplace;  // rename that refuses an existing target
  bool exchange;         // atomic swap of two names
  bool hardLinks;
  bool removeOpen;        // removal through an open handle
  bool copyNew;           // a new file created only where its name is free
  int64_t linkLimit = 0;  // names a file may have; 0: as the disk beneath allows
  bool rename = true;     // any rename at all
  // A removal is finished only once every handle to the file is closed (no
  // deletion with POSIX semantics): a file another program holds open,
  // sharing its deletion, keeps its name until that program closes it.
  bool deleteOnClose = false;
  // The system's error every new hard link is refused with (0: none), where
  // the file system has hard links but not for these files.
  int linkRefusal = 0;
  // New hard links are named by their directory's full path, as the system
  // names them where a network share refuses a directory handle.
  bool linksByPath = false;
  // A file's identity lasts as long as the file (false: it may change once
  // the file is closed, and the search's record of it then tells nothing).
  bool lastingIds = true;
};

// The facts a directory of `personality` tells (Directory::VolumeFacts).
platform::Volume VolumeOf(const Personality& personality);

// ext4, xfs, tmpfs: renameat2(2) takes RENAME_NOREPLACE and RENAME_EXCHANGE;
// link(2); a name, not an open file, is what unlink(2) removes.
extern const Personality kExt4;
// NTFS through ntfs-3g (FUSE): no rename flags (renameat2(2): EINVAL where
// the file system does not support them), hard links.
extern const Personality kNtfs3g;
// FAT32 and exFAT through FUSE: no rename flags, and link(2) answers EPERM
// ("the file system containing oldpath does not support the creation of
// hard links"); fusefat and exfat-fuse number a file by the node libfuse
// makes for it when the kernel looks it up, so a file forgotten and looked
// up again has a new inode number (seen with the caches dropped).
extern const Personality kFuseFat;
// FAT32 and exFAT through the kernel's own drivers (vfat, exfat):
// RENAME_NOREPLACE (rename(2); exFAT refuses RENAME_EXCHANGE with EINVAL,
// vfat before Linux 6.0 too), no hard links (link(2): EPERM), and inode
// numbers given as an inode is read in (fs/fat/inode.c, fs/exfat/inode.c:
// iunique()), so not lasting.
extern const Personality kKernelFat;
// A FUSE file system over the network (sshfs by default): no rename flags,
// hard links where the server has them, inode numbers made up as files are
// met, not lasting ("-o noforget", "-o ino" aside).
extern const Personality kSshfs;
// NTFS on Windows: FileRenameInformation with ReplaceIfExists FALSE;
// FileLinkInformation, up to 1,024 names (CreateHardLinkW: "The maximum
// number of hard links that can be created with this function is 1023 per
// file"); FileDispositionInformationEx; no exchange of two names.
extern const Personality kWinNtfs;
// FAT32 and exFAT on Windows: renames without replacing, no hard links
// (CreateHardLinkW: "only supported on NTFS"), deletion on close: they lack
// FILE_SUPPORTS_POSIX_UNLINK_RENAME (GetVolumeInformationW), which the
// deletion with POSIX semantics needs (FILE_DISPOSITION_INFORMATION_EX).
extern const Personality kWinFat;
// ReFS from version 3.5 on (Windows Server 2022, Windows 11's Dev Drive):
// renames without replacing, deletion through the handle, and hard links
// ([MS-FSA] 5 Appendix A, Product Behavior, <1> Section 2.1.1.1: "Hard
// links are supported on NTFS volumes, UDFS volumes, and ReFS v3.5 and
// later volumes", https://learn.microsoft.com/en-us/openspecs/
// windows_protocols/ms-fsa/4e3695bd-7574-4f24-a223-b4679c065b63); the
// volume says so (FILE_SUPPORTS_HARD_LINKS). File IDs have 128 bits.
extern const Personality kWinRefs;
// ReFS before version 3.5: the same without hard links (the page above).
extern const Personality kWinRefsOld;
// A OneDrive folder (NTFS beneath): as NTFS, but every file is a cloud
// placeholder, and a new hard link to one is refused with
// ERROR_CLOUD_FILE_INCOMPATIBLE_HARDLINKS (CF_HARDLINK_POLICY: the default,
// CF_HARDLINK_POLICY_NONE, "No hard links can be created on any
// placeholder").
extern const Personality kWinOneDrive;
// A network share (SMB) from an NTFS server whose redirector takes a
// directory handle for a new name: renames and links as NTFS, deletion on
// close (no FILE_SUPPORTS_POSIX_UNLINK_RENAME over SMB).
extern const Personality kWinShare;
// The same share where the redirector refuses a directory handle (the SMB2
// records carry none: MS-FSCC 2.4.27.2, FileLinkInformation for SMB2,
// "RootDirectory ... For network operations, this value MUST be zero"):
// links are named by full path (FILE_LINK_INFORMATION: with no
// RootDirectory, "the full pathname for the link to be created").
extern const Personality kWinShareByPath;

// Every personality above.
const std::vector<const Personality*>& AllPersonalities();

// One call the actions made through a fake directory.
enum class Call {
  kOpenBeneath,
  kOpenFile,
  kEntryStatus,
  kHasCaseTwin,
  kRenameNoReplace,
  kExchange,
  kRename,
  kLink,
  kLinkFile,
  kCopyNew,
  kRemove,
  kRemoveOpen,
  kRenamable,
};
const char* NameOf(Call call);

// The shared state of one fake tree: its personality, the calls made so far
// (over every directory opened from it) and what to do before which call.
class FakeDisk {
 public:
  explicit FakeDisk(const Personality& personality) : personality_(personality) {}

  // The fake of the directory `path`; nullptr if it cannot be opened.
  // `lookup` is the real directory's.
  std::unique_ptr<platform::Directory> Open(
      const std::string& path,
      platform::DirHandle::Lookup lookup = platform::DirHandle::Lookup::kBeneath);

  // Runs before every call, with the call and the name (or relative path)
  // it was given, after the call has been logged.
  std::function<void(Call call, const std::string& name)> before;

  // Runs `change` just before the call numbered `at` (from 0).
  void ChangeBefore(size_t at, std::function<void()> change) { changes_[at] = std::move(change); }
  // Makes the call numbered `at` fail with `fault`, changing nothing.
  void FaultAt(size_t at, platform::Error fault) { faults_.emplace(at, std::move(fault)); }
  // Makes the call numbered `at` answer `fault` once it has been carried
  // out, as a system can after the change reached the disk (an
  // input/output error from a FUSE file system's late reply).
  void FaultAfter(size_t at, platform::Error fault) { lateFaults_.emplace(at, std::move(fault)); }
  // Makes every call from the one numbered `at` on fail, as if the process
  // had been killed there.
  void KillAt(size_t at) { killAt_ = at; }
  // Makes every later call `call` fail with the system's error `code`,
  // worded as the real directory words that call's errors, changing nothing.
  void Refuse(Call call, int code) { refusals_[call] = code; }

  // Another program opens the file `path` sharing its deletion, and holds
  // it open until Release: where the personality removes a file only once
  // every handle to it is closed, a removal of it is pending meanwhile, and
  // its name stays.
  void Hold(const std::string& path);
  // That program closes the file: a removal that waited for it is finished.
  void Release(const std::string& path);

  const Personality& personality() const { return personality_; }
  // The calls made so far, "Call name" each.
  const std::vector<std::string>& Log() const { return log_; }

  // Called by the fake directories before each call: runs a change placed
  // there, and gives the fault to answer with, if any.
  std::optional<platform::Error> Before(Call call, const std::string& name);
  // Called by the fake directories once the call last logged was carried
  // out: the fault to answer with instead of its result, if any.
  std::optional<platform::Error> After();
  // The error code `call` is refused with (0: none).
  int RefusalOf(Call call) const;
  // Whether the removal of the file `st`, named `path`, waits for a program
  // that holds it; if so, Release finishes it.
  bool Defers(const platform::FileStatus& st, const std::string& path);

 private:
  struct Holder {
    platform::FileStatus status;
    std::vector<std::string> removed;  // names whose removal waits for it
  };

  const Personality& personality_;
  std::vector<std::string> log_;
  std::map<size_t, std::function<void()>> changes_;
  std::map<size_t, platform::Error> faults_;
  std::map<size_t, platform::Error> lateFaults_;
  std::optional<size_t> killAt_;
  std::map<Call, int> refusals_;
  std::map<std::string, Holder> holders_;
};

}  // namespace testutil
