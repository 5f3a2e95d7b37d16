#include "dedupe/progress.h"

#include "platform/system/checked.h"

namespace dedupe {

using std::chrono::nanoseconds;

namespace {

constexpr nanoseconds kDefaultInterval = std::chrono::seconds(5);

}  // namespace

ProgressTimer::ProgressTimer(const Options& opts, const Counters& counters, Clock::time_point start)
    : on_progress_(opts.OnProgress), counters_(counters), start_(start) {
  if (!on_progress_) {
    return;
  }
  nanoseconds interval =
      opts.ProgressInterval > nanoseconds::zero() ? opts.ProgressInterval : kDefaultInterval;
  // Without a thread of its own the timer gives no timed lines; Stop still
  // reports the last snapshot.
  auto started = platform::StartThread([this, interval] { run(interval); });
  if (started) {
    thread_ = std::move(*started);
  }
}

void ProgressTimer::Stop() {
  if (!on_progress_ || stopped_) {
    return;
  }
  stopped_ = true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.Join();
  on_progress_(snapshot());
}

Progress ProgressTimer::snapshot() const {
  Progress p;
  p.FilesScanned = counters_.filesScanned.load();
  p.Candidates = counters_.candidates.load();
  p.HashesDone = counters_.walkDone.load() ? counters_.hashesDone.load() : 0;
  p.GroupsFound = counters_.groupsFound.load();
  p.Elapsed = std::chrono::duration_cast<nanoseconds>(Clock::now() - start_);
  return p;
}

std::optional<ProgressTimer::Clock::time_point> ProgressTimer::due(int64_t k,
                                                                   nanoseconds interval) const {
  const int64_t startNs =
      std::chrono::duration_cast<nanoseconds>(start_.time_since_epoch()).count();
  const std::optional<int64_t> offset = platform::CheckedMul(k, interval.count());
  const std::optional<int64_t> at = offset ? platform::CheckedAdd(startNs, *offset) : std::nullopt;
  if (!at) {
    return std::nullopt;
  }
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(nanoseconds(*at)));
}

void ProgressTimer::run(nanoseconds interval) {
  const auto stopRequested = [this] { return stopping_; };
  int64_t tick = 1;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    std::optional<Clock::time_point> at = due(tick, interval);
    if (!at) {
      cv_.wait(lock, stopRequested);
      return;
    }
    if (cv_.wait_until(lock, *at, stopRequested)) {
      return;
    }
    lock.unlock();
    on_progress_(snapshot());
    // Skip every tick that fell due while the callback ran.
    const nanoseconds elapsed = std::chrono::duration_cast<nanoseconds>(Clock::now() - start_);
    tick = elapsed / interval + 1;
    lock.lock();
  }
}

}  // namespace dedupe
