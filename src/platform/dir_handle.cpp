#include "platform/dir_handle.h"

namespace platform {

// Closing is each system's own (close() in dir_handle_posix.cpp and
// dir_handle_win32.cpp).
DirHandle::DirHandle(DirHandle&& other) noexcept : handle_(other.handle_) {
  other.handle_ = kNoHandle;
}

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = kNoHandle;
  }
  return *this;
}

DirHandle::~DirHandle() { close(); }

}  // namespace platform
