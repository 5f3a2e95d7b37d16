#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/io/reader.h"

namespace platform {

std::expected<size_t, Error> HandleReader::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), buf, n);
    if (got >= 0) {
      return static_cast<size_t>(got);
    }
    if (errno != EINTR) {
      return std::unexpected(OsError("read", errno));
    }
  }
}

std::optional<int64_t> HandleReader::position() const {
  const int fd = static_cast<int>(handle_);
  // Only a regular file can be repositioned reliably.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) {
    return std::nullopt;
  }
  return static_cast<int64_t>(at);
}

size_t HandleReader::readAt(char* buf, size_t n, int64_t offset) {
  ssize_t got;
  do {
    got = ::pread(static_cast<int>(handle_), buf, n, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

void HandleReader::setPosition(int64_t offset) {
  (void)::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET);
}

}  // namespace platform
