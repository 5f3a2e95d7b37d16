#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/file.h"
#include "platform/fs/status_win32.h"
#include "platform/system/win32.h"

namespace platform {
namespace {

HANDLE asHandle(Handle h) { return reinterpret_cast<HANDLE>(h); }

// ReadFile takes a 32-bit count.
constexpr size_t kMaxRead = 1u << 30;

}  // namespace

std::expected<File, Error> File::OpenRead(const std::string& path, Access access) {
  // Full sharing: other programs may go on reading, writing, renaming and
  // deleting the file while we read it. Backup semantics let a directory be
  // opened, so it is reported as "not a regular file" like elsewhere.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (access == Access::kSequential) {
    flags |= FILE_FLAG_SEQUENTIAL_SCAN;
  }
  const std::wstring api = win32::ApiPath(path);
  HANDLE h = ::CreateFileW(api.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return std::unexpected(win32::LastError("open " + path));
  }
  // The walk passes over links by their reparse tag; a link that shows
  // none (a host's symbolic link under Wine) is told by the name it opens
  // as, and is not read either.
  if (win32::OpenedLink(h, std::wstring_view(api).substr(api.find_last_of(L'\\') + 1))) {
    (void)::CloseHandle(h);
    return std::unexpected(Error("open " + path + ": a link to another file: not followed"));
  }
  return adopt(reinterpret_cast<Handle>(h), path,
               std::expected<FileStatus, int>(win32::StatusOf(h, false)));
}

// Windows moves the file pointer on a positioned read too, so Read keeps its
// own position and every read names its offset.
std::expected<size_t, Error> File::Read(char* buf, size_t n) {
  auto got = ReadAt(buf, n, pos_);
  if (got) {
    pos_ += static_cast<int64_t>(*got);
  }
  return got;
}

// The cache manager reads ahead on its own for handles opened for
// sequential reading; a range cannot be asked for ahead without a mapping.
void File::WillNeed(int64_t, int64_t) {}

std::expected<size_t, Error> File::ReadAt(char* buf, size_t n, int64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  ov.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (!win32::CallsInUse().readFile(asHandle(handle_), buf,
                                    static_cast<DWORD>(std::min(n, kMaxRead)), &got, &ov)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_HANDLE_EOF) {
      return 0;
    }
    return std::unexpected(OsError("read " + path_, static_cast<int>(err)));
  }
  return static_cast<size_t>(got);
}

std::expected<FileStatus, Error> File::Status() const {
  auto st = win32::StatusOf(asHandle(handle_), false);
  if (!st) {
    return std::unexpected(OsError("stat " + path_, static_cast<int>(st.error())));
  }
  // An open file stays on its volume. Wine forgets which once the file has
  // been renamed, and reads its serial number as 0 from then on.
  if (st->Id.Device == 0) {
    st->Id.Device = status_at_open_.Id.Device;
  }
  return *st;
}

namespace {

// The named data streams in a batch of FILE_STREAM_INFO: each is
// ":NAME:$DATA", the unnamed one "::$DATA".
std::vector<std::string> streamNames(const char* buf) {
  std::vector<std::string> names;
  constexpr std::wstring_view kData = L":$DATA";
  for (size_t at = 0;;) {
    const auto* e = reinterpret_cast<const FILE_STREAM_INFO*>(buf + at);
    std::wstring_view name(e->StreamName, e->StreamNameLength / sizeof(wchar_t));
    if (name.starts_with(L':') && name.ends_with(kData)) {
      name = name.substr(1, name.size() - 1 - kData.size());
      if (!name.empty()) {
        names.push_back(win32::Narrow(name));
      }
    }
    if (e->NextEntryOffset == 0) {
      return names;
    }
    at += e->NextEntryOffset;
  }
}

// The names of the named data streams of the open `h`; the Win32 error on
// failure.
std::expected<std::vector<std::string>, DWORD> streamsOf(HANDLE h) {
  std::vector<char> buf(4096);
  const auto& calls = win32::CallsInUse();
  while (!calls.getFileInformationByHandleEx(h, FileStreamInfo, buf.data(),
                                             static_cast<DWORD>(buf.size()))) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_MORE_DATA && buf.size() < (64u << 20)) {
      buf.resize(buf.size() * 4);
      continue;
    }
    // No streams at all (ERROR_HANDLE_EOF), or a file system without them.
    if (err == ERROR_HANDLE_EOF || err == ERROR_INVALID_PARAMETER || err == ERROR_NOT_SUPPORTED ||
        err == ERROR_INVALID_FUNCTION) {
      return std::vector<std::string>{};
    }
    return std::unexpected(err);
  }
  return streamNames(buf.data());
}

}  // namespace

std::expected<File::Extras, Error> File::ExtrasNow() const {
  FILE_BASIC_INFO basic{};
  if (!win32::CallsInUse().getFileInformationByHandleEx(asHandle(handle_), FileBasicInfo, &basic,
                                                        sizeof basic)) {
    return std::unexpected(win32::LastError("stat " + path_));
  }
  auto streams = streamsOf(asHandle(handle_));
  if (!streams) {
    return std::unexpected(OsError("stat " + path_, static_cast<int>(streams.error())));
  }
  return Extras{(basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0, std::move(*streams)};
}

std::expected<File, Error> File::OpenStream(const std::string& name) const {
  const std::string shown = path_ + ":" + name;
  // Named relative to the open file: ":NAME" is that file's stream.
  std::wstring wide = L":" + win32::Wide(name);
  UNICODE_STRING us{static_cast<USHORT>(wide.size() * sizeof(wchar_t)),
                    static_cast<USHORT>(wide.size() * sizeof(wchar_t)), wide.data()};
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &us, 0, asHandle(handle_), nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const NTSTATUS st = win32::CallsInUse().ntCreateFile(
      &h, GENERIC_READ | SYNCHRONIZE, &oa, &io, nullptr, 0,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
      FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (st < 0) {
    return std::unexpected(OsError("open " + shown, static_cast<int>(::RtlNtStatusToDosError(st))));
  }
  return adopt(reinterpret_cast<Handle>(h), shown,
               std::expected<FileStatus, int>(win32::StatusOf(h, false)));
}

}  // namespace platform
