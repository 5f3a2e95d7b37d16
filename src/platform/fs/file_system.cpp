#include "platform/fs/file_system.h"

namespace platform {

bool SameFile(const FileStatus& a, const FileStatus& b) {
  return a.HasId && b.HasId && a.Id == b.Id;
}

}  // namespace platform
