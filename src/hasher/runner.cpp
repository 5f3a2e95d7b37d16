#include "hasher/runner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/thread.h"

namespace hasher {

namespace {

// A huge worker count must not exhaust the machine's threads.
int64_t threadLimit(int64_t workers) { return std::clamp<int64_t>(workers, 1, kMaxWorkerThreads); }

// The most jobs a worker takes from a batch in one go.
constexpr size_t kMaxRun = 16;

}  // namespace

// ---- RunParallel ----

std::vector<Result> RunParallel(const std::vector<Job>& jobs, int64_t workers,
                                const std::function<void()>& onDone) {
  std::vector<Result> results(jobs.size());
  if (jobs.empty()) {
    return results;
  }
  std::atomic<size_t> nextJob{0};
  std::atomic<size_t> nextSlot{0};
  // Jobs are taken in list order and each finished result claims the next
  // slot, so the slots hold the results in arrival order.
  auto work = [&] {
    for (;;) {
      const size_t i = nextJob.fetch_add(1, std::memory_order_relaxed);
      if (i >= jobs.size()) {
        return;
      }
      const Job& job = jobs[i];
      auto r = job.Hash(job.Path);
      if (onDone) {
        onDone();
      }
      Result& out = results[nextSlot.fetch_add(1, std::memory_order_relaxed)];
      out.Path = job.Path;
      if (r) {
        out.Hash = *r;
      } else {
        out.Err = std::move(r.error());
      }
    }
  };

  // The calling thread is one of the workers, so a single worker or a single
  // job costs no thread at all.
  const size_t n = std::min<size_t>(static_cast<size_t>(threadLimit(workers)), jobs.size());
  std::vector<platform::Thread> threads;
  threads.reserve(n - 1);
  for (size_t t = 1; t < n; ++t) {
    auto started = platform::StartThread(work);
    if (!started) {
      break;  // fewer threads only means less parallelism: the caller still works
    }
    threads.push_back(std::move(*started));
  }
  work();
  for (auto& t : threads) {
    t.Join();
  }
  return results;
}

// ---- Pool ----

namespace {

class BatchImpl;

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
  // started; at most one does, so the concurrency bound still holds.
  bool helping = false;
  std::vector<platform::Thread> threads;
  // Tags of closed batches that have finished, not yet reported, and the
  // number of closed batches not yet reported at all.
  std::deque<uint64_t> closedDone;
  size_t closedOpen = 0;
  // Set while a caller waits in NextClosed.
  bool closedWaited = false;

  // Takes the next job under `mu`; false when nothing is queued.
  bool take(BatchImpl*& batch, uint32_t& index, const char*& path);
  // Takes another job of `batch`, a normal batch a job was just taken from,
  // under `mu`; false when it has none left or urgent work is queued.
  bool takeMore(BatchImpl* batch, uint32_t& index, const char*& path);
  // Under `mu`, for a caller that waits for results: runs one queued job
  // itself when no thread could be started, else sleeps until a batch
  // finishes.
  void helpOrWait(std::unique_lock<std::mutex>& lk);
  void startThreads();
  void workerLoop();
};

class BatchImpl final : public Pool::Batch {
 public:
  BatchImpl(std::shared_ptr<PoolState> state, DigestFn fn, std::function<void()> onDone,
            Pool::Priority priority, Pool::RenderFn render)
      : state_(std::move(state)),
        fn_(std::move(fn)),
        on_done_(std::move(onDone)),
        render_(render),
        urgent_(priority == Pool::Priority::kUrgent) {}

  ~BatchImpl() override {
    // Workers still point at this batch until its last job is recorded.
    std::unique_lock lk(state_->mu);
    waitAll(lk);
  }

  std::vector<Done> Wait() override {
    std::unique_lock lk(state_->mu);
    waitAll(lk);
    std::vector<Done> out;
    out.reserve(finished_.size());
    for (const Finished& f : finished_) {
      Done d;
      d.Index = f.index & ~kHasId;
      d.Hash = f.hash;
      if (f.err == kNoError) {
        d.Status.Type = platform::FileType::kRegular;
        d.Status.ModTime = f.modTime;
        d.Status.Id = f.id;
        d.Status.HasId = (f.index & kHasId) != 0;
      } else {
        d.Err = std::move(errors_[f.err]);
      }
      out.push_back(std::move(d));
    }
    finished_ = {};
    errors_ = {};
    return out;
  }

  void Add(const char* path) override {
    std::lock_guard lk(state_->mu);
    enqueue(&path, 1);
  }

  void Close(uint64_t tag) override {
    std::lock_guard lk(state_->mu);
    closed_ = true;
    tag_ = tag;
    ++state_->closedOpen;
    if (finished_count_ == paths_.size()) {
      reportClosed();
    }
  }

  // Under State::mu: appends jobs and makes them visible to the workers.
  void enqueue(const char* const* paths, size_t n) {
    if (n == 0) {
      return;
    }
    PoolState& s = *state_;
    if (Exhausted()) {
      // A batch sits in its queue only while it has jobs not yet taken.
      (urgent_ ? s.urgent : s.normal).push_back(this);
    }
    paths_.insert(paths_.end(), paths, paths + n);
    s.queuedJobs += n;
    const size_t wake = std::min(s.idle, n);
    s.startThreads();
    for (size_t i = 0; i < wake; ++i) {
      s.workCv.notify_one();
    }
  }

  bool Exhausted() const { return next_ == paths_.size(); }
  // Under State::mu: the next job's index and path.
  uint32_t TakeIndex(const char*& path) {
    path = paths_[next_];
    return static_cast<uint32_t>(next_++);
  }

  // Runs job `index` on `path` without the lock held.
  Done Run(uint32_t index, const char* path) const {
    // One string per thread, reused, so a job allocates nothing for its path.
    thread_local std::string text;
    if (render_ != nullptr) {
      render_(path, text);
    } else {
      text.assign(path);
    }
    Done d;
    d.Index = index;
    auto r = fn_(text);
    if (on_done_) {
      on_done_();
    }
    if (r) {
      d.Hash = r->Hash;
      d.Status = r->Status;
    } else {
      d.Err = std::move(r.error());
    }
    return d;
  }

  // Under State::mu. Once the caller releases it, the waiter may destroy
  // this batch.
  void Record(Done d) {
    Finished f{d.Index | (d.Status.HasId ? kHasId : 0), kNoError, d.Hash, d.Status.ModTime,
               d.Status.Id};
    if (d.Err) {
      f.err = static_cast<uint32_t>(errors_.size());
      errors_.push_back(std::move(*d.Err));
    }
    finished_.push_back(f);
    // Only a batch someone waits for wakes the waiters: there may be one
    // batch per file size, and the waiting thread should not be woken for
    // every one of them.
    if (++finished_count_ != paths_.size()) {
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
  static constexpr uint32_t kNoError = 0xffffffff;
  // Marks a Finished index whose file identity is known; no batch holds
  // anywhere near 2^31 jobs.
  static constexpr uint32_t kHasId = 0x80000000;

  // A finished job, kept compact because a search may hold one for every
  // file of the tree; errors are rare and live beside.
  struct Finished {
    uint32_t index;  // with kHasId
    uint32_t err;    // index into errors_, or kNoError
    uint64_t hash;
    int64_t modTime;
    platform::FileId id;
  };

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
    while (finished_count_ < paths_.size()) {
      state_->helpOrWait(lk);
    }
  }

  std::shared_ptr<PoolState> state_;
  DigestFn fn_;
  std::function<void()> on_done_;
  const Pool::RenderFn render_;
  const bool urgent_;
  // Guarded by State::mu. finishedCount_ stays valid after Wait moved the
  // records out.
  std::vector<const char*> paths_;
  size_t next_ = 0;
  size_t finished_count_ = 0;
  bool waited_ = false;
  bool closed_ = false;
  uint64_t tag_ = 0;
  std::vector<Finished> finished_;
  std::vector<platform::Error> errors_;
};

bool PoolState::take(BatchImpl*& batch, uint32_t& index, const char*& path) {
  auto& q = !urgent.empty() ? urgent : normal;
  if (q.empty()) {
    return false;
  }
  batch = q.front();
  index = batch->TakeIndex(path);
  if (batch->Exhausted()) {
    q.pop_front();
  }
  --queuedJobs;
  return true;
}

bool PoolState::takeMore(BatchImpl* batch, uint32_t& index, const char*& path) {
  // The batch a worker took from is the front of its queue until exhausted,
  // and nothing urgent may wait behind it.
  if (batch->Urgent() || !urgent.empty() || batch->Exhausted()) {
    return false;
  }
  index = batch->TakeIndex(path);
  if (batch->Exhausted()) {
    normal.pop_front();
  }
  --queuedJobs;
  return true;
}

void PoolState::helpOrWait(std::unique_lock<std::mutex>& lk) {
  BatchImpl* batch = nullptr;
  uint32_t index = 0;
  const char* path = nullptr;
  if (threads.empty() && !helping && take(batch, index, path)) {
    helping = true;
    lk.unlock();
    Done d = batch->Run(index, path);
    lk.lock();
    helping = false;
    batch->Record(std::move(d));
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

void PoolState::workerLoop() {
  std::vector<std::pair<uint32_t, const char*>> run;
  std::vector<Done> results;
  std::unique_lock lk(mu);
  --idle;
  for (;;) {
    BatchImpl* batch = nullptr;
    uint32_t index = 0;
    const char* path = nullptr;
    if (!take(batch, index, path)) {
      if (stopping) {
        return;
      }
      ++idle;
      workCv.wait(lk);
      --idle;
      continue;
    }
    // While much is queued, a worker takes a few jobs of its batch at once,
    // to pass through the lock once per run rather than twice per job. Near
    // the end of the queue jobs go one by one, so every worker gets a share.
    run.clear();
    run.emplace_back(index, path);
    const size_t more = std::min(kMaxRun - 1, queuedJobs / (2 * limit));
    while (run.size() <= more && takeMore(batch, index, path)) {
      run.emplace_back(index, path);
    }
    lk.unlock();
    results.clear();
    for (const auto& [i, p] : run) {
      results.push_back(batch->Run(i, p));
    }
    lk.lock();
    for (Done& d : results) {
      batch->Record(std::move(d));
    }
  }
}

}  // namespace

struct Pool::State : PoolState {};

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

namespace {

DigestFn withoutStatus(HashFn fn) {
  return [fn = std::move(fn)](const std::string& path) -> std::expected<Digested, platform::Error> {
    auto hash = fn(path);
    if (!hash) {
      return std::unexpected(std::move(hash.error()));
    }
    return Digested{*hash, {}};
  };
}

}  // namespace

std::unique_ptr<Pool::Batch> Pool::Submit(std::vector<const std::string*> paths, HashFn fn,
                                          std::function<void()> onDone, Priority priority) {
  auto batch = std::make_unique<BatchImpl>(state_, withoutStatus(std::move(fn)), std::move(onDone),
                                           priority, nullptr);
  std::vector<const char*> texts;
  texts.reserve(paths.size());
  for (const std::string* p : paths) {
    texts.push_back(p->c_str());
  }
  std::lock_guard lk(state_->mu);
  batch->enqueue(texts.data(), texts.size());
  return batch;
}

std::unique_ptr<Pool::Batch> Pool::Run(std::function<void()> task, Priority priority) {
  DigestFn fn =
      [task = std::move(task)](const std::string&) -> std::expected<Digested, platform::Error> {
    task();
    return Digested{};
  };
  auto batch = Open(std::move(fn), nullptr, priority);
  batch->Add("");
  return batch;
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

std::unique_ptr<Pool::Batch> Pool::Open(HashFn fn, std::function<void()> onDone, Priority priority,
                                        RenderFn render) {
  return Open(withoutStatus(std::move(fn)), std::move(onDone), priority, render);
}

std::unique_ptr<Pool::Batch> Pool::Open(DigestFn fn, std::function<void()> onDone,
                                        Priority priority, RenderFn render) {
  return std::make_unique<BatchImpl>(state_, std::move(fn), std::move(onDone), priority, render);
}

}  // namespace hasher
