#pragma once

// File systems Wine does not present, answering through the Win32 call seam
// (platform::win32::Calls) as Microsoft documents each to answer.

#include <string>

#include "platform/system/win32.h"

namespace testutil {

enum class FileSystem {
  kNtfs,            // takes the deletion with POSIX semantics (Wine refuses it)
  kFat32,           // IDs from the directory entry (new on a rename), no hard links,
                    // times of 2 seconds, no POSIX deletion
  kExFat,           // no hard links, no POSIX deletion
  kRefs,            // 128-bit IDs; the 64-bit index is one value for every file
  kOneDrive,        // a cloud tag on the root and every entry; names starting
                    // "online-", "offline-" or "onopen-" have no content here
  kShareRefusing,   // a network share refusing a root directory in a rename or link
  kShareAccepting,  // a network share whose client accepts one
  kZeroIds,         // every file ID 0: none supported
  kOnesIds,         // every file ID all ones: none unique
};

const char* NameOf(FileSystem fs);

// Answers as `fs` for the object's lifetime. One at a time; not thread-safe
// to create or destroy while the calls are in use.
class AsFileSystem {
 public:
  explicit AsFileSystem(FileSystem fs);
  ~AsFileSystem();
  AsFileSystem(const AsFileSystem&) = delete;
  AsFileSystem& operator=(const AsFileSystem&) = delete;

  // Reads of files whose content is not here, so far (each would download it).
  static int RemoteReads();
  // Deletions done through the call with POSIX semantics, so far.
  static int PosixDeletions();

 private:
  platform::win32::CallsFor calls_;
};

}  // namespace testutil
