#include "hasher/buffer.h"

#include <memory>

namespace hasher {

char* ThreadBuffer() {
  thread_local std::unique_ptr<char[]> buf = std::make_unique_for_overwrite<char[]>(kBufferSize);
  return buf.get();
}

}  // namespace hasher
