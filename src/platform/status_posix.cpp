/*
 * Converts what stat reports into the platform's own FileStatus, with the type taken from the
 * mode's format bits alone.
 */
#include "platform/status_posix.h"

#include <sys/stat.h>

namespace platform {

FileType TypeFromMode(mode_t mode) {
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
  // Nanoseconds since the epoch: 2 s and 5 ns give 2'000'000'005. The cast widens the seconds to
  // 64 bits before multiplying, where a 32-bit time_t would overflow.
  s.ModTime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  s.Id.Device = static_cast<uint64_t>(st.st_dev);
  s.Id.Index = static_cast<uint64_t>(st.st_ino);
  s.HasId = true;
  return s;
}

}  // namespace platform
