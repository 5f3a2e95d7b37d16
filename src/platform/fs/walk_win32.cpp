#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/fs/file_kind.h"
#include "platform/fs/walk.h"
#include "platform/system/win32.h"

namespace platform::walk {
namespace {

// The longest path the "\\?\" form allows, in UTF-16 units.
constexpr size_t kMaxApiPath = 32767;

FileType typeOf(const WIN32_FIND_DATAW& d) {
  // A reparse point that stands for another name (symbolic link, junction,
  // mount point) is passed over like a symbolic link: never entered, never
  // read. Any other (a cloud file or folder) is what it holds.
  if ((d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && ReparseTagIsLink(d.dwReserved0)) {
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

FileStatus statusOf(const WIN32_FIND_DATAW& d) {
  FileStatus st;
  st.Type = typeOf(d);
  st.Size = static_cast<int64_t>((static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
  st.ModTime = win32::UnixNanos(d.ftLastWriteTime);
  st.Remote = ContentIsRemote(d.dwFileAttributes);
  return st;
}

// What the listing of one directory told, in the order it was listed.
struct Dir {
  std::wstring api;               // the directory's API path
  std::vector<uint32_t> offsets;  // each entry's Item::offset, rising
  std::vector<std::wstring> wide;
  std::vector<FileStatus> status;

  // The place of `item` in the order of the listing.
  size_t SlotOf(const Item& item) const {
    return static_cast<size_t>(std::lower_bound(offsets.begin(), offsets.end(), item.offset) -
                               offsets.begin());
  }
};

// The API path of `name` in the directory `api`.
std::wstring apiChild(const std::wstring& api, const std::wstring& name) {
  std::wstring child = api;
  if (child.empty() || child.back() != L'\\') {
    child.push_back(L'\\');
  }
  child.append(name);
  return child;
}

// Lists `dir.api` completely into `dir` and `out`.
std::optional<Error> list(Dir& dir, const std::string& path, Listing& out) {
  dir.offsets.clear();
  dir.wide.clear();
  dir.status.clear();
  const std::wstring pattern = apiChild(dir.api, L"*");
  WIN32_FIND_DATAW d;
  const auto& calls = win32::CallsInUse();
  HANDLE h = calls.findFirstFileEx(pattern.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    // The root of a drive has no "." entry: nothing found means empty.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
      return std::nullopt;
    }
    return win32::LastError("open " + path);
  }
  do {
    const std::wstring_view name(d.cFileName);
    if (name != L"." && name != L"..") {
      dir.offsets.push_back(static_cast<uint32_t>(out.names.size()));
      dir.wide.emplace_back(name);
      dir.status.push_back(statusOf(d));
      out.Add(win32::Narrow(name), static_cast<uint8_t>(dir.status.back().Type));
    }
  } while (calls.findNextFile(h, &d));
  const DWORD err = ::GetLastError();
  (void)::FindClose(h);
  if (err != ERROR_NO_MORE_FILES) {
    // Nothing of a directory that could not be read completely is passed on.
    out.Clear();
    return OsError("readdir " + path, static_cast<int>(err));
  }
  return std::nullopt;
}

}  // namespace

const int kPathTooLong = ERROR_FILENAME_EXCED_RANGE;

struct Lister::State {
  std::vector<Dir> dirs;  // by depth
};

Lister::Lister() : state_(std::make_unique<State>()) {}

Lister::~Lister() = default;

std::optional<Error> Lister::Open(size_t depth, const Listing* /*parent*/, const Item* item,
                                  const std::string& path, Listing& out) {
  std::vector<Dir>& dirs = state_->dirs;
  if (depth >= dirs.size()) {
    dirs.resize(depth + 1);
  }
  dirs[depth].api = item == nullptr ? win32::ApiPath(path)
                                    : apiChild(dirs[depth - 1].api,
                                               dirs[depth - 1].wide[dirs[depth - 1].SlotOf(*item)]);
  return list(dirs[depth], path, out);
}

void Lister::Close(size_t /*depth*/) {}

std::expected<FileStatus, Error> Lister::Status(size_t depth, const Listing& /*listing*/,
                                                const Item& item,
                                                const std::string& /*path*/) const {
  const Dir& dir = state_->dirs[depth];
  return dir.status[dir.SlotOf(item)];
}

bool Lister::TooLong(size_t depth, const Item& item, const std::string& /*path*/) const {
  const Dir& dir = state_->dirs[depth];
  const size_t sep = dir.api.empty() || dir.api.back() != L'\\' ? 1 : 0;
  return dir.api.size() + sep + dir.wide[dir.SlotOf(item)].size() >= kMaxApiPath;
}

}  // namespace platform::walk
