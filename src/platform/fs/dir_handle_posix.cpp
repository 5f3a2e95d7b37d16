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
}

Step answer(int rc, bool unsupported, const std::string& context) {
  if (rc == 0) {
    return Done::kDone;
  }
  if (unsupported) {
    return Done::kUnsupported;
  }
  return std::unexpected(OsError(context, errno));
}

// Whether `err` is what rename(2) documents for a file system that takes no
// flags (FUSE mounts of FAT, exFAT and NTFS answer EINVAL; older kernels
// ENOSYS). EINVAL also means a fault: it is read so only where the file
// system's type does not tell.
bool renameFlagsRefused(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Whether `err` is what link(2) documents for a file system without hard
// links (FAT and exFAT through FUSE answer EPERM, others EOPNOTSUPP). EPERM
// also means an immutable file or a link the kernel protects: it is read so
// only where the file system's type does not tell.
bool linksRefused(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS; }

// A rename with `flags` that the file system's ability `fact` covers.
Step renameWith(int fd, const std::string& from, const std::string& to, unsigned flags, Fact fact,
                const std::string& context) {
  if (fact == Fact::kNo) {
    return Done::kUnsupported;
  }
  const int rc = ::renameat2(fd, from.c_str(), fd, to.c_str(), flags);
  return answer(rc, rc != 0 && Unsupported(fact, renameFlagsRefused(errno)), context);
}

// Copies all of `from` into `to` from the start; 0 or the error number.
int copyContent(int from, int to) {
  off_t at = 0;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t got = ::pread(from, buf, sizeof buf, at);
    if (got == 0) {
      return 0;
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return errno;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::pwrite(to, buf + done, static_cast<size_t>(got - done), at + done);
      if (put < 0 && errno != EINTR) {
        return errno;
      }
      done += put > 0 ? put : 0;
    }
    at += got;
  }
}

// Gives the new file `to` the content, permissions and times of `from`;
// 0 or the error number.
int copyFile(int from, int to) {
  struct stat st;
  if (::fstat(from, &st) != 0) {
    return errno;
  }
  if (const int err = copyContent(from, to); err != 0) {
    return err;
  }
  // A file system that keeps no permissions (FAT through FUSE) refuses to
  // set them: the copy then has what every file there has.
  if (::fchmod(to, st.st_mode & 07777) != 0 && errno != ENOSYS && errno != EOPNOTSUPP &&
      errno != EPERM) {
    return errno;
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(to, times) != 0 || ::fsync(to) != 0) {
    return errno;
  }
  return 0;
}

}  // namespace

std::expected<std::unique_ptr<DirHandle>, Error> DirHandle::Open(const std::string& path,
                                                                 Lookup lookup, LinkNaming naming) {
  int fd;
  do {
    fd = ::open(path.c_str(), kDirFlags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(OsError("open " + path, errno));
  }
  auto volume = std::make_shared<const Volume>(VolumeOf(fd));
  return std::unique_ptr<DirHandle>(new DirHandle(fd, path, lookup, naming, std::move(volume)));
}

std::shared_ptr<const Volume> DirHandle::volumeBeneath(Handle handle) const {
  struct stat here;
  struct stat there;
  if (::fstat(fdOf(handle_), &here) == 0 && ::fstat(fdOf(handle), &there) == 0 &&
      here.st_dev == there.st_dev) {
    return volume_;
  }
  return std::make_shared<const Volume>(VolumeOf(handle));
}

std::expected<std::unique_ptr<Directory>, Error> DirHandle::openBeneath(
    std::string_view rel, const std::vector<std::string>&, const std::string& shown) const {
  int fd = -1;
  const bool stepwise = lookup_ == Lookup::kStepwise;
  if (rel.empty()) {
    fd = ::openat(fdOf(handle_), ".", kDirFlags);
  } else {
    fd = stepwise ? -1 : openResolved(fdOf(handle_), std::string(rel));
    // EAGAIN: a rename raced with the lookup; ENAMETOOLONG: the relative
    // path alone is beyond what one call takes. One step at a time copes.
    if (fd < 0 && (stepwise || errno == ENOSYS || errno == EAGAIN || errno == ENAMETOOLONG)) {
      fd = openStepwise(fdOf(handle_), rel);
    }
  }
  if (fd < 0) {
    // A symbolic link where a directory should be is not a directory here.
    return std::unexpected(OsError("open " + shown, errno == ELOOP ? ENOTDIR : errno));
  }
  return std::unique_ptr<Directory>(new DirHandle(fd, shown, lookup_, naming_, volumeBeneath(fd)));
}

std::expected<File, Error> DirHandle::OpenFile(const std::string& name, Access access,
                                               Purpose) const {
  return File::openAt(handle_, name.c_str(), Shown(name), access, File::Follow::kNoFollow);
}

// Lookups beneath a directory handle take names as they are.
std::expected<bool, Error> DirHandle::HasCaseTwin(const std::string&) const { return false; }

std::expected<FileStatus, Error> DirHandle::EntryStatus(const std::string& name) const {
  struct stat st;
  if (::fstatat(fdOf(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(OsError("lstat " + Shown(name), errno));
  }
  return FromStat(st);
}

Step DirHandle::RenameNoReplace(const std::string& from, const std::string& to) const {
  return renameWith(fdOf(handle_), from, to, RENAME_NOREPLACE, volume_->RenameNoReplace,
                    "rename " + Shown(from) + " " + Shown(to));
}

Step DirHandle::Exchange(const std::string& a, const std::string& b) const {
  return renameWith(fdOf(handle_), a, b, RENAME_EXCHANGE, volume_->Exchange,
                    "rename " + Shown(a) + " " + Shown(b));
}

Step DirHandle::Rename(const std::string& from, const std::string& to) const {
  const int fd = fdOf(handle_);
  const int rc = ::renameat(fd, from.c_str(), fd, to.c_str());
  return answer(rc, rc != 0 && errno == ENOSYS, "rename " + Shown(from) + " " + Shown(to));
}

Step DirHandle::Link(const std::string& from, const std::string& to) const {
  const Fact links = volume_->HardLinks;
  if (links == Fact::kNo) {
    return Done::kUnsupported;
  }
  const int fd = fdOf(handle_);
  const int rc = ::linkat(fd, from.c_str(), fd, to.c_str(), 0);
  return answer(rc, rc != 0 && Unsupported(links, linksRefused(errno)),
                "link " + Shown(from) + " " + Shown(to));
}

Step DirHandle::LinkFile(const File& file, const std::string& name) const {
  const Fact links = volume_->HardLinks;
  if (links == Fact::kNo) {
    return Done::kUnsupported;
  }
  const std::string context = "link " + file.Path() + " " + Shown(name);
  // A file with as many names as the systems that read this volume allow
  // takes no more, though this system's driver would give it more.
  if (const int64_t limit = volume_->LinkLimit; limit > 0) {
    auto st = file.Status();
    if (st && st->Links >= limit) {
      return std::unexpected(OsError(context, EMLINK));
    }
  }
  const int fd = fdOf(handle_);
  // The descriptor's entry in /proc leads to the open file itself, not to
  // whatever its path names now.
  const std::string self = "/proc/self/fd/" + std::to_string(fdOf(file.handle_));
  int rc = ::linkat(AT_FDCWD, self.c_str(), fd, name.c_str(), AT_SYMLINK_FOLLOW);
  if (rc != 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
    // Without /proc, only a privileged process may link a descriptor.
    rc = ::linkat(fdOf(file.handle_), "", fd, name.c_str(), AT_EMPTY_PATH);
  }
  return answer(rc, rc != 0 && Unsupported(links, linksRefused(errno)), context);
}

Step DirHandle::CopyNew(const File& source, const std::string& name) const {
  const std::string context = "copy " + source.Path() + " " + Shown(name);
  const int dir = fdOf(handle_);
  const int fd =
      ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(OsError(context, errno));
  }
  const int err = copyFile(fdOf(source.handle_), fd);
  if (err != 0) {
    // The partial copy goes, if its name still leads to it.
    struct stat made;
    struct stat named;
    if (::fstat(fd, &made) == 0 && ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        made.st_dev == named.st_dev && made.st_ino == named.st_ino) {
      (void)::unlinkat(dir, name.c_str(), 0);
    }
  }
  (void)::close(fd);
  if (err != 0) {
    return std::unexpected(OsError(context, err));
  }
  return Done::kDone;
}

Step DirHandle::Remove(const std::string& name) const {
  const int rc = ::unlinkat(fdOf(handle_), name.c_str(), 0);
  return answer(rc, false, "remove " + Shown(name));
}

// Only a name can be removed here.
Step DirHandle::RemoveOpen(const File&) const { return Done::kUnsupported; }

// No open file keeps its names from being renamed or removed here.
Step DirHandle::Renamable(const File&) const { return Done::kUnsupported; }

}  // namespace platform
