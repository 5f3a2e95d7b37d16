#include "action/action.h"

#include <chrono>
#include <cstring>
#include <expected>
#include <random>
#include <string_view>

#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace action {
namespace {

using dedupe::FileInfo;
using platform::Error;
using platform::FileStatus;
using platform::Status;

constexpr size_t kCompareBufferSize = 256 * 1024;
constexpr int kTempNameAttempts = 8;
// How much of the duplicate's name a temporary name repeats: enough to
// recognise it, short enough to stay within the usual 255-byte name limit.
constexpr size_t kTempNameKeep = 128;

bool matchesRecord(const FileStatus& st, const FileInfo& info) {
  return st.IsRegular() && st.size == info.Size && st.mod_time_ns == info.ModTime;
}

Error keptChangedError(const std::string& kept) {
  return Error("kept file " + kept + " is missing or has changed since the search");
}

Error dupChangedError(const std::string& dup) {
  return Error(dup + " has changed since the search");
}

// `err` (reading "FROM: reason") as "TO: reason", keeping its OS code.
Error retitle(const Error& err, const std::string& from, const std::string& to) {
  std::string_view msg = err.Message();
  std::string prefix = from + ": ";
  std::string reason = msg.starts_with(prefix) ? std::string(msg.substr(prefix.size()))
                                               : platform::OsMessage(err.Code());
  return Error(to + ": " + reason, err.Code());
}

std::string randomHex() {
  thread_local std::mt19937_64 gen = [] {
    std::random_device rd;
    // The clock keeps names apart even where the device is deterministic.
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::seed_seq seq{rd(), rd(), static_cast<unsigned>(now), static_cast<unsigned>(now >> 32)};
    return std::mt19937_64(seq);
  }();
  static constexpr char kDigits[] = "0123456789abcdef";
  uint64_t v = gen();
  std::string out(16, '0');
  for (char& c : out) {
    c = kDigits[v & 0xf];
    v >>= 4;
  }
  return out;
}

// A fresh name beside `dup`, in the same directory: ".NAME.twinferret-HEX".
std::string tempPathFor(const std::string& dup) {
  size_t sep = dup.find_last_of(std::string{'/', platform::kSeparator});
  size_t start = sep == std::string::npos ? 0 : sep + 1;
  std::string_view name = std::string_view(dup).substr(start);
  if (name.size() > kTempNameKeep) {
    size_t keep = kTempNameKeep;
    // Cut at the start of a UTF-8 sequence so the shortened name stays valid text.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) {
      --keep;
    }
    name = name.substr(0, keep);
  }
  return dup.substr(0, start) + "." + std::string(name) + ".twinferret-" + randomHex();
}

// Replaces `dupPath` with a hard link to `originalPath`. The link is made
// under a temporary name and renamed over the duplicate, so whatever fails,
// `dupPath` names either the duplicate untouched or the new link. Errors read
// "link ORIGINAL DUP: reason" for the link and for the rename.
Status replaceWithHardlink(const std::string& originalPath, const std::string& dupPath) {
  const std::string context = "link " + originalPath + " " + dupPath;
  std::string temp;
  for (int attempt = 0;; ++attempt) {
    temp = tempPathFor(dupPath);
    auto linked = platform::Link(originalPath, temp);
    if (linked) {
      break;
    }
    // Only a name already taken is worth another try. The name is not ours
    // then, so it is left alone.
    if (attempt + 1 == kTempNameAttempts || !platform::LinkStat(temp)) {
      return std::unexpected(retitle(linked.error(), "link " + originalPath + " " + temp, context));
    }
  }
  auto renamed = platform::Rename(temp, dupPath);
  if (!renamed) {
    (void)platform::Remove(temp);
    return std::unexpected(retitle(renamed.error(), "rename " + temp + " " + dupPath, context));
  }
  // Renaming onto another name of the same file succeeds without doing
  // anything; the temporary name would stay behind.
  if (platform::LinkStat(temp)) {
    (void)platform::Remove(temp);
  }
  return platform::Ok();
}

// Two read buffers, allocated on first use and reused for every comparison.
struct Buffers {
  std::vector<char> kept;
  std::vector<char> dup;
};

// Reads until `n` bytes are in `buf` or the file ends.
std::expected<size_t, Error> readFull(platform::File& f, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    auto r = f.Read(buf + got, n - got);
    if (!r) {
      return std::unexpected(r.error());
    }
    if (*r == 0) {
      break;
    }
    got += *r;
  }
  return got;
}

// Whether the open `f` is still the file `seen` by path and as `info` recorded
// it, after it has been read.
std::expected<bool, Error> stillAsRecorded(const platform::File& f, const FileStatus& seen,
                                           const FileInfo& info) {
  auto st = f.Status();
  if (!st) {
    return std::unexpected(st.error());
  }
  if (!matchesRecord(*st, info)) {
    return false;
  }
  // An identity the platform cannot read cannot be compared.
  return !(st->has_id && seen.has_id) || platform::SameFile(*st, seen);
}

enum class Verdict { kEqual, kDiffer, kKeptChanged, kDupChanged };

std::expected<Verdict, Error> compareContent(const FileInfo& kept, const FileStatus& kept_seen,
                                             const FileInfo& dup, const FileStatus& dup_seen,
                                             Buffers& bufs) {
  auto kf = platform::File::OpenRead(kept.Path, platform::Access::kSequential);
  if (!kf) {
    return std::unexpected(kf.error());
  }
  auto df = platform::File::OpenRead(dup.Path, platform::Access::kSequential);
  if (!df) {
    return std::unexpected(df.error());
  }
  if (bufs.kept.empty()) {
    bufs.kept.resize(kCompareBufferSize);
    bufs.dup.resize(kCompareBufferSize);
  }
  bool equal = true;
  for (;;) {
    auto kn = readFull(*kf, bufs.kept.data(), bufs.kept.size());
    if (!kn) {
      return std::unexpected(kn.error());
    }
    auto dn = readFull(*df, bufs.dup.data(), bufs.dup.size());
    if (!dn) {
      return std::unexpected(dn.error());
    }
    if (*kn != *dn || std::memcmp(bufs.kept.data(), bufs.dup.data(), *kn) != 0) {
      equal = false;
      break;
    }
    if (*kn < bufs.kept.size()) {
      break;
    }
  }
  // Checked after reading, on the open files, so that a path swapped for
  // another file or a file written to meanwhile is not taken for a match.
  auto kept_same = stillAsRecorded(*kf, kept_seen, kept);
  if (!kept_same) {
    return std::unexpected(kept_same.error());
  }
  if (!*kept_same) {
    return Verdict::kKeptChanged;
  }
  auto dup_same = stillAsRecorded(*df, dup_seen, dup);
  if (!dup_same) {
    return std::unexpected(dup_same.error());
  }
  if (!*dup_same) {
    return Verdict::kDupChanged;
  }
  return equal ? Verdict::kEqual : Verdict::kDiffer;
}

// Makes sure acting on `dup` loses nothing: the kept file and the duplicate
// are still as the search recorded them and hold the same bytes. Yields
// whether both paths already name one file. `kept_ok` carries a failed check
// of the kept file over to the rest of its group.
std::expected<bool, Error> verify(const FileInfo& kept, const FileInfo& dup, bool& kept_ok,
                                  Buffers& bufs) {
  if (!kept_ok) {
    return std::unexpected(keptChangedError(kept.Path));
  }
  auto kept_st = platform::LinkStat(kept.Path);
  if (!kept_st || !matchesRecord(*kept_st, kept)) {
    kept_ok = false;
    return std::unexpected(keptChangedError(kept.Path));
  }
  auto dup_st = platform::LinkStat(dup.Path);
  if (!dup_st) {
    return std::unexpected(retitle(dup_st.error(), "lstat " + dup.Path, "remove " + dup.Path));
  }
  if (!matchesRecord(*dup_st, dup)) {
    return std::unexpected(dupChangedError(dup.Path));
  }
  if (platform::SameFile(*kept_st, *dup_st)) {
    return true;
  }
  auto verdict = compareContent(kept, *kept_st, dup, *dup_st, bufs);
  if (!verdict) {
    return std::unexpected(verdict.error());
  }
  switch (*verdict) {
    case Verdict::kEqual:
      break;
    case Verdict::kDiffer:
      return std::unexpected(Error(dup.Path + " differs from " + kept.Path));
    case Verdict::kKeptChanged:
      kept_ok = false;
      return std::unexpected(keptChangedError(kept.Path));
    case Verdict::kDupChanged:
      return std::unexpected(dupChangedError(dup.Path));
  }
  return false;
}

std::optional<Error> actOn(const FileInfo& kept, const FileInfo& dup, Mode mode, bool& kept_ok,
                           Buffers& bufs) {
  if (mode != ModeDelete && mode != ModeLink) {
    return Error("unknown mode " + std::to_string(static_cast<int>(mode)));
  }
  auto same_file = verify(kept, dup, kept_ok, bufs);
  if (!same_file) {
    return same_file.error();
  }
  Status done = platform::Ok();
  if (mode == ModeDelete) {
    done = platform::Remove(dup.Path);
  } else if (!*same_file) {
    done = replaceWithHardlink(kept.Path, dup.Path);
  }
  if (!done) {
    return done.error();
  }
  return std::nullopt;
}

}  // namespace

std::vector<Outcome> Apply(const std::vector<dedupe::Group>& groups, Mode mode) {
  std::vector<Outcome> outcomes;
  Buffers bufs;
  for (const dedupe::Group& group : groups) {
    if (group.Files.size() < 2) {
      continue;
    }
    const FileInfo& kept = group.Files.front();
    bool kept_ok = true;
    for (size_t i = 1; i < group.Files.size(); ++i) {
      const FileInfo& dup = group.Files[i];
      outcomes.push_back(Outcome{dup.Path, dup.Size, actOn(kept, dup, mode, kept_ok, bufs)});
    }
  }
  return outcomes;
}

}  // namespace action
