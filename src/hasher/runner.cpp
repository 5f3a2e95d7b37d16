#include "hasher/runner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace hasher {

namespace {

// A huge worker count must not exhaust the machine's threads.
int64_t threadLimit(int64_t workers) { return std::clamp<int64_t>(workers, 1, kMaxWorkerThreads); }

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
  std::vector<std::thread> threads;
  threads.reserve(n - 1);
  for (size_t t = 1; t < n; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads only means less parallelism: the caller still works
    }
  }
  work();
  for (auto& t : threads) {
    t.join();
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
  std::vector<std::thread> threads;

  // Takes the next job under `mu`; false when nothing is queued.
  bool take(BatchImpl*& batch, uint32_t& index);
  void startThreads();
  void workerLoop();
};

class BatchImpl final : public Pool::Batch {
 public:
  BatchImpl(std::shared_ptr<PoolState> state, std::vector<const std::string*> paths, HashFn fn,
            std::function<void()> onDone)
      : state_(std::move(state)),
        paths_(std::move(paths)),
        fn_(std::move(fn)),
        onDone_(std::move(onDone)) {
    done_.reserve(paths_.size());
  }

  ~BatchImpl() override {
    // Workers still point at this batch until its last job is recorded.
    std::unique_lock lk(state_->mu);
    waitAll(lk);
  }

  std::vector<Done> Wait() override {
    std::unique_lock lk(state_->mu);
    waitAll(lk);
    return std::move(done_);
  }

  size_t Size() const { return paths_.size(); }
  bool Exhausted() const { return next_ == paths_.size(); }
  uint32_t TakeIndex() { return static_cast<uint32_t>(next_++); }

  // Runs job `index` without the lock held and returns its record.
  Done Run(uint32_t index) const {
    Done d;
    d.Index = index;
    auto r = fn_(*paths_[index]);
    if (onDone_) {
      onDone_();
    }
    if (r) {
      d.Hash = *r;
    } else {
      d.Err = std::move(r.error());
    }
    return d;
  }

  // Under State::mu. Once the caller releases it, the waiter may destroy
  // this batch.
  void Record(Done d) {
    done_.push_back(std::move(d));
    if (++finishedCount_ == paths_.size()) {
      state_->batchDone.notify_all();
    }
  }

 private:
  void waitAll(std::unique_lock<std::mutex>& lk) {
    PoolState& s = *state_;
    while (finishedCount_ < paths_.size()) {
      BatchImpl* batch = nullptr;
      uint32_t index = 0;
      if (s.threads.empty() && !s.helping && s.take(batch, index)) {
        s.helping = true;
        lk.unlock();
        Done d = batch->Run(index);
        lk.lock();
        s.helping = false;
        batch->Record(std::move(d));
        // Another waiter may be stuck behind this one's help.
        s.batchDone.notify_all();
        continue;
      }
      s.batchDone.wait(lk);
    }
  }

  std::shared_ptr<PoolState> state_;
  std::vector<const std::string*> paths_;
  HashFn fn_;
  std::function<void()> onDone_;
  // Guarded by State::mu. finishedCount_ stays valid after Wait moved done_ out.
  size_t next_ = 0;
  size_t finishedCount_ = 0;
  std::vector<Done> done_;
};

bool PoolState::take(BatchImpl*& batch, uint32_t& index) {
  auto& q = !urgent.empty() ? urgent : normal;
  if (q.empty()) {
    return false;
  }
  batch = q.front();
  index = batch->TakeIndex();
  if (batch->Exhausted()) {
    q.pop_front();
  }
  --queuedJobs;
  return true;
}

void PoolState::startThreads() {
  while (threads.size() < limit && queuedJobs > idle) {
    try {
      threads.emplace_back([this] { workerLoop(); });
    } catch (const std::system_error&) {
      return;  // the running threads, or a waiting caller, take the work
    }
    // Counted as idle until it runs, so one queued job starts one thread.
    ++idle;
  }
}

void PoolState::workerLoop() {
  std::unique_lock lk(mu);
  --idle;
  for (;;) {
    BatchImpl* batch = nullptr;
    uint32_t index = 0;
    if (!take(batch, index)) {
      if (stopping) {
        return;
      }
      ++idle;
      workCv.wait(lk);
      --idle;
      continue;
    }
    lk.unlock();
    Done d = batch->Run(index);
    lk.lock();
    batch->Record(std::move(d));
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
    t.join();
  }
}

std::unique_ptr<Pool::Batch> Pool::Submit(std::vector<const std::string*> paths, HashFn fn,
                                          std::function<void()> onDone, Priority priority) {
  auto batch =
      std::make_unique<BatchImpl>(state_, std::move(paths), std::move(fn), std::move(onDone));
  const size_t n = batch->Size();
  if (n == 0) {
    return batch;
  }
  State& s = *state_;
  std::lock_guard lk(s.mu);
  (priority == Priority::kUrgent ? s.urgent : s.normal).push_back(batch.get());
  s.queuedJobs += n;
  const size_t wake = std::min(s.idle, n);
  s.startThreads();
  for (size_t i = 0; i < wake; ++i) {
    s.workCv.notify_one();
  }
  return batch;
}

}  // namespace hasher
