#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "dedupe/types.h"
#include "platform/system/thread.h"

namespace dedupe {

// The search's live counters, bumped by the walk, the digest workers and the
// calling thread, read by the progress timer.
struct Counters {
  std::atomic<int64_t> filesScanned{0};
  std::atomic<int64_t> candidates{0};
  std::atomic<int64_t> hashesDone{0};
  std::atomic<int64_t> groupsFound{0};
  // Digests start while the walk goes on, but are shown only once it is over.
  std::atomic<bool> walkDone{false};
};

// Calls OnProgress from a thread of its own at every multiple of the
// interval after the start, and once more on the stopping thread. A tick that
// falls due while OnProgress is still busy is dropped, never made up later.
// When its thread cannot start, there are no timed calls, only the last one.
class ProgressTimer {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the timer unless opts.OnProgress is empty; a zero or negative
  // interval means the default of five seconds. `opts` and `counters` must
  // outlive the timer.
  ProgressTimer(const Options& opts, const Counters& counters, Clock::time_point start);
  ~ProgressTimer() { Stop(); }

  ProgressTimer(const ProgressTimer&) = delete;
  ProgressTimer& operator=(const ProgressTimer&) = delete;

  // Ends the timer thread, waiting for a tick it may be delivering, then
  // reports the last snapshot on the calling thread. Later calls do nothing.
  void Stop();

 private:
  Progress snapshot() const;
  // The k-th tick after the start, or nullopt when it lies beyond the clock's range.
  std::optional<Clock::time_point> due(int64_t k, std::chrono::nanoseconds interval) const;
  void run(std::chrono::nanoseconds interval);

  const std::function<void(const Progress&)>& on_progress_;
  const Counters& counters_;
  const Clock::time_point start_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;  // guarded by mu_
  bool stopped_ = false;   // calling thread only
  platform::Thread thread_;
};

}  // namespace dedupe
