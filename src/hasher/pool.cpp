#include "hasher/pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "hasher/reading.h"
#include "platform/system/thread.h"

namespace hasher {

namespace {

// A huge worker count must not exhaust the machine's threads.
int64_t threadLimit(int64_t workers) { return std::clamp<int64_t>(workers, 1, kMaxWorkerThreads); }

}  // namespace

// ---- Pool ----

namespace {

class BatchImpl;

// One job as a worker takes it.
struct Job {
  BatchImpl* batch = nullptr;
  uint32_t index = 0;
  uint64_t slot = 0;
};
using Taken = std::vector<Job>;  // the jobs a worker took at once

// What a thread that runs jobs keeps from one run to the next: its read
// buffer, lent to every job, and room for a run's keys and outcomes. Plain
// locals of the running thread, not thread_local: with MinGW-w64,
// destroying thread_local containers when a worker thread ended has freed
// wrong pointers.
struct Runner {
  ReadBuffer buffer;
  std::vector<uint64_t> slots;
  std::vector<int64_t> contexts;
  std::vector<Pool::Outcome> got;
  std::vector<Done> results;
};

// The shared state of a Pool, kept alive by its batches too, so a batch may
// outlive the pool that ran it.
struct PoolState {
  std::mutex mu;
  std::condition_variable workCv;
  // Signalled when a batch completes; waiters check their own batch.
  std::condition_variable batchDone;
  // Batches with jobs not yet taken, urgent ones first; a batch leaves its
  // queue when its last job is taken.
  std::deque<BatchImpl*> urgent;
  std::deque<BatchImpl*> normal;
  size_t queuedJobs = 0;
  size_t idle = 0;
  size_t limit = 1;
  bool stopping = false;
  // Set while a waiting caller runs jobs itself because no thread could be
  // started; at most one does, so the concurrency bound still holds. It
  // runs them with `helper`, made when first needed.
  bool helping = false;
  std::unique_ptr<Runner> helper;
  std::vector<platform::Thread> threads;
  // Tags of closed batches that have finished, not yet reported, and the
  // number of closed batches not yet reported at all.
  std::deque<uint64_t> closedDone;
  size_t closedOpen = 0;
  // Set while a caller waits in NextClosed.
  bool closedWaited = false;

  // Takes the next job under `mu`; false when nothing is queued.
  bool take(Job& job);
  // Takes another job to run together with `first`, a job just taken from a
  // normal batch, under `mu`: of the same batch, or of the next one when
  // both run many jobs in one call of the same function. False when there
  // is none such or urgent work is queued.
  bool takeMore(const Job& first, Job& job);
  // Under `mu`, for a caller that waits for results: runs one queued job
  // itself when no thread could be started, else sleeps until a batch
  // finishes.
  void helpOrWait(std::unique_lock<std::mutex>& lk);
  void startThreads();
  // Under `mu`, after `jobs` jobs were queued: starts threads for them and
  // wakes as many idle workers.
  void wakeFor(size_t jobs);
  void workerLoop();
};

// One batch or task, shared by its handle and the workers running its jobs.
class BatchImpl {
 public:
  // A batch of jobs, run by `runs`; a task is a batch of one job.
  BatchImpl(std::shared_ptr<PoolState> state, Pool::Runs runs, int64_t context,
            std::function<void()> onDone, Pool::Priority priority)
      : state_(std::move(state)),
        runs_(std::move(runs)),
        context_(context),
        on_done_(std::move(onDone)),
        urgent_(priority == Pool::Priority::kUrgent) {}

  ~BatchImpl() {
    // Workers still point at this batch until its last job is recorded.
    std::unique_lock lk(state_->mu);
    waitAll(lk);
  }

  std::vector<Done> Wait() {
    std::unique_lock lk(state_->mu);
    waitAll(lk);
    std::vector<Done> out;
    out.reserve(finished_.size());
    for (const Finished& f : finished_) {
      Done d;
      d.Index = f.index & ~(kHasId | kFailed);
      d.Hash = f.hash;
      if ((f.index & kFailed) == 0) {
        d.Status.Type = platform::FileType::kRegular;
        d.Status.ModTime = f.modTime;
        d.Status.Id = platform::FileId{devices_[f.side].first, f.file, devices_[f.side].second};
        d.Status.HasId = (f.index & kHasId) != 0;
      } else {
        d.Err = std::move(errors_[f.side]);
      }
      out.push_back(std::move(d));
    }
    finished_ = {};
    errors_ = {};
    devices_ = {};
    return out;
  }

  void Add(uint64_t slot) {
    std::lock_guard lk(state_->mu);
    enqueue(slot);
  }

  void Close(uint64_t tag) {
    std::lock_guard lk(state_->mu);
    closed_ = true;
    tag_ = tag;
    ++state_->closedOpen;
    if (finished_count_ == slots_.size()) {
      reportClosed();
    }
  }

  // Under State::mu: appends a job and makes it visible to the workers.
  void enqueue(uint64_t slot) {
    enqueueQuietly(slot);
    state_->wakeFor(1);
  }

  // Under State::mu: appends a job for the workers to find once woken.
  void enqueueQuietly(uint64_t slot) {
    PoolState& s = *state_;
    if (Exhausted()) {
      // A batch sits in its queue only while it has jobs not yet taken.
      (urgent_ ? s.urgent : s.normal).push_back(this);
    }
    growSlowly(slots_);
    slots_.push_back(slot);
    ++s.queuedJobs;
  }

  bool Exhausted() const { return next_ == slots_.size(); }
  // Under State::mu: the next job's index and slot.
  uint32_t TakeIndex(uint64_t& slot) {
    slot = slots_[next_];
    return static_cast<uint32_t>(next_++);
  }

  // Runs the jobs of `run`, taken from this batch first, then from batches
  // sharing its runs, without the lock held, with `runner`'s buffer; leaves
  // their results in runner.results.
  void RunAll(const Taken& run, Runner& runner) const {
    runner.slots.clear();
    runner.contexts.clear();
    for (const Job& job : run) {
      runner.slots.push_back(job.slot);
      runner.contexts.push_back(job.batch->context_);
    }
    runner.got.assign(run.size(), Digested{});
    runs_.fn(runner.slots, runner.contexts, runner.buffer.Span(), runner.got);
    runner.results.clear();
    for (size_t k = 0; k < run.size(); ++k) {
      Done& d = runner.results.emplace_back();
      d.Index = run[k].index;
      if (runner.got[k]) {
        d.Hash = runner.got[k]->Hash;
        d.Status = runner.got[k]->Status;
      } else {
        d.Err = std::move(runner.got[k].error());
      }
      if (run[k].batch->on_done_) {
        run[k].batch->on_done_();
      }
    }
  }

  // How many jobs a worker may take at once.
  size_t MaxRun() const { return runs_.most; }
  // Whether jobs of `other` may run in one call with this batch's.
  bool SharesRuns(const BatchImpl& other) const {
    return runs_.id != nullptr && runs_.id == other.runs_.id;
  }

  // Under State::mu. Once the caller releases it, the waiter may destroy
  // this batch.
  void Record(Done d) {
    Finished f{d.Index | (d.Status.HasId ? kHasId : 0), 0, d.Hash, d.Status.ModTime,
               d.Status.Id.Index};
    if (d.Err) {
      f.index |= kFailed;
      f.side = static_cast<uint32_t>(errors_.size());
      errors_.push_back(std::move(*d.Err));
    } else {
      f.side = deviceSlot(d.Status.Id.Device, d.Status.Id.IndexHigh);
    }
    if (finished_.size() == finished_.capacity()) {
      // Every job added finishes: room for all of them at once costs no
      // slack, and fewer steps than growing by a quarter.
      finished_.reserve(std::max(slots_.size(), finished_.size() + finished_.size() / 4 + 2));
    }
    finished_.push_back(f);
    // Only a batch someone waits for wakes the waiters: there may be one
    // batch per file size, and the waiting thread should not be woken for
    // every one of them.
    if (++finished_count_ != slots_.size()) {
      return;
    }
    if (closed_) {
      reportClosed();
    } else if (waited_) {
      state_->batchDone.notify_all();
    }
  }

  bool Urgent() const { return urgent_; }

 private:
  // Mark a Finished index whose file identity is known, or whose job
  // failed; no batch holds anywhere near 2^30 jobs.
  static constexpr uint32_t kHasId = 0x80000000;
  static constexpr uint32_t kFailed = 0x40000000;

  // A finished job, kept compact because a search may hold one for every
  // file of the tree: errors are rare, and a batch's files mostly lie on one
  // device and have file numbers of 64 bits, so the error, the device and
  // the upper half of a 128-bit file number live beside.
  struct Finished {
    uint32_t index;  // with kHasId and kFailed
    uint32_t side;   // into errors_ when failed, else into devices_
    uint64_t hash;
    int64_t modTime;
    uint64_t file;  // the file's index on its device
  };
  static_assert(sizeof(Finished) == 32);

  // Makes room for one more element in `v` by a quarter of its size rather
  // than by doubling: a search holds a batch for every file size, and
  // together their arrays hold a key and a record for every candidate of
  // the tree, a third of it empty on average if doubled.
  template <typename T>
  static void growSlowly(std::vector<T>& v) {
    if (v.size() == v.capacity()) {
      v.reserve(v.size() + v.size() / 4 + 2);
    }
  }

  // Under State::mu: the place of `device` and `high` (the upper half of the
  // file number) in devices_, added when new. Only the latest few are
  // looked at, so files whose upper halves all differ cost one entry each
  // and no search through all of them.
  uint32_t deviceSlot(uint64_t device, uint64_t high) {
    constexpr size_t kLooked = 8;
    const size_t end = devices_.size() > kLooked ? devices_.size() - kLooked : 0;
    for (size_t i = devices_.size(); i > end; --i) {
      if (devices_[i - 1] == std::pair{device, high}) {
        return static_cast<uint32_t>(i - 1);
      }
    }
    devices_.emplace_back(device, high);
    return static_cast<uint32_t>(devices_.size() - 1);
  }

  // Under State::mu.
  void reportClosed() {
    PoolState& s = *state_;
    s.closedDone.push_back(tag_);
    if (s.closedWaited || waited_) {
      s.batchDone.notify_all();
    }
  }

  void waitAll(std::unique_lock<std::mutex>& lk) {
    waited_ = true;
    while (finished_count_ < slots_.size()) {
      state_->helpOrWait(lk);
    }
  }

  std::shared_ptr<PoolState> state_;
  const Pool::Runs runs_;
  const int64_t context_;
  const std::function<void()> on_done_;
  const bool urgent_;
  // Guarded by State::mu. finished_count_ stays valid after Wait moved the
  // records out.
  std::vector<uint64_t> slots_;
  size_t next_ = 0;
  size_t finished_count_ = 0;
  bool waited_ = false;
  bool closed_ = false;
  uint64_t tag_ = 0;
  std::vector<Finished> finished_;
  std::vector<platform::Error> errors_;
  std::vector<std::pair<uint64_t, uint64_t>> devices_;
};

bool PoolState::take(Job& job) {
  auto& q = !urgent.empty() ? urgent : normal;
  if (q.empty()) {
    return false;
  }
  job.batch = q.front();
  job.index = job.batch->TakeIndex(job.slot);
  if (job.batch->Exhausted()) {
    q.pop_front();
  }
  --queuedJobs;
  return true;
}

bool PoolState::takeMore(const Job& first, Job& job) {
  // The batch a worker took from is the front of its queue until exhausted,
  // and nothing urgent may wait behind it.
  if (first.batch->Urgent() || !urgent.empty() || normal.empty()) {
    return false;
  }
  BatchImpl* next = normal.front();
  if (next != first.batch && !next->SharesRuns(*first.batch)) {
    return false;
  }
  job.batch = next;
  job.index = next->TakeIndex(job.slot);
  if (next->Exhausted()) {
    normal.pop_front();
  }
  --queuedJobs;
  return true;
}

void PoolState::helpOrWait(std::unique_lock<std::mutex>& lk) {
  Job job;
  if (threads.empty() && !helping && take(job)) {
    helping = true;
    if (!helper) {
      helper = std::make_unique<Runner>();
    }
    lk.unlock();
    job.batch->RunAll(Taken{job}, *helper);
    lk.lock();
    helping = false;
    job.batch->Record(std::move(helper->results.front()));
    // Another waiter may be stuck behind this one's help.
    batchDone.notify_all();
    return;
  }
  batchDone.wait(lk);
}

void PoolState::startThreads() {
  while (threads.size() < limit && queuedJobs > idle) {
    auto started = platform::StartThread([this] { workerLoop(); });
    if (!started) {
      return;  // the running threads, or a waiting caller, take the work
    }
    threads.push_back(std::move(*started));  // capacity reserved: never reallocates
    // Counted as idle until it runs, so one queued job starts one thread.
    ++idle;
  }
}

void PoolState::wakeFor(size_t jobs) {
  // Threads started now count as idle but need no wake-up.
  const size_t sleeping = idle;
  startThreads();
  if (sleeping == 0) {
    return;
  }
  if (jobs >= sleeping) {
    workCv.notify_all();
    return;
  }
  for (size_t k = 0; k < jobs; ++k) {
    workCv.notify_one();
  }
}

void PoolState::workerLoop() {
  Runner runner;
  Taken run;
  std::unique_lock lk(mu);
  --idle;
  for (;;) {
    Job job;
    if (!take(job)) {
      if (stopping) {
        return;
      }
      ++idle;
      workCv.wait(lk);
      --idle;
      continue;
    }
    // While much is queued, a worker takes a few jobs at once, to pass
    // through the lock once per run rather than twice per job (and to let a
    // run function read many files per system call). Near the end of the
    // queue jobs go one by one, so every worker gets a share.
    run.clear();
    run.push_back(job);
    const size_t more = std::min(job.batch->MaxRun() - 1, queuedJobs / (2 * limit));
    Job next;
    while (run.size() <= more && takeMore(job, next)) {
      run.push_back(next);
    }
    lk.unlock();
    job.batch->RunAll(run, runner);
    lk.lock();
    for (size_t k = 0; k < run.size(); ++k) {
      run[k].batch->Record(std::move(runner.results[k]));
    }
  }
}

}  // namespace

struct Pool::State : PoolState {};
class Pool::Core final : public BatchImpl {
 public:
  using BatchImpl::BatchImpl;
};

Pool::Pool(int64_t workers) : state_(std::make_shared<State>()) {
  state_->limit = static_cast<size_t>(threadLimit(workers));
  // Never reallocated afterwards, so starting a thread cannot fail half-way.
  state_->threads.reserve(state_->limit);
}

Pool::~Pool() {
  {
    std::lock_guard lk(state_->mu);
    state_->stopping = true;
  }
  state_->workCv.notify_all();
  // Queued jobs are still run: their batches wait for them.
  for (auto& t : state_->threads) {
    t.Join();
  }
}

Pool::Work::Work(std::unique_ptr<Core> core) : core_(std::move(core)) {}
Pool::Work::Work(Work&&) noexcept = default;
Pool::Work& Pool::Work::operator=(Work&&) noexcept = default;
// The core's destructor waits for the jobs still queued or running.
Pool::Work::~Work() = default;

void Pool::Work::Close(uint64_t tag) { core_->Close(tag); }
void Pool::Work::add(uint64_t slot) { core_->Add(slot); }
std::vector<Done> Pool::Work::results() { return core_->Wait(); }

void Pool::addAll(std::span<const std::pair<Work*, uint64_t>> jobs) {
  if (jobs.empty()) {
    return;
  }
  std::lock_guard lk(state_->mu);
  for (const auto& [work, slot] : jobs) {
    work->core_->enqueueQuietly(slot);
  }
  state_->wakeFor(jobs.size());
}

Pool::Work Pool::open(Runs runs, int64_t context, std::function<void()> onDone, Priority priority) {
  return Work(
      std::make_unique<Core>(state_, std::move(runs), context, std::move(onDone), priority));
}

Pool::Task Pool::Run(std::function<void(std::span<char> buffer)> task, Priority priority) {
  Runs runs{[task = std::move(task)](std::span<const uint64_t>, std::span<const int64_t>,
                                     std::span<char> buffer, std::span<Outcome>) { task(buffer); },
            nullptr, 1};
  auto core = std::make_unique<Core>(state_, std::move(runs), 0, nullptr, priority);
  core->Add(0);
  return Task(Work(std::move(core)));
}

std::optional<uint64_t> Pool::NextClosed() {
  PoolState& s = *state_;
  std::unique_lock lk(s.mu);
  s.closedWaited = true;
  while (s.closedDone.empty() && s.closedOpen > 0) {
    s.helpOrWait(lk);
  }
  s.closedWaited = false;
  if (s.closedDone.empty()) {
    return std::nullopt;
  }
  const uint64_t tag = s.closedDone.front();
  s.closedDone.pop_front();
  --s.closedOpen;
  return tag;
}

}  // namespace hasher
