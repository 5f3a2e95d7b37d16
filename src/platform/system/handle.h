#pragma once

#include <cstdint>

namespace platform {

// An open operating-system handle: a file descriptor on POSIX systems, a
// HANDLE on Windows. Wide enough for either.
using Handle = intptr_t;

// No handle (-1 is neither a valid descriptor nor a valid file HANDLE).
inline constexpr Handle kNoHandle = -1;

// Closes `handle`, which must be open. A failure is not reported: the
// handles closed this way were only read through or name a directory, so
// nothing written can be lost by it.
void ReleaseHandle(Handle handle);

// Closes `handle` as ReleaseHandle does if it is open, and leaves it
// kNoHandle: what every owner of a handle does when it lets go.
inline void CloseIfOpen(Handle& handle) {
  if (handle != kNoHandle) {
    ReleaseHandle(handle);
    handle = kNoHandle;
  }
}

}  // namespace platform
