/*
 * Gives a directory handle a single owner across moves, and holds the test hooks and the path
 * check used with it. A moved-from DirHandle is left at kNoHandle, so two objects do not close one
 * system handle. The hooks sit in one function-local static, which SetDirHooksForTesting replaces
 * and Before reads.
 */
#include "platform/dir_handle.h"

#include <utility>

#include "platform/path.h"

namespace platform {

// Closing is each system's own (close() in dir_handle_posix.cpp and
// dir_handle_win32.cpp).
DirHandle::DirHandle(DirHandle&& other) noexcept : handle_(other.handle_) {
  other.handle_ = kNoHandle;
}

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  if (this != &other) {
    // The handle held so far must go first, or overwriting handle_ would leak it.
    close();
    handle_ = other.handle_;
    other.handle_ = kNoHandle;
  }
  return *this;
}

DirHandle::~DirHandle() { close(); }

namespace dir_detail {
namespace {

DirHooks& mutableHooks() {
  static DirHooks hooks;
  return hooks;
}

}  // namespace

const DirHooks& Hooks() { return mutableHooks(); }

void Before(DirStep step, std::string_view name) {
  if (mutableHooks().before) {
    mutableHooks().before(step, name);
  }
}

bool PlainComponents(std::string_view rel, std::vector<std::string>* names) {
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = start;
    while (end < rel.size() && !IsSeparator(rel[end])) {
      ++end;
    }
    const std::string_view name = rel.substr(start, end - start);
    if (name.empty() || name == "." || name == "..") {
      return false;
    }
    if (names != nullptr) {
      names->emplace_back(name);
    }
    // A trailing separator leaves start equal to the size, so one more, empty name is seen and
    // refused: "a/b" passes, while "", "/a", "a//b" and "a/" fail. On false, names may already
    // hold the leading elements.
    start = end + 1;
  }
  return true;
}

}  // namespace dir_detail

void SetDirHooksForTesting(DirHooks hooks) { dir_detail::mutableHooks() = std::move(hooks); }

}  // namespace platform
