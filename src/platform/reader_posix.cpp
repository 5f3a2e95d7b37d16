#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/reader.h"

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

std::string HandleReader::ReadLine() {
  const int fd = static_cast<int>(handle_);
  // Only a regular file can be repositioned reliably; a pipe or a terminal
  // cannot give back what was read past the line, so those go byte by byte.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return Reader::ReadLine();
  }
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  if (start < 0) {
    return Reader::ReadLine();
  }
  // Positioned reads leave the file's position alone; it moves once, to just
  // after the line, when the line is complete.
  constexpr size_t kPiece = 64 * 1024;
  std::string line;
  off_t pos = start;
  for (;;) {
    const size_t have = line.size();
    line.resize(have + kPiece);
    ssize_t got;
    do {
      got = ::pread(fd, line.data() + have, kPiece, pos);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      line.resize(have);
      break;
    }
    const auto* feed = static_cast<const char*>(memchr(line.data() + have, '\n', got));
    const size_t take = feed != nullptr ? static_cast<size_t>(feed - (line.data() + have)) + 1
                                        : static_cast<size_t>(got);
    line.resize(have + take);
    pos += static_cast<off_t>(take);
    if (feed != nullptr) {
      break;
    }
  }
  // Should this fail, the position stays at the line's start: the line may be
  // read again, but nothing after it is lost.
  (void)::lseek(fd, pos, SEEK_SET);
  return line;
}

}  // namespace platform
