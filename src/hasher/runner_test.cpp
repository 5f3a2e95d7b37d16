/*
 * Checks that RunParallel and Pool hand back one correct result per job, and that they respect
 * their limits on concurrency and thread count. Digests here are computed from the path string
 * alone, so no file is read and a matcher can recompute the expected value or error for a result.
 * Where timing matters, a gate holds jobs in place and a counter tells the test that they have
 * started, while atomics record peaks. Jobs capture these helpers by reference and pools are given
 * pointers to path strings, so both must outlive the batches that use them.
 */
#include "hasher/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "test_util.h"

namespace hasher {
namespace {

// A digest that depends on the path only; paths starting with "bad" fail.
std::expected<uint64_t, platform::Error> fakeHash(const std::string& path) {
  if (path.starts_with("bad")) {
    return std::unexpected(platform::Error("cannot digest " + path));
  }
  // Setting the lowest bit turns a hash of 0 into 1, which keeps a successful digest distinct from
  // the 0 that accompanies an error.
  return std::hash<std::string>{}(path) | 1;  // never 0
}

// Threads the pool and RunParallel have started and not yet joined.
int64_t threadCount() { return platform::UnjoinedThreads(); }

// A job function that records in `peak` the most threads the process had
// while any job ran.
HashFn peakThreadsJob(std::atomic<int64_t>& peak) {
  // The returned function keeps a reference to `peak`, so the atomic must live until the last job
  // has run.
  return [&peak](const std::string& p) -> std::expected<uint64_t, platform::Error> {
    const int64_t now = threadCount();
    int64_t seen = peak.load();
    // Raises the peak without a lock. A failed exchange reloads `seen`: with now 5 and seen 3, if
    // another thread stores 6 first, `seen` becomes 6 and the loop ends without lowering the peak.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return fakeHash(p);
  };
}

// A gate that jobs block on until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard lk(mu_);
    // The flag is never reset, so once opened the gate lets later callers of Pass through at once.
    open_ = true;
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock lk(mu_);
    // Testing the flag under the lock covers both a gate opened before the wait began and a
    // spurious wakeup.
    cv_.wait(lk, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Counts events and lets a thread wait until a count is reached.
class Counter {
 public:
  void Add() {
    std::lock_guard lk(mu_);
    ++n_;
    // Waiters may be waiting for different counts, so all are woken and each checks its own.
    cv_.notify_all();
  }
  // False when `n` was not reached within a generous bound; only guards the
  // test against hanging.
  bool AwaitAtLeast(int n) {
    std::unique_lock lk(mu_);
    // The wait returns the condition's value at the end, so a count reached just at the timeout
    // still gives true.
    return cv_.wait_for(lk, std::chrono::seconds(60), [&] { return n_ >= n; });
  }
  int Get() {
    std::lock_guard lk(mu_);
    return n_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

// A job that counts itself in `started` (when given), waits until `gate`
// opens, then runs `then`.
HashFn gated(Gate& gate, Counter* started, HashFn then) {
  return [&gate, started, then = std::move(then)](const std::string& p) {
    if (started != nullptr) {
      // Counting before the gate is what lets a test learn that a worker is now held by this job.
      started->Add();
    }
    gate.Pass();
    return then(p);
  };
}

// Records how many jobs run at once.
class ConcurrencyProbe {
 public:
  std::expected<uint64_t, platform::Error> operator()(const std::string& path) {
    // The increment returns the count including this call, so a job running alone records 1. The
    // peak is then raised with the same retry loop as in peakThreadsJob.
    const int now = ++running_;
    int seen = peak_.load();
    while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
    }
    // Giving up the processor while still counted as running makes overlaps with other jobs more
    // likely to be seen.
    std::this_thread::yield();
    --running_;
    return fakeHash(path);
  }
  int Peak() const { return peak_.load(); }

 private:
  std::atomic<int> running_{0};
  std::atomic<int> peak_{0};
};

std::vector<Job> makeJobs(const std::vector<std::string>& paths, HashFn fn = fakeHash) {
  std::vector<Job> jobs;
  for (const auto& p : paths) {
    jobs.push_back({p, fn});
  }
  return jobs;
}

std::vector<std::string> makePaths(int n) {
  std::vector<std::string> paths;
  for (int i = 0; i < n; ++i) {
    // Indices 3, 10, 17 and so on get a failing path, so makePaths(5) gives file0, file1, file2,
    // bad3, file4. Lists of three or fewer contain no failure.
    paths.push_back((i % 7 == 3 ? "bad" : "file") + std::to_string(i));
  }
  return paths;
}

// Every result matches fakeHash, and the results hold exactly the job paths.
void expectResultsMatch(const std::vector<Job>& jobs, const std::vector<Result>& results) {
  // A fatal assertion leaves only this helper, not the calling test, so a caller that goes on to
  // index the results needs its own size check.
  ASSERT_EQ(results.size(), jobs.size());
  // Results may arrive in a different order and paths may repeat, so the two sides are compared as
  // multisets: a path submitted twice has to come back twice.
  std::multiset<std::string> want, got;
  for (const auto& j : jobs) {
    want.insert(j.Path);
  }
  for (const auto& r : results) {
    got.insert(r.Path);
    auto h = fakeHash(r.Path);
    if (h) {
      EXPECT_FALSE(r.Err) << r.Path;
      EXPECT_EQ(r.Hash, *h) << r.Path;
    } else {
      ASSERT_TRUE(r.Err) << r.Path;
      EXPECT_EQ(r.Err->Message(), h.error().Message());
      EXPECT_EQ(r.Hash, 0u) << r.Path;
    }
  }
  EXPECT_EQ(got, want);
}

// The worker counts include values below 1, which must act as one worker, and 1000, which lies
// above kMaxWorkerThreads.
TEST(RunParallelTest, OneResultAndOneCallbackPerJob) {
  for (int64_t workers :
       {int64_t{-3}, int64_t{0}, int64_t{1}, int64_t{2}, int64_t{5}, int64_t{64}, int64_t{1000}}) {
    for (int n : {0, 1, 2, 7, 100}) {
      SCOPED_TRACE("workers " + std::to_string(workers) + ", jobs " + std::to_string(n));
      auto paths = makePaths(n);
      if (n >= 2) {
        paths[1] = paths[0];  // the same path twice gives two results
      }
      const auto jobs = makeJobs(paths);
      std::atomic<int> calls{0};
      auto results = RunParallel(jobs, workers, [&] { ++calls; });
      expectResultsMatch(jobs, results);
      EXPECT_EQ(calls.load(), n);
      // The returned vector must carry no spare capacity, also when there are no jobs.
      EXPECT_EQ(results.capacity(), results.size());
    }
  }
}

TEST(RunParallelTest, EmptyCallbackIsAllowed) {
  const auto jobs = makeJobs(makePaths(20));
  expectResultsMatch(jobs, RunParallel(jobs, 4, nullptr));
}

TEST(RunParallelTest, OneWorkerKeepsJobOrder) {
  for (int64_t workers : {int64_t{-1}, int64_t{0}, int64_t{1}}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    const auto jobs = makeJobs(makePaths(30));
    auto results = RunParallel(jobs, workers, nullptr);
    // Must be fatal, because the loop below indexes `results` by job position.
    ASSERT_EQ(results.size(), jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
      EXPECT_EQ(results[i].Path, jobs[i].Path) << "result " << i;
    }
  }
}

TEST(RunParallelTest, JobsMayCarryDifferentFunctions) {
  std::vector<Job> jobs;
  for (int i = 0; i < 40; ++i) {
    const uint64_t tag = static_cast<uint64_t>(i % 3);
    jobs.push_back({"p" + std::to_string(i),
                    [tag](const std::string& p) -> std::expected<uint64_t, platform::Error> {
                      // Puts the path's number above the low 8 bits and the function's tag within
                      // them: "p5" has tag 5 % 3 = 2 and gives (5 << 8) | 2 = 1282. A job run with
                      // another job's function would show a wrong tag.
                      return (std::stoull(p.substr(1)) << 8) | tag;
                    }});
  }
  auto results = RunParallel(jobs, 4, nullptr);
  ASSERT_EQ(results.size(), jobs.size());
  for (const auto& r : results) {
    const uint64_t i = std::stoull(r.Path.substr(1));
    EXPECT_EQ(r.Hash, (i << 8) | (i % 3)) << r.Path;
  }
}

TEST(RunParallelTest, NeverRunsMoreThanWorkersAtOnce) {
  for (int64_t workers : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{8}}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    ConcurrencyProbe probe;
    // The probe holds atomics and cannot be copied, so it is passed by reference. That also makes
    // all jobs count in the same probe.
    const auto jobs = makeJobs(makePaths(300), std::ref(probe));
    expectResultsMatch(jobs, RunParallel(jobs, workers, nullptr));
    // This is an upper bound only, and running everything serially would pass too.
    // RunsWorkersJobsAtOnce covers the other direction.
    EXPECT_LE(probe.Peak(), workers);
  }
}

TEST(RunParallelTest, RunsWorkersJobsAtOnce) {
  // Three jobs that each wait for the others: only three concurrent workers
  // finish them.
  Counter started;
  auto fn = [&](const std::string& p) -> std::expected<uint64_t, platform::Error> {
    started.Add();
    EXPECT_TRUE(started.AwaitAtLeast(3)) << "jobs did not run concurrently";
    return fakeHash(p);
  };
  const auto jobs = makeJobs({"a", "b", "c"}, fn);
  expectResultsMatch(jobs, RunParallel(jobs, 3, nullptr));
}

TEST(RunParallelTest, HugeWorkerCountStartsBoundedThreads) {
  // Taken before the run, so the checks below measure only what this call adds.
  const int64_t base = threadCount();
  std::atomic<int64_t> peak{0};
  const HashFn fn = peakThreadsJob(peak);
  const auto jobs = makeJobs(makePaths(500), fn);
  // A count beyond 32 bits also shows that it is not cut down to a small or zero value on the way.
  expectResultsMatch(jobs, RunParallel(jobs, int64_t{1} << 40, nullptr));
  EXPECT_LE(peak.load(), base + kMaxWorkerThreads);
  EXPECT_EQ(threadCount(), base);  // all joined
}

// ---- Pool ----

std::vector<const std::string*> pointers(const std::vector<std::string>& paths) {
  std::vector<const std::string*> ptrs;
  for (const auto& p : paths) {
    // Points into the caller's vector, which must therefore stay alive and must not be resized
    // until the batch has been waited for.
    ptrs.push_back(&p);
  }
  return ptrs;
}

void expectDoneMatch(const std::vector<std::string>& paths, const std::vector<Done>& done) {
  ASSERT_EQ(done.size(), paths.size());
  // Tracks indices rather than paths, since two jobs may share a path. With equal sizes, indices
  // in range and no repeats, each job must have been reported exactly once.
  std::vector<bool> seen(paths.size());
  for (const auto& d : done) {
    // Must be fatal, because the index is used to access `seen` and `paths` right after.
    ASSERT_LT(d.Index, paths.size());
    EXPECT_FALSE(seen[d.Index]) << "index " << d.Index << " twice";
    seen[d.Index] = true;
    auto h = fakeHash(paths[d.Index]);
    if (h) {
      EXPECT_FALSE(d.Err) << paths[d.Index];
      EXPECT_EQ(d.Hash, *h) << paths[d.Index];
    } else {
      ASSERT_TRUE(d.Err) << paths[d.Index];
      EXPECT_EQ(d.Err->Message(), h.error().Message());
      EXPECT_EQ(d.Hash, 0u);
    }
  }
}

// With no thread to be had, the pool and RunParallel run every job on the
// calling thread and still give every result.
TEST(PoolTest, RunsInlineWhenNoThreadStarts) {
  // Declared before the pool, so it is still in place when the pool is destroyed and when
  // RunParallel is called further down.
  platform::ThreadStartLimit none(0);
  auto paths = makePaths(50);
  {
    Pool pool(4);
    std::atomic<int> calls{0};
    auto batch = pool.Submit(
        pointers(paths), fakeHash, [&] { ++calls; }, Pool::Priority::kNormal);
    expectDoneMatch(paths, batch->Wait());
    EXPECT_EQ(calls.load(), 50);
  }
  std::vector<Job> jobs;
  for (const std::string& p : paths) {
    jobs.push_back({p, fakeHash});
  }
  EXPECT_EQ(RunParallel(jobs, 4, nullptr).size(), paths.size());
}

TEST(PoolTest, BatchesReturnOneDonePerJob) {
  for (int64_t workers : {int64_t{0}, int64_t{1}, int64_t{3}, int64_t{100}}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    // One pool serves the batches of every size in turn, so later batches meet threads left over
    // from earlier ones.
    Pool pool(workers);
    for (int n : {0, 1, 5, 200}) {
      SCOPED_TRACE("jobs " + std::to_string(n));
      auto paths = makePaths(n);
      if (n >= 2) {
        paths[1] = paths[0];
      }
      std::atomic<int> calls{0};
      auto batch = pool.Submit(
          pointers(paths), fakeHash, [&] { ++calls; }, Pool::Priority::kNormal);
      auto done = batch->Wait();
      expectDoneMatch(paths, done);
      // The callback runs before a job's result becomes visible, so once Wait has returned the
      // count is final and needs no further waiting.
      EXPECT_EQ(calls.load(), n);
    }
  }
}

TEST(PoolTest, OneWorkerFinishesInSubmitOrder) {
  Pool pool(1);
  const auto a = makePaths(20), b = makePaths(10);
  auto ba = pool.Submit(pointers(a), fakeHash, nullptr, Pool::Priority::kNormal);
  auto bb = pool.Submit(pointers(b), fakeHash, nullptr, Pool::Priority::kNormal);
  auto da = ba->Wait(), db = bb->Wait();
  ASSERT_EQ(da.size(), a.size());
  ASSERT_EQ(db.size(), b.size());
  for (uint32_t i = 0; i < da.size(); ++i) {
    EXPECT_EQ(da[i].Index, i);
  }
  // Indices count from 0 within each batch, so the second batch starts again at 0 although its
  // jobs ran after the first batch's.
  for (uint32_t i = 0; i < db.size(); ++i) {
    EXPECT_EQ(db[i].Index, i);
  }
}

TEST(PoolTest, UrgentBatchesOvertakeQueuedNormalJobs) {
  Pool pool(1);
  Gate gate;
  Counter blocked;
  std::mutex mu;
  std::vector<std::string> order;
  auto record = [&](const std::string& p) -> std::expected<uint64_t, platform::Error> {
    // `order` is filled on the worker. The test reads it without the lock only after every batch
    // has been waited for.
    std::lock_guard lk(mu);
    order.push_back(p);
    return 1;
  };
  const std::vector<std::string> first = {"blocker"};
  const std::vector<std::string> normal1 = {"n1", "n2"}, normal2 = {"n3"};
  const std::vector<std::string> urgent1 = {"u1", "u2"}, urgent2 = {"u3"};
  // The only worker is held by the first job while the others queue up.
  auto b0 =
      pool.Submit(pointers(first), gated(gate, &blocked, record), nullptr, Pool::Priority::kNormal);
  // Without this wait the urgent jobs could be queued before the worker has picked up the blocker,
  // and would then run ahead of it.
  ASSERT_TRUE(blocked.AwaitAtLeast(1));
  auto b1 = pool.Submit(pointers(normal1), record, nullptr, Pool::Priority::kNormal);
  auto b2 = pool.Submit(pointers(urgent1), record, nullptr, Pool::Priority::kUrgent);
  auto b3 = pool.Submit(pointers(normal2), record, nullptr, Pool::Priority::kNormal);
  auto b4 = pool.Submit(pointers(urgent2), record, nullptr, Pool::Priority::kUrgent);
  gate.Open();
  for (auto* b : {b0.get(), b1.get(), b2.get(), b3.get(), b4.get()}) {
    b->Wait();
  }
  // Urgent jobs pass n1 and n2, which were queued earlier, but keep submission order among
  // themselves: u3 comes after u1 and u2.
  EXPECT_EQ(order, (std::vector<std::string>{"blocker", "u1", "u2", "u3", "n1", "n2", "n3"}));
}

TEST(PoolTest, NeverRunsMoreThanWorkersAtOnce) {
  for (int64_t workers : {int64_t{1}, int64_t{2}, int64_t{5}}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    ConcurrencyProbe probe;
    Pool pool(workers);
    const auto paths = makePaths(100);
    std::vector<std::unique_ptr<Pool::Batch>> batches;
    for (int i = 0; i < 6; ++i) {
      // The six batches share one probe, so the peak covers the whole pool and both priorities,
      // not a single batch.
      batches.push_back(pool.Submit(pointers(paths), std::ref(probe), nullptr,
                                    i % 2 ? Pool::Priority::kUrgent : Pool::Priority::kNormal));
    }
    for (auto& b : batches) {
      expectDoneMatch(paths, b->Wait());
    }
    EXPECT_LE(probe.Peak(), workers);
  }
}

TEST(PoolTest, OpenBatchesTakeJobsWhileEarlierOnesRun) {
  for (int64_t workers : {int64_t{1}, int64_t{2}, int64_t{5}}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    ConcurrencyProbe probe;
    Pool pool(workers);
    // Failing jobs among them, so errors keep their place and their text.
    auto paths = makePaths(300);
    std::atomic<int> calls{0};
    std::vector<std::unique_ptr<Pool::Batch>> batches;
    for (int i = 0; i < 3; ++i) {
      batches.push_back(pool.Open(
          std::ref(probe), [&] { ++calls; }, Pool::Priority::kNormal));
    }
    // Interleaved additions, each batch refilled after it may have run dry.
    for (size_t k = 0; k < paths.size(); ++k) {
      // Deals the paths out in turn: batch 1 gets paths 1, 4, 7 and so on, so its job index 2
      // stands for paths[7].
      batches[k % 3]->Add(paths[k].c_str());
      // The short pauses give the workers time to empty the queue, so that later additions reach
      // batches with nothing left to run.
      if (k % 50 == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    for (size_t b = 0; b < batches.size(); ++b) {
      std::vector<std::string> mine;
      // Rebuilds the batch's own job list with the same stride of 3, because Done::Index refers to
      // that list and not to `paths`.
      for (size_t k = b; k < paths.size(); k += 3) {
        mine.push_back(paths[k]);
      }
      expectDoneMatch(mine, batches[b]->Wait());
    }
    EXPECT_EQ(calls.load(), 300);
    EXPECT_LE(probe.Peak(), workers);
  }
  // An open batch that never got a job is done at once.
  Pool pool(2);
  EXPECT_TRUE(pool.Open(fakeHash, nullptr, Pool::Priority::kUrgent)->Wait().empty());
  // A render function turns each job into the path the digest sees.
  const auto paths = makePaths(40);
  std::vector<std::string> jobs;
  for (const std::string& p : paths) {
    // The added character changes the digest, so a job whose render function was skipped would not
    // match.
    jobs.push_back(p + "~");
  }
  auto batch =
      pool.Open(fakeHash, nullptr, Pool::Priority::kNormal, [](const char* job, std::string& out) {
        out.assign(job);
        out.pop_back();
      });
  // Adding starts only after `jobs` is complete: growing the vector could move its strings and
  // invalidate pointers already handed to the batch.
  for (const std::string& j : jobs) {
    batch->Add(j.c_str());
  }
  expectDoneMatch(paths, batch->Wait());
}

TEST(PoolTest, RunsWorkersJobsAtOnce) {
  Pool pool(3);
  Counter started;
  auto fn = [&](const std::string& p) -> std::expected<uint64_t, platform::Error> {
    // Each job counts itself and then waits for a count of 3. With fewer than three running at
    // once, the first would wait until the timeout and fail.
    started.Add();
    EXPECT_TRUE(started.AwaitAtLeast(3)) << "jobs did not run concurrently";
    return fakeHash(p);
  };
  const std::vector<std::string> paths = {"a", "b", "c"};
  expectDoneMatch(paths,
                  pool.Submit(pointers(paths), fn, nullptr, Pool::Priority::kNormal)->Wait());
}

TEST(PoolTest, StartsThreadsOnlyWhenNeeded) {
  const int64_t base = threadCount();
  {
    Pool pool(int64_t{1} << 40);
    EXPECT_EQ(threadCount(), base);  // nothing queued yet
    // One job at a time: the one thread started stays idle for the next.
    const std::vector<std::string> one = {"x"};
    for (int i = 0; i < 10; ++i) {
      pool.Submit(pointers(one), fakeHash, nullptr, Pool::Priority::kNormal)->Wait();
    }
    // Each batch was waited for before the next was submitted, so ten rounds must have cost one
    // thread in total.
    EXPECT_EQ(threadCount(), base + 1);

    std::atomic<int64_t> peak{0};
    const HashFn fn = peakThreadsJob(peak);
    const auto paths = makePaths(1000);
    expectDoneMatch(paths,
                    pool.Submit(pointers(paths), fn, nullptr, Pool::Priority::kNormal)->Wait());
    EXPECT_LE(peak.load(), base + kMaxWorkerThreads);
  }
  EXPECT_EQ(threadCount(), base);  // all joined
}

TEST(PoolTest, BatchDestroyedWithoutWaitWaitsForItsJobs) {
  Pool pool(2);
  Gate gate;
  Counter started;
  std::atomic<int> finished{0};
  const auto paths = makePaths(50);
  auto batch = pool.Submit(
      pointers(paths), gated(gate, &started, fakeHash), [&] { ++finished; },
      Pool::Priority::kNormal);
  // Jobs are running or queued when the batch goes away.
  std::thread opener([&] {
    // The gate has to be opened from a second thread, since the test's own thread blocks in the
    // reset below until the jobs are done.
    started.AwaitAtLeast(1);
    gate.Open();
  });
  batch.reset();
  // Reads the count straight after the destructor: all 50 callbacks must have run by then,
  // including those of jobs still queued when the reset began.
  EXPECT_EQ(finished.load(), 50);
  opener.join();
}

TEST(PoolTest, BatchOutlivesPool) {
  const auto paths = makePaths(100);
  std::unique_ptr<Pool::Batch> batch;
  {
    Pool pool(3);
    batch = pool.Submit(pointers(paths), fakeHash, nullptr, Pool::Priority::kNormal);
  }
  // The pool is already destroyed here, yet all 100 results are expected, so jobs still queued at
  // its destruction must not be lost.
  expectDoneMatch(paths, batch->Wait());
}

TEST(PoolTest, ClosedBatchesAreReportedAsTheyFinish) {
  // With one worker, the held batch blocks it; with four, three threads are
  // held and the fourth runs the other batch.
  for (int64_t workers : {int64_t{1}, int64_t{4}}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    Pool pool(workers);
    EXPECT_FALSE(pool.NextClosed().has_value());  // nothing closed: no wait
    Gate gate;
    const auto slow = makePaths(3), quick = makePaths(4);
    auto held = pool.Submit(pointers(slow), gated(gate, nullptr, fakeHash), nullptr,
                            Pool::Priority::kNormal);
    held->Close(7);
    auto empty = pool.Open(fakeHash, nullptr, Pool::Priority::kNormal);
    empty->Close(8);  // no job: finished at once
    auto open = pool.Open(fakeHash, nullptr, Pool::Priority::kUrgent);
    for (const std::string& p : quick) {
      open->Add(p.c_str());
    }
    open->Close(9);
    // Tag 8 comes first although tag 7 was closed earlier: tags follow the order of finishing, and
    // the held batch cannot finish while the gate is shut.
    EXPECT_EQ(pool.NextClosed(), 8u);
    std::vector<uint64_t> rest;
    if (workers > 1) {
      EXPECT_EQ(pool.NextClosed(), 9u);  // while the gate is still shut
    }
    gate.Open();
    while (auto tag = pool.NextClosed()) {
      rest.push_back(*tag);
    }
    // Only the set of remaining tags is checked here, not the order in which they came.
    std::sort(rest.begin(), rest.end());
    const std::vector<uint64_t> want =
        workers > 1 ? std::vector<uint64_t>{7} : std::vector<uint64_t>{7, 9};
    EXPECT_EQ(rest, want);
    // Being reported through NextClosed does not use up a batch's results, so Wait still returns
    // them in full.
    expectDoneMatch(slow, held->Wait());
    expectDoneMatch(quick, open->Wait());
    EXPECT_TRUE(empty->Wait().empty());
  }
}

TEST(PoolTest, TaskResultsAreVisibleToTheWaiter) {
  Pool pool(2);
  // Tasks write different elements at the same time, which is allowed for int elements but would
  // not be for the packed bits of a std::vector<bool>.
  std::vector<int> out(20, 0);  // written by the tasks, read here without a lock
  std::vector<std::unique_ptr<Pool::Batch>> tasks;
  for (size_t i = 0; i < out.size(); ++i) {
    tasks.push_back(pool.Run([&out, i] { out[i] = static_cast<int>(i) + 1; },
                             i % 2 ? Pool::Priority::kUrgent : Pool::Priority::kNormal));
    // The tag is the task's index, so the loop below knows which element has been written.
    tasks.back()->Close(i);
  }
  size_t reported = 0;
  while (auto tag = pool.NextClosed()) {
    // Other tasks may still be running, so only the element belonging to the reported tag may be
    // read at this point.
    EXPECT_EQ(out[*tag], static_cast<int>(*tag) + 1);
    ++reported;
  }
  EXPECT_EQ(reported, out.size());
  // A task has no digest, but its batch still counts as one job and yields one Done.
  EXPECT_EQ(pool.Run([] {}, Pool::Priority::kNormal)->Wait().size(), 1u);
}

TEST(PoolTest, SeveralThreadsShareOnePool) {
  Pool pool(4);
  std::atomic<int> calls{0};
  std::vector<std::thread> submitters;
  std::vector<int> failures(3, 0);
  for (size_t t = 0; t < failures.size(); ++t) {
    // `t` is captured by value because the loop changes it while the threads run.
    submitters.emplace_back([&, t] {
      for (int round = 0; round < 30; ++round) {
        // Sizes vary by thread and round: thread 2 in round 7 submits 2 * 10 + 7 % 5 = 22 jobs,
        // while thread 0 submits an empty batch in every fifth round.
        const auto paths = makePaths(static_cast<int>(t) * 10 + round % 5);
        auto done = pool.Submit(
                            pointers(paths), fakeHash, [&] { ++calls; },
                            round % 3 ? Pool::Priority::kNormal : Pool::Priority::kUrgent)
                        ->Wait();
        if (done.size() != paths.size()) {
          // Each thread writes only its own slot, so no lock is needed. The test reads the slots
          // after joining the threads.
          ++failures[t];
        }
      }
    });
  }
  int want = 0;
  for (int t = 0; t < 3; ++t) {
    for (int round = 0; round < 30; ++round) {
      // Repeats the size formula used by the submitters. A thread's 30 rounds add up to 300 * t +
      // 60, which gives 60 + 360 + 660 = 1080 callbacks.
      want += t * 10 + round % 5;
    }
  }
  for (auto& s : submitters) {
    s.join();
  }
  EXPECT_EQ(failures, std::vector<int>(3, 0));
  EXPECT_EQ(calls.load(), want);
}

}  // namespace
}  // namespace hasher
