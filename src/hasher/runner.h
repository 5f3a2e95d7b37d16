#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hasher/digest.h"
#include "platform/error.h"

namespace hasher {

// A digest function: a path in, a digest or an error out. Must be safe to
// call from several threads at once.
using HashFn = std::function<std::expected<uint64_t, platform::Error>(const std::string& path)>;

struct Job {
  std::string Path;
  HashFn Hash;
};

struct Result {
  std::string Path;
  uint64_t Hash = 0;  // 0 when Err is set
  std::optional<platform::Error> Err;
};

// The most threads a Pool or a RunParallel call starts, whatever the worker
// count: digesting files gains nothing from more.
inline constexpr int64_t kMaxWorkerThreads = 64;

// Runs every job, at most max(1, workers) at a time, and returns one result per
// job in the order the results arrived (job order when one worker runs).
// `onDone` (may be empty) is called once per job, on the thread that ran it
// (the caller is one of the workers), after the job's function returned and
// before its result is handed over. Blocks until the last result is in; every
// thread it started has been joined by then.
std::vector<Result> RunParallel(const std::vector<Job>& jobs, int64_t workers,
                                const std::function<void()>& onDone);

// A digest function that also reports the digested file's status.
using DigestFn = std::function<std::expected<Digested, platform::Error>(const std::string& path)>;

// The outcome of one job of a Pool batch: its index in the submitted list.
struct Done {
  uint32_t Index = 0;
  uint64_t Hash = 0;  // 0 when Err is set
  // Without error: the identity and modification time the job's DigestFn
  // reported (type and size are not kept; a HashFn job reports no identity).
  platform::FileStatus Status;
  std::optional<platform::Error> Err;
};

// Worker threads shared by many batches of digest jobs, so a search can keep
// the cores busy across bucket boundaries. At most max(1, workers) job
// functions run at once; threads are started only when there is queued work
// and no idle thread, up to a fixed cap, and all are joined by the destructor.
class Pool {
 public:
  enum class Priority {
    kNormal,  // runs after the jobs queued before it
    kUrgent,  // runs before every kNormal job still queued
  };

  class Batch {
   public:
    virtual ~Batch() = default;  // waits for the batch's queued and running jobs
    // Blocks until every job of the batch has finished and returns one Done
    // per job, in the order the jobs finished. Call at most once.
    virtual std::vector<Done> Wait() = 0;
    // Queues one more job, whose Done::Index is the number of jobs the batch
    // had before. `job` is the NUL-terminated path, or what the batch's
    // RenderFn turns into one; it must stay alive and unchanged until Wait
    // has returned. Only before Wait, from the thread that calls it.
    virtual void Add(const char* job) = 0;
    // Declares that no job will be added, and has the pool report `tag`
    // through NextClosed once every job of the batch has finished. At most
    // once, before Wait, from the thread that calls it.
    virtual void Close(uint64_t tag) = 0;
  };

  explicit Pool(int64_t workers);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Queues one job per path. The strings must stay alive and unchanged until
  // Wait has returned. `onDone` (may be empty) runs on the worker after each
  // job's function returned, before its result becomes visible to Wait.
  std::unique_ptr<Batch> Submit(std::vector<const std::string*> paths, HashFn fn,
                                std::function<void()> onDone, Priority priority);

  // Writes the path a job stands for into `out`, replacing its content.
  // Must be safe to call from several threads at once.
  using RenderFn = void (*)(const char* job, std::string& out);

  // Starts a batch without jobs, to be filled with Batch::Add while earlier
  // jobs already run. `fn` and `onDone` as for Submit; `render` (may be
  // null) turns each added job into the path given to `fn`, on the worker.
  std::unique_ptr<Batch> Open(HashFn fn, std::function<void()> onDone, Priority priority,
                              RenderFn render = nullptr);
  // The same for a function that reports each file's status too.
  std::unique_ptr<Batch> Open(DigestFn fn, std::function<void()> onDone, Priority priority,
                              RenderFn render = nullptr);

  // Starts a batch of one job that runs `task` (with no path and no digest
  // of its own: it hands its results over itself). Its end can be awaited
  // like any batch's, with Wait or through Close and NextClosed, which also
  // make whatever the task wrote visible to the waiting thread.
  std::unique_ptr<Batch> Run(std::function<void()> task, Priority priority);

  // Blocks until a closed batch has finished and returns its tag; tags come
  // in the order the batches finished. nullopt when every closed batch has
  // already been reported. Its Wait then returns at once.
  std::optional<uint64_t> NextClosed();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace hasher
