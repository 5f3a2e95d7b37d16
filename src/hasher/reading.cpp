#include "hasher/reading.h"

#include <memory>

namespace hasher {

char* ThreadBuffer() {
  thread_local std::unique_ptr<char[]> buf = std::make_unique_for_overwrite<char[]>(kBufferSize);
  return buf.get();
}

std::expected<platform::File, platform::Error> OpenForReading(const std::string& path,
                                                              platform::Access access,
                                                              platform::DirCache* dirs) {
  return dirs != nullptr ? dirs->OpenRead(path, access) : platform::File::OpenRead(path, access);
}

}  // namespace hasher
