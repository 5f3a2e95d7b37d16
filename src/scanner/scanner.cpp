#include "scanner/scanner.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>

#include "platform/file_system.h"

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
  uint32_t first = 0;
  uint32_t bucket = kNoBucket;
};

}  // namespace

const char* PathArena::Add(std::string_view s) {
  const size_t need = s.size() + 1;
  if (need > left_) {
    // A path longer than a chunk gets a block of its own, and the current
    // chunk's tail stays in use for the next ones.
    const size_t size = std::max(need, kChunkSize);
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    if (size > kChunkSize) {
      char* own = chunks_.back().get();
      std::memcpy(own, s.data(), s.size());
      own[s.size()] = '\0';
      return own;
    }
    free_ = chunks_.back().get();
    left_ = size;
  }
  char* out = free_;
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  free_ += need;
  left_ -= need;
  return out;
}

std::expected<ScanResult, Error> Scan(const std::string& root, int64_t minSize,
                                      const std::function<void()>& onFile,
                                      const BucketFn& onBucketed) {
  auto rootInfo = platform::Stat(root);
  if (!rootInfo) {
    return std::unexpected(Error::Wrap("scan " + root + ": ", std::move(rootInfo.error())));
  }
  if (!rootInfo->IsDir()) {
    return std::unexpected(Error("scan " + root + ": not a directory"));
  }

  ScanResult result;
  std::unordered_map<int64_t, SizeSlot> sizes;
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
    if (onFile) {
      onFile();
    }
    if (info->size < minSize) {
      return WalkAction::kContinue;
    }
    const auto index = static_cast<uint32_t>(result.Files.size());
    result.Files.push_back(FileRef{result.Arena.Add(path), info->size});
    auto [it, fresh] = sizes.try_emplace(info->size, SizeSlot{index, kNoBucket});
    if (fresh) {
      return WalkAction::kContinue;
    }
    SizeSlot& slot = it->second;
    if (slot.bucket == kNoBucket) {
      slot.bucket = static_cast<uint32_t>(result.Buckets.size());
      result.Buckets.push_back(SizeBucket{info->size, {slot.first}});
      if (onBucketed) {
        onBucketed(slot.bucket, result.Files[slot.first]);
      }
    }
    result.Buckets[slot.bucket].Files.push_back(index);
    if (onBucketed) {
      onBucketed(slot.bucket, result.Files.back());
    }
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
