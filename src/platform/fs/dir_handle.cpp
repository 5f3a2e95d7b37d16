#include "platform/fs/dir_handle.h"

#include <utility>

#include "platform/text/path.h"

namespace platform {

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

void DirHandle::close() { CloseIfOpen(handle_); }

std::expected<DirHandle, Error> DirHandle::OpenBeneath(std::string_view rel,
                                                       const std::string& shown) const {
  dir_detail::Before(DirStep::kOpenBeneath, rel);
  std::vector<std::string> names;
  if (!rel.empty() && !dir_detail::PlainComponents(rel, &names)) {
    return std::unexpected(Error("open " + shown + ": not a path beneath the directory"));
  }
  return openBeneath(rel, names, shown);
}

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
    start = end + 1;
  }
  return true;
}

}  // namespace dir_detail

void SetDirHooksForTesting(DirHooks hooks) { dir_detail::mutableHooks() = std::move(hooks); }

}  // namespace platform
