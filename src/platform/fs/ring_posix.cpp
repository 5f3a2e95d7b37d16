#include "platform/fs/ring_posix.h"

#include <fcntl.h>
#include <liburing.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "platform/fs/dir_cache.h"

namespace platform {
namespace {

// Four submissions per file: status, open, read, close.
constexpr unsigned kOpsPerFile = 4;
// The kernel's answers that it is busy (EAGAIN, EBUSY) or that the wait was
// interrupted (EINTR) taken in a row, with nothing completed meanwhile,
// before the ring is given up for plain reads.
constexpr int kBusyRetries = 64;
// Files in flight at once, one direct descriptor each.
constexpr unsigned kSlots = 64;
constexpr unsigned kEntries = kSlots * kOpsPerFile;
// The files' contents are read into one buffer of this size, taken up front
// to back and reused from the front once nothing is in flight; a larger
// file is left to the usual read.
constexpr size_t kBufferBytes = kWholeReadBytes;

enum Op : uint64_t { kStatx, kOpen, kRead, kClose };

uint64_t userData(unsigned slot, Op op) { return static_cast<uint64_t>(slot) << 2 | op; }

// Set once a ring could not be made for a reason that holds for the whole
// process, so no other thread tries again.
std::atomic<bool> ringRefused{false};

FileStatus fromStatx(const struct statx& sx) {
  FileStatus s;
  s.Type = FileType::kRegular;
  s.Size = static_cast<int64_t>(sx.stx_size);
  s.ModTime = static_cast<int64_t>(sx.stx_mtime.tv_sec) * 1'000'000'000 + sx.stx_mtime.tv_nsec;
  s.Id.Device = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
  s.Id.Index = static_cast<uint64_t>(sx.stx_ino);
  s.HasId = true;
  return s;
}

// One file in flight.
struct Slot {
  size_t file = 0;
  size_t at = 0;      // where its content goes in the buffer
  unsigned left = 0;  // completions still to come
  int statRes = 0;
  int readRes = 0;
  struct statx sx;
};

using DoneFn = std::function<void(size_t, std::string_view, const FileStatus&)>;

class Ring {
 public:
  Ring() = default;
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;
  ~Ring() {
    if (ready_) {
      io_uring_queue_exit(&ring_);
    }
  }

  // The calling thread's ring, set up on first use; null when it has none.
  static Ring* ForThisThread();

  void Read(std::span<const RingFile> files, const DoneFn& done);

 private:
  bool setUp();
  // Whether `file` can be queued now: a slot is free and the buffer has
  // room, after starting it afresh when nothing is in flight.
  bool fits(const RingFile& file);
  // Queues file `i` of `files` into a free slot.
  void queue(const RingFile& file, size_t i);
  // Takes in every completion there is, finishing each file whose chain has
  // completed: `done` gets it when it was read as expected.
  // Takes the completions there are; how many.
  unsigned reap(const DoneFn& done);
  void finish(unsigned slot, const DoneFn& done);

  io_uring ring_{};
  bool ready_ = false;
  bool broken_ = false;
  std::array<Slot, kSlots> slots_{};
  std::vector<unsigned> free_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;       // buffer bytes taken since it was last empty
  unsigned pending_ = 0;  // completions still to come
};

bool Ring::setUp() {
  io_uring_params params{};
  // Completions are only run when this thread asks for them, on this thread
  // (kernel 6.1 and later); older kernels refuse the flags.
  params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
  int err = io_uring_queue_init_params(kEntries, &ring_, &params);
  if (err == -EINVAL) {
    params = io_uring_params{};
    err = io_uring_queue_init_params(kEntries, &ring_, &params);
  }
  if (err < 0) {
    if (err == -ENOSYS || err == -EPERM || err == -EINVAL) {
      ringRefused.store(true);
    }
    return false;
  }
  // Direct descriptors (kernel 5.19 for a sparse table) keep the files out
  // of the process's descriptor table and let a read follow its open in one
  // chain.
  if (io_uring_register_files_sparse(&ring_, kSlots) < 0) {
    io_uring_queue_exit(&ring_);
    ringRefused.store(true);
    return false;
  }
  for (unsigned k = kSlots; k > 0; --k) {
    free_.push_back(k - 1);
  }
  // Pages are only touched as far as files are read into them.
  buffer_ = std::make_unique_for_overwrite<char[]>(kBufferBytes);
  ready_ = true;
  return true;
}

Ring* Ring::ForThisThread() {
  thread_local std::unique_ptr<Ring> ring;
  thread_local bool tried = false;
  if (!tried && !ringRefused.load() && RingWanted()) {
    tried = true;
    auto made = std::make_unique<Ring>();
    if (made->setUp()) {
      ring = std::move(made);
    }
  }
  if (ring != nullptr && ring->broken_) {
    // Its requests may still write into its buffer: it is never freed.
    (void)ring.release();
  }
  return ring.get();
}

bool Ring::fits(const RingFile& file) {
  if (free_.empty()) {
    return false;
  }
  if (pending_ == 0) {
    used_ = 0;
  }
  // One byte more than expected: a file that has grown is noticed.
  return used_ + static_cast<size_t>(file.size) + 1 <= kBufferBytes;
}

void Ring::queue(const RingFile& file, size_t i) {
  const unsigned slot = free_.back();
  free_.pop_back();
  Slot& s = slots_[slot];
  const size_t readLen = static_cast<size_t>(file.size) + 1;
  s.file = i;
  s.at = used_;
  used_ += readLen;
  s.left = kOpsPerFile;
  pending_ += kOpsPerFile;
  s.statRes = -ECANCELED;
  s.readRes = -ECANCELED;
  io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
  io_uring_prep_statx(sqe, file.dir, file.name, 0, STATX_BASIC_STATS, &s.sx);
  sqe->flags |= IOSQE_IO_LINK;
  io_uring_sqe_set_data64(sqe, userData(slot, kStatx));
  sqe = io_uring_get_sqe(&ring_);
  // As the usual open: a name that has become a FIFO must not hang it.
  io_uring_prep_openat_direct(sqe, file.dir, file.name, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, slot);
  sqe->flags |= IOSQE_IO_LINK;
  io_uring_sqe_set_data64(sqe, userData(slot, kOpen));
  sqe = io_uring_get_sqe(&ring_);
  io_uring_prep_read(sqe, static_cast<int>(slot), buffer_.get() + s.at,
                     static_cast<unsigned>(readLen), 0);
  // A hard link: the close runs even when the read fails.
  sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
  io_uring_sqe_set_data64(sqe, userData(slot, kRead));
  sqe = io_uring_get_sqe(&ring_);
  io_uring_prep_close_direct(sqe, slot);
  io_uring_sqe_set_data64(sqe, userData(slot, kClose));
}

void Ring::finish(unsigned slot, const DoneFn& done) {
  const Slot& s = slots_[slot];
  constexpr unsigned kWanted = STATX_TYPE | STATX_SIZE | STATX_INO | STATX_MTIME;
  if (s.statRes == 0 && s.readRes >= 0 && (s.sx.stx_mask & kWanted) == kWanted &&
      S_ISREG(s.sx.stx_mode) && static_cast<uint64_t>(s.readRes) == s.sx.stx_size) {
    done(s.file, std::string_view(buffer_.get() + s.at, static_cast<size_t>(s.readRes)),
         fromStatx(s.sx));
  }
  free_.push_back(slot);
}

unsigned Ring::reap(const DoneFn& done) {
  io_uring_cqe* cqe = nullptr;
  unsigned head = 0;
  unsigned seen = 0;
  io_uring_for_each_cqe(&ring_, head, cqe) {
    ++seen;
    const uint64_t data = io_uring_cqe_get_data64(cqe);
    const auto slot = static_cast<unsigned>(data >> 2);
    Slot& s = slots_[slot];
    if ((data & 3) == kStatx) {
      s.statRes = cqe->res;
    } else if ((data & 3) == kRead) {
      s.readRes = cqe->res;
    }
    --pending_;
    if (--s.left == 0) {
      finish(slot, done);
    }
  }
  io_uring_cq_advance(&ring_, seen);
  return seen;
}

void Ring::Read(std::span<const RingFile> files, const DoneFn& done) {
  size_t next = 0;
  int busy = 0;  // busy answers in a row that completed nothing
  while (next < files.size() || pending_ > 0) {
    while (next < files.size() && fits(files[next])) {
      queue(files[next], next);
      ++next;
    }
    if (pending_ == 0) {
      ++next;  // too large for the buffer: read the usual way
      continue;
    }
    // With everything queued, one call waits for all of it; else for room.
    const unsigned wait = next == files.size() ? pending_ : std::min(pending_, kOpsPerFile);
    const int err = io_uring_submit_and_wait(&ring_, wait);
    // An interrupted wait is worth another try, but not endless ones: a
    // ring that is interrupted every time (a tracer, a signal storm) is no
    // better than a busy one.
    const bool busyNow = err == -EAGAIN || err == -EBUSY || err == -EINTR;
    if ((err < 0 && !busyNow) || busy >= kBusyRetries) {
      // Requests may still be in flight into the buffer: this ring is not
      // used again; what it did not finish is read the usual way.
      broken_ = true;
      return;
    }
    const unsigned reaped = reap(done);
    busy = busyNow && reaped == 0 ? busy + 1 : 0;
  }
}

}  // namespace

bool RingWanted() {
  const char* io = ::getenv("TWINFERRET_IO");
  return io == nullptr || ::strcmp(io, "plain") != 0;
}

bool RingUsable() { return Ring::ForThisThread() != nullptr; }

void RingRead(std::span<const RingFile> files, const DoneFn& done) {
  if (Ring* ring = Ring::ForThisThread()) {
    ring->Read(files, done);
  }
}

}  // namespace platform
