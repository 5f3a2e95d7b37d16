#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/descriptors_posix.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/status_posix.h"
#include "platform/thread.h"

// The walk runs on two threads where it can. A reader goes through the tree
// in the walk's own order (each directory listed, sorted and given the
// statuses its entries need, then its subdirectories in turn) and hands over
// each directory's listing through a short queue; the calling thread takes
// the listings in order and passes the entries to the callback, so the
// callback sees exactly what a walk on one thread would pass. The reader
// cannot know which directories the callback will skip: it reads them
// anyway and leaves them as soon as it is told, and the calling thread drops
// the listings it already queued. The status reads are most of the work:
// while the calling thread has little queued, the reader leaves those of a
// directory's regular files to it, with a descriptor of the directory. Where
// no thread can be started, the calling thread does the reader's work
// itself, one directory at a time, as it needs it.

namespace platform {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr uint64_t kNoParent = UINT64_MAX;
constexpr uint32_t kNoStatus = UINT32_MAX;
// How far the reader may run ahead: listings, and entries in them (a longer
// listing is still handed over when the queue is empty).
constexpr size_t kMaxQueued = 64;
constexpr size_t kMaxQueuedItems = 16384;
// A thread waiting for the other is woken only once this much is queued (or
// the queue has emptied to half): waking a thread costs more than reading a
// small directory, so the two threads take turns in batches.
constexpr size_t kWakeListings = 16;
constexpr size_t kWakeItems = 2048;
// Directories whose regular files' statuses are left to the walking thread
// hold a descriptor each until it has read them: at most this many at once.
// A directory with fewer regular files than kLateMin is not worth one.
constexpr size_t kLateFds = 8;
constexpr size_t kLateMin = 8;

// One name of a listing: its place in the listing's name buffer, the type the
// listing reported (a DT_ value) and, where the reader read it, its status.
struct Item {
  uint32_t offset;
  uint16_t length;
  unsigned char dtype;
  bool late = false;            // its status is left to the walking thread
  uint32_t status = kNoStatus;  // index into Listing::statuses
};

// A descriptor of a directory handed to the walking thread with its listing,
// counted while it is open.
class LateFd {
 public:
  LateFd() = default;
  LateFd(const LateFd&) = delete;
  LateFd& operator=(const LateFd&) = delete;
  ~LateFd() { Close(); }

  void Set(int fd, std::atomic<size_t>* open) {
    fd_ = fd;
    open_ = open;
    open_->fetch_add(1);
  }
  int Get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) {
      (void)::close(fd_);
      fd_ = -1;
      open_->fetch_sub(1);
    }
  }

 private:
  int fd_ = -1;
  std::atomic<size_t>* open_ = nullptr;
};

// One directory as the reader read it. Once handed over, the reader only
// reads its names and items; the walking thread fills in the statuses left
// to it.
struct Listing {
  uint64_t serial = 0;          // its place among the listings handed over
  uint64_t parent = kNoParent;  // the parent's serial; kNoParent for the root
  uint32_t index = 0;           // its item in the parent's listing
  std::optional<Error> error;   // it could not be opened or read: no items
  std::string names;            // every name, each followed by a NUL
  std::vector<Item> items;      // sorted by name
  std::vector<std::expected<FileStatus, Error>> statuses;
  LateFd lateFd;  // for the statuses left to the walking thread

  const char* Name(const Item& item) const { return names.data() + item.offset; }
};
using ListingPtr = std::shared_ptr<Listing>;

// A directory the callback skipped: item `index` of listing `parent`.
struct Skip {
  uint64_t parent;
  uint32_t index;
  bool operator==(const Skip&) const = default;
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

// The type the walk goes by: the listing's, or for a listing that did not
// tell, the status's (kIrregular when that could not be read).
FileType typeOf(const Listing& listing, const Item& item) {
  if (item.dtype != DT_UNKNOWN) {
    return typeFromDirent(item.dtype);
  }
  const auto& status = listing.statuses[item.status];
  return status ? status->Type : FileType::kIrregular;
}

// Whether the walk goes into `item` once the callback lets it: a directory
// whose path (of `pathLen` bytes) the system can still open.
bool entered(const Listing& listing, const Item& item, size_t pathLen) {
  return pathLen < PATH_MAX && typeOf(listing, item) == FileType::kDirectory;
}

// The prefix of the root's children: the cleaned root and a separator ("."
// gives bare names, and "/" needs no further separator).
std::string childPrefix(const std::string& root) {
  std::string prefix = Clean(root);
  if (prefix == ".") {
    prefix.clear();
  } else if (prefix.back() != '/') {
    prefix.push_back('/');
  }
  return prefix;
}

// Where the reader hands its listings to the walking thread, and the walking
// thread its skipped directories to the reader.
class Channel {
 public:
  enum class PutResult { kPut, kSkipsPosted, kStopped };

  // Set before a reader thread starts; without one, Put never waits.
  void SetThreaded(bool threaded) { threaded_ = threaded; }

  // Reader: queues `listing` once there is room. Returns without queueing
  // while skipped directories are posted (the reader takes them first), or
  // once the walk has ended.
  PutResult Put(const ListingPtr& listing) {
    std::unique_lock lock(mu_);
    if (threaded_ && !hasRoom()) {
      putter_waits_ = true;
      room_.wait(lock, [&] { return stopped_.load() || skips_posted_.load() || hasRoom(); });
      putter_waits_ = false;
    }
    if (stopped_.load()) {
      return PutResult::kStopped;
    }
    if (skips_posted_.load()) {
      return PutResult::kSkipsPosted;
    }
    queued_items_ += listing->items.size();
    queue_.push_back(listing);
    queued_.store(queue_.size());
    if (taker_waits_ && (queue_.size() >= kWakeListings || queued_items_ >= kWakeItems)) {
      ready_.notify_one();
    }
    return PutResult::kPut;
  }

  // Reader: moves the posted skips into `into`; false when there were none.
  bool TakeSkips(std::vector<Skip>& into) {
    if (!skips_posted_.load()) {
      return false;
    }
    std::lock_guard lock(mu_);
    into.insert(into.end(), posted_.begin(), posted_.end());
    posted_.clear();
    skips_posted_.store(false);
    return true;
  }

  // Reader: there is nothing more to read.
  void Finish() {
    std::lock_guard lock(mu_);
    finished_ = true;
    ready_.notify_one();
  }

  bool Stopped() const { return stopped_.load(); }

  // Reader: whether the walking thread has little queued and is free to read
  // a directory's statuses, with a descriptor to spare for it (`kept` is how
  // many the reader keeps, out of `budget`).
  bool CanTakeLate(size_t kept, size_t budget) const {
    const size_t late = late_fds_.load();
    return threaded_ && queued_.load() < kWakeListings && late < kLateFds && kept + late < budget;
  }
  std::atomic<size_t>* LateFds() { return &late_fds_; }

  // Walker: the next listing, waiting for the reader thread if it runs one;
  // null once the reader has finished and everything is taken (without a
  // thread: as soon as the queue is empty).
  ListingPtr Take() {
    std::unique_lock lock(mu_);
    if (threaded_ && queue_.empty() && !finished_) {
      taker_waits_ = true;
      ready_.wait(lock, [&] {
        return finished_ || queue_.size() >= kWakeListings || queued_items_ >= kWakeItems;
      });
      taker_waits_ = false;
    }
    if (queue_.empty()) {
      return nullptr;
    }
    ListingPtr listing = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size());
    queued_items_ -= listing->items.size();
    if (putter_waits_ && queue_.size() <= kMaxQueued / 2 && queued_items_ <= kMaxQueuedItems / 2) {
      room_.notify_one();
    }
    return listing;
  }

  // Walker: the callback skipped this directory.
  void PostSkip(Skip skip) {
    std::lock_guard lock(mu_);
    posted_.push_back(skip);
    skips_posted_.store(true);
    room_.notify_one();
  }

  // Walker: the walk has ended; the reader stops at its next step.
  void Stop() {
    std::lock_guard lock(mu_);
    stopped_.store(true);
    room_.notify_one();
  }

 private:
  bool hasRoom() const {
    return queue_.empty() || (queue_.size() < kMaxQueued && queued_items_ < kMaxQueuedItems);
  }

  std::atomic<size_t> late_fds_{0};  // before the queue: its listings count down on it
  std::atomic<size_t> queued_{0};    // the queue's length, read without the lock
  std::mutex mu_;
  std::condition_variable ready_;  // a batch is queued, or the reader finished
  std::condition_variable room_;   // room in the queue, a skip posted, or stopped
  std::deque<ListingPtr> queue_;
  size_t queued_items_ = 0;
  std::vector<Skip> posted_;
  std::atomic<bool> skips_posted_{false};  // read without the lock as a hint
  bool threaded_ = false;
  bool taker_waits_ = false;          // the walking thread waits for a batch
  bool putter_waits_ = false;         // the reader waits for room
  std::atomic<bool> stopped_{false};  // set under the lock, read without it
  bool finished_ = false;
};

class Entry final : public DirEntry {
 public:
  FileType Type() const override { return type; }

  std::expected<FileStatus, Error> Info() const override {
    if (status != nullptr) {
      return *status;
    }
    // Read only for entries whose path the system accepts, where a status
    // read by path finds what one relative to the directory would.
    struct stat st;
    if (::lstat(path->c_str(), &st) != 0) {
      return std::unexpected(OsError("lstat " + *path, errno));
    }
    return FromStat(st);
  }

  FileType type = FileType::kIrregular;
  const std::string* path = nullptr;
  const std::expected<FileStatus, Error>* status = nullptr;  // read by the reader, or null
};

// Reads the tree's directories in the walk's order and hands each one over
// through the channel (see the top of this file).
class Lister {
 public:
  // Directories up to the budget's depth keep their descriptor open while
  // the reader is inside them, so children are opened and examined relative
  // to it. Deeper ones close theirs right after listing (their children are
  // then opened by path): the reader has read them completely, so however
  // deep the tree, it holds no more descriptors than the open-file limit
  // allows.
  Lister(const std::string& root, Channel& channel)
      : root_(root), channel_(channel), max_open_(CurrentDescriptorBudget().walk) {}
  Lister(const Lister&) = delete;
  Lister& operator=(const Lister&) = delete;

  ~Lister() {
    for (Frame& f : frames_) {
      f.CloseFd();
    }
  }

  // Reads and hands over the next directory in the walk's order; false once
  // there is none left or the walk has ended.
  bool Step();

  // The reader thread's body.
  void Run() {
    while (Step()) {
    }
    channel_.Finish();
  }

 private:
  struct Frame {
    ListingPtr listing;
    int fd = -1;           // open descriptor, or -1 once closed
    size_t prefixLen = 0;  // length of the directory's path plus a separator
    uint32_t next = 0;

    void CloseFd() {
      if (fd >= 0) {
        (void)::close(fd);
        fd = -1;
      }
    }
  };

  // Opens, lists and hands over the directory at path_: the root, or item
  // `index` of the innermost frame's listing. True when handed over.
  bool descend(uint32_t index);
  // Reads the statuses of the entries that need one: regular files (for
  // their size), entries of unknown type, and those whose path is too long
  // to be read by path later.
  void readStatuses(int fd, size_t depth, Listing& listing);
  // Leaves the regular files' statuses to the walking thread when it is free
  // to read them. If the reader keeps the directory's descriptor `fd`
  // (`keep`), the listing gets a copy; otherwise the caller is to give it
  // `fd` itself when true is returned.
  bool leaveLate(int fd, bool keep, Listing& listing);
  // Queues `listing`; false when the walk has ended or skips what it holds.
  bool handOver(const std::shared_ptr<Listing>& listing);
  // Takes the skips the walk posted and leaves any directory they name.
  void takeSkips();
  // Whether `skip` is among the skips taken; it is forgotten then.
  bool takeSkip(Skip skip);
  void popFrame();
  // Closes every directory the reader keeps open and keeps fewer from now
  // on, when the process runs out of descriptors; returns how many it closed.
  size_t shed();
  // Fills `listing` with the sorted entries of the open directory `fd`; 0 or
  // an errno value.
  int list(int fd, Listing& listing);

  const std::string root_;
  Channel& channel_;
  size_t max_open_;  // directories deeper than this are not kept open
  bool started_ = false;
  uint64_t next_serial_ = 0;
  std::string path_;           // the path at hand; each frame's prefix is a prefix of it
  std::vector<Frame> frames_;  // the directories the reader is inside
  std::vector<Skip> skips_;    // skips taken and not yet met or passed
  std::vector<uint64_t> buf_;  // listing buffer, 8-byte aligned for the records
};

void addName(Listing& listing, const char* name, unsigned char dtype) {
  if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
    return;
  }
  size_t len = strlen(name);
  listing.items.push_back(
      Item{static_cast<uint32_t>(listing.names.size()), static_cast<uint16_t>(len), dtype});
  listing.names.append(name, len + 1);
}

int Lister::list(int fd, Listing& listing) {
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
      addName(listing, d->d_name, d->d_type);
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
    addName(listing, d->d_name, d->d_type);
  }
  (void)::closedir(dir);
  if (err != 0) {
    return err;
  }
#endif
  const char* names = listing.names.data();
  // string_view compares through memcmp: byte by byte, unsigned.
  std::sort(listing.items.begin(), listing.items.end(), [names](const Item& a, const Item& b) {
    return std::string_view(names + a.offset, a.length) <
           std::string_view(names + b.offset, b.length);
  });
  return 0;
}

void Lister::readStatuses(int fd, size_t depth, Listing& listing) {
  // A directory that keeps no descriptor has its entries examined by path,
  // which fails for a path the system refuses; for any other path the two
  // reads find the same file.
  const bool byPathWhenLong = depth > 0 && depth >= max_open_;
  const size_t prefixLen = path_.size();
  for (Item& item : listing.items) {
    const bool tooLong = prefixLen + item.length >= PATH_MAX;
    if ((item.dtype != DT_REG && item.dtype != DT_UNKNOWN && !tooLong) || item.late) {
      continue;
    }
    const char* name = listing.Name(item);
    struct stat st;
    int rc = 0;
    if (tooLong && byPathWhenLong) {
      path_.resize(prefixLen);
      path_.append(name, item.length);
      rc = ::lstat(path_.c_str(), &st);
    } else {
      rc = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW);
    }
    item.status = static_cast<uint32_t>(listing.statuses.size());
    if (rc == 0) {
      listing.statuses.emplace_back(FromStat(st));
      continue;
    }
    const int err = errno;
    path_.resize(prefixLen);
    path_.append(name, item.length);
    listing.statuses.emplace_back(std::unexpected(OsError("lstat " + path_, err)));
  }
  path_.resize(prefixLen);
}

bool Lister::leaveLate(int fd, bool keep, Listing& listing) {
  size_t regular = 0;
  for (const Item& item : listing.items) {
    regular += item.dtype == DT_REG && path_.size() + item.length < PATH_MAX ? 1 : 0;
  }
  if (regular < kLateMin || !channel_.CanTakeLate(frames_.size() + 1, max_open_)) {
    return false;
  }
  if (keep) {
    const int copy =
        OpenWithRetry([fd] { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }, [this] { return shed(); });
    if (copy < 0) {
      return false;
    }
    listing.lateFd.Set(copy, channel_.LateFds());
  }
  for (Item& item : listing.items) {
    if (item.dtype == DT_REG && path_.size() + item.length < PATH_MAX) {
      item.late = true;
      item.status = static_cast<uint32_t>(listing.statuses.size());
      listing.statuses.emplace_back(FileStatus{});
    }
  }
  return true;
}

size_t Lister::shed() {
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

bool Lister::descend(uint32_t index) {
  const size_t depth = frames_.size();
  auto listing = std::make_shared<Listing>();
  const char* name = nullptr;
  if (depth > 0) {
    const Listing& parent = *frames_.back().listing;
    listing->parent = parent.serial;
    listing->index = index;
    name = parent.Name(parent.items[index]);
  }
  // The parent's descriptor may be closed by shed() between two attempts.
  int fd = OpenWithRetry(
      [&] {
        return depth > 0 && frames_.back().fd >= 0 ? ::openat(frames_.back().fd, name, kDirFlags)
                                                   : ::open(path_.c_str(), kDirFlags);
      },
      [this] { return shed(); });
  if (fd < 0) {
    listing->error = OsError("open " + path_, errno);
  } else if (int err = list(fd, *listing); err != 0) {
    (void)::close(fd);
    fd = -1;
    // Nothing of a directory that could not be read completely is passed on.
    listing->names.clear();
    listing->items.clear();
    listing->error = OsError("readdir " + path_, err);
  }
  if (listing->error) {
    return handOver(listing);
  }
  if (depth == 0) {
    path_ = childPrefix(root_);
  } else {
    path_.push_back('/');
  }
  const bool keep = depth == 0 || depth < max_open_;
  const bool late = leaveLate(fd, keep, *listing);
  readStatuses(fd, depth, *listing);
  if (!keep) {
    if (late) {
      listing->lateFd.Set(fd, channel_.LateFds());
    } else {
      (void)::close(fd);
    }
    fd = -1;
  }
  if (!handOver(listing)) {
    if (fd >= 0) {
      (void)::close(fd);
    }
    return false;
  }
  frames_.push_back(Frame{std::move(listing), fd, path_.size(), 0});
  return true;
}

bool Lister::handOver(const std::shared_ptr<Listing>& listing) {
  listing->serial = next_serial_;
  for (;;) {
    switch (channel_.Put(listing)) {
      case Channel::PutResult::kPut:
        ++next_serial_;
        return true;
      case Channel::PutResult::kStopped:
        return false;
      case Channel::PutResult::kSkipsPosted: {
        const size_t depth = frames_.size();
        takeSkips();
        if (frames_.size() < depth ||
            (listing->parent != kNoParent && takeSkip(Skip{listing->parent, listing->index}))) {
          return false;
        }
        break;
      }
    }
  }
}

bool Lister::takeSkip(Skip skip) {
  auto it = std::find(skips_.begin(), skips_.end(), skip);
  if (it == skips_.end()) {
    return false;
  }
  skips_.erase(it);
  return true;
}

void Lister::takeSkips() {
  if (!channel_.TakeSkips(skips_)) {
    return;
  }
  for (size_t depth = 1; depth < frames_.size(); ++depth) {
    const Listing& listing = *frames_[depth].listing;
    if (takeSkip(Skip{listing.parent, listing.index})) {
      while (frames_.size() > depth) {
        popFrame();
      }
      return;
    }
  }
}

void Lister::popFrame() {
  frames_.back().CloseFd();
  const uint64_t serial = frames_.back().listing->serial;
  frames_.pop_back();
  // Skips of its children are passed now.
  std::erase_if(skips_, [serial](const Skip& s) { return s.parent == serial; });
}

bool Lister::Step() {
  if (!started_) {
    started_ = true;
    path_ = root_;  // the root is opened by the path as given
    return descend(0);
  }
  while (!frames_.empty() && !channel_.Stopped()) {
    takeSkips();
    Frame& frame = frames_.back();
    const Listing& listing = *frame.listing;
    if (frame.next == listing.items.size()) {
      popFrame();
      continue;
    }
    const uint32_t index = frame.next++;
    const Item& item = listing.items[index];
    path_.resize(frame.prefixLen);
    path_.append(listing.Name(item), item.length);
    if (!entered(listing, item, path_.size()) || takeSkip(Skip{listing.serial, index})) {
      continue;
    }
    if (descend(index)) {
      return true;
    }
  }
  return false;
}

// Passes the entries to the callback on the calling thread, in order, from
// the listings the reader hands over.
class Walker {
 public:
  explicit Walker(const WalkFn& fn) : fn_(fn) {}
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // The reader stops at its next step and is joined, however the walk ended.
  ~Walker() {
    channel_.Stop();
    thread_.Join();
  }

  Status Run(const std::string& root, const struct stat& rootSt);

 private:
  struct Frame {
    ListingPtr listing;
    size_t prefixLen = 0;  // length of the directory's path plus a separator
    uint32_t next = 0;
  };

  // Starts the reader on a thread of its own, or has this thread do its work.
  void startReader(const std::string& root);
  // The listing of the directory `want`, dropping those of skipped
  // directories handed over before it.
  std::expected<ListingPtr, Error> take(Skip want);
  Status walk();
  // The error to pass with `entry` instead of the entry alone: its status
  // could not be read where the listing did not give its type, or its path
  // is too long to be of use.
  std::optional<Error> check(const Listing& listing, const Item& item, Entry& entry) const;
  // Goes into the directory `entry` (item `at`), or tells the callback why
  // it cannot; fails with the callback's error.
  Status enter(const Entry& entry, Skip at);
  // Reads the statuses the reader left to this thread; path_ is the
  // directory's prefix.
  void readLate(Listing& listing);

  Channel channel_;  // first: the listings the others hold count down on it
  const WalkFn& fn_;
  std::string path_;               // the path at hand; each frame's prefix is a prefix of it
  std::vector<Frame> frames_;      // the directories the walk is inside
  std::vector<Skip> skipped_;      // directories skipped since the last listing taken
  std::vector<uint64_t> dropped_;  // listings dropped since then
  std::optional<Lister> lister_;
  bool threaded_ = false;
  Thread thread_;
};

void Walker::startReader(const std::string& root) {
  lister_.emplace(root, channel_);
  channel_.SetThreaded(true);
  auto started = StartThread([this] { lister_->Run(); });
  if (started) {
    thread_ = std::move(*started);
    threaded_ = true;
    return;
  }
  // No thread to be had: the walk reads each directory when it needs it.
  channel_.SetThreaded(false);
}

std::expected<ListingPtr, Error> Walker::take(Skip want) {
  for (;;) {
    ListingPtr listing = channel_.Take();
    if (listing == nullptr && !threaded_ && lister_->Step()) {
      continue;
    }
    if (listing == nullptr) {
      break;
    }
    const Skip at{listing->parent, listing->index};
    if (std::find(skipped_.begin(), skipped_.end(), at) != skipped_.end() ||
        std::find(dropped_.begin(), dropped_.end(), at.parent) != dropped_.end()) {
      dropped_.push_back(listing->serial);
      listing->lateFd.Close();
      continue;
    }
    if (at != want) {
      break;
    }
    // What was skipped before this directory came before it.
    skipped_.clear();
    dropped_.clear();
    return listing;
  }
  // The reader goes by the same rules as the walk: this cannot happen.
  return std::unexpected(Error("walk " + path_ + ": the directory reader lost its place"));
}

std::optional<Error> Walker::check(const Listing& listing, const Item& item, Entry& entry) const {
  if (item.dtype == DT_UNKNOWN) {
    const auto& status = listing.statuses[item.status];
    if (!status) {
      return status.error();
    }
    entry.type = status->Type;
  }
  if (path_.size() >= PATH_MAX && (entry.IsDir() || entry.type == FileType::kRegular)) {
    // Later stages open files by path: a path the OS would refuse is of no
    // use. Other entries are passed: nobody needs more than their type.
    return OsError((entry.IsDir() ? "open " : "lstat ") + path_, ENAMETOOLONG);
  }
  return std::nullopt;
}

Status Walker::enter(const Entry& entry, Skip at) {
  auto listing = take(at);
  if (!listing) {
    return std::unexpected(std::move(listing.error()));
  }
  if ((*listing)->error) {
    auto again = fn_(path_, &entry, &*(*listing)->error);
    if (!again) {
      return std::unexpected(std::move(again.error()));
    }
    return Ok();
  }
  path_.push_back('/');
  readLate(**listing);
  frames_.push_back(Frame{std::move(*listing), path_.size(), 0});
  return Ok();
}

void Walker::readLate(Listing& listing) {
  const int fd = listing.lateFd.Get();
  if (fd < 0) {
    return;
  }
  const size_t prefixLen = path_.size();
  for (const Item& item : listing.items) {
    if (!item.late) {
      continue;
    }
    const char* name = listing.Name(item);
    struct stat st;
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      listing.statuses[item.status] = FromStat(st);
      continue;
    }
    const int err = errno;
    path_.resize(prefixLen);
    path_.append(name, item.length);
    listing.statuses[item.status] = std::unexpected(OsError("lstat " + path_, err));
  }
  path_.resize(prefixLen);
  listing.lateFd.Close();
}

Status Walker::walk() {
  while (!frames_.empty()) {
    Frame& frame = frames_.back();
    const Listing& listing = *frame.listing;
    if (frame.next == listing.items.size()) {
      frames_.pop_back();
      continue;
    }
    const uint32_t index = frame.next++;
    const Item& item = listing.items[index];
    path_.resize(frame.prefixLen);
    path_.append(listing.Name(item), item.length);

    Entry entry;
    entry.type = typeFromDirent(item.dtype);
    entry.path = &path_;
    entry.status = item.status == kNoStatus ? nullptr : &listing.statuses[item.status];

    if (auto err = check(listing, item, entry)) {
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
    if (!entry.IsDir()) {
      continue;
    }
    const Skip at{listing.serial, index};
    if (*answer == WalkAction::kSkipDir) {
      skipped_.push_back(at);
      channel_.PostSkip(at);
      continue;
    }
    if (auto st = enter(entry, at); !st) {
      return st;
    }
  }
  return Ok();
}

Status Walker::Run(const std::string& root, const struct stat& rootSt) {
  const std::expected<FileStatus, Error> rootStatus = FromStat(rootSt);
  Entry rootEntry;
  rootEntry.type = TypeFromMode(rootSt.st_mode);
  rootEntry.path = &root;
  rootEntry.status = &rootStatus;
  auto action = fn_(root, &rootEntry, nullptr);
  if (!action) {
    return std::unexpected(std::move(action.error()));
  }
  if (*action == WalkAction::kSkipDir || !rootEntry.IsDir()) {
    return Ok();
  }
  startReader(root);
  path_ = root;
  auto listing = take(Skip{kNoParent, 0});
  if (!listing) {
    return std::unexpected(std::move(listing.error()));
  }
  if ((*listing)->error) {
    auto again = fn_(root, &rootEntry, &*(*listing)->error);
    if (!again) {
      return std::unexpected(std::move(again.error()));
    }
    return Ok();
  }
  path_ = childPrefix(root);
  readLate(**listing);
  frames_.push_back(Frame{std::move(*listing), path_.size(), 0});
  return walk();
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
