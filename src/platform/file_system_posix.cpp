/*
 * Implements the file system calls on POSIX, turning a failed call's errno into an Error that
 * names the operation and its paths. Stat and LinkStat share one conversion from struct stat and
 * differ only in whether a final symlink is followed.
 */
#include <errno.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "platform/status_posix.h"

namespace platform {

FileType TypeFromMode(mode_t mode) {
  // The mode also carries permission bits, so S_IFMT masks out all but the type before comparing.
  switch (mode & S_IFMT) {
    case S_IFREG:
      return FileType::kRegular;
    case S_IFDIR:
      return FileType::kDirectory;
    case S_IFLNK:
      return FileType::kSymlink;
    case S_IFIFO:
      return FileType::kNamedPipe;
    case S_IFSOCK:
      return FileType::kSocket;
    case S_IFBLK:
      return FileType::kDevice;
    case S_IFCHR:
      return FileType::kCharDevice;
    default:
      return FileType::kIrregular;
  }
}

FileStatus FromStat(const struct stat& st) {
  FileStatus s;
  s.Type = TypeFromMode(st.st_mode);
  s.Size = static_cast<int64_t>(st.st_size);
  // Nanoseconds since the epoch: 2 s and 5 ns give 2,000,000,005. The cast comes first so the
  // product is computed in 64 bits.
  s.ModTime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  s.Id.Device = static_cast<uint64_t>(st.st_dev);
  s.Id.Index = static_cast<uint64_t>(st.st_ino);
  s.HasId = true;
  return s;
}

std::expected<FileStatus, Error> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(OsError("stat " + path, errno));
  }
  return FromStat(st);
}

std::expected<FileStatus, Error> LinkStat(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    return std::unexpected(OsError("lstat " + path, errno));
  }
  return FromStat(st);
}

Status Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) {
    return Ok();
  }
  // Saved now, because the rmdir below overwrites errno.
  int unlink_err = errno;
  if (::rmdir(path.c_str()) == 0) {
    return Ok();
  }
  // rmdir of a non-directory says ENOTDIR on every POSIX system, while
  // unlink of a directory differs between them; so rmdir's error is the
  // real one unless it is ENOTDIR.
  int err = errno == ENOTDIR ? unlink_err : errno;
  return std::unexpected(OsError("remove " + path, err));
}

Status Link(const std::string& existing, const std::string& new_path) {
  if (::link(existing.c_str(), new_path.c_str()) != 0) {
    return std::unexpected(OsError("link " + existing + " " + new_path, errno));
  }
  return Ok();
}

Status Rename(const std::string& from, const std::string& to) {
  // An existing file at the target is replaced in one step, so no separate removal is needed.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(OsError("rename " + from + " " + to, errno));
  }
  return Ok();
}

int64_t ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 asks about the calling thread. The mask comes first because it can allow fewer
  // processors than are online; the call fails when the kernel's mask does not fit in cpu_set_t.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) {
      return n;
    }
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure, so callers still get at least 1.
  return n > 0 ? n : 1;
}

}  // namespace platform
