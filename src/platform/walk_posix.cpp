#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/descriptors_posix.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/status_posix.h"

namespace platform {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One name of a listing: its place in the frame's name buffer and the type
// the listing reported (a DT_ value).
struct Item {
  uint32_t offset;
  uint16_t length;
  unsigned char dtype;
};

// One directory being walked. Frames are reused from one directory to the
// next at the same depth, so their buffers are allocated only once.
struct Frame {
  size_t prefixLen = 0;  // length of the directory's path plus a separator
  int fd = -1;           // open descriptor, or -1 once closed
  std::string names;     // every name, each followed by a NUL
  std::vector<Item> items;
  size_t next = 0;

  void CloseFd() {
    if (fd >= 0) {
      (void)::close(fd);
      fd = -1;
    }
  }
};

FileType typeFromDirent(unsigned char dtype) {
  switch (dtype) {
    case DT_REG:
      return FileType::kRegular;
    case DT_DIR:
      return FileType::kDirectory;
    case DT_LNK:
      return FileType::kSymlink;
    case DT_FIFO:
      return FileType::kNamedPipe;
    case DT_SOCK:
      return FileType::kSocket;
    case DT_BLK:
      return FileType::kDevice;
    case DT_CHR:
      return FileType::kCharDevice;
    default:
      return FileType::kIrregular;
  }
}

class Entry final : public DirEntry {
 public:
  FileType Type() const override { return type; }

  std::expected<FileStatus, Error> Info() const override {
    if (status) {
      return *status;
    }
    struct stat st;
    if (statNoFollow(&st) != 0) {
      return std::unexpected(OsError("lstat " + *path, errno));
    }
    return FromStat(st);
  }

  // Reads the status now and keeps it, for listings that do not tell the type.
  std::optional<Error> Resolve() {
    struct stat st;
    if (statNoFollow(&st) != 0) {
      return OsError("lstat " + *path, errno);
    }
    status = FromStat(st);
    type = status->Type;
    return std::nullopt;
  }

  FileType type = FileType::kIrregular;
  int dirFd = -1;              // the open parent directory, or -1
  const char* name = nullptr;  // name within dirFd
  const std::string* path = nullptr;
  std::optional<FileStatus> status;

 private:
  int statNoFollow(struct stat* st) const {
    if (dirFd >= 0) {
      return ::fstatat(dirFd, name, st, AT_SYMLINK_NOFOLLOW);
    }
    return ::lstat(path->c_str(), st);
  }
};

class Walker {
 public:
  // Directories up to the budget's depth keep their descriptor open while
  // their content is walked, so children are opened and examined relative to
  // it. Deeper ones close theirs right after listing (their entries are then
  // reached by path): the walk has read them completely, so however deep the
  // tree, it holds no more descriptors than the open-file limit allows.
  explicit Walker(const WalkFn& fn) : fn_(fn), max_open_(CurrentDescriptorBudget().walk) {}
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  ~Walker() {
    for (Frame& f : frames_) {
      f.CloseFd();
    }
  }

  Status Run(const std::string& root, const struct stat& rootSt);

 private:
  // Opens and lists a directory into `frame`; the error names `path`.
  // `parent` is null for the root.
  std::optional<Error> openAndList(Frame* parent, const char* name, const std::string& path,
                                   Frame& frame);
  // The error to pass with `entry` instead of the entry alone: its status
  // could not be read where the listing did not give its type, or its path
  // is too long to be of use.
  std::optional<Error> check(const Item& item, Entry& entry) const;
  // Opens and lists the directory `entry` of frames_[depth] into the next
  // frame. True when the walk goes down into it; false when it could not be
  // read (the callback has been told); or the callback's error.
  std::expected<bool, Error> enter(size_t depth, const Entry& entry);
  // Closes every directory the walk keeps open and keeps fewer from now on,
  // when the process runs out of descriptors; returns how many it closed.
  size_t shed();
  // Fills `frame` with the sorted entries of the open directory `fd`; 0 or an errno value.
  int list(int fd, Frame& frame);
  void add(Frame& frame, const char* name, unsigned char dtype);

  const WalkFn& fn_;
  size_t max_open_;            // directories deeper than this are not kept open
  std::string path_;           // the path at hand; each frame's prefix is a prefix of it
  std::deque<Frame> frames_;   // a deque, so frames stay put while deeper ones are added
  std::vector<uint64_t> buf_;  // listing buffer, 8-byte aligned for the records
};

void Walker::add(Frame& frame, const char* name, unsigned char dtype) {
  if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
    return;
  }
  size_t len = strlen(name);
  frame.items.push_back(
      Item{static_cast<uint32_t>(frame.names.size()), static_cast<uint16_t>(len), dtype});
  frame.names.append(name, len + 1);
}

int Walker::list(int fd, Frame& frame) {
#if defined(__linux__)
  if (buf_.empty()) {
    buf_.resize(32 * 1024 / sizeof(uint64_t));
  }
  char* buf = reinterpret_cast<char*>(buf_.data());
  const size_t size = buf_.size() * sizeof(uint64_t);
  for (;;) {
    ssize_t n = ::getdents64(fd, buf, size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (n == 0) {
      break;
    }
    for (ssize_t pos = 0; pos < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf + pos);
      pos += d->d_reclen;
      add(frame, d->d_name, d->d_type);
    }
  }
#else
  int copy = OpenWithRetry([fd] { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); });
  if (copy < 0) {
    return errno;
  }
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    int err = errno;
    (void)::close(copy);
    return err;
  }
  int err = 0;
  for (;;) {
    errno = 0;
    const struct dirent* d = ::readdir(dir);
    if (d == nullptr) {
      err = errno;
      break;
    }
    add(frame, d->d_name, d->d_type);
  }
  (void)::closedir(dir);
  if (err != 0) {
    return err;
  }
#endif
  const char* names = frame.names.data();
  // string_view compares through memcmp: byte by byte, unsigned.
  std::sort(frame.items.begin(), frame.items.end(), [names](const Item& a, const Item& b) {
    return std::string_view(names + a.offset, a.length) <
           std::string_view(names + b.offset, b.length);
  });
  return 0;
}

size_t Walker::shed() {
  size_t closed = 0;
  for (Frame& f : frames_) {
    if (f.fd >= 0) {
      f.CloseFd();
      ++closed;
    }
  }
  max_open_ /= 2;
  return closed;
}

std::optional<Error> Walker::openAndList(Frame* parent, const char* name, const std::string& path,
                                         Frame& frame) {
  frame.names.clear();
  frame.items.clear();
  frame.next = 0;
  frame.fd = -1;
  // The parent's descriptor may be closed by shed() between two attempts.
  const int fd = OpenWithRetry(
      [&] {
        return parent != nullptr && parent->fd >= 0 ? ::openat(parent->fd, name, kDirFlags)
                                                    : ::open(path.c_str(), kDirFlags);
      },
      [this] { return shed(); });
  if (fd < 0) {
    return OsError("open " + path, errno);
  }
  if (int err = list(fd, frame); err != 0) {
    (void)::close(fd);
    // Nothing of a directory that could not be read completely is passed on.
    frame.names.clear();
    frame.items.clear();
    return OsError("readdir " + path, err);
  }
  frame.fd = fd;
  return std::nullopt;
}

std::optional<Error> Walker::check(const Item& item, Entry& entry) const {
  if (item.dtype == DT_UNKNOWN) {
    if (auto err = entry.Resolve()) {
      return err;
    }
  }
  if (path_.size() >= PATH_MAX && (entry.IsDir() || entry.type == FileType::kRegular)) {
    // Later stages open files by path: a path the OS would refuse is of no
    // use. Other entries are passed: nobody needs more than their type.
    return OsError((entry.IsDir() ? "open " : "lstat ") + path_, ENAMETOOLONG);
  }
  return std::nullopt;
}

std::expected<bool, Error> Walker::enter(size_t depth, const Entry& entry) {
  if (depth + 1 == frames_.size()) {
    frames_.emplace_back();
  }
  Frame& child = frames_[depth + 1];
  if (auto err = openAndList(&frames_[depth], entry.name, path_, child)) {
    auto again = fn_(path_, &entry, &*err);
    if (!again) {
      return std::unexpected(std::move(again.error()));
    }
    return false;
  }
  if (depth + 1 >= max_open_) {
    child.CloseFd();
  }
  path_.push_back('/');
  child.prefixLen = path_.size();
  return true;
}

Status Walker::Run(const std::string& root, const struct stat& rootSt) {
  Entry rootEntry;
  rootEntry.type = TypeFromMode(rootSt.st_mode);
  rootEntry.path = &root;
  rootEntry.status = FromStat(rootSt);
  auto action = fn_(root, &rootEntry, nullptr);
  if (!action) {
    return std::unexpected(std::move(action.error()));
  }
  if (*action == WalkAction::kSkipDir || !rootEntry.IsDir()) {
    return Ok();
  }
  frames_.emplace_back();
  if (auto err = openAndList(nullptr, nullptr, root, frames_[0])) {
    auto again = fn_(root, &rootEntry, &*err);
    if (!again) {
      return std::unexpected(std::move(again.error()));
    }
    return Ok();
  }

  // Children are named after the cleaned root: "." gives bare names, and
  // "/" needs no further separator.
  path_ = Clean(root);
  if (path_ == ".") {
    path_.clear();
  } else if (path_.back() != '/') {
    path_.push_back('/');
  }
  frames_[0].prefixLen = path_.size();

  size_t depth = 0;
  for (;;) {
    Frame& frame = frames_[depth];
    if (frame.next == frame.items.size()) {
      frame.CloseFd();
      if (depth == 0) {
        return Ok();
      }
      --depth;
      continue;
    }
    const Item item = frame.items[frame.next++];
    path_.resize(frame.prefixLen);
    path_.append(frame.names.data() + item.offset, item.length);

    Entry entry;
    entry.type = typeFromDirent(item.dtype);
    entry.dirFd = frame.fd;
    entry.name = frame.names.data() + item.offset;
    entry.path = &path_;

    if (auto err = check(item, entry)) {
      auto answer = fn_(path_, &entry, &*err);
      if (!answer) {
        return std::unexpected(std::move(answer.error()));
      }
      continue;
    }

    auto answer = fn_(path_, &entry, nullptr);
    if (!answer) {
      return std::unexpected(std::move(answer.error()));
    }
    if (*answer == WalkAction::kSkipDir || !entry.IsDir()) {
      continue;
    }

    auto entered = enter(depth, entry);
    if (!entered) {
      return std::unexpected(std::move(entered.error()));
    }
    depth += *entered ? 1 : 0;
  }
}

}  // namespace

Status WalkDir(const std::string& root, const WalkFn& fn) {
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) {
    Error err = OsError("lstat " + root, errno);
    auto answer = fn(root, nullptr, &err);
    if (!answer) {
      return std::unexpected(std::move(answer.error()));
    }
    return Ok();
  }
  Walker walker(fn);
  return walker.Run(root, st);
}

}  // namespace platform
