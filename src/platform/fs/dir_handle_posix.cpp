#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/fs/dir_handle.h"
#include "platform/fs/status_posix.h"

namespace platform {
namespace {

// O_PATH: the handle only names the directory, so one that may be searched
// but not listed can still be used.
constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

int fdOf(Handle handle) { return static_cast<int>(handle); }

// Each component opened on its own without following a link; -1 with errno
// set on failure.
int openStepwise(int dir, std::string_view rel) {
  int fd = ::openat(dir, ".", kDirFlags);
  size_t start = 0;
  while (fd >= 0 && start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) {
      end = rel.size();
    }
    const std::string name(rel.substr(start, end - start));
    start = end + 1;
    int next = ::openat(fd, name.c_str(), kDirFlags | O_NOFOLLOW);
    (void)::close(fd);
    fd = next;
    // With O_PATH a final link is opened as itself rather than refused.
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))) {
      (void)::close(fd);
      fd = -1;
      errno = ENOTDIR;
    }
  }
  return fd;
}

// The kernel's beneath-only lookup; -1 with errno set, ENOSYS where the
// kernel or a filter refuses the call itself.
int openResolved(int dir, const std::string& rel) {
#ifdef SYS_openat2
  struct open_how how = {};
  how.flags = kDirFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
    if (fd >= 0) {
      return static_cast<int>(fd);
    }
    if (errno == EPERM || errno == E2BIG) {
      errno = ENOSYS;
    }
    if (errno != EINTR) {
      return -1;
    }
  }
#else
  (void)dir;
  (void)rel;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

std::expected<DirHandle, Error> DirHandle::Open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), kDirFlags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(OsError("open " + path, errno));
  }
  return DirHandle(fd);
}

std::expected<DirHandle, Error> DirHandle::openBeneath(std::string_view rel,
                                                       const std::vector<std::string>&,
                                                       const std::string& shown) const {
  int fd = -1;
  if (rel.empty()) {
    fd = ::openat(fdOf(handle_), ".", kDirFlags);
  } else {
    fd = dir_detail::Hooks().stepwise ? -1 : openResolved(fdOf(handle_), std::string(rel));
    // EAGAIN: a rename raced with the lookup; ENAMETOOLONG: the relative
    // path alone is beyond what one call takes. One step at a time copes.
    if (fd < 0 && (dir_detail::Hooks().stepwise || errno == ENOSYS || errno == EAGAIN ||
                   errno == ENAMETOOLONG)) {
      fd = openStepwise(fdOf(handle_), rel);
    }
  }
  if (fd < 0) {
    // A symbolic link where a directory should be is not a directory here.
    return std::unexpected(OsError("open " + shown, errno == ELOOP ? ENOTDIR : errno));
  }
  return DirHandle(fd);
}

std::expected<File, Error> DirHandle::OpenFile(const std::string& name, const std::string& shown,
                                               Access access, Purpose) const {
  return File::openAt(handle_, name.c_str(), shown, access, File::Follow::kNoFollow);
}

// Lookups beneath a directory handle take names as they are.
std::expected<bool, Error> DirHandle::HasCaseTwin(const std::string&, const std::string&) const {
  return false;
}

// Only a name can be removed here.
std::expected<bool, Error> DirHandle::RemoveOpen(const File&, const std::string&) const {
  return false;
}

std::expected<FileStatus, Error> DirHandle::EntryStatus(const std::string& name,
                                                        const std::string& shown) const {
  struct stat st;
  if (::fstatat(fdOf(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(OsError("lstat " + shown, errno));
  }
  return FromStat(st);
}

std::expected<FileStatus, Error> DirHandle::Status(const std::string& shown) const {
  struct stat st;
  if (::fstat(fdOf(handle_), &st) != 0) {
    return std::unexpected(OsError("stat " + shown, errno));
  }
  return FromStat(st);
}

Status DirHandle::RenameNoReplace(const std::string& from, const std::string& to,
                                  const std::string& shownFrom, const std::string& shownTo) const {
  dir_detail::Before(DirStep::kRename, from);
  const int fd = fdOf(handle_);
  // FUSE mounts of FAT and exFAT take no rename flags: EINVAL.
  if (!dir_detail::Hooks().noRenameFlags &&
      ::renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) {
    return Ok();
  }
  int err = dir_detail::Hooks().noRenameFlags ? EINVAL : errno;
  if (err == EINVAL || err == ENOSYS) {
    // A second name never replaces anything; then the first one goes.
    if (dir_detail::Hooks().noHardLinks) {
      err = EPERM;
    } else if (::linkat(fd, from.c_str(), fd, to.c_str(), 0) == 0) {
      if (::unlinkat(fd, from.c_str(), 0) == 0) {
        return Ok();
      }
      err = errno;
      (void)::unlinkat(fd, to.c_str(), 0);
    } else {
      err = errno;
    }
  }
  return std::unexpected(OsError("rename " + shownFrom + " " + shownTo, err));
}

Status DirHandle::RenameReplacing(const std::string& from, const std::string& to,
                                  const std::string& shownFrom, const std::string& shownTo) const {
  dir_detail::Before(DirStep::kRenameReplacing, from);
  const int fd = fdOf(handle_);
  if (dir_detail::Hooks().noRename) {
    return std::unexpected(OsError("rename " + shownFrom + " " + shownTo, ENOSYS));
  }
  if (::renameat(fd, from.c_str(), fd, to.c_str()) != 0) {
    return std::unexpected(OsError("rename " + shownFrom + " " + shownTo, errno));
  }
  return Ok();
}

std::expected<DirHandle::Swap, Error> DirHandle::Exchange(const std::string& a,
                                                          const std::string& b,
                                                          const std::string& shownA,
                                                          const std::string& shownB) const {
  dir_detail::Before(DirStep::kExchange, a);
  if (dir_detail::Hooks().noExchange) {
    return Swap::kUnsupported;
  }
  const int fd = fdOf(handle_);
  if (::renameat2(fd, a.c_str(), fd, b.c_str(), RENAME_EXCHANGE) == 0) {
    return Swap::kExchanged;
  }
  if (errno == EINVAL || errno == ENOSYS) {
    return Swap::kUnsupported;
  }
  return std::unexpected(OsError("rename " + shownA + " " + shownB, errno));
}

Status DirHandle::Unlink(const std::string& name, const std::string& shown) const {
  dir_detail::Before(DirStep::kUnlink, name);
  if (::unlinkat(fdOf(handle_), name.c_str(), 0) != 0) {
    return std::unexpected(OsError("remove " + shown, errno));
  }
  return Ok();
}

Status DirHandle::LinkFile(const File& file, const std::string& name,
                           const std::string& shown) const {
  dir_detail::Before(DirStep::kLink, name);
  const int fd = fdOf(handle_);
  // The descriptor's entry in /proc leads to the open file itself, not to
  // whatever its path names now.
  const std::string self = "/proc/self/fd/" + std::to_string(fdOf(file.handle_));
  if (dir_detail::Hooks().noHardLinks) {
    // FAT and exFAT through FUSE refuse every link so.
    return std::unexpected(OsError("link " + file.Path() + " " + shown, EPERM));
  }
  if (::linkat(AT_FDCWD, self.c_str(), fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return Ok();
  }
  int err = errno;
  if (err == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
    // Without /proc, only a privileged process may link a descriptor.
    if (::linkat(fdOf(file.handle_), "", fd, name.c_str(), AT_EMPTY_PATH) == 0) {
      return Ok();
    }
    err = errno;
  }
  return std::unexpected(OsError("link " + file.Path() + " " + shown, err));
}

}  // namespace platform
