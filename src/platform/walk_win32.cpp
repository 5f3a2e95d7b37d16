#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/win32.h"

namespace platform {
namespace {

// The longest path the "\\?\" form allows, in UTF-16 units.
constexpr size_t kMaxApiPath = 32767;

// One entry of a listing, with what the listing tells about it.
struct Item {
  std::string name;  // UTF-8
  std::wstring wide;
  FileStatus status;
};

FileType typeOf(const WIN32_FIND_DATAW& d) {
  // Every reparse point (symbolic link, junction, mount point, cloud file)
  // is passed over like a symbolic link: never entered, never read.
  if ((d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return FileType::kSymlink;
  }
  if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return FileType::kDirectory;
  }
  if ((d.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    return FileType::kDevice;
  }
  return FileType::kRegular;
}

Item itemOf(const WIN32_FIND_DATAW& d) {
  Item item;
  item.wide = d.cFileName;
  item.name = win32::Narrow(item.wide);
  item.status.Type = typeOf(d);
  item.status.Size =
      static_cast<int64_t>((static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
  item.status.ModTime = win32::UnixNanos(d.ftLastWriteTime);
  return item;
}

// One directory being walked.
struct Frame {
  std::wstring api;      // the directory's API path
  size_t prefixLen = 0;  // length of its path plus a separator
  std::vector<Item> items;
  size_t next = 0;
};

// Lists `frame.api` completely and sorts it by the bytes of the UTF-8 names.
std::optional<Error> list(Frame& frame, const std::string& path) {
  frame.items.clear();
  frame.next = 0;
  std::wstring pattern = frame.api;
  if (pattern.empty() || pattern.back() != L'\\') {
    pattern.push_back(L'\\');
  }
  pattern.push_back(L'*');
  WIN32_FIND_DATAW d;
  HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    // The root of a drive has no "." entry: nothing found means empty.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
      return std::nullopt;
    }
    return win32::LastError("open " + path);
  }
  DWORD err = 0;
  do {
    const std::wstring_view name(d.cFileName);
    if (name != L"." && name != L"..") {
      frame.items.push_back(itemOf(d));
    }
  } while (::FindNextFileW(h, &d));
  err = ::GetLastError();
  (void)::FindClose(h);
  if (err != ERROR_NO_MORE_FILES) {
    // Nothing of a directory that could not be read completely is passed on.
    frame.items.clear();
    return OsError("readdir " + path, static_cast<int>(err));
  }
  std::sort(frame.items.begin(), frame.items.end(),
            [](const Item& a, const Item& b) { return a.name < b.name; });
  return std::nullopt;
}

class Entry final : public DirEntry {
 public:
  explicit Entry(const FileStatus& st) : status_(st) {}
  FileType Type() const override { return status_.Type; }
  std::expected<FileStatus, Error> Info() const override { return status_; }

 private:
  FileStatus status_;
};

// The prefix of child paths: "." gives bare names, a path ending in a
// separator (a root) needs none, and "C:" stays drive-relative.
std::string childPrefix(const std::string& root) {
  std::string p = Clean(root);
  if (p == ".") {
    return "";
  }
  if (p.size() == 3 && p[1] == ':' && p[2] == '.') {
    return p.substr(0, 2);
  }
  if (!IsSeparator(p.back())) {
    p.push_back(kSeparator);
  }
  return p;
}

class Walker {
 public:
  explicit Walker(const WalkFn& fn) : fn_(fn) {}
  Status Run(const std::string& root, const FileStatus& rootSt);

 private:
  // Calls fn_ again for `path` with the error; ends the walk only on its error.
  std::expected<WalkAction, Error> report(const std::string& path, const DirEntry& e,
                                          const Error& err) {
    return fn_(path, &e, &err);
  }

  const WalkFn& fn_;
  std::deque<Frame> frames_;
};

Status Walker::Run(const std::string& root, const FileStatus& rootSt) {
  Entry rootEntry(rootSt);
  auto action = fn_(root, &rootEntry, nullptr);
  if (!action) {
    return std::unexpected(std::move(action.error()));
  }
  if (*action == WalkAction::kSkipDir || !rootEntry.IsDir()) {
    return Ok();
  }
  frames_.emplace_back();
  frames_[0].api = win32::ApiPath(root);
  if (auto err = list(frames_[0], root)) {
    if (auto again = report(root, rootEntry, *err); !again) {
      return std::unexpected(std::move(again.error()));
    }
    return Ok();
  }
  std::string path = childPrefix(root);
  frames_[0].prefixLen = path.size();
  size_t depth = 0;
  for (;;) {
    Frame& frame = frames_[depth];
    if (frame.next == frame.items.size()) {
      if (depth == 0) {
        return Ok();
      }
      --depth;
      continue;
    }
    const Item& item = frame.items[frame.next++];
    path.resize(frame.prefixLen);
    path.append(item.name);
    Entry entry(item.status);
    std::wstring api = frame.api;
    if (api.back() != L'\\') {
      api.push_back(L'\\');
    }
    api.append(item.wide);
    if (api.size() >= kMaxApiPath && (entry.IsDir() || entry.Type() == FileType::kRegular)) {
      // Later stages open files by path: a path the system would refuse is of no use.
      Error err = OsError((entry.IsDir() ? "open " : "lstat ") + path, ERROR_FILENAME_EXCED_RANGE);
      if (auto answer = report(path, entry, err); !answer) {
        return std::unexpected(std::move(answer.error()));
      }
      continue;
    }
    auto answer = fn_(path, &entry, nullptr);
    if (!answer) {
      return std::unexpected(std::move(answer.error()));
    }
    if (*answer == WalkAction::kSkipDir || !entry.IsDir()) {
      continue;
    }
    if (depth + 1 == frames_.size()) {
      frames_.emplace_back();
    }
    Frame& child = frames_[depth + 1];
    child.api = std::move(api);
    if (auto err = list(child, path)) {
      if (auto again = report(path, entry, *err); !again) {
        return std::unexpected(std::move(again.error()));
      }
      continue;
    }
    path.push_back(kSeparator);
    child.prefixLen = path.size();
    ++depth;
  }
}

}  // namespace

Status WalkDir(const std::string& root, const WalkFn& fn) {
  auto st = LinkStat(root);
  if (!st) {
    auto answer = fn(root, nullptr, &st.error());
    if (!answer) {
      return std::unexpected(std::move(answer.error()));
    }
    return Ok();
  }
  Walker walker(fn);
  return walker.Run(root, *st);
}

}  // namespace platform
