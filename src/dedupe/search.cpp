#include "dedupe/search.h"

#include <algorithm>

#include "dedupe/temp_name.h"
#include "hasher/digest.h"
#include "platform/fs/file_system.h"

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

// A file whose open handle shows another size than the listing gave it (a
// file changed since it was listed, or a listing that lags behind the file,
// as for hard-linked files on Windows) was read at the size it has, so it
// belongs to no group of the size it was listed with: it drops out with a
// warning rather than make a group of the wrong size or go unnoticed.
bool sizeAsListed(int64_t listed, int64_t now) { return now == listed; }

platform::Error sizeChanged(int64_t listed, int64_t now) {
  return platform::Error("size changed since its directory was read (" + std::to_string(listed) +
                         " bytes, now " + std::to_string(now) + ")");
}

// The digest `d` of a file listed as `listed` bytes, or the error above.
std::expected<hasher::Digested, platform::Error> asListed(
    std::expected<hasher::Digested, platform::Error> d, int64_t listed) {
  if (d && !sizeAsListed(listed, d->Status.Size)) {
    return std::unexpected(sizeChanged(listed, d->Status.Size));
  }
  return d;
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
             std::span<char> buffer, std::span<hasher::Pool::Outcome> out) {
        std::vector<std::string> paths(refs.size());
        for (size_t i = 0; i < refs.size(); ++i) {
          refs[i].Render(paths[i]);
        }
        hasher::SampleHashes(std::span(paths.data(), refs.size()), sizes, dirs_, buffer, out);
        for (size_t i = 0; i < refs.size(); ++i) {
          out[i] = asListed(std::move(out[i]), sizes[i]);
        }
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
    if (!RecordedName(name).empty()) {
      path.Render(result_.Records.emplace_back());
    }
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
  for (scanner::PathRef path = bucket.First; path; path = path.Next()) {
    text += path.Dir();
    text += path.Name();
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
  for (std::vector<Candidate>& matches : split.grouped) {
    if (opts_.SkipFullHash) {
      work->parts.emplace_back(Final{std::move(matches)});
      continue;
    }
    std::optional<Part> part = startFullStage(i, size, std::move(matches));
    if (!part) {
      continue;
    }
    if (!std::holds_alternative<Final>(*part)) {
      ++work->fullsLeft;
    }
    work->parts.push_back(std::move(*part));
  }
  const bool done = work->fullsLeft == 0;
  in_flight_[i] = std::move(work);
  if (done) {
    settle(i);
  }
}

std::optional<Search::Part> Search::startFullStage(size_t i, int64_t size,
                                                   std::vector<Candidate> matches) {
  if (size <= hasher::kSampleThreshold) {
    // A file this small was digested whole by the sample stage, so its
    // sample digest is its full digest; count the full jobs it stands for.
    for (size_t k = 0; k < matches.size(); ++k) {
      on_hash_done_();
    }
    return Final{std::move(matches)};
  }
  if (matches.size() == 2 && platform::SameFile(matches[0].status, matches[1].status) &&
      !IsTempName(matches[0].path) && !IsTempName(matches[1].path)) {
    // Two names of one file, as their sample digests found them: whatever
    // the full stage read, the group would shrink to that one file and be
    // dropped, so it is not read again. A temporary name of ours stays in
    // its group (see buildGroup).
    on_hash_done_();
    on_hash_done_();
    return std::nullopt;
  }
  if (matches.size() <= hasher::kMaxCompared) {
    return startComparing(i, std::move(matches));
  }
  return startDigesting(i, std::move(matches));
}

Search::Comparing Search::startComparing(size_t i, std::vector<Candidate> matches) {
  std::vector<std::string> paths;
  for (const Candidate& match : matches) {
    paths.emplace_back(match.path);
  }
  auto compared = std::make_unique<hasher::ManyResult>();
  hasher::Pool::Task task = pool_.Run(
      [this, out = compared.get(), paths = std::move(paths)](std::span<char> buffer) {
        *out = hasher::CompareMany(paths, buffer, &dirs_);
        for (size_t k = 0; k < paths.size(); ++k) {
          on_hash_done_();
        }
      },
      hasher::Pool::Priority::kUrgent);
  task.Close(newTag(Stage::kFull, i));
  return Comparing{std::move(matches), std::move(task), std::move(compared)};
}

Search::Digesting Search::startDigesting(size_t i, std::vector<Candidate> matches) {
  // Each path view ends where a NUL follows in the bucket's text.
  hasher::Pool::Batch<const char*> digests = pool_.Open<const char*>(
      // A full digest reads more than a sample's worth, so the path's
      // allocation costs nothing next to it.
      [this, size = scanned_->Buckets[i].Size](const char* path, std::span<char> buffer) {
        return asListed(hasher::FullHash(std::string(path), buffer, &dirs_), size);
      },
      on_hash_done_, hasher::Pool::Priority::kUrgent);
  for (const Candidate& match : matches) {
    digests.Add(match.path.data());
  }
  digests.Close(newTag(Stage::kFull, i));
  return Digesting{std::move(matches), std::move(digests)};
}

void Search::settle(size_t i) {
  Pending& work = *in_flight_[i];
  const int64_t size = scanned_->Buckets[i].Size;
  appendWarnings(work.warnings);
  for (Part& part : work.parts) {
    std::visit([&](auto& p) { settlePart(size, p); }, part);
  }
  in_flight_[i].reset();
}

void Search::settlePart(int64_t size, Final& part) { announce(size, std::move(part.matches)); }

void Search::settlePart(int64_t size, Comparing& part) {
  part.task.Wait();
  const hasher::ManyResult& got = *part.compared;
  std::vector<char> asRead(part.matches.size(), 1);
  for (size_t k = 0; k < part.matches.size(); ++k) {
    if (got.Err[k]) {
      result_.Warnings.push_back(failureWarning(part.matches[k].path, *got.Err[k]));
    } else if (!sizeAsListed(size, got.Status[k].Size)) {
      asRead[k] = 0;
      result_.Warnings.push_back(
          failureWarning(part.matches[k].path, sizeChanged(size, got.Status[k].Size)));
    }
  }
  for (const std::vector<size_t>& same : got.Same) {
    std::vector<Candidate> files;
    for (size_t k : same) {
      if (asRead[k] != 0) {
        files.push_back(Candidate{part.matches[k].path, got.Status[k]});
      }
    }
    announce(size, std::move(files));
  }
}

void Search::settlePart(int64_t size, Digesting& part) {
  std::vector<std::string_view> paths;
  paths.reserve(part.matches.size());
  for (const Candidate& c : part.matches) {
    paths.push_back(c.path);
  }
  DigestBuckets full = splitByDigest(paths, part.digests.Wait());
  appendWarnings(full.warnings);
  for (std::vector<Candidate>& fullMatches : full.grouped) {
    announce(size, std::move(fullMatches));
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
