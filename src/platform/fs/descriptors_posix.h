#pragma once

// Shared by the POSIX sources: how many descriptors the directory walk and
// the directory cache may keep, and what to do when descriptors run out.

#include <errno.h>

#include <cstddef>
#include <functional>

namespace platform {

// Descriptors that the walk and the directory cache may keep open between
// calls, beside what the process needs in any case: the standard streams,
// two open files per digest worker (a comparison reads two), and some room
// for everything else. Follows the soft RLIMIT_NOFILE as it is now.
struct DescriptorBudget {
  size_t walk = 0;   // directories the walk keeps open while it is inside them
  size_t cache = 0;  // directory handles a DirCache keeps
};
DescriptorBudget CurrentDescriptorBudget();

// Something that keeps descriptors only to save work later registers, for
// its lifetime, a function that closes what it keeps (or can: a handle in use
// closes when its user is done) and returns how many it gave up; the function
// may be called from any thread until UnregisterSpare(key) returns.
// (A plain function, not a virtual call: when descriptors run out, the
// sanitizers' own check of a virtual call fails for want of a descriptor.)
void RegisterSpare(const void* key, std::function<size_t()> release);
void UnregisterSpare(const void* key);

// Whether `err` says the process or the whole system is out of descriptors.
inline bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

// Calls every registered release function; returns how many descriptors
// that freed.
size_t ReleaseSpare();

// After `attempt` failed tries (1 and up) that freed nothing: pauses briefly,
// since files that other threads hold are closed soon. False once enough
// attempts were made and the caller should give up.
bool WaitForDescriptors(int attempt);

// Opens something with `open` (a descriptor, or -1 with errno set), retrying
// interrupted calls. When descriptors run out (EMFILE, ENFILE) it calls
// `shed` (the caller closes what it keeps itself and returns how many), asks
// every registered holder to release theirs, and tries again; when nothing
// could be freed it waits a little, a few times, before it gives up with
// errno set. Any thread may call it.
template <class Open, class Shed>
int OpenWithRetry(Open open, Shed shed) {
  for (int attempt = 1;;) {
    const int fd = open();
    if (fd >= 0) {
      return fd;
    }
    const int err = errno;
    if (err == EINTR) {
      continue;
    }
    if (!OutOfDescriptors(err)) {
      return -1;
    }
    const size_t freed = shed() + ReleaseSpare();
    if (freed == 0 && !WaitForDescriptors(attempt++)) {
      errno = err;
      return -1;
    }
  }
}

// OpenWithRetry for a caller that keeps nothing of its own.
template <class Open>
int OpenWithRetry(Open open) {
  return OpenWithRetry(open, [] { return size_t{0}; });
}

}  // namespace platform
