#include "dedupe/finder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "dedupe/grouping.h"
#include "dedupe/temp_name.h"
#include "hasher/compare.h"
#include "hasher/digest.h"
#include "hasher/runner.h"
#include "platform/checked.h"
#include "platform/file_system.h"
#include "platform/thread.h"
#include "scanner/scanner.h"

namespace dedupe {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

constexpr nanoseconds kDefaultInterval = std::chrono::seconds(5);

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
class ProgressTimer {
 public:
  ProgressTimer(const Options& opts, const Counters& counters, Clock::time_point start)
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

  ~ProgressTimer() { Stop(); }

  ProgressTimer(const ProgressTimer&) = delete;
  ProgressTimer& operator=(const ProgressTimer&) = delete;

  // Ends the timer thread, waiting for a tick it may be delivering, then
  // reports the last snapshot on the calling thread. Later calls do nothing.
  void Stop() {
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

 private:
  Progress snapshot() const {
    Progress p;
    p.FilesScanned = counters_.filesScanned.load();
    p.Candidates = counters_.candidates.load();
    p.HashesDone = counters_.walkDone.load() ? counters_.hashesDone.load() : 0;
    p.GroupsFound = counters_.groupsFound.load();
    p.Elapsed = std::chrono::duration_cast<nanoseconds>(Clock::now() - start_);
    return p;
  }

  // The k-th tick after the start, or nullopt when it lies beyond the clock's range.
  std::optional<Clock::time_point> due(int64_t k, nanoseconds interval) const {
    const int64_t startNs =
        std::chrono::duration_cast<nanoseconds>(start_.time_since_epoch()).count();
    const std::optional<int64_t> offset = platform::CheckedMul(k, interval.count());
    const std::optional<int64_t> at =
        offset ? platform::CheckedAdd(startNs, *offset) : std::nullopt;
    if (!at) {
      return std::nullopt;
    }
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(nanoseconds(*at)));
  }

  void run(nanoseconds interval) {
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

  const std::function<void(const Progress&)>& on_progress_;
  const Counters& counters_;
  const Clock::time_point start_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;  // guarded by mu_
  bool stopped_ = false;   // calling thread only
  platform::Thread thread_;
};

bool groupBefore(const Group& a, const Group& b) {
  if (a.Size != b.Size) {
    return a.Size > b.Size;
  }
  // char_traits<char> compares bytes as unsigned values.
  return std::string_view(a.Files.front().Path).compare(b.Files.front().Path) < 0;
}

}  // namespace

std::expected<Result, platform::Error> Find(const std::string& root, const Options& opts) {
  const Clock::time_point start = Clock::now();
  Counters counters;
  ProgressTimer progress(opts, counters, start);

  // Files are opened and examined relative to their directories' handles,
  // which spares the kernel a walk of every full path.
  platform::DirCache dirs;
  const std::function<void()> onHashDone = [&counters] { counters.hashesDone.fetch_add(1); };
  // One pool for the whole search. A size's sample digests are queued as soon
  // as the walk has met two files of it, so the workers digest while the
  // walk goes on and never idle between buckets; full digests jump the queue
  // because the calling thread waits for them.
  hasher::Pool pool(opts.Workers);
  std::vector<std::unique_ptr<hasher::Pool::Batch>> samples;
  // Bucketed files are handed to the pool in runs: a worker woken for every
  // single file would cost more in wake-ups than the walk gains.
  constexpr size_t kHandOverRun = 256;
  std::vector<std::pair<size_t, const char*>> pending;
  pending.reserve(kHandOverRun);
  const auto handOver = [&] {
    for (const auto& [bucket, record] : pending) {
      samples[bucket]->Add(record);
    }
    pending.clear();
  };
  const auto onBucketed = [&](size_t bucket, const scanner::FileRef& file) {
    if (bucket == samples.size()) {
      hasher::DigestFn sampleHash = [size = file.Size, &dirs](const std::string& path) {
        return hasher::SampleDigest(path, size, &dirs);
      };
      samples.push_back(pool.Open(std::move(sampleHash), onHashDone,
                                  hasher::Pool::Priority::kNormal,
                                  &scanner::PathRef::RenderRecord));
    }
    pending.emplace_back(bucket, file.Path.Record());
    if (pending.size() == kHandOverRun) {
      handOver();
    }
  };

  // A failed scan fails before its walk starts, so no job has been queued.
  auto scanned = scanner::Scan(
      root, opts.MinSize, [&counters] { counters.filesScanned.fetch_add(1); }, onBucketed);
  if (!scanned) {
    return std::unexpected(std::move(scanned.error()));
  }
  handOver();
  const std::vector<scanner::FileRef>& files = scanned->Files;
  for (const scanner::SizeBucket& bucket : scanned->Buckets) {
    counters.candidates.fetch_add(static_cast<int64_t>(bucket.Files.size()));
  }
  counters.walkDone.store(true);

  // The directory part of a stored path ends in its separator, so its
  // parent key is that of the whole path. A directory's files mostly come
  // one after the other: count runs, look up once per run.
  DirCounts dirCounts;
  const char* runDir = nullptr;
  int64_t run = 0;
  const auto flushRun = [&] {
    if (run > 0) {
      dirCounts[parentKey(runDir)] += run;
    }
  };
  for (const scanner::FileRef& file : files) {
    const std::string_view dir = file.Path.Dir();
    if (dir.data() != runDir) {
      flushRun();
      runDir = dir.data();
      run = 0;
    }
    ++run;
  }
  flushRun();

  Result result;
  result.Warnings = std::move(scanned->Warnings);
  const auto appendWarnings = [&result](std::vector<std::string>& warnings) {
    for (std::string& w : warnings) {
      result.Warnings.push_back(std::move(w));
    }
  };
  // The statuses come from the digests, which read them when they opened
  // each file: one status read fewer per file of a group.
  const auto emit = [&](int64_t size, std::vector<Candidate> matches) {
    Group group = buildGroup(size, std::move(matches), dirCounts);
    if (group.Files.size() < 2) {
      return;
    }
    counters.groupsFound.fetch_add(1);
    if (opts.OnGroup) {
      opts.OnGroup(group);
    }
    result.Groups.push_back(std::move(group));
  };

  // Buckets are taken up in the order their sample digests finish, not the
  // order the walk met them: every bucket collects files until the walk
  // ends, so walk order would leave this thread waiting for the slowest one
  // while finished buckets pile up. A bucket's full digests are queued as
  // soon as its samples are split, and it is finished (groups built and
  // announced, warnings recorded) once the last of them is in, so the
  // workers stay busy while this thread builds groups.
  struct Part {
    std::vector<Candidate> matches;
    std::unique_ptr<hasher::Pool::Batch> full;  // null when the sample is final
    // For two files, the full stage compares them instead of digesting both.
    std::unique_ptr<hasher::PairResult> pair;
  };
  struct Pending {
    std::string text;  // the bucket's paths, each followed by a NUL
    std::vector<std::string> warnings;
    std::vector<Part> parts;
    size_t fullsLeft = 0;
  };
  std::vector<std::unique_ptr<Pending>> inFlight(scanned->Buckets.size());
  // Tags below kFullTag name a bucket whose samples finished; the others
  // index fullParts, naming a bucket and one of its parts.
  constexpr uint64_t kFullTag = uint64_t{1} << 63;
  std::vector<std::pair<uint32_t, uint32_t>> fullParts;

  const auto finish = [&](size_t i) {
    Pending& work = *inFlight[i];
    const int64_t size = scanned->Buckets[i].Size;
    appendWarnings(work.warnings);
    for (Part& part : work.parts) {
      if (!part.full) {
        emit(size, std::move(part.matches));
        continue;
      }
      if (part.pair) {
        part.full.reset();
        const hasher::PairResult& pr = *part.pair;
        for (size_t k = 0; k < 2; ++k) {
          if (pr.Err[k]) {
            result.Warnings.push_back(failureWarning(part.matches[k].path, *pr.Err[k]));
          }
        }
        if (pr.Same) {
          emit(size, {Candidate{part.matches[0].path, pr.Status[0]},
                      Candidate{part.matches[1].path, pr.Status[1]}});
        }
        continue;
      }
      std::vector<std::string_view> paths;
      paths.reserve(part.matches.size());
      for (const Candidate& c : part.matches) {
        paths.push_back(c.path);
      }
      DigestBuckets<Candidate> full = splitByDigest(paths, part.full->Wait());
      part.full.reset();
      appendWarnings(full.warnings);
      for (auto& [fullDigest, fullMatches] : full.grouped) {
        if (fullMatches.size() >= 2) {
          emit(size, std::move(fullMatches));
        }
      }
    }
    inFlight[i].reset();
  };

  const auto sampled = [&](size_t i) {
    scanner::SizeBucket& bucket = scanned->Buckets[i];
    auto work = std::make_unique<Pending>();
    std::string& text = work->text;
    std::string scratch;
    for (uint32_t index : bucket.Files) {
      files[index].Path.Render(scratch);
      text += scratch;
      text.push_back('\0');
    }
    std::vector<std::string_view> paths;
    paths.reserve(bucket.Files.size());
    for (size_t at = 0; at < text.size();) {
      const std::string_view path(text.data() + at);
      paths.push_back(path);
      at += path.size() + 1;
    }
    bucket.Files = {};
    DigestBuckets<Candidate> split = splitByDigest(paths, samples[i]->Wait());
    samples[i].reset();
    work->warnings = std::move(split.warnings);
    for (auto& [digest, matches] : split.grouped) {
      if (matches.size() < 2) {
        continue;
      }
      Part part{std::move(matches), nullptr, nullptr};
      if (!opts.SkipFullHash) {
        if (bucket.Size <= hasher::kSampleThreshold) {
          // A file this small was digested whole by the sample stage, so its
          // sample digest is its full digest; count the full jobs it stands
          // for.
          for (size_t k = 0; k < part.matches.size(); ++k) {
            onHashDone();
          }
        } else {
          if (part.matches.size() == 2 &&
              platform::SameFile(part.matches[0].status, part.matches[1].status) &&
              !IsTempName(part.matches[0].path) && !IsTempName(part.matches[1].path)) {
            // Two names of one file, as their sample digests found them:
            // whatever the full stage read, the group would shrink to that
            // one file and be dropped, so it is not read again. A temporary
            // name of ours stays in its group (see buildGroup).
            onHashDone();
            onHashDone();
            continue;
          }
          if (part.matches.size() == 2) {
            part.pair = std::make_unique<hasher::PairResult>();
            // Each view ends where a NUL follows in `text`.
            part.full = pool.Run(
                [&dirs, &onHashDone, out = part.pair.get(), a = part.matches[0].path.data(),
                 b = part.matches[1].path.data()] {
                  *out = hasher::ComparePair(a, b, &dirs);
                  onHashDone();
                  onHashDone();
                },
                hasher::Pool::Priority::kUrgent);
          } else {
            part.full = pool.Open(hasher::DigestFn([&dirs](const std::string& path) {
                                    return hasher::FullDigest(path, &dirs);
                                  }),
                                  onHashDone, hasher::Pool::Priority::kUrgent);
            // Each view ends where a NUL follows in `text`.
            for (const Candidate& match : part.matches) {
              part.full->Add(match.path.data());
            }
          }
          part.full->Close(kFullTag | fullParts.size());
          fullParts.emplace_back(static_cast<uint32_t>(i),
                                 static_cast<uint32_t>(work->parts.size()));
          ++work->fullsLeft;
        }
      }
      work->parts.push_back(std::move(part));
    }
    const bool done = work->fullsLeft == 0;
    inFlight[i] = std::move(work);
    if (done) {
      finish(i);
    }
  };

  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i]->Close(i);
  }
  while (std::optional<uint64_t> tag = pool.NextClosed()) {
    if ((*tag & kFullTag) == 0) {
      sampled(static_cast<size_t>(*tag));
      continue;
    }
    const uint32_t i = fullParts[static_cast<size_t>(*tag & ~kFullTag)].first;
    if (--inFlight[i]->fullsLeft == 0) {
      finish(i);
    }
  }

  std::sort(result.Groups.begin(), result.Groups.end(), groupBefore);
  progress.Stop();
  return result;
}

}  // namespace dedupe
