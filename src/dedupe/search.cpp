#include "dedupe/search.h"

#include <algorithm>

#include "dedupe/temp_name.h"
#include "hasher/digest.h"
#include "platform/file_system.h"

namespace dedupe {
namespace {

// Bucketed files are handed to the pool in runs: a worker woken for every
// single file would cost more in wake-ups than the walk gains.
constexpr size_t kHandOverRun = 256;

bool groupBefore(const Group& a, const Group& b) {
  if (a.Size != b.Size) {
    return a.Size > b.Size;
  }
  // char_traits<char> compares bytes as unsigned values.
  return std::string_view(a.Files.front().Path).compare(b.Files.front().Path) < 0;
}

}  // namespace

Search::Search(const Options& opts, Counters& counters)
    : opts_(opts),
      counters_(counters),
      on_hash_done_([&counters] { counters.hashesDone.fetch_add(1); }),
      sample_runs_(sampleRuns()),
      pool_(opts.Workers) {
  pending_.reserve(kHandOverRun);
  handing_.reserve(kHandOverRun);
}

platform::Status Search::Walk(const std::string& root) {
  // A size's sample digests are queued as soon as the walk has met two files
  // of it, so the workers digest while the walk goes on and never idle
  // between buckets.
  auto scanned = scanner::Scan(
      root, opts_.MinSize,
      [this](const scanner::FileRef* kept) {
        counters_.filesScanned.fetch_add(1);
        if (kept != nullptr) {
          countDirectory(kept->Path);
        }
      },
      [this](size_t bucket, const scanner::FileRef& file) { onBucketed(bucket, file); });
  if (!scanned) {
    return std::unexpected(std::move(scanned.error()));
  }
  endDirectoryRun();
  handOver();
  scanned_ = std::move(*scanned);
  for (const scanner::SizeBucket& bucket : scanned_->Buckets) {
    counters_.candidates.fetch_add(static_cast<int64_t>(bucket.Count));
  }
  counters_.walkDone.store(true);
  result_.Warnings = std::move(scanned_->Warnings);
  return platform::Ok();
}

void Search::onBucketed(size_t bucket, const scanner::FileRef& file) {
  if (bucket == samples_.size()) {
    samples_.push_back(openSamples(file.Size));
  }
  pending_.emplace_back(bucket, file.Path);
  if (pending_.size() == kHandOverRun) {
    handOver();
  }
}

hasher::Pool::Batch<scanner::PathRef> Search::openSamples(int64_t size) {
  // Files are sampled many at a time (of any sizes): small ones read whole
  // in batches where the system allows, large ones with their chunks asked
  // for ahead.
  return pool_.OpenRuns(sample_runs_, size, on_hash_done_, hasher::Pool::Priority::kNormal);
}

std::shared_ptr<const hasher::Pool::RunFn<scanner::PathRef>> Search::sampleRuns() {
  return std::make_shared<const hasher::Pool::RunFn<scanner::PathRef>>(
      [this](std::span<const scanner::PathRef> refs, std::span<const int64_t> sizes,
             std::span<std::expected<hasher::Digested, platform::Error>> out) {
        std::vector<std::string> paths(refs.size());
        for (size_t i = 0; i < refs.size(); ++i) {
          refs[i].Render(paths[i]);
        }
        hasher::SampleHashes(std::span(paths.data(), refs.size()), sizes, dirs_, out);
      });
}

void Search::handOver() {
  // The batches are looked up only now: samples_ grows during the walk.
  handing_.clear();
  for (const auto& [bucket, path] : pending_) {
    handing_.push_back({&*samples_[bucket], path});
  }
  pool_.AddAll<scanner::PathRef>(handing_);
  pending_.clear();
}

void Search::countDirectory(scanner::PathRef path) {
  // A temporary name left by an interrupted action does not count: it would
  // make the next run keep another file than the one the interrupted run
  // kept, and so leave that file's other names unlinked.
  const char* name = path.Name();
  if (name[0] == '.' && IsTempName(name)) {
    return;
  }
  // The directory part of a stored path ends in its separator, so its
  // parent key is that of the whole path. A directory's files come one
  // after the other: count runs, look up once per run.
  const char* dir = path.Dir().data();
  if (dir != run_dir_) {
    endDirectoryRun();
    run_dir_ = dir;
  }
  ++run_;
}

void Search::endDirectoryRun() {
  if (run_ > 0) {
    dir_counts_[parentKey(run_dir_)] += run_;
  }
  run_ = 0;
}

uint64_t Search::newTag(Stage stage, size_t bucket) {
  tags_.push_back(Tag{stage, static_cast<uint32_t>(bucket)});
  return tags_.size() - 1;
}

void Search::TakeUpBuckets() {
  // Buckets are taken up in the order their sample digests finish, not the
  // order the walk met them: every bucket collects files until the walk
  // ends, so walk order would leave this thread waiting for the slowest one
  // while finished buckets pile up. A bucket's full stage is queued as soon
  // as its samples are split, ahead of the remaining samples, and the bucket
  // is settled once the last of it is in, so the workers stay busy while
  // this thread builds groups.
  in_flight_.resize(scanned_->Buckets.size());
  for (size_t i = 0; i < samples_.size(); ++i) {
    samples_[i]->Close(newTag(Stage::kSample, i));
  }
  while (std::optional<uint64_t> closed = pool_.NextClosed()) {
    const Tag tag = tags_[static_cast<size_t>(*closed)];
    if (tag.stage == Stage::kSample) {
      takeUp(tag.bucket);
    } else if (--in_flight_[tag.bucket]->fullsLeft == 0) {
      settle(tag.bucket);
    }
  }
}

std::vector<std::string_view> Search::renderPaths(const scanner::SizeBucket& bucket,
                                                  Pending& work) {
  std::string& text = work.text;
  std::string scratch;
  for (scanner::PathRef path = bucket.First; path; path = path.Next()) {
    path.Render(scratch);
    text += scratch;
    text.push_back('\0');
  }
  std::vector<std::string_view> paths;
  paths.reserve(bucket.Count);
  for (size_t at = 0; at < text.size();) {
    const std::string_view path(text.data() + at);
    paths.push_back(path);
    at += path.size() + 1;
  }
  return paths;
}

void Search::takeUp(size_t i) {
  const scanner::SizeBucket& bucket = scanned_->Buckets[i];
  const int64_t size = bucket.Size;
  auto work = std::make_unique<Pending>();
  std::vector<std::string_view> paths = renderPaths(bucket, *work);
  DigestBuckets split = splitByDigest(paths, samples_[i]->Wait());
  samples_[i].reset();
  work->warnings = std::move(split.warnings);
  for (auto& [digest, matches] : split.grouped) {
    if (matches.size() < 2) {
      continue;
    }
    Part part{std::move(matches), std::nullopt, nullptr, std::nullopt};
    if (!opts_.SkipFullHash && !startFullStage(i, size, part)) {
      continue;
    }
    if (part.compare || part.digests) {
      ++work->fullsLeft;
    }
    work->parts.push_back(std::move(part));
  }
  const bool done = work->fullsLeft == 0;
  in_flight_[i] = std::move(work);
  if (done) {
    settle(i);
  }
}

bool Search::startFullStage(size_t i, int64_t size, Part& part) {
  if (size <= hasher::kSampleThreshold) {
    // A file this small was digested whole by the sample stage, so its
    // sample digest is its full digest; count the full jobs it stands for.
    for (size_t k = 0; k < part.matches.size(); ++k) {
      on_hash_done_();
    }
    return true;
  }
  if (part.matches.size() == 2 &&
      platform::SameFile(part.matches[0].status, part.matches[1].status) &&
      !IsTempName(part.matches[0].path) && !IsTempName(part.matches[1].path)) {
    // Two names of one file, as their sample digests found them: whatever
    // the full stage read, the group would shrink to that one file and be
    // dropped, so it is not read again. A temporary name of ours stays in
    // its group (see buildGroup).
    on_hash_done_();
    on_hash_done_();
    return false;
  }
  if (part.matches.size() <= hasher::kMaxCompared) {
    std::vector<std::string> paths;
    for (const Candidate& match : part.matches) {
      paths.emplace_back(match.path);
    }
    part.compared = std::make_unique<hasher::ManyResult>();
    part.compare = pool_.Run(
        [this, out = part.compared.get(), paths = std::move(paths)] {
          *out = hasher::CompareMany(paths, &dirs_);
          for (size_t k = 0; k < paths.size(); ++k) {
            on_hash_done_();
          }
        },
        hasher::Pool::Priority::kUrgent);
    part.compare->Close(newTag(Stage::kFull, i));
    return true;
  }
  // Each path view ends where a NUL follows in the bucket's text.
  part.digests = pool_.Open<const char*>(
      // A full digest reads more than a sample's worth, so the path's
      // allocation costs nothing next to it.
      [this](const char* path) { return hasher::FullHash(std::string(path), &dirs_); },
      on_hash_done_, hasher::Pool::Priority::kUrgent);
  for (const Candidate& match : part.matches) {
    part.digests->Add(match.path.data());
  }
  part.digests->Close(newTag(Stage::kFull, i));
  return true;
}

void Search::settle(size_t i) {
  Pending& work = *in_flight_[i];
  const int64_t size = scanned_->Buckets[i].Size;
  appendWarnings(work.warnings);
  for (Part& part : work.parts) {
    if (part.compare) {
      settleCompared(size, part);
    } else if (part.digests) {
      settleDigests(size, part);
    } else {
      announce(size, std::move(part.matches));
    }
  }
  in_flight_[i].reset();
}

void Search::settleCompared(int64_t size, Part& part) {
  part.compare->Wait();
  part.compare.reset();
  const hasher::ManyResult& got = *part.compared;
  for (size_t k = 0; k < part.matches.size(); ++k) {
    if (got.Err[k]) {
      result_.Warnings.push_back(failureWarning(part.matches[k].path, *got.Err[k]));
    }
  }
  for (const std::vector<size_t>& same : got.Same) {
    std::vector<Candidate> files;
    for (size_t k : same) {
      files.push_back(Candidate{part.matches[k].path, got.Status[k]});
    }
    announce(size, std::move(files));
  }
}

void Search::settleDigests(int64_t size, Part& part) {
  std::vector<std::string_view> paths;
  paths.reserve(part.matches.size());
  for (const Candidate& c : part.matches) {
    paths.push_back(c.path);
  }
  DigestBuckets full = splitByDigest(paths, part.digests->Wait());
  part.digests.reset();
  appendWarnings(full.warnings);
  for (auto& [fullDigest, fullMatches] : full.grouped) {
    if (fullMatches.size() >= 2) {
      announce(size, std::move(fullMatches));
    }
  }
}

void Search::announce(int64_t size, std::vector<Candidate> matches) {
  // The statuses come from the digests, which read them when they opened
  // each file: one status read fewer per file of a group.
  Group group = buildGroup(size, std::move(matches), dir_counts_);
  if (group.Files.size() < 2) {
    return;
  }
  counters_.groupsFound.fetch_add(1);
  if (opts_.OnGroup) {
    opts_.OnGroup(group);
  }
  if (opts_.KeepGroups) {
    result_.Groups.push_back(std::move(group));
  }
}

void Search::appendWarnings(std::vector<std::string>& warnings) {
  for (std::string& w : warnings) {
    result_.Warnings.push_back(std::move(w));
  }
}

Result Search::Finish() {
  std::sort(result_.Groups.begin(), result_.Groups.end(), groupBefore);
  return std::move(result_);
}

}  // namespace dedupe
