#pragma once

#include <sys/stat.h>

#include "platform/fs/file_system.h"

namespace platform {

// Shared by the POSIX sources: a FileStatus from a stat record.
FileType TypeFromMode(mode_t mode);
FileStatus FromStat(const struct stat& st);

}  // namespace platform
