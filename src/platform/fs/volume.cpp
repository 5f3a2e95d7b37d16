#include "platform/fs/volume.h"

#include <string>

namespace platform {
namespace {

constexpr Fact kY = Fact::kYes;
constexpr Fact kN = Fact::kNo;
constexpr Fact kU = Fact::kUnknown;

// The most names one file may have on NTFS as Windows writes it
// (CreateHardLinkW: "The maximum number of hard links that can be created
// with this function is 1023 per file"; a file has its own name besides).
// Linux's drivers take more (ntfs-3g took 3,848) and write a volume that
// Windows' own driver would never make; whether Windows keeps such a file
// sound is documented nowhere, so a disk written here keeps to the limit.
constexpr int64_t kWindowsNtfsLinks = 1024;

struct Row {
  std::string_view type;
  Fact hardLinks;
  Fact renameNoReplace;
  Fact exchange;
  Fact lastingIds;
  Fact exactNames;
  int64_t linkLimit = 0;
};

// Each row as the file system's documentation tells it. Linux: rename(2)
// lists the file systems that take RENAME_NOREPLACE and RENAME_EXCHANGE;
// FUSE file systems take rename flags only where the daemon implements
// them (fusefat, exfat-fuse and ntfs-3g do not: EINVAL). Inode numbers:
// the kernel's FAT and exFAT drivers give an inode a number when they read
// it in (iunique()), so a file forgotten under memory pressure and read
// again has a new one; FUSE daemons built on libfuse's path API without
// "use_ino" (fusefat, exfat-fuse, sshfs by default) number a file by the
// node libfuse made for it, forgotten likewise. ext4 and f2fs may fold case
// in directories marked so (casefold), so their names are not told.
// Windows: FAT and exFAT give a file an ID from where its directory entry
// lies, so a rename gives it a new one (FILE_ID_INFO: "file IDs are not
// guaranteed to be unique over time"); NTFS and ReFS look names up without
// case unless a directory is marked case-sensitive.
constexpr Row kRows[] = {
    // Linux, the kernel's own drivers.
    {"ext4", kY, kY, kY, kY, kU},
    {"xfs", kY, kY, kY, kY, kY},
    {"btrfs", kY, kY, kY, kY, kY},
    {"tmpfs", kY, kY, kY, kY, kU},
    {"f2fs", kY, kY, kY, kY, kU},
    // vfat takes RENAME_EXCHANGE from Linux 6.0 only.
    {"vfat", kN, kY, kU, kN, kN},
    {"exfat", kN, kY, kN, kN, kN},
    {"ntfs3", kY, kY, kN, kY, kU, kWindowsNtfsLinks},
    // Linux, through FUSE.
    {"fuse.fusefat", kN, kN, kN, kN, kN},
    {"fuse.vfat", kN, kN, kN, kN, kN},
    {"fuse.exfat", kN, kN, kN, kN, kN},
    {"fuse.ntfs", kY, kN, kN, kY, kY, kWindowsNtfsLinks},
    {"fuse.ntfs-3g", kY, kN, kN, kY, kY, kWindowsNtfsLinks},
    {"fuse.sshfs", kU, kU, kU, kN, kU},
    // Windows.
    {"NTFS", kY, kY, kN, kY, kN},
    {"ReFS", kU, kY, kN, kY, kN},
    {"FAT", kN, kY, kN, kN, kN},
    {"FAT32", kN, kY, kN, kN, kN},
    {"exFAT", kN, kY, kN, kN, kN},
};

}  // namespace

Volume VolumeOfType(std::string_view type) {
  Volume v;
  v.Type = std::string(type);
  for (const Row& row : kRows) {
    if (row.type == type) {
      v.HardLinks = row.hardLinks;
      v.RenameNoReplace = row.renameNoReplace;
      v.Exchange = row.exchange;
      v.LastingIds = row.lastingIds;
      v.ExactNames = row.exactNames;
      v.LinkLimit = row.linkLimit;
    }
  }
  return v;
}

}  // namespace platform
