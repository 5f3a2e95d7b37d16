#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/system/handle.h"

namespace platform {

// What is known of one ability of a file system.
enum class Fact : uint8_t { kUnknown, kNo, kYes };

// What a file system is and what it can do, decided by what it is (its type
// as the system names it), never by an error one call answered: an error
// that means "not supported" on one file system means a permission or a
// fault on another. Where the type does not tell, a fact is kUnknown.
struct Volume {
  // The file system's type: the kernel's name on Linux ("ext4", "vfat",
  // "fuse.fusefat"; a FUSE mount whose subtype is not told is "fuse." with
  // the type its device or image holds, where that can be read, as
  // "fuse.ntfs"), the volume's file system name on Windows ("NTFS",
  // "FAT32"); "unknown" where it cannot be told.
  std::string Type = "unknown";
  // Hard links: more than one name for a file.
  Fact HardLinks = Fact::kUnknown;
  // An atomic rename that refuses an existing target.
  Fact RenameNoReplace = Fact::kUnknown;
  // An atomic swap of two names.
  Fact Exchange = Fact::kUnknown;
  // A file's identity (inode number, file ID) lasts as long as the file.
  // Where it does not, a file keeps its identity only while it is open (the
  // system then holds what it was read from), and a new one may come with
  // each time it is looked up afresh (FAT and exFAT on Linux: after the
  // kernel forgot the inode; on Windows: after a rename).
  Fact LastingIds = Fact::kUnknown;
  // Names are compared exactly as they are written (case matters).
  Fact ExactNames = Fact::kUnknown;
  // The most names one file may have where this volume may be read by
  // another system with a lower limit than the one writing it (an NTFS disk
  // written on Linux and read by Windows); 0 where no such limit is known.
  int64_t LinkLimit = 0;

  bool operator==(const Volume&) const = default;
};

// The facts of the file system whose type is `type`, as its documentation
// tells them: a Volume of that Type, with kUnknown where the type is not
// one we know (and for what is not told by it alone).
Volume VolumeOfType(std::string_view type);

// The file system that holds the open directory `dir`. The system's own
// calls tell its type and, on Windows, what the volume says it can do;
// what they do not tell is kUnknown. Never fails: a volume that cannot be
// examined is "unknown".
Volume VolumeOf(Handle dir);

}  // namespace platform
