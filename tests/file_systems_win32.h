#pragma once

// File systems Wine does not present, as the search sees them: listings,
// statuses and reads answer through the Win32 call seam
// (platform::win32::Calls) as Microsoft documents each to answer. What the
// actions' steps answer on each is a personality of the fake directory
// (fake_directory.h).

#include <string>

#include "platform/system/win32.h"

namespace testutil {

enum class FileSystem {
  kNtfs,      // as Wine answers
  kFat32,     // times of 2 seconds
  kExFat,     // as NTFS for the search
  kRefs,      // 128-bit IDs; the 64-bit index is one value for every file
  kOneDrive,  // a cloud tag on the root and every entry; names starting
              // "online-", "offline-" or "onopen-" have no content here
  kZeroIds,   // every file ID 0: none supported
  kOnesIds,   // every file ID all ones: none unique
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

 private:
  platform::win32::CallsFor calls_;
};

}  // namespace testutil
