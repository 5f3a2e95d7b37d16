#include "dedupe/finder.h"

#include <chrono>

#include "dedupe/progress.h"
#include "dedupe/search.h"

namespace dedupe {

std::expected<Result, platform::Error> Find(const std::string& root, const Options& opts) {
  Counters counters;
  // Stopped, with its final report, on every way out.
  ProgressTimer progress(opts, counters, ProgressTimer::Clock::now());
  Search search(opts, counters);
  if (auto walked = search.Walk(root); !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  search.TakeUpBuckets();
  Result result = search.Finish();
  progress.Stop();
  return result;
}

}  // namespace dedupe
