#include "scanner/scanner.h"

#include <utility>

#include "platform/file_system.h"

namespace scanner {

using platform::DirEntry;
using platform::Error;
using platform::FileType;
using platform::WalkAction;

std::expected<ScanResult, Error> Scan(const std::string& root, int64_t minSize,
                                      const std::function<void()>& onFile) {
  auto rootInfo = platform::Stat(root);
  if (!rootInfo) {
    return std::unexpected(Error::Wrap("scan " + root + ": ", std::move(rootInfo.error())));
  }
  if (!rootInfo->IsDir()) {
    return std::unexpected(Error("scan " + root + ": not a directory"));
  }

  ScanResult result;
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
    result.BySize[info->size].push_back(path);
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
