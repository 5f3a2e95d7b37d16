#include "hasher/compare.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "hasher/reading.h"
#include "platform/fs/file.h"

namespace hasher {

namespace {

// Files read side by side, each compared with the files it still matches: a
// class of files, named by its lowest index, its leader.
class Comparison {
 public:
  Comparison(std::span<const std::string> paths, std::span<char> buffer, platform::DirCache* dirs)
      : n_(paths.size()),
        // Each file's share of the buffer, in whole pages.
        chunk_(buffer.size() / n_ / 4096 * 4096),
        buffer_(buffer),
        files_(n_),
        ahead_(n_),
        leader_(n_, 0),
        got_(n_, 0),
        reading_(n_, 0),
        failed_(n_, 0) {
    r_.Err.resize(n_);
    r_.Status.resize(n_);
    for (size_t i = 0; i < n_; ++i) {
      auto f = OpenForReading(paths[i], platform::Access::kSequential, dirs);
      if (!f) {
        fail(i, std::move(f.error()));
        continue;
      }
      r_.Status[i] = f->StatusAtOpen();
      files_[i].emplace(std::move(*f));
      ahead_[i].emplace(*files_[i]);
      reading_[i] = 1;
    }
  }

  ManyResult Run() {
    drainLoners();
    for (int64_t pos = 0; std::find(reading_.begin(), reading_.end(), 1) != reading_.end();
         pos += static_cast<int64_t>(chunk_)) {
      for (size_t i = 0; i < n_; ++i) {
        if (reading_[i] != 0) {
          readChunk(i, pos);
        }
      }
      const std::vector<size_t> loners = lonersAfterFailures();
      regroup();
      settleClasses();
      for (size_t i : loners) {
        drain(i);
      }
      std::fill(failed_.begin(), failed_.end(), 0);
    }
    std::sort(r_.Same.begin(), r_.Same.end());
    return std::move(r_);
  }

 private:
  void fail(size_t i, platform::Error err) {
    r_.Err[i] = std::move(err);
    reading_[i] = 0;
    failed_[i] = 1;
  }

  void readChunk(size_t i, int64_t pos) {
    ahead_[i]->At(pos);
    auto n = files_[i]->ReadFull(buffer_.data() + i * chunk_, chunk_);
    if (n) {
      got_[i] = *n;
    } else {
      fail(i, std::move(n.error()));
    }
  }

  // The files still read whose class lost a file to an error this round
  // and has no other left: they are read to their ends for their own
  // errors, and take no further part.
  std::vector<size_t> lonersAfterFailures() {
    std::vector<size_t> loners;
    for (size_t i = 0; i < n_; ++i) {
      if (reading_[i] == 0) {
        continue;
      }
      bool classFailed = false;
      size_t others = 0;
      for (size_t j = 0; j < n_; ++j) {
        if (j != i && leader_[j] == leader_[i]) {
          classFailed = classFailed || failed_[j] != 0;
          others += reading_[j];
        }
      }
      if (classFailed && others == 0) {
        loners.push_back(i);
        reading_[i] = 0;
      }
    }
    return loners;
  }

  void drainLoners() {
    for (size_t i : lonersAfterFailures()) {
      drain(i);
    }
    std::fill(failed_.begin(), failed_.end(), 0);
  }

  // Reads the rest of file `i` as a digest would, to find the error it
  // would meet. The chunks of this round are compared by now.
  void drain(size_t i) {
    for (;;) {
      auto got = files_[i]->Read(buffer_.data(), buffer_.size());
      if (!got) {
        r_.Err[i] = std::move(got.error());
        return;
      }
      if (*got == 0) {
        return;
      }
    }
  }

  bool sameChunk(size_t i, size_t j) const {
    return got_[i] == got_[j] &&
           std::memcmp(buffer_.data() + i * chunk_, buffer_.data() + j * chunk_, got_[i]) == 0;
  }

  // Splits each class by this round's chunks: a file joins the first new
  // class of its old one whose leader read the same bytes, or leads a new
  // one.
  void regroup() {
    std::vector<std::pair<size_t, size_t>> leaders;  // old leader, new leader
    for (size_t i = 0; i < n_; ++i) {
      if (reading_[i] == 0) {
        continue;
      }
      const size_t old = leader_[i];
      leader_[i] = i;
      for (const auto& [was, now] : leaders) {
        if (was == old && sameChunk(now, i)) {
          leader_[i] = now;
          break;
        }
      }
      if (leader_[i] == i) {
        leaders.emplace_back(old, i);
      }
    }
  }

  // Stops reading a file that matches no other, and a class that has
  // reached its end, which is a set of files with the same bytes.
  void settleClasses() {
    for (size_t i = 0; i < n_; ++i) {
      if (reading_[i] == 0 || leader_[i] != i) {
        continue;
      }
      std::vector<size_t> members;
      for (size_t j = i; j < n_; ++j) {
        if (reading_[j] != 0 && leader_[j] == i) {
          members.push_back(j);
        }
      }
      if (members.size() >= 2 && got_[i] == chunk_) {
        continue;
      }
      if (members.size() >= 2) {
        r_.Same.push_back(members);
      }
      for (size_t j : members) {
        reading_[j] = 0;
      }
    }
  }

  const size_t n_;
  const size_t chunk_;
  const std::span<char> buffer_;
  std::vector<std::optional<platform::File>> files_;
  std::vector<std::optional<ReadAhead>> ahead_;
  std::vector<size_t> leader_;
  std::vector<size_t> got_;
  std::vector<char> reading_;
  std::vector<char> failed_;  // this round
  ManyResult r_;
};

}  // namespace

ManyResult CompareMany(std::span<const std::string> paths, std::span<char> buffer,
                       platform::DirCache* dirs) {
  return Comparison(paths, buffer, dirs).Run();
}

namespace {

// Reads until `n` bytes at `offset` are in `buf` or the file ends.
std::expected<size_t, platform::Error> readFullAt(platform::File& f, char* buf, size_t n,
                                                  int64_t offset) {
  size_t got = 0;
  while (got < n) {
    auto r = f.ReadAt(buf + got, n - got, offset + static_cast<int64_t>(got));
    if (!r) {
      return std::unexpected(std::move(r.error()));
    }
    if (*r == 0) {
      break;
    }
    got += *r;
  }
  return got;
}

}  // namespace

std::expected<Content, platform::Error> SameContent(platform::File& a, platform::File& b,
                                                    std::span<char> buffer,
                                                    const std::function<bool()>& stop) {
  // Each file's share of the buffer.
  const size_t chunk = buffer.size() / 2;
  char* buf = buffer.data();
  for (int64_t offset = 0;; offset += static_cast<int64_t>(chunk)) {
    if (stop && stop()) {
      return Content::kStopped;
    }
    auto na = readFullAt(a, buf, chunk, offset);
    if (!na) {
      return std::unexpected(std::move(na.error()));
    }
    if (stop && stop()) {
      return Content::kStopped;
    }
    auto nb = readFullAt(b, buf + chunk, chunk, offset);
    if (!nb) {
      return std::unexpected(std::move(nb.error()));
    }
    if (*na != *nb || std::memcmp(buf, buf + chunk, *na) != 0) {
      return Content::kDiffer;
    }
    if (*na < chunk) {
      return Content::kSame;
    }
  }
}

}  // namespace hasher
