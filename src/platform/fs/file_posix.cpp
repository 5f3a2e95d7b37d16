#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/descriptors_posix.h"
#include "platform/fs/file.h"
#include "platform/fs/status_posix.h"

namespace platform {
namespace {

int asFd(Handle h) { return static_cast<int>(h); }

// The status of the open `fd`, or errno.
std::expected<FileStatus, int> statusOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    return std::unexpected(errno);
  }
  return FromStat(st);
}

}  // namespace

std::expected<File, Error> File::OpenRead(const std::string& path, Access access) {
  return openAt(AT_FDCWD, path.c_str(), path, access);
}

std::expected<File, Error> File::openAt(Handle dir, const char* name, const std::string& path,
                                        Access access, Follow follow) {
  // O_NONBLOCK: a path that has turned into a FIFO since the scan must not
  // hang the open; it has no effect on reads from regular files.
  const int flags =
      O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow == Follow::kNoFollow ? O_NOFOLLOW : 0);
  // Out of descriptors, it waits for spare ones instead of losing the file.
  const int fd =
      OpenWithRetry([dir, name, flags] { return ::openat(static_cast<int>(dir), name, flags); });
  if (fd < 0) {
    return std::unexpected(OsError("open " + path, errno));
  }
  auto f = adopt(fd, path, statusOf(fd));
  if (f && access == Access::kSequential) {
    // Only a hint: a failure changes nothing.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return f;
}

std::expected<size_t, Error> File::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(asFd(handle_), buf, n);
    if (got >= 0) {
      return static_cast<size_t>(got);
    }
    if (errno != EINTR) {
      return std::unexpected(OsError("read " + path_, errno));
    }
  }
}

void File::WillNeed(int64_t offset, int64_t length) {
  (void)::posix_fadvise(asFd(handle_), static_cast<off_t>(offset), static_cast<off_t>(length),
                        POSIX_FADV_WILLNEED);
}

std::expected<size_t, Error> File::ReadAt(char* buf, size_t n, int64_t offset) {
  for (;;) {
    ssize_t got = ::pread(asFd(handle_), buf, n, static_cast<off_t>(offset));
    if (got >= 0) {
      return static_cast<size_t>(got);
    }
    if (errno != EINTR) {
      return std::unexpected(OsError("read " + path_, errno));
    }
  }
}

std::expected<FileStatus, Error> File::Status() const {
  auto st = statusOf(asFd(handle_));
  if (!st) {
    return std::unexpected(OsError("stat " + path_, st.error()));
  }
  return *st;
}

// Permissions and extended attributes belong to the inode, which every hard
// link shares; nothing here is told apart from the content.
std::expected<File::Extras, Error> File::ExtrasNow() const { return Extras{}; }

std::expected<File, Error> File::OpenStream(const std::string& name) const {
  return std::unexpected(OsError("open " + path_ + ":" + name, ENOTSUP));
}

}  // namespace platform
