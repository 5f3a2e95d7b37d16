#include "hasher/reading.h"

#include <algorithm>
#include <memory>

namespace hasher {

void ReadAhead::At(int64_t pos) {
  // A file that one read takes whole gains nothing, and an advice would
  // cost a system call; nor does one asked for far enough ahead.
  if (file_.SizeAtOpen() <= static_cast<int64_t>(kBufferSize) || advised_ - pos > kWindow / 2) {
    return;
  }
  const int64_t from = std::max(advised_, pos);
  file_.WillNeed(from, pos + kWindow - from);
  advised_ = pos + kWindow;
}

std::expected<platform::File, platform::Error> OpenForReading(const std::string& path,
                                                              platform::Access access,
                                                              platform::DirCache* dirs) {
  return dirs != nullptr ? dirs->OpenRead(path, access) : platform::File::OpenRead(path, access);
}

}  // namespace hasher
