#include "platform/file_system.h"

namespace platform {

Status WalkDir(const std::string& root, const WalkFn& fn) {
  (void)root;
  (void)fn;
  return std::unexpected(Error("walk: not implemented"));
}

}  // namespace platform
