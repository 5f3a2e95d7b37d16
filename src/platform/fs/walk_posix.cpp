#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "platform/fs/descriptors_posix.h"
#include "platform/fs/status_posix.h"
#include "platform/fs/walk.h"

namespace platform::walk {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

uint8_t typeFromDirent(unsigned char dtype) {
  switch (dtype) {
    case DT_REG:
      return static_cast<uint8_t>(FileType::kRegular);
    case DT_DIR:
      return static_cast<uint8_t>(FileType::kDirectory);
    case DT_LNK:
      return static_cast<uint8_t>(FileType::kSymlink);
    case DT_FIFO:
      return static_cast<uint8_t>(FileType::kNamedPipe);
    case DT_SOCK:
      return static_cast<uint8_t>(FileType::kSocket);
    case DT_BLK:
      return static_cast<uint8_t>(FileType::kDevice);
    case DT_CHR:
      return static_cast<uint8_t>(FileType::kCharDevice);
    case DT_UNKNOWN:
      return kTypeUnknown;
    default:
      return static_cast<uint8_t>(FileType::kIrregular);
  }
}

void add(Listing& out, const char* name, unsigned char dtype) {
  if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
    return;
  }
  out.Add(std::string_view(name, strlen(name)), typeFromDirent(dtype));
}

}  // namespace

const int kPathTooLong = ENAMETOOLONG;

// Directories up to the budget's depth keep their descriptor open while
// their content is walked, so children are opened and examined relative to
// it. Deeper ones close theirs right after listing (their entries are then
// reached by path): the walk has read them completely, so however deep the
// tree, it holds no more descriptors than the open-file limit allows.
struct Lister::State {
  size_t maxOpen = CurrentDescriptorBudget().walk;  // deeper directories are not kept open
  std::vector<int> fds;                             // each depth's open descriptor, or -1
  std::vector<uint64_t> buf;  // listing buffer, 8-byte aligned for the records

  void CloseFd(size_t depth) {
    if (depth < fds.size() && fds[depth] >= 0) {
      (void)::close(fds[depth]);
      fds[depth] = -1;
    }
  }

  // Closes every directory the walk keeps open and keeps fewer from now on,
  // when the process runs out of descriptors; returns how many it closed.
  size_t Shed() {
    size_t closed = 0;
    for (size_t depth = 0; depth < fds.size(); ++depth) {
      closed += fds[depth] >= 0 ? 1 : 0;
      CloseFd(depth);
    }
    maxOpen /= 2;
    return closed;
  }

  // Lists the open directory `fd` into `out`; 0 or an errno value.
  int List(int fd, Listing& out);
};

int Lister::State::List(int fd, Listing& out) {
  if (buf.empty()) {
    buf.resize(32 * 1024 / sizeof(uint64_t));
  }
  char* bytes = reinterpret_cast<char*>(buf.data());
  const size_t size = buf.size() * sizeof(uint64_t);
  for (;;) {
    ssize_t n = ::getdents64(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (n == 0) {
      return 0;
    }
    for (ssize_t pos = 0; pos < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(bytes + pos);
      pos += d->d_reclen;
      add(out, d->d_name, d->d_type);
    }
  }
}

Lister::Lister() : state_(std::make_unique<State>()) {}

Lister::~Lister() {
  for (size_t depth = 0; depth < state_->fds.size(); ++depth) {
    state_->CloseFd(depth);
  }
}

std::optional<Error> Lister::Open(size_t depth, const Listing* parent, const Item* item,
                                  const std::string& path, Listing& out) {
  State& s = *state_;
  if (depth >= s.fds.size()) {
    s.fds.resize(depth + 1, -1);
  }
  // The parent's descriptor may be closed by Shed() between two attempts.
  const int fd = OpenWithRetry(
      [&] {
        const int at = depth == 0 ? -1 : s.fds[depth - 1];
        return at >= 0 ? ::openat(at, parent->Name(*item), kDirFlags)
                       : ::open(path.c_str(), kDirFlags);
      },
      [&s] { return s.Shed(); });
  if (fd < 0) {
    return OsError("open " + path, errno);
  }
  if (int err = s.List(fd, out); err != 0) {
    (void)::close(fd);
    // Nothing of a directory that could not be read completely is passed on.
    out.Clear();
    return OsError("readdir " + path, err);
  }
  s.fds[depth] = fd;
  if (depth > 0 && depth >= s.maxOpen) {
    s.CloseFd(depth);
  }
  return std::nullopt;
}

void Lister::Close(size_t depth) { state_->CloseFd(depth); }

std::expected<FileStatus, Error> Lister::Status(size_t depth, const Listing& listing,
                                                const Item& item, const std::string& path) const {
  const int at = state_->fds[depth];
  struct stat st;
  const int rc = at >= 0 ? ::fstatat(at, listing.Name(item), &st, AT_SYMLINK_NOFOLLOW)
                         : ::lstat(path.c_str(), &st);
  if (rc != 0) {
    return std::unexpected(OsError("lstat " + path, errno));
  }
  return FromStat(st);
}

bool Lister::TooLong(size_t /*depth*/, const Item& /*item*/, const std::string& path) const {
  return path.size() >= PATH_MAX;
}

}  // namespace platform::walk
