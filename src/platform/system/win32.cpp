#include "platform/system/win32.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/fs/file_kind.h"
#include "platform/system/table.h"
#include "platform/text/path.h"
#include "platform/text/utf16.h"

namespace platform::win32 {
namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 116'444'736'000'000'000;

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// A system string of unknown length: calls `get(buffer, size)` until the
// buffer is big enough. Empty on failure.
template <typename Get>
std::wstring systemString(Get get) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = get(buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      return {};
    }
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(n);
  }
}

// The directory a relative path starts from: the current directory, or for
// "C:x" the current directory of that drive.
std::string baseFor(std::string_view volume) {
  if (volume.size() == 2) {
    std::wstring drive = Wide(volume);
    return Narrow(systemString(
        [&](wchar_t* b, DWORD n) { return ::GetFullPathNameW(drive.c_str(), n, b, nullptr); }));
  }
  return Narrow(systemString([](wchar_t* b, DWORD n) { return ::GetCurrentDirectoryW(n, b); }));
}

}  // namespace

std::wstring Wide(std::string_view utf8) {
  std::u16string u = ToUtf16(utf8);
  return std::wstring(u.begin(), u.end());
}

std::string Narrow(std::wstring_view wide) {
  return FromUtf16(std::u16string(wide.begin(), wide.end()));
}

std::wstring ApiPath(const std::string& path) {
  constexpr PathStyle kWin = PathStyle::kWindows;
  const auto sep = [](char c) { return IsSeparator(c, kWin); };
  if (path.size() >= 4 && sep(path[0]) && sep(path[1]) && (path[2] == '?' || path[2] == '.') &&
      sep(path[3])) {
    return Wide(path);
  }
  std::string_view volume = VolumeName(path, kWin);
  std::string abs;
  if (volume.size() > 2 || (volume.size() == 2 && path.size() > 2 && sep(path[2]))) {
    abs = Clean(path, kWin);  // "\\server\share\..." or "C:\..."
  } else {
    std::string base = baseFor(volume);
    std::string_view rest = std::string_view(path).substr(volume.size());
    if (!rest.empty() && sep(rest.front())) {
      // "\x": the root of the current directory's volume.
      abs = Clean(std::string(VolumeName(base, kWin)) + std::string(rest), kWin);
    } else {
      abs = Join(base, rest, kWin);
    }
  }
  if (startsWith(abs, "\\\\?\\") || startsWith(abs, "\\\\.\\")) {
    return Wide(abs);
  }
  if (startsWith(abs, "\\\\")) {
    return L"\\\\?\\UNC\\" + Wide(std::string_view(abs).substr(2));
  }
  return L"\\\\?\\" + Wide(abs);
}

Error LastError(const std::string& context) {
  return OsError(context, static_cast<int>(::GetLastError()));
}

int64_t UnixNanos(const FILETIME& ft) {
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  return (ticks - kEpochDelta) * 100;
}

namespace {

// Whether the open `h`, a reparse point, stands for another name; a tag that
// cannot be read counts as a link, which is passed over.
bool reparseIsLinkOf(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!TestableCalls().getFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
    return true;
  }
  return ReparseTagIsLink(tag.ReparseTag);
}

constexpr CodeRow<DWORD, FileType> kTypesOfHandles[] = {
    {FILE_TYPE_DISK, FileType::kRegular},
    {FILE_TYPE_CHAR, FileType::kCharDevice},
    {FILE_TYPE_PIPE, FileType::kNamedPipe},
};

FileType typeOfHandle(HANDLE h, DWORD attributes, bool reparseIsLink) {
  if (reparseIsLink && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && reparseIsLinkOf(h)) {
    return FileType::kSymlink;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return FileType::kDirectory;
  }
  return Translate(kTypesOfHandles, ::GetFileType(h), FileType::kIrregular);
}

// The identity of the open `h`: all 128 bits of its file ID where the file
// system gives them, else the 64-bit index.
void readId(HANDLE h, const BY_HANDLE_FILE_INFORMATION& bi, FileStatus& s) {
  FILE_ID_INFO fid;
  if (TestableCalls().getFileInformationByHandleEx(h, FileIdInfo, &fid, sizeof fid)) {
    static_assert(sizeof fid.FileId.Identifier == 16);
    memcpy(&s.Id.Index, fid.FileId.Identifier, 8);
    memcpy(&s.Id.IndexHigh, fid.FileId.Identifier + 8, 8);
    s.Id.Device = fid.VolumeSerialNumber;
  } else {
    s.Id.Device = bi.dwVolumeSerialNumber;
    s.Id.Index = (static_cast<uint64_t>(bi.nFileIndexHigh) << 32) | bi.nFileIndexLow;
  }
  s.HasId = FileIdKnown(s.Id.Index, s.Id.IndexHigh);
}

}  // namespace

std::expected<FileStatus, DWORD> StatusOf(HANDLE h, bool reparseIsLink) {
  BY_HANDLE_FILE_INFORMATION bi;
  if (!TestableCalls().getFileInformationByHandle(h, &bi)) {
    return std::unexpected(::GetLastError());
  }
  FileStatus s;
  s.Type = typeOfHandle(h, bi.dwFileAttributes, reparseIsLink);
  s.Size = static_cast<int64_t>((static_cast<uint64_t>(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow);
  s.ModTime = UnixNanos(bi.ftLastWriteTime);
  s.Remote = ContentIsRemote(bi.dwFileAttributes);
  s.Links = bi.nNumberOfLinks;
  readId(h, bi, s);
  return s;
}

namespace {

// Whether `a` and `b` name one file: equal but for case and for dots and
// spaces at the end (Wine tells a name without them).
bool sameIgnoringCase(std::wstring_view a, std::wstring_view b) {
  const auto trimmed = [](std::wstring_view s) {
    return s.substr(0, s.find_last_not_of(L". ") + 1);
  };
  a = trimmed(a);
  b = trimmed(b);
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether `opened`, the name of a file opened as `name` in the directory
// named `dirName` (empty: not known), is another file's.
bool namedElsewhere(std::wstring_view opened, std::wstring_view name, std::wstring dirName) {
  if (dirName.empty()) {
    const std::wstring_view last = opened.substr(opened.find_last_of(L'\\') + 1);
    // A volume's root has no last element to compare.
    return !last.empty() && !name.empty() && !sameIgnoringCase(last, name);
  }
  if (dirName.back() != L'\\') {
    dirName.push_back(L'\\');
  }
  dirName.append(name);
  return !sameIgnoringCase(opened, dirName);
}

// Whether the open `h` is a reparse point that is a link, by its tag.
bool taggedLink(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (TestableCalls().getFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           ReparseTagIsLink(tag.ReparseTag);
  }
  // A file system that tells no tags: only a reparse point needs one.
  BY_HANDLE_FILE_INFORMATION bi;
  return !TestableCalls().getFileInformationByHandle(h, &bi) ||
         (bi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

std::wstring NameOf(HANDLE h) {
  // Most names fit the first buffer; the second takes the longest there is.
  for (const size_t units : {size_t{520}, size_t{32768}}) {
    std::vector<char> buf(sizeof(FILE_NAME_INFO) + units * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buf.data());
    if (TestableCalls().getFileInformationByHandleEx(h, FileNameInfo, info,
                                                     static_cast<DWORD>(buf.size()))) {
      return std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
    }
  }
  return {};
}

bool NamedElsewhere(HANDLE h, std::wstring_view name, std::wstring_view dirName) {
  const std::wstring opened = NameOf(h);
  return !opened.empty() && !dirName.empty() && namedElsewhere(opened, name, std::wstring(dirName));
}

bool OpenedLink(HANDLE h, std::wstring_view name, HANDLE dir) {
  if (taggedLink(h)) {
    return true;
  }
  if (dir != nullptr) {
    return NamedElsewhere(h, name, NameOf(dir));
  }
  const std::wstring opened = NameOf(h);
  return !opened.empty() && namedElsewhere(opened, name, {});
}

Calls& TestableCalls() {
  static Calls calls;
  return calls;
}

}  // namespace platform::win32
