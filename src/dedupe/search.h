#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "dedupe/grouping.h"
#include "dedupe/progress.h"
#include "dedupe/types.h"
#include "hasher/compare.h"
#include "hasher/pool.h"
#include "platform/fs/dir_cache.h"
#include "platform/system/error.h"
#include "scanner/scanner.h"

namespace dedupe {

// One staged search, run by Find in this order on the calling thread: Walk,
// TakeUpBuckets, Finish. Its digest pool's workers are
// joined when the search goes away.
class Search {
 public:
  // `opts` and `counters` must outlive the search.
  Search(const Options& opts, Counters& counters);

  // Walks `root`, queueing the sample digests of every size met twice while
  // the walk goes on, and counts the kept files of each directory, for
  // choosing keepers. Fails with the walk's error, before any job is queued.
  platform::Status Walk(const std::string& root);
  // Takes each bucket up as its samples finish: splits it by sample digest,
  // runs the full stage of each match and announces the bucket's groups.
  void TakeUpBuckets();
  // The groups, sorted, and every warning.
  Result Finish();

 private:
  // What a pool batch's closing tag stands for.
  enum class Stage { kSample, kFull };
  struct Tag {
    Stage stage;
    uint32_t bucket;
  };
  // One sample match of a bucket, and its full stage, if the sample is not
  // final: for a few files a comparison, else a full digest of each.
  struct Final {
    std::vector<Candidate> matches;
  };
  struct Comparing {
    std::vector<Candidate> matches;
    hasher::Pool::Task task;
    std::unique_ptr<hasher::ManyResult> compared;  // what the comparison found
  };
  // The jobs are keyed by the NUL-terminated paths in the bucket's text.
  struct Digesting {
    std::vector<Candidate> matches;
    hasher::Pool::Batch<const char*> digests;
  };
  using Part = std::variant<Final, Comparing, Digesting>;
  // A bucket between its samples and its last full-stage result.
  struct Pending {
    std::string text;  // the bucket's paths, each followed by a NUL
    std::vector<std::string> warnings;
    std::vector<Part> parts;
    size_t fullsLeft = 0;
  };

  void onBucketed(size_t bucket, const scanner::FileRef& file);
  // Counts a kept file for its directory, in runs of files of one directory.
  void countDirectory(scanner::PathRef path);
  void endDirectoryRun();
  // The batch of sample digests for the files of one size.
  hasher::Pool::Batch<scanner::PathRef> openSamples(int64_t size);
  // The run function shared by the sample batches.
  std::shared_ptr<const hasher::Pool::RunFn<scanner::PathRef>> sampleRuns();
  void handOver();
  uint64_t newTag(Stage stage, size_t bucket);
  // Splits bucket `i` by its sample digests and starts each match's full stage.
  void takeUp(size_t i);
  // The bucket's paths, rendered into `work.text`, as views into it.
  std::vector<std::string_view> renderPaths(const scanner::SizeBucket& bucket, Pending& work);
  // The full stage of `matches`, started; nullopt when none is needed and
  // the match is dropped (two names of one file).
  std::optional<Part> startFullStage(size_t i, int64_t size, std::vector<Candidate> matches);
  Comparing startComparing(size_t i, std::vector<Candidate> matches);
  Digesting startDigesting(size_t i, std::vector<Candidate> matches);
  // Builds and announces bucket `i`'s groups and records its warnings.
  void settle(size_t i);
  void settlePart(int64_t size, Final& part);
  void settlePart(int64_t size, Comparing& part);
  void settlePart(int64_t size, Digesting& part);
  void announce(int64_t size, std::vector<Candidate> matches);
  void appendWarnings(std::vector<std::string>& warnings);

  const Options& opts_;
  Counters& counters_;
  // Files are opened and examined relative to their directories' handles,
  // which spares the kernel a walk of every full path.
  platform::DirCache dirs_;
  const std::function<void()> on_hash_done_;
  const std::shared_ptr<const hasher::Pool::RunFn<scanner::PathRef>> sample_runs_;
  // One pool for the whole search; declared after what its jobs use.
  hasher::Pool pool_;
  // Per bucket, its sample digests, keyed by the files' paths.
  std::vector<std::optional<hasher::Pool::Batch<scanner::PathRef>>> samples_;
  // Files bucketed since the last hand-over: bucket and path.
  std::vector<std::pair<size_t, scanner::PathRef>> pending_;
  std::vector<hasher::Pool::Queued<scanner::PathRef>> handing_;  // reused by handOver
  std::optional<scanner::ScanResult> scanned_;
  DirCounts dir_counts_;
  const char* run_dir_ = nullptr;  // the directory part of the current run
  int64_t run_ = 0;
  std::vector<std::unique_ptr<Pending>> in_flight_;
  std::vector<Tag> tags_;  // indexed by the tags the pool's batches close with
  Result result_;
};

}  // namespace dedupe
