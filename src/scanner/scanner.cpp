#include "scanner/scanner.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>

#include "platform/file_system.h"
#include "platform/path.h"

namespace scanner {

using platform::DirEntry;
using platform::Error;
using platform::FileType;
using platform::WalkAction;

namespace {

// Large enough that chunk headers cost nothing, small enough that a small
// tree does not pay for a big block.
constexpr size_t kChunkSize = 256 * 1024;

constexpr uint32_t kNoBucket = std::numeric_limits<uint32_t>::max();

// What the walk knows about one size: the first file met with it, until a
// second one makes it a bucket.
struct SizeSlot {
  PathRef first;
  uint32_t bucket = kNoBucket;
};

// Buckets the kept files by size as the walk meets them.
class Bucketer {
 public:
  Bucketer(ScanResult& result, const BucketFn& onBucketed)
      : result_(result), on_bucketed_(onBucketed) {}

  void Add(const FileRef& file) {
    auto [it, fresh] = sizes_.try_emplace(file.Size, SizeSlot{file.Path, kNoBucket});
    if (fresh) {
      return;
    }
    SizeSlot& slot = it->second;
    if (slot.bucket == kNoBucket) {
      slot.bucket = static_cast<uint32_t>(result_.Buckets.size());
      result_.Buckets.push_back(SizeBucket{file.Size, slot.first, slot.first, 1});
      if (on_bucketed_) {
        on_bucketed_(slot.bucket, FileRef{slot.first, file.Size});
      }
    }
    SizeBucket& bucket = result_.Buckets[slot.bucket];
    result_.Arena.Link(bucket.Last, file.Path);
    bucket.Last = file.Path;
    ++bucket.Count;
    if (on_bucketed_) {
      on_bucketed_(slot.bucket, file);
    }
  }

 private:
  ScanResult& result_;
  const BucketFn& on_bucketed_;
  std::unordered_map<int64_t, SizeSlot> sizes_;
};

}  // namespace

char* PathArena::place(const void* a, size_t na, const void* b, size_t nb) {
  const size_t need = na + nb + 1;
  char* out = nullptr;
  if (need > left_) {
    // Something longer than a chunk gets a block of its own, and the current
    // chunk's tail stays in use for the next ones.
    const size_t size = std::max(need, kChunkSize);
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    out = chunks_.back().get();
    if (size == kChunkSize) {
      free_ = out + need;
      left_ = size - need;
    }
  } else {
    out = free_;
    free_ += need;
    left_ -= need;
  }
  // memcpy must not be given a null source, even for no bytes.
  if (na > 0) {
    std::memcpy(out, a, na);
  }
  if (nb > 0) {
    std::memcpy(out + na, b, nb);
  }
  out[na + nb] = '\0';
  return out;
}

const char* PathArena::Add(std::string_view s) { return place(s.data(), s.size(), nullptr, 0); }

PathRef PathArena::AddPath(std::string_view path) {
  const size_t nameAt = platform::NameStart(path);
  const std::string_view dir = path.substr(0, nameAt);
  // Files of one directory mostly come one after the other.
  if (last_dir_text_ == nullptr || dir != last_dir_) {
    auto it = dirs_.find(dir);
    if (it == dirs_.end()) {
      const char* text = Add(dir);
      it = dirs_.emplace(std::string_view(text, dir.size()), text).first;
    }
    last_dir_ = it->first;
    last_dir_text_ = it->second;
  }
  const std::string_view name = path.substr(nameAt);
  const char* head[2] = {last_dir_text_, nullptr};
  static_assert(sizeof head == PathRef::kNameAt);
  return PathRef(place(head, sizeof head, name.data(), name.size()));
}

void PathArena::Link(PathRef path, PathRef next) {
  // The arena handed the record out as const; the bytes are its own.
  char* record = const_cast<char*>(path.record_);
  std::memcpy(record + PathRef::kNextAt, &next.record_, sizeof next.record_);
}

std::string_view PathRef::Dir() const {
  const char* dir = nullptr;
  std::memcpy(&dir, record_, sizeof dir);
  return dir;
}

PathRef PathRef::Next() const {
  const char* next = nullptr;
  std::memcpy(&next, record_ + kNextAt, sizeof next);
  return PathRef(next);
}

void PathRef::Render(std::string& out) const {
  out.assign(Dir());
  out.append(Name());
}

std::string PathRef::Str() const {
  std::string out;
  Render(out);
  return out;
}

std::expected<ScanResult, Error> Scan(const std::string& root, int64_t minSize,
                                      const FileFn& onFile, const BucketFn& onBucketed) {
  auto rootInfo = platform::Stat(root);
  if (!rootInfo) {
    return std::unexpected(Error::Wrap("scan " + root + ": ", std::move(rootInfo.error())));
  }
  if (!rootInfo->IsDir()) {
    return std::unexpected(
        Error("scan " + root + ": not a directory", platform::ErrorKind::kNotADirectory));
  }

  ScanResult result;
  Bucketer buckets(result, onBucketed);
  auto visit = [&](const std::string& path, const DirEntry* entry,
                   const Error* err) -> std::expected<WalkAction, Error> {
    if (err != nullptr) {
      result.Warnings.push_back(path + ": " + err->Message());
      return entry != nullptr && entry->IsDir() ? WalkAction::kSkipDir : WalkAction::kContinue;
    }
    if (entry == nullptr || entry->Type() != FileType::kRegular) {
      return WalkAction::kContinue;
    }
    auto info = entry->Info();
    if (!info) {
      result.Warnings.push_back(path + ": " + info.error().Message());
      return WalkAction::kContinue;
    }
    if (info->Size < minSize) {
      if (onFile) {
        onFile(nullptr);
      }
      return WalkAction::kContinue;
    }
    const FileRef file{result.Arena.AddPath(path), info->Size};
    if (onFile) {
      onFile(&file);
    }
    buckets.Add(file);
    return WalkAction::kContinue;
  };
  // The visitor never fails, so neither does the walk; a failure would still
  // be reported rather than passed off as a complete scan.
  if (auto walked = platform::WalkDir(root, visit); !walked) {
    return std::unexpected(Error::Wrap("scan " + root + ": ", std::move(walked.error())));
  }
  return result;
}

}  // namespace scanner
