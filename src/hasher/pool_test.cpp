#include "hasher/pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hasher/reading.h"
#include "platform/system/thread.h"
#include "test_util.h"

namespace hasher {
namespace {

// A digest of a path alone, as the tests' jobs compute it.
using HashFn = std::function<std::expected<uint64_t, platform::Error>(const std::string& path)>;

// A digest that depends on the path only; paths starting with "bad" fail.
std::expected<uint64_t, platform::Error> fakeHash(const std::string& path) {
  if (path.starts_with("bad")) {
    return std::unexpected(platform::Error("cannot digest " + path));
  }
  return std::hash<std::string>{}(path) | 1;  // never 0
}

// Threads the pool has started and not yet joined.
int64_t threadCount() { return platform::UnjoinedThreads(); }

// A job function that records in `peak` the most threads the process had
// while any job ran.
HashFn peakThreadsJob(std::atomic<int64_t>& peak) {
  return [&peak](const std::string& p) -> std::expected<uint64_t, platform::Error> {
    const int64_t now = threadCount();
    int64_t seen = peak.load();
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
    open_ = true;
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock lk(mu_);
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
    cv_.notify_all();
  }
  // False when `n` was not reached within a generous bound; only guards the
  // test against hanging.
  bool AwaitAtLeast(int n) {
    std::unique_lock lk(mu_);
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
    const int now = ++running_;
    int seen = peak_.load();
    while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::yield();
    --running_;
    return fakeHash(path);
  }
  int Peak() const { return peak_.load(); }

 private:
  std::atomic<int> running_{0};
  std::atomic<int> peak_{0};
};

std::vector<std::string> makePaths(int n) {
  std::vector<std::string> paths;
  for (int i = 0; i < n; ++i) {
    paths.push_back((i % 7 == 3 ? "bad" : "file") + std::to_string(i));
  }
  return paths;
}

// ---- Pool ----

// A batch keyed by the strings the digest reads, which reports no status.
Pool::Batch<const std::string*> open(Pool& pool, HashFn fn, std::function<void()> onDone,
                                     Pool::Priority priority) {
  return pool.Open<const std::string*>(
      [fn = std::move(fn)](const std::string* path,
                           std::span<char>) -> std::expected<Digested, platform::Error> {
        auto hash = fn(*path);
        if (!hash) {
          return std::unexpected(std::move(hash.error()));
        }
        return Digested{*hash, {}};
      },
      std::move(onDone), priority);
}

// A batch of one job per path.
Pool::Batch<const std::string*> submit(Pool& pool, const std::vector<std::string>& paths, HashFn fn,
                                       std::function<void()> onDone, Pool::Priority priority) {
  auto batch = open(pool, std::move(fn), std::move(onDone), priority);
  for (const std::string& p : paths) {
    batch.Add(&p);
  }
  return batch;
}

void expectDoneMatch(const std::vector<std::string>& paths, const std::vector<Done>& done) {
  ASSERT_EQ(done.size(), paths.size());
  std::vector<bool> seen(paths.size());
  for (const auto& d : done) {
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

// With no thread to be had, the pool runs every job and task on the waiting
// thread and still gives every result.
TEST(PoolTest, RunsInlineWhenNoThreadStarts) {
  platform::ThreadStartLimit none(0);
  auto paths = makePaths(50);
  Pool pool(4);
  std::atomic<int> calls{0};
  auto batch = submit(
      pool, paths, fakeHash, [&] { ++calls; }, Pool::Priority::kNormal);
  expectDoneMatch(paths, batch.Wait());
  EXPECT_EQ(calls.load(), 50);
  bool ran = false;
  auto task = pool.Run(
      [&ran](std::span<char> buffer) {
        // The waiting thread lends the job a buffer as a worker would.
        std::fill(buffer.begin(), buffer.end(), 'x');
        ran = buffer.size() == kBufferSize;
      },
      Pool::Priority::kUrgent);
  task.Close(1);
  EXPECT_EQ(pool.NextClosed(), 1u);
  EXPECT_TRUE(ran);
}

TEST(PoolTest, BatchesReturnOneDonePerJob) {
  // The same path twice gives two results; failed jobs count as done too.
  for (int64_t workers : {int64_t{-3}, int64_t{0}, int64_t{1}, int64_t{3}, int64_t{100}}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    Pool pool(workers);
    for (int n : {0, 1, 5, 200}) {
      SCOPED_TRACE("jobs " + std::to_string(n));
      auto paths = makePaths(n);
      if (n >= 2) {
        paths[1] = paths[0];
      }
      std::atomic<int> calls{0};
      auto batch = submit(
          pool, paths, fakeHash, [&] { ++calls; }, Pool::Priority::kNormal);
      auto done = batch.Wait();
      expectDoneMatch(paths, done);
      EXPECT_EQ(calls.load(), n);
    }
  }
}

TEST(PoolTest, OneWorkerFinishesInSubmitOrder) {
  for (int64_t workers : {int64_t{-1}, int64_t{0}, int64_t{1}}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    Pool pool(workers);
    const auto a = makePaths(20), b = makePaths(10);
    auto ba = submit(pool, a, fakeHash, nullptr, Pool::Priority::kNormal);
    auto bb = submit(pool, b, fakeHash, nullptr, Pool::Priority::kNormal);
    auto da = ba.Wait(), db = bb.Wait();
    ASSERT_EQ(da.size(), a.size());
    ASSERT_EQ(db.size(), b.size());
    for (uint32_t i = 0; i < da.size(); ++i) {
      EXPECT_EQ(da[i].Index, i);
    }
    for (uint32_t i = 0; i < db.size(); ++i) {
      EXPECT_EQ(db[i].Index, i);
    }
  }
}

TEST(PoolTest, UrgentBatchesOvertakeQueuedNormalJobs) {
  Pool pool(1);
  Gate gate;
  Counter blocked;
  std::mutex mu;
  std::vector<std::string> order;
  auto record = [&](const std::string& p) -> std::expected<uint64_t, platform::Error> {
    std::lock_guard lk(mu);
    order.push_back(p);
    return 1;
  };
  const std::vector<std::string> first = {"blocker"};
  const std::vector<std::string> normal1 = {"n1", "n2"}, normal2 = {"n3"};
  const std::vector<std::string> urgent1 = {"u1", "u2"}, urgent2 = {"u3"};
  // The only worker is held by the first job while the others queue up.
  auto b0 = submit(pool, first, gated(gate, &blocked, record), nullptr, Pool::Priority::kNormal);
  ASSERT_TRUE(blocked.AwaitAtLeast(1));
  auto b1 = submit(pool, normal1, record, nullptr, Pool::Priority::kNormal);
  auto b2 = submit(pool, urgent1, record, nullptr, Pool::Priority::kUrgent);
  auto b3 = submit(pool, normal2, record, nullptr, Pool::Priority::kNormal);
  auto b4 = submit(pool, urgent2, record, nullptr, Pool::Priority::kUrgent);
  gate.Open();
  for (auto* b : {&b0, &b1, &b2, &b3, &b4}) {
    b->Wait();
  }
  EXPECT_EQ(order, (std::vector<std::string>{"blocker", "u1", "u2", "u3", "n1", "n2", "n3"}));
}

// Batches opened with one run function are run many jobs at a time, across
// batches, each key with its own batch's context; every result lands in
// its own batch, and a batch with its own function is never mixed in.
// Jobs of several batches handed over at once land in their batches, in
// order, and wake the workers already waiting.
TEST(PoolTest, AddAllQueuesJobsOfManyBatches) {
  Pool pool(2);
  // Two workers started and idle before the hand-over.
  Gate gate;
  Counter started;
  auto t1 = pool.Run(
      [&](std::span<char>) {
        started.Add();
        gate.Pass();
      },
      Pool::Priority::kNormal);
  auto t2 = pool.Run(
      [&](std::span<char>) {
        started.Add();
        gate.Pass();
      },
      Pool::Priority::kNormal);
  ASSERT_TRUE(started.AwaitAtLeast(2));
  gate.Open();
  t1.Wait();
  t2.Wait();
  std::vector<Pool::Batch<uint32_t>> batches;
  for (uint32_t b = 0; b < 3; ++b) {
    batches.push_back(pool.Open<uint32_t>(
        [b](uint32_t key, std::span<char>) -> std::expected<Digested, platform::Error> {
          return Digested{key * 10 + b, {}};
        },
        nullptr, Pool::Priority::kNormal));
  }
  std::vector<Pool::Queued<uint32_t>> jobs;
  for (uint32_t key = 1; key <= 30; ++key) {
    jobs.push_back({&batches[key % 3], key});
  }
  pool.AddAll<uint32_t>(jobs);
  pool.AddAll<uint32_t>({});
  batches[0].Add(31);
  for (uint32_t b = 0; b < 3; ++b) {
    SCOPED_TRACE(b);
    std::vector<Done> done = batches[b].Wait();
    std::map<uint32_t, uint64_t> byIndex;
    for (const Done& d : done) {
      byIndex[d.Index] = d.Hash;
    }
    ASSERT_EQ(byIndex.size(), b == 0 ? 11u : 10u);
    // Job i of batch b is the i-th key added to it: b + 3i, or 3 for b = 0.
    for (const auto& [index, hash] : byIndex) {
      const uint32_t key = index == 10 ? 31 : (b == 0 ? 3 : b) + 3 * index;
      EXPECT_EQ(hash, key * 10 + b) << index;
    }
  }
}

TEST(PoolTest, RunFunctionsTakeJobsAcrossBatches) {
  Pool pool(1);
  Gate gate;
  Counter blocked;
  std::mutex mu;
  std::vector<std::set<int64_t>> calls;  // the contexts each call got
  auto fn = std::make_shared<const Pool::RunFn<uint32_t>>(
      [&](std::span<const uint32_t> keys, std::span<const int64_t> contexts, std::span<char>,
          std::span<Pool::Outcome> out) {
        std::lock_guard lk(mu);
        calls.emplace_back(contexts.begin(), contexts.end());
        for (size_t i = 0; i < keys.size(); ++i) {
          if (keys[i] == 0) {
            out[i] = std::unexpected(platform::Error("key 0"));
          } else {
            out[i] = Digested{keys[i] * 1000 + static_cast<uint64_t>(contexts[i]), {}};
          }
        }
      });
  const std::vector<std::string> blocker = {"blocker"}, pair = {"a", "b"};
  // The only worker is held while the batches fill.
  auto b0 =
      submit(pool, blocker, gated(gate, &blocked, fakeHash), nullptr, Pool::Priority::kNormal);
  ASSERT_TRUE(blocked.AwaitAtLeast(1));
  std::vector<Pool::Batch<uint32_t>> batches;
  for (int64_t context : {1, 2, 3}) {
    batches.push_back(pool.OpenRuns(fn, context, nullptr, Pool::Priority::kNormal));
    for (uint32_t key = 0; key < 20; ++key) {
      batches.back().Add(key);
    }
  }
  auto single = submit(pool, pair, fakeHash, nullptr, Pool::Priority::kNormal);
  gate.Open();
  b0.Wait();
  for (int64_t context = 1; context <= 3; ++context) {
    SCOPED_TRACE(context);
    std::vector<Done> done = batches[static_cast<size_t>(context - 1)].Wait();
    ASSERT_EQ(done.size(), 20u);
    for (const Done& d : done) {
      if (d.Index == 0) {
        ASSERT_TRUE(d.Err.has_value());
        EXPECT_EQ(d.Err->Message(), "key 0");
      } else {
        EXPECT_EQ(d.Hash, d.Index * 1000 + static_cast<uint64_t>(context));
      }
    }
  }
  expectDoneMatch(pair, single.Wait());
  std::lock_guard lk(mu);
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.size() > 1; }))
      << "no call got jobs of two batches";
}

TEST(PoolTest, NeverRunsMoreThanWorkersAtOnce) {
  for (int64_t workers : {int64_t{1}, int64_t{2}, int64_t{5}}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    ConcurrencyProbe probe;
    Pool pool(workers);
    const auto paths = makePaths(100);
    std::vector<Pool::Batch<const std::string*>> batches;
    for (int i = 0; i < 6; ++i) {
      batches.push_back(submit(pool, paths, std::ref(probe), nullptr,
                               i % 2 ? Pool::Priority::kUrgent : Pool::Priority::kNormal));
    }
    for (auto& b : batches) {
      expectDoneMatch(paths, b.Wait());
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
    std::vector<Pool::Batch<const std::string*>> batches;
    for (int i = 0; i < 3; ++i) {
      batches.push_back(open(
          pool, std::ref(probe), [&] { ++calls; }, Pool::Priority::kNormal));
    }
    // Interleaved additions, each batch refilled after it may have run dry.
    for (size_t k = 0; k < paths.size(); ++k) {
      batches[k % 3].Add(&paths[k]);
      if (k % 50 == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    for (size_t b = 0; b < batches.size(); ++b) {
      std::vector<std::string> mine;
      for (size_t k = b; k < paths.size(); k += 3) {
        mine.push_back(paths[k]);
      }
      expectDoneMatch(mine, batches[b].Wait());
    }
    EXPECT_EQ(calls.load(), 300);
    EXPECT_LE(probe.Peak(), workers);
  }
  // An open batch that never got a job is done at once.
  Pool pool(2);
  EXPECT_TRUE(open(pool, fakeHash, nullptr, Pool::Priority::kUrgent).Wait().empty());
}

// Any small plain value can key a job: it reaches the job function intact,
// and what the function reports comes back under the job's index, with all
// 128 bits of a file number whether its upper half is 0 or not.
TEST(PoolTest, KeysReachTheJobFunctionIntact) {
  struct Key {
    uint32_t a;
    uint16_t b;
  };
  const auto high = [](uint32_t a) { return a % 3 == 0 ? 0 : (uint64_t{a} << 32) | 0xF; };
  Pool pool(3);
  auto batch = pool.Open<Key>(
      [&high](Key k, std::span<char>) -> std::expected<Digested, platform::Error> {
        if (k.b == 7) {
          return std::unexpected(platform::Error("key " + std::to_string(k.a)));
        }
        Digested d;
        d.Hash = (uint64_t{k.a} << 16) | k.b;
        d.Status.ModTime = k.a;
        d.Status.Id = platform::FileId{k.b, k.a, high(k.a)};
        d.Status.HasId = k.b != 3;
        return d;
      },
      nullptr, Pool::Priority::kNormal);
  for (uint32_t i = 0; i < 100; ++i) {
    batch.Add(Key{i * 1000003u, static_cast<uint16_t>(i % 11)});
  }
  const auto done = batch.Wait();
  ASSERT_EQ(done.size(), 100u);
  for (const Done& d : done) {
    const uint32_t a = d.Index * 1000003u;
    const uint16_t b = static_cast<uint16_t>(d.Index % 11);
    if (b == 7) {
      ASSERT_TRUE(d.Err);
      EXPECT_EQ(d.Err->Message(), "key " + std::to_string(a));
      continue;
    }
    ASSERT_FALSE(d.Err);
    EXPECT_EQ(d.Hash, (uint64_t{a} << 16) | b);
    EXPECT_EQ(d.Status.ModTime, a);
    EXPECT_EQ(d.Status.HasId, b != 3);
    EXPECT_EQ(d.Status.Id, (platform::FileId{b, a, high(a)}));
  }
}

TEST(PoolTest, RunsWorkersJobsAtOnce) {
  Pool pool(3);
  Counter started;
  auto fn = [&](const std::string& p) -> std::expected<uint64_t, platform::Error> {
    started.Add();
    EXPECT_TRUE(started.AwaitAtLeast(3)) << "jobs did not run concurrently";
    return fakeHash(p);
  };
  const std::vector<std::string> paths = {"a", "b", "c"};
  expectDoneMatch(paths, submit(pool, paths, fn, nullptr, Pool::Priority::kNormal).Wait());
}

// Every job gets a read buffer of kBufferSize bytes, and jobs that run at
// once never share one (a sanitizer catches a job writing past its end).
TEST(PoolTest, JobsRunningAtOnceHaveBuffersOfTheirOwn) {
  Pool pool(3);
  Counter started;
  std::mutex mu;
  std::set<const char*> buffers;
  std::vector<Pool::Task> tasks;
  for (char c : {'a', 'b', 'c'}) {
    tasks.push_back(pool.Run(
        [&, c](std::span<char> buffer) {
          std::fill(buffer.begin(), buffer.end(), c);
          started.Add();
          EXPECT_TRUE(started.AwaitAtLeast(3)) << "jobs did not run concurrently";
          EXPECT_EQ(buffer.size(), kBufferSize);
          EXPECT_EQ(std::count(buffer.begin(), buffer.end(), c), std::ssize(buffer));
          std::lock_guard lk(mu);
          buffers.insert(buffer.data());
        },
        Pool::Priority::kNormal));
  }
  for (Pool::Task& task : tasks) {
    task.Wait();
  }
  EXPECT_EQ(buffers.size(), 3u);
}

TEST(PoolTest, StartsThreadsOnlyWhenNeeded) {
  const int64_t base = threadCount();
  {
    Pool pool(int64_t{1} << 40);
    EXPECT_EQ(threadCount(), base);  // nothing queued yet
    // One job at a time: the one thread started stays idle for the next.
    const std::vector<std::string> one = {"x"};
    for (int i = 0; i < 10; ++i) {
      submit(pool, one, fakeHash, nullptr, Pool::Priority::kNormal).Wait();
    }
    EXPECT_EQ(threadCount(), base + 1);

    std::atomic<int64_t> peak{0};
    const HashFn fn = peakThreadsJob(peak);
    const auto paths = makePaths(1000);
    expectDoneMatch(paths, submit(pool, paths, fn, nullptr, Pool::Priority::kNormal).Wait());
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
  std::optional<Pool::Batch<const std::string*>> batch = submit(
      pool, paths, gated(gate, &started, fakeHash), [&] { ++finished; }, Pool::Priority::kNormal);
  // Jobs are running or queued when the batch goes away.
  std::thread opener([&] {
    started.AwaitAtLeast(1);
    gate.Open();
  });
  batch.reset();
  EXPECT_EQ(finished.load(), 50);
  opener.join();
}

TEST(PoolTest, BatchOutlivesPool) {
  const auto paths = makePaths(100);
  std::optional<Pool::Batch<const std::string*>> batch;
  {
    Pool pool(3);
    batch = submit(pool, paths, fakeHash, nullptr, Pool::Priority::kNormal);
  }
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
    auto held =
        submit(pool, slow, gated(gate, nullptr, fakeHash), nullptr, Pool::Priority::kNormal);
    held.Close(7);
    auto empty = open(pool, fakeHash, nullptr, Pool::Priority::kNormal);
    empty.Close(8);  // no job: finished at once
    auto filled = open(pool, fakeHash, nullptr, Pool::Priority::kUrgent);
    for (const std::string& p : quick) {
      filled.Add(&p);
    }
    filled.Close(9);
    EXPECT_EQ(pool.NextClosed(), 8u);
    std::vector<uint64_t> rest;
    if (workers > 1) {
      EXPECT_EQ(pool.NextClosed(), 9u);  // while the gate is still shut
    }
    gate.Open();
    while (auto tag = pool.NextClosed()) {
      rest.push_back(*tag);
    }
    std::sort(rest.begin(), rest.end());
    const std::vector<uint64_t> want =
        workers > 1 ? std::vector<uint64_t>{7} : std::vector<uint64_t>{7, 9};
    EXPECT_EQ(rest, want);
    expectDoneMatch(slow, held.Wait());
    expectDoneMatch(quick, filled.Wait());
    EXPECT_TRUE(empty.Wait().empty());
  }
}

TEST(PoolTest, TaskResultsAreVisibleToTheWaiter) {
  Pool pool(2);
  std::vector<int> out(20, 0);  // written by the tasks, read here without a lock
  std::vector<Pool::Task> tasks;
  for (size_t i = 0; i < out.size(); ++i) {
    tasks.push_back(pool.Run([&out, i](std::span<char>) { out[i] = static_cast<int>(i) + 1; },
                             i % 2 ? Pool::Priority::kUrgent : Pool::Priority::kNormal));
    tasks.back().Close(i);
  }
  size_t reported = 0;
  while (auto tag = pool.NextClosed()) {
    EXPECT_EQ(out[*tag], static_cast<int>(*tag) + 1);
    ++reported;
  }
  EXPECT_EQ(reported, out.size());
  // Wait alone, without a tag.
  int last = 0;
  pool.Run([&last](std::span<char>) { last = 1; }, Pool::Priority::kNormal).Wait();
  EXPECT_EQ(last, 1);
}

TEST(PoolTest, SeveralThreadsShareOnePool) {
  Pool pool(4);
  std::atomic<int> calls{0};
  std::vector<std::thread> submitters;
  std::vector<int> failures(3, 0);
  for (size_t t = 0; t < failures.size(); ++t) {
    submitters.emplace_back([&, t] {
      for (int round = 0; round < 30; ++round) {
        const auto paths = makePaths(static_cast<int>(t) * 10 + round % 5);
        auto done = submit(
                        pool, paths, fakeHash, [&] { ++calls; },
                        round % 3 ? Pool::Priority::kNormal : Pool::Priority::kUrgent)
                        .Wait();
        if (done.size() != paths.size()) {
          ++failures[t];
        }
      }
    });
  }
  int want = 0;
  for (int t = 0; t < 3; ++t) {
    for (int round = 0; round < 30; ++round) {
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
