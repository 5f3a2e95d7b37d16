#pragma once

// Shared by the walk's tests.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fs/file_system.h"

namespace platform {

inline const char* typeName(FileType t) {
  switch (t) {
    case FileType::kRegular:
      return "file";
    case FileType::kDirectory:
      return "dir";
    case FileType::kSymlink:
      return "link";
    case FileType::kNamedPipe:
      return "fifo";
    case FileType::kSocket:
      return "socket";
    case FileType::kDevice:
      return "device";
    case FileType::kCharDevice:
      return "chardev";
    case FileType::kIrregular:
      return "irregular";
  }
  return "?";
}

// Records every call as "PATH TYPE" or "PATH TYPE error: TEXT" ("-" for no entry).
struct Recorder {
  std::vector<std::string> calls;
  // Directories (by path) to answer kSkipDir for.
  std::vector<std::string> skip;

  WalkFn Fn() {
    return [this](const std::string& path, const DirEntry* entry,
                  const Error* err) -> std::expected<WalkAction, Error> {
      std::string line = path + " " + (entry != nullptr ? typeName(entry->Type()) : "-");
      if (err != nullptr) {
        line += " error: " + err->Message();
      }
      calls.push_back(line);
      if (std::find(skip.begin(), skip.end(), path) != skip.end()) {
        return WalkAction::kSkipDir;
      }
      return WalkAction::kContinue;
    };
  }
};

}  // namespace platform
