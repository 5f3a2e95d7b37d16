#include "hasher/digest.h"

#define XXH_STATIC_LINKING_ONLY  // XXH64_state_t on the stack, no allocation per call
#include <xxhash.h>

#include <memory>
#include <vector>

#include "hasher/reading.h"
#include "platform/fs/dir_cache.h"
#include "platform/fs/file.h"

namespace hasher {

namespace {

// A file of up to kSampleThreshold bytes is read in one call.
static_assert(kBufferSize > static_cast<size_t>(kSampleThreshold));

class Digest {
 public:
  Digest() { XXH64_reset(&state_, 0); }
  void Update(const char* data, size_t n) { XXH64_update(&state_, data, n); }
  uint64_t Value() const { return XXH64_digest(&state_); }

 private:
  XXH64_state_t state_;
};

// Feeds everything from the file's current position to its current end.
std::expected<uint64_t, platform::Error> digestRest(platform::File& file, std::span<char> buffer) {
  Digest d;
  ReadAhead ahead(file);
  int64_t total = 0;
  for (;;) {
    ahead.At(total);
    auto got = file.Read(buffer.data(), buffer.size());
    if (!got) {
      return std::unexpected(std::move(got.error()));
    }
    if (*got == 0) {
      return d.Value();
    }
    d.Update(buffer.data(), *got);
    total += static_cast<int64_t>(*got);
    // A short read that ends where the file ended when it was opened is the
    // end: most files take one read, and this spares the empty one after it.
    if (*got < buffer.size() && total == file.SizeAtOpen()) {
      return d.Value();
    }
  }
}

// Large files whose samples a batch asks for ahead; each holds a
// descriptor, so only a few.
constexpr size_t kFilesAhead = 4;

// Where chunk `i` of a file of `size` bytes (over kSampleThreshold) starts:
// lastOffset * i / 4, split so that sizes near the int64 limit (sparse files
// can claim them) cannot overflow the product.
int64_t chunkOffset(int64_t size, int64_t i) {
  const int64_t lastOffset = size - kSampleChunkSize;
  constexpr int64_t kSteps = kSampleChunkCount - 1;
  return lastOffset / kSteps * i + lastOffset % kSteps * i / kSteps;
}

// Asks for the chunks that sampleOf will read.
void adviseSample(platform::File& file, int64_t size) {
  if (size > kSampleThreshold) {
    for (int64_t i = 0; i < kSampleChunkCount; ++i) {
      file.WillNeed(chunkOffset(size, i), kSampleChunkSize);
    }
  }
}

// Fills `n` bytes at `offset`, following short reads.
platform::Status readFull(platform::File& file, char* buf, size_t n, int64_t offset) {
  size_t have = 0;
  while (have < n) {
    auto got = file.ReadAt(buf + have, n - have, offset + static_cast<int64_t>(have));
    if (!got) {
      return std::unexpected(std::move(got.error()));
    }
    if (*got == 0) {
      return std::unexpected(platform::Error(have == 0 ? "EOF" : "unexpected EOF"));
    }
    have += *got;
  }
  return platform::Ok();
}

// The sample digest of the open `file`, recorded as `size` bytes long.
std::expected<Digested, platform::Error> sampleOf(platform::File& file, int64_t size,
                                                  std::span<char> buffer) {
  Digested out;
  out.Status = file.StatusAtOpen();
  if (size <= kSampleThreshold) {
    auto d = digestRest(file, buffer);
    if (!d) {
      return std::unexpected(std::move(d.error()));
    }
    out.Hash = *d;
    return out;
  }
  char* buf = buffer.data();
  Digest d;
  for (int64_t i = 0; i < kSampleChunkCount; ++i) {
    if (auto st = readFull(file, buf, kSampleChunkSize, chunkOffset(size, i)); !st) {
      return std::unexpected(std::move(st.error()));
    }
    d.Update(buf, kSampleChunkSize);
  }
  out.Hash = d.Value();
  return out;
}

}  // namespace

// A file the sample digests whole is read whole in a batch where the system
// allows, with one byte more than its size.
static_assert(kSampleThreshold < static_cast<int64_t>(platform::kWholeReadBytes),
              "files digested whole must fit the batched reads");

std::expected<Digested, platform::Error> SampleHash(const std::string& path, int64_t size,
                                                    std::span<char> buffer,
                                                    platform::DirCache* dirs) {
  auto file = OpenForReading(path, platform::Access::kRandom, dirs);
  if (!file) {
    return std::unexpected(std::move(file.error()));
  }
  return sampleOf(*file, size, buffer);
}

void SampleHashes(std::span<const std::string> paths, std::span<const int64_t> sizes,
                  platform::DirCache& dirs, std::span<char> buffer,
                  std::span<std::expected<Digested, platform::Error>> out) {
  std::vector<char> read(paths.size(), 0);
  std::vector<int64_t> whole;  // the sizes of files read whole, else -1
  whole.reserve(sizes.size());
  for (int64_t size : sizes) {
    whole.push_back(size <= kSampleThreshold ? size : -1);
  }
  dirs.ReadWhole(paths, whole,
                 [&](size_t i, std::string_view content, const platform::FileStatus& status) {
                   out[i] = Digested{XXH64(content.data(), content.size(), 0), status};
                   read[i] = 1;
                 });
  // The rest one by one; large files a few at a time, each file's chunks
  // asked for before the first is read: with the cache cold, the device
  // then has many requests at once instead of one.
  std::vector<std::pair<size_t, platform::File>> open;
  auto digestOpen = [&] {
    for (auto& [k, file] : open) {
      out[k] = sampleOf(file, sizes[k], buffer);
    }
    open.clear();
  };
  for (size_t i = 0; i < paths.size(); ++i) {
    if (read[i] != 0) {
      continue;
    }
    if (sizes[i] <= kSampleThreshold) {
      out[i] = SampleHash(paths[i], sizes[i], buffer, &dirs);  // read whole in one call anyway
      continue;
    }
    auto file = OpenForReading(paths[i], platform::Access::kRandom, &dirs);
    if (!file) {
      out[i] = std::unexpected(std::move(file.error()));
      continue;
    }
    adviseSample(*file, sizes[i]);
    open.emplace_back(i, std::move(*file));
    if (open.size() == kFilesAhead) {
      digestOpen();
    }
  }
  digestOpen();
}

std::expected<Digested, platform::Error> FullHash(const std::string& path, std::span<char> buffer,
                                                  platform::DirCache* dirs) {
  auto file = OpenForReading(path, platform::Access::kSequential, dirs);
  if (!file) {
    return std::unexpected(std::move(file.error()));
  }
  auto d = digestRest(*file, buffer);
  if (!d) {
    return std::unexpected(std::move(d.error()));
  }
  return Digested{*d, file->StatusAtOpen()};
}

}  // namespace hasher
