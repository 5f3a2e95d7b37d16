// floor: the least work a staged duplicate search has to do on a tree.
//
// Walks the tree without following symbolic links, buckets regular files of at
// least --min-size bytes by size, and reads exactly the bytes the staged search
// must read: the sample digest (five 64 KiB chunks, or the whole file when it
// is no larger than the five chunks) of every file in a size bucket of two or
// more, then the full-content digest of every file whose sample collides with
// another and that is larger than the sample. All digests are XXH64 with seed
// 0, computed on N threads fed from one shared job list (one pool for the whole
// run). It prints one line of counts; it does nothing with the groups it finds
// besides counting them, hard links collapsed.
//
// --full-small also reads colliding files that the sample already covered
// whole, which is what a search does when it always confirms with a full pass.
//
// Build: bench/build-floor.sh

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr int64_t kChunk = 65536;
constexpr int64_t kChunkCount = 5;
constexpr int64_t kSampleLimit = kChunk * kChunkCount;
constexpr size_t kFullBuffer = 512 * 1024;

struct File {
  std::string path;
  int64_t size;
  dev_t dev;
  ino_t ino;
  uint64_t sample = 0;
  uint64_t full = 0;
  bool failed = false;
};

std::vector<File> gFiles;
int64_t gMinSize = 1;
int64_t gScanned = 0;
int64_t gWalkErrors = 0;

int visit(const char* path, const struct stat* st, int type, struct FTW*) {
  if (type == FTW_DNR || type == FTW_NS) {
    ++gWalkErrors;
    return 0;
  }
  if (type != FTW_F || !S_ISREG(st->st_mode)) {
    return 0;
  }
  ++gScanned;
  if (st->st_size >= gMinSize) {
    gFiles.push_back(File{path, st->st_size, st->st_dev, st->st_ino});
  }
  return 0;
}

// Reads exactly len bytes at off; false on error or early end.
bool preadFull(int fd, char* buf, int64_t len, int64_t off) {
  while (len > 0) {
    ssize_t n = pread(fd, buf, static_cast<size_t>(len), off);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    buf += n;
    len -= n;
    off += n;
  }
  return true;
}

// Streams the file into the state up to its recorded size: a read that fills
// the size ends the pass without the extra read that would report the end.
// A file that has grown since the walk is read to its end.
bool readAll(int fd, int64_t size, XXH64_state_t* state, std::vector<char>& buf, int64_t& bytes) {
  int64_t got = 0;
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return false;
    }
    if (n == 0) {
      return true;
    }
    XXH64_update(state, buf.data(), static_cast<size_t>(n));
    bytes += n;
    got += n;
    if (got == size && static_cast<size_t>(n) < buf.size()) {
      return true;
    }
  }
}

bool digest(File& f, bool sample, XXH64_state_t* state, std::vector<char>& buf, int64_t& bytes) {
  int fd = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  XXH64_reset(state, 0);
  bool ok = true;
  if (sample && f.size > kSampleLimit) {
    int64_t last = f.size - kChunk;
    for (int64_t i = 0; i < kChunkCount && ok; ++i) {
      ok = preadFull(fd, buf.data(), kChunk, last * i / 4);
      if (ok) {
        XXH64_update(state, buf.data(), kChunk);
        bytes += kChunk;
      }
    }
  } else {
    if (!sample) {
      // Whole-file passes stream; a larger read-ahead window helps an evicted cache.
      (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    ok = readAll(fd, f.size, state, buf, bytes);
  }
  close(fd);
  if (ok) {
    (sample ? f.sample : f.full) = XXH64_digest(state);
  }
  return ok;
}

// Digests every listed file on `threads` threads, all joined before returning.
int64_t runJobs(const std::vector<size_t>& jobs, bool sample, int threads) {
  std::atomic<size_t> next{0};
  std::atomic<int64_t> total{0};
  auto work = [&] {
    XXH64_state_t* state = XXH64_createState();
    std::vector<char> buf(sample ? static_cast<size_t>(kSampleLimit) + 1 : kFullBuffer);
    int64_t bytes = 0;
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < jobs.size();) {
      File& f = gFiles[jobs[i]];
      if (!digest(f, sample, state, buf, bytes)) {
        f.failed = true;
      }
    }
    XXH64_freeState(state);
    total += bytes;
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) {
    pool.emplace_back(work);
  }
  work();
  for (auto& t : pool) {
    t.join();
  }
  return total.load();
}

struct KeyHash {
  size_t operator()(const std::pair<int64_t, uint64_t>& k) const {
    return std::hash<uint64_t>()(k.second ^
                                 (static_cast<uint64_t>(k.first) * 0x9E3779B97F4A7C15ull));
  }
};

using Buckets = std::unordered_map<std::pair<int64_t, uint64_t>, std::vector<size_t>, KeyHash>;

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: floor [-j THREADS] [--min-size BYTES] [--full-small] [-q] DIR\n"
               "  reads and digests exactly what a staged duplicate search must read\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  bool fullSmall = false;
  bool quiet = false;
  const char* root = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "-j" || a == "--threads") && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--min-size" && i + 1 < argc) {
      gMinSize = std::atoll(argv[++i]);
    } else if (a == "--full-small") {
      fullSmall = true;
    } else if (a == "-q") {
      quiet = true;
    } else if (!a.empty() && a[0] == '-') {
      usage();
    } else if (root == nullptr) {
      root = argv[i];
    } else {
      usage();
    }
  }
  if (root == nullptr) {
    usage();
  }

  if (nftw(root, visit, 64, FTW_PHYS) != 0) {
    std::fprintf(stderr, "floor: cannot walk %s: %s\n", root, std::strerror(errno));
    return 1;
  }

  std::unordered_map<int64_t, std::vector<size_t>> bySize;
  for (size_t i = 0; i < gFiles.size(); ++i) {
    bySize[gFiles[i].size].push_back(i);
  }
  std::vector<size_t> sampleJobs;
  for (auto& [size, idx] : bySize) {
    if (idx.size() >= 2) {
      sampleJobs.insert(sampleJobs.end(), idx.begin(), idx.end());
    }
  }
  int64_t sampleBytes = runJobs(sampleJobs, true, threads);

  Buckets bySample;
  for (size_t i : sampleJobs) {
    if (!gFiles[i].failed) {
      bySample[{gFiles[i].size, gFiles[i].sample}].push_back(i);
    }
  }
  std::vector<size_t> fullJobs;
  std::vector<const std::vector<size_t>*> finals;
  for (auto& [key, idx] : bySample) {
    if (idx.size() < 2) {
      continue;
    }
    if (key.first > kSampleLimit || fullSmall) {
      fullJobs.insert(fullJobs.end(), idx.begin(), idx.end());
    } else {
      finals.push_back(&idx);
    }
  }
  int64_t fullBytes = runJobs(fullJobs, false, threads);

  Buckets byFull;  // keyed by (size, full digest) of the files that needed one
  for (size_t i : fullJobs) {
    if (!gFiles[i].failed) {
      byFull[{gFiles[i].size, gFiles[i].full}].push_back(i);
    }
  }
  for (auto& [key, idx] : byFull) {
    finals.push_back(&idx);
  }

  int64_t groups = 0;
  int64_t dupes = 0;
  int64_t reclaimable = 0;
  for (const auto* idx : finals) {
    std::vector<std::pair<dev_t, ino_t>> distinct;
    for (size_t i : *idx) {
      distinct.emplace_back(gFiles[i].dev, gFiles[i].ino);
    }
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (distinct.size() >= 2) {
      ++groups;
      dupes += static_cast<int64_t>(distinct.size()) - 1;
      reclaimable += gFiles[(*idx)[0]].size * (static_cast<int64_t>(distinct.size()) - 1);
    }
  }

  int64_t failed = 0;
  for (const auto& f : gFiles) {
    failed += f.failed ? 1 : 0;
  }
  if (!quiet) {
    std::printf(
        "files %lld kept %zu sample_jobs %zu sample_bytes %lld full_jobs %zu full_bytes %lld "
        "groups %lld dupes %lld reclaimable_bytes %lld failed %lld walk_errors %lld threads %d\n",
        static_cast<long long>(gScanned), gFiles.size(), sampleJobs.size(),
        static_cast<long long>(sampleBytes), fullJobs.size(), static_cast<long long>(fullBytes),
        static_cast<long long>(groups), static_cast<long long>(dupes),
        static_cast<long long>(reclaimable), static_cast<long long>(failed),
        static_cast<long long>(gWalkErrors), threads);
  }
  return 0;
}
