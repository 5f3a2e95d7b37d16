#pragma once

// Shared by the POSIX sources: whole reads of many small files through the
// kernel's submission ring, where this system has one.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "platform/fs/file_system.h"

namespace platform {

// One file for RingRead: a name within an open directory (or a whole path,
// with AT_FDCWD), and the most bytes it is expected to hold (a few hundred
// KiB at most).
struct RingFile {
  int dir = -1;
  const char* name = nullptr;  // must stay valid until RingRead returns
  int64_t size = 0;
};

// Whether batched reads are to be tried at all: false when the environment
// variable TWINFERRET_IO is "plain" (for measuring the plain path against
// the batched one on the same build).
bool RingWanted();

// Whether the calling thread has a working ring: false where the kernel has
// none or too old a one, where it is forbidden (a sysctl, a container's
// system-call filter) or when it could not be set up.
bool RingUsable();

// Reads every file of `files` whole: status, open, read and close of each
// chained in the calling thread's ring, many files per system call. Calls
// `done(i, content, status)` on the calling thread for each file read
// completely, in any order; `content` is valid during that call only. Files
// the ring could not read as expected (any error, not a regular file, more
// than its size and one byte, a size other than its status says, no usable ring) are
// left out, for the caller to read the usual way, which gives the usual
// errors.
void RingRead(
    std::span<const RingFile> files,
    const std::function<void(size_t i, std::string_view content, const FileStatus& status)>& done);

}  // namespace platform
