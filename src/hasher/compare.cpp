#include "hasher/compare.h"

#include <cstring>
#include <utility>

#include "hasher/reading.h"
#include "platform/file.h"

namespace hasher {

namespace {

// Each file's share of the thread's buffer.
constexpr size_t kChunk = kBufferSize / 2;

// Reads the rest of `file` as a digest would, to find the error it would meet.
std::optional<platform::Error> drain(platform::File& file, char* buf) {
  for (;;) {
    auto got = file.Read(buf, kBufferSize);
    if (!got) {
      return std::move(got.error());
    }
    if (*got == 0) {
      return std::nullopt;
    }
  }
}

}  // namespace

PairResult ComparePair(const std::string& a, const std::string& b, platform::DirCache* dirs) {
  PairResult r;
  std::optional<platform::File> files[2];
  const std::string* paths[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    auto f = OpenForReading(*paths[i], platform::Access::kSequential, dirs);
    if (f) {
      r.Status[i] = f->StatusAtOpen();
      files[i].emplace(std::move(*f));
    } else {
      r.Err[i] = std::move(f.error());
    }
  }
  char* buf = ThreadBuffer();
  std::optional<ReadAhead> ahead[2];
  for (int i = 0; i < 2; ++i) {
    if (files[i]) {
      ahead[i].emplace(*files[i]);
    }
  }
  for (int64_t pos = 0;; pos += static_cast<int64_t>(kChunk)) {
    size_t got[2] = {0, 0};
    for (int i = 0; i < 2 && !r.Err[0] && !r.Err[1]; ++i) {
      ahead[i]->At(pos);
      auto n = files[i]->ReadFull(buf + i * kChunk, kChunk);
      if (n) {
        got[i] = *n;
      } else {
        r.Err[i] = std::move(n.error());
      }
    }
    if (r.Err[0] || r.Err[1]) {
      for (int i = 0; i < 2; ++i) {
        if (!r.Err[i]) {
          r.Err[i] = drain(*files[i], buf);
        }
      }
      return r;
    }
    if (got[0] != got[1] || std::memcmp(buf, buf + kChunk, got[0]) != 0) {
      return r;
    }
    if (got[0] < kChunk) {
      r.Same = true;
      return r;
    }
  }
}

std::expected<bool, platform::Error> SameContent(platform::File& a, platform::File& b) {
  char* buf = ThreadBuffer();
  for (;;) {
    auto na = a.ReadFull(buf, kChunk);
    if (!na) {
      return std::unexpected(std::move(na.error()));
    }
    auto nb = b.ReadFull(buf + kChunk, kChunk);
    if (!nb) {
      return std::unexpected(std::move(nb.error()));
    }
    if (*na != *nb || std::memcmp(buf, buf + kChunk, *na) != 0) {
      return false;
    }
    if (*na < kChunk) {
      return true;
    }
  }
}

}  // namespace hasher
