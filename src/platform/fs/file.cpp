#include "platform/fs/file.h"

#include "platform/fs/file_kind.h"

namespace platform {

File::File(File&& other) noexcept
    : handle_(other.handle_),
      pos_(other.pos_),
      path_(std::move(other.path_)),
      status_at_open_(other.status_at_open_) {
  other.handle_ = kNoHandle;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    pos_ = other.pos_;
    path_ = std::move(other.path_);
    status_at_open_ = other.status_at_open_;
    other.handle_ = kNoHandle;
  }
  return *this;
}

File::~File() { close(); }

void File::close() { CloseIfOpen(handle_); }

std::expected<File, Error> File::adopt(Handle handle, const std::string& path,
                                       std::expected<FileStatus, int> status) {
  File f(handle, path);
  if (!status) {
    return std::unexpected(OsError("open " + path, status.error()));
  }
  if (!status->IsRegular()) {
    return std::unexpected(Error("open " + path + ": not a regular file"));
  }
  if (status->Remote) {
    // Reading it would download it.
    return std::unexpected(RemoteContentError("open " + path));
  }
  f.status_at_open_ = *status;
  return f;
}

std::expected<size_t, Error> File::ReadFull(char* buf, size_t n) {
  size_t have = 0;
  while (have < n) {
    auto got = Read(buf + have, n - have);
    if (!got) {
      return std::unexpected(std::move(got.error()));
    }
    if (*got == 0) {
      break;
    }
    have += *got;
  }
  return have;
}

}  // namespace platform
