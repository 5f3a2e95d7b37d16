/*
 * Matches files by device and index; a status without an identity matches nothing.
 */
#include "platform/file_system.h"

namespace platform {

bool SameFile(const FileStatus& a, const FileStatus& b) {
  return a.has_id && b.has_id && a.id.device == b.id.device && a.id.index == b.id.index;
}

}  // namespace platform
