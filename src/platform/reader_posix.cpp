#include <errno.h>
#include <unistd.h>

#include "platform/reader.h"

namespace platform {

std::expected<size_t, Error> FdReader::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) {
      return static_cast<size_t>(got);
    }
    if (errno != EINTR) {
      return std::unexpected(OsError("read", errno));
    }
  }
}

}  // namespace platform
