#include "hasher/reading.h"

#include <algorithm>
#include <memory>

namespace hasher {

namespace {

// The buffer a LentBuffer lends the thread; a plain pointer, which needs no
// destruction when the thread ends.
thread_local char* lent = nullptr;

}  // namespace

char* ThreadBuffer() {
  if (lent != nullptr) {
    return lent;
  }
  // Threads without a lent buffer (the calling thread of a search or an
  // action) keep one of their own.
  thread_local std::unique_ptr<char[]> own = std::make_unique_for_overwrite<char[]>(kBufferSize);
  return own.get();
}

LentBuffer::LentBuffer()
    : buf_(std::make_unique_for_overwrite<char[]>(kBufferSize)), previous_(lent) {
  lent = buf_.get();
}

LentBuffer::~LentBuffer() { lent = previous_; }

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
