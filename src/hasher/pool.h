#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "hasher/digest.h"
#include "platform/system/error.h"

namespace hasher {

// The outcome of one digest job of a Pool batch.
struct Done {
  uint32_t Index = 0;  // the job's place in its batch: how many jobs were added before it
  uint64_t Hash = 0;   // 0 when Err is set
  // Without error: the identity and modification time the job's function
  // reported (type and size are not kept).
  platform::FileStatus Status;
  std::optional<platform::Error> Err;
};

// The most threads a Pool starts, whatever the worker count: digesting files
// gains nothing from more.
inline constexpr int64_t kMaxWorkerThreads = 64;

// Worker threads shared by many batches of digest jobs and single tasks, so a
// search keeps the cores busy across bucket boundaries. At most
// max(1, workers) jobs run at once; threads are started only when there is
// queued work and no idle thread, up to kMaxWorkerThreads, and all are joined
// by the destructor. When no thread can be started at all, a caller that
// waits runs queued jobs itself, one at a time.
class Pool {
  class Core;  // one batch or task as the pool keeps it

 public:
  enum class Priority {
    kNormal,  // runs after the jobs queued before it
    kUrgent,  // runs before every kNormal job still queued
  };

  // Work queued on the pool. Going away, it waits for its queued and running
  // jobs; it may outlive the pool.
  class Work {
   public:
    Work(Work&&) noexcept;
    Work& operator=(Work&&) noexcept;
    ~Work();

    // Declares that nothing more will be added, and has the pool report `tag`
    // through NextClosed once every job of this work has finished. At most
    // once, before Wait, from the thread that queued the work.
    void Close(uint64_t tag);

   protected:
    friend class Pool;
    explicit Work(std::unique_ptr<Core> core);
    void add(uint64_t slot);
    std::vector<Done> results();

   private:
    std::unique_ptr<Core> core_;
  };

  // A batch of digest jobs, each a key of type Key that the batch's function
  // turns into a digest on a worker thread. A key is a small plain value
  // (a pointer, an index, a record reference) copied into the batch.
  template <typename Key>
  class Batch final : public Work {
   public:
    // Queues one more job, whose Done::Index is the number of jobs the batch
    // had before; whatever the key refers to must stay valid until Wait has
    // returned. Only before Wait, from the thread that opened the batch.
    void Add(Key key) { add(toSlot(key)); }
    // Blocks until every job of the batch has finished and returns one Done
    // per job, in the order the jobs finished. At most once.
    std::vector<Done> Wait() { return results(); }

   private:
    friend class Pool;
    explicit Batch(Work&& work) : Work(std::move(work)) {}
  };

  // One task run once on a worker.
  class Task final : public Work {
   public:
    // Blocks until the task has run. Afterwards (or after NextClosed reported
    // its tag) whatever the task wrote is visible to the waiting thread.
    void Wait() { results(); }

   private:
    friend class Pool;
    explicit Task(Work&& work) : Work(std::move(work)) {}
  };

  // What a job gives: a digest and the digested file's status, or an error.
  using Outcome = std::expected<Digested, platform::Error>;

  // A job function: a key and the worker's read buffer (kBufferSize bytes)
  // in, the job's outcome out. Must be safe to call from several threads at
  // once.
  template <typename Key>
  using JobFn = std::function<Outcome(Key key, std::span<char> buffer)>;

  // A run function: keys of one or more batches opened with it, each with
  // the context its batch was opened with, and the worker's read buffer in;
  // one outcome per key out, in the same order. Must be safe to call from
  // several threads at once.
  template <typename Key>
  using RunFn = std::function<void(std::span<const Key> keys, std::span<const int64_t> contexts,
                                   std::span<char> buffer, std::span<Outcome> out)>;

  // How a batch runs its jobs, as Open, OpenRuns and Run make it: keys,
  // stored as slots, a run of one or more at a time, up to `most`; batches
  // with the same non-null `id` share runs.
  struct Runs {
    std::function<void(std::span<const uint64_t> slots, std::span<const int64_t> contexts,
                       std::span<char> buffer, std::span<Outcome> out)>
        fn;
    const void* id = nullptr;
    size_t most = 1;
  };

  explicit Pool(int64_t workers);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Starts a batch without jobs, to be filled with Batch::Add while earlier
  // jobs already run. `onDone` (may be empty) runs on the worker after each
  // job's function returned, before its result becomes visible to Wait.
  template <typename Key>
  Batch<Key> Open(JobFn<Key> fn, std::function<void()> onDone, Priority priority) {
    Runs runs{[fn = std::move(fn)](std::span<const uint64_t> slots, std::span<const int64_t>,
                                   std::span<char> buffer, std::span<Outcome> out) {
                for (size_t k = 0; k < slots.size(); ++k) {
                  out[k] = fn(fromSlot<Key>(slots[k]), buffer);
                }
              },
              nullptr, kMaxTaken};
    return Batch<Key>(open(std::move(runs), 0, std::move(onDone), priority));
  }

  // As Open, for jobs that cost less done many at a time: a worker hands
  // `fn` up to kMaxRun keys at once, from this batch and from the batches
  // queued right after it that were opened with the same `fn`, each key
  // with its batch's `context`.
  template <typename Key>
  Batch<Key> OpenRuns(const std::shared_ptr<const RunFn<Key>>& fn, int64_t context,
                      std::function<void()> onDone, Priority priority) {
    Runs runs{[fn](std::span<const uint64_t> slots, std::span<const int64_t> contexts,
                   std::span<char> buffer, std::span<Outcome> out) {
                if constexpr (std::is_same_v<Key, uint64_t>) {
                  (*fn)(slots, contexts, buffer, out);
                } else {
                  std::array<Key, kMaxRun> keys;
                  for (size_t k = 0; k < slots.size(); ++k) {
                    keys[k] = fromSlot<Key>(slots[k]);
                  }
                  (*fn)(std::span<const Key>(keys.data(), slots.size()), contexts, buffer, out);
                }
              },
              fn.get(), kMaxRun};
    return Batch<Key>(open(std::move(runs), context, std::move(onDone), priority));
  }

  // The most jobs one call of a run function gets.
  static constexpr size_t kMaxRun = 256;

  // A job for AddAll: the batch it joins and its key.
  template <typename Key>
  struct Queued {
    Batch<Key>* batch;
    Key key;
  };

  // Queues each of `jobs` as its batch's Add would, in order, taking the
  // pool's lock once and waking idle workers once: for a caller that hands
  // jobs of many batches over in runs, far cheaper than an Add per job.
  template <typename Key>
  void AddAll(std::span<const Queued<Key>> jobs) {
    std::vector<std::pair<Work*, uint64_t>> slots;
    slots.reserve(jobs.size());
    for (const Queued<Key>& job : jobs) {
      slots.emplace_back(job.batch, toSlot(job.key));
    }
    addAll(slots);
  }

  // Queues `task` to run once on a worker thread, with the worker's read
  // buffer (kBufferSize bytes).
  Task Run(std::function<void(std::span<char> buffer)> task, Priority priority);

  // Blocks until a closed batch or task has finished and returns its tag;
  // tags come in the order the work finished. nullopt when every closed
  // work has already been reported. Its Wait then returns at once.
  std::optional<uint64_t> NextClosed();

 private:
  struct State;

  // The most jobs a worker takes from a batch of single jobs in one go.
  static constexpr size_t kMaxTaken = 16;

  template <typename Key>
  static uint64_t toSlot(Key key) {
    static_assert(std::is_trivially_copyable_v<Key> && sizeof(Key) <= sizeof(uint64_t),
                  "a job key is a small plain value");
    const auto bytes = std::bit_cast<std::array<unsigned char, sizeof(Key)>>(key);
    uint64_t slot = 0;
    std::memcpy(&slot, bytes.data(), bytes.size());
    return slot;
  }
  template <typename Key>
  static Key fromSlot(uint64_t slot) {
    std::array<unsigned char, sizeof(Key)> bytes;
    std::memcpy(bytes.data(), &slot, bytes.size());
    return std::bit_cast<Key>(bytes);
  }

  void addAll(std::span<const std::pair<Work*, uint64_t>> jobs);
  Work open(Runs runs, int64_t context, std::function<void()> onDone, Priority priority);

  std::shared_ptr<State> state_;
};

}  // namespace hasher
