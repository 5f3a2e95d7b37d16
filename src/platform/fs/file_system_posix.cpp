#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/file_system.h"
#include "platform/fs/status_posix.h"

namespace platform {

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

std::expected<std::string, Error> RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    return std::unexpected(OsError("realpath " + path, errno));
  }
  std::string out(real);
  ::free(real);
  return out;
}

int64_t ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) {
      return n;
    }
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? n : 1;
}

}  // namespace platform
