#include "hasher/digest.h"

#define XXH_STATIC_LINKING_ONLY  // XXH64_state_t on the stack, no allocation per call
#include <xxhash.h>

#include <memory>
#include <vector>

#include "hasher/reading.h"
#include "platform/file.h"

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
std::expected<uint64_t, platform::Error> digestRest(platform::File& file) {
  char* buf = ThreadBuffer();
  Digest d;
  int64_t total = 0;
  for (;;) {
    auto got = file.Read(buf, kBufferSize);
    if (!got) {
      return std::unexpected(std::move(got.error()));
    }
    if (*got == 0) {
      return d.Value();
    }
    d.Update(buf, *got);
    total += static_cast<int64_t>(*got);
    // A short read that ends where the file ended when it was opened is the
    // end: most files take one read, and this spares the empty one after it.
    if (*got < kBufferSize && total == file.SizeAtOpen()) {
      return d.Value();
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

}  // namespace

std::expected<Digested, platform::Error> SampleHash(const std::string& path, int64_t size,
                                                    platform::DirCache* dirs) {
  auto file = OpenForReading(path, platform::Access::kRandom, dirs);
  if (!file) {
    return std::unexpected(std::move(file.error()));
  }
  Digested out;
  out.Status = file->StatusAtOpen();
  if (size <= kSampleThreshold) {
    auto d = digestRest(*file);
    if (!d) {
      return std::unexpected(std::move(d.error()));
    }
    out.Hash = *d;
    return out;
  }
  char* buf = ThreadBuffer();
  Digest d;
  const int64_t lastOffset = size - kSampleChunkSize;
  constexpr int64_t kSteps = kSampleChunkCount - 1;
  for (int64_t i = 0; i < kSampleChunkCount; ++i) {
    // lastOffset * i / kSteps, split so that sizes near the int64 limit (sparse
    // files can claim them) cannot overflow the product.
    const int64_t offset = lastOffset / kSteps * i + lastOffset % kSteps * i / kSteps;
    if (auto st = readFull(*file, buf, kSampleChunkSize, offset); !st) {
      return std::unexpected(std::move(st.error()));
    }
    d.Update(buf, kSampleChunkSize);
  }
  out.Hash = d.Value();
  return out;
}

void SampleHashes(std::span<const std::string> paths, std::span<const int64_t> sizes,
                  platform::DirCache& dirs,
                  std::span<std::expected<Digested, platform::Error>> out) {
  thread_local std::vector<char> read;
  read.assign(paths.size(), 0);
  dirs.ReadWhole(paths, sizes,
                 [&](size_t i, std::string_view content, const platform::FileStatus& status) {
                   out[i] = Digested{XXH64(content.data(), content.size(), 0), status};
                   read[i] = 1;
                 });
  for (size_t i = 0; i < paths.size(); ++i) {
    if (read[i] == 0) {
      out[i] = SampleHash(paths[i], sizes[i], &dirs);
    }
  }
}

std::expected<Digested, platform::Error> FullHash(const std::string& path,
                                                  platform::DirCache* dirs) {
  auto file = OpenForReading(path, platform::Access::kSequential, dirs);
  if (!file) {
    return std::unexpected(std::move(file.error()));
  }
  auto d = digestRest(*file);
  if (!d) {
    return std::unexpected(std::move(d.error()));
  }
  return Digested{*d, file->StatusAtOpen()};
}

}  // namespace hasher
