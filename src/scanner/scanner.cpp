#include "scanner/scanner.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>

#include "platform/fs/file_kind.h"
#include "platform/fs/file_system.h"
#include "platform/text/path.h"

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

void PathArena::reserve(size_t need) {
  if (need <= left_) {
    return;
  }
  // Something longer than a chunk gets a block of its own; the rest of the
  // current chunk is given up.
  const size_t size = std::max(need, kChunkSize);
  chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
  free_ = chunks_.back().get();
  left_ = size;
}

char* PathArena::place(const void* a, size_t na, const void* b, size_t nb) {
  const size_t need = na + nb + 1;
  reserve(need);
  char* out = free_;
  free_ += need;
  left_ -= need;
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

const char* PathArena::dirBefore(std::string_view dir, size_t need) {
  // Files of one directory mostly come one after the other.
  if (last_dir_.data() == nullptr || dir != last_dir_) {
    auto it = dirs_.find(dir);
    last_dir_ = it == dirs_.end() ? std::string_view() : it->second.first;
    last_dir_chunk_ = it == dirs_.end() ? 0 : it->second.second;
  }
  // A record finds its directory part within its own chunk, so a directory
  // whose files go on in a later chunk is stored there once more.
  if (last_dir_.data() == nullptr || last_dir_chunk_ != chunks_.size() || need > left_) {
    reserve(dir.size() + 1 + need);
    last_dir_ = std::string_view(Add(dir), dir.size());
    last_dir_chunk_ = chunks_.size();
    dirs_.insert_or_assign(last_dir_, std::pair(last_dir_, last_dir_chunk_));
  }
  return last_dir_.data();
}

PathRef PathArena::AddPath(std::string_view path) {
  const size_t nameAt = platform::NameStart(path);
  const std::string_view name = path.substr(nameAt);
  const size_t need = PathRef::kNameAt + name.size() + 1;
  const char* dir = dirBefore(path.substr(0, nameAt), need);
  // Both lie in one chunk, the directory first, and no chunk holds 4 GiB.
  const auto back = static_cast<uint32_t>(free_ - dir);
  const char* next = nullptr;
  char head[PathRef::kNameAt];
  std::memcpy(head, &back, sizeof back);
  std::memcpy(head + PathRef::kNextAt, &next, sizeof next);
  return PathRef(place(head, sizeof head, name.data(), name.size()));
}

void PathArena::Link(PathRef path, PathRef next) {
  // The arena handed the record out as const; the bytes are its own.
  char* record = const_cast<char*>(path.record_);
  std::memcpy(record + PathRef::kNextAt, &next.record_, sizeof next.record_);
}

std::string_view PathRef::Dir() const {
  uint32_t back = 0;
  std::memcpy(&back, record_, sizeof back);
  return record_ - back;
}

PathRef PathRef::Next() const {
  const char* next = nullptr;
  std::memcpy(&next, record_ + kNextAt, sizeof next);
  return PathRef(next);
}

void PathRef::Render(std::string& out) const {
  const std::string_view dir = Dir();
  const std::string_view name = Name();
  // One allocation at most, rather than one for each part.
  out.reserve(dir.size() + name.size());
  out.assign(dir);
  out.append(name);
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
    if (info->Remote) {
      // Reading it would download it: told, never read.
      result.Warnings.push_back(platform::RemoteContentError(path).Message());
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
