#include "platform/fs/status_win32.h"

#include <functional>
#include <vector>

#include "platform/fs/file_kind.h"
#include "platform/system/table.h"

namespace platform::win32 {

namespace {

// Whether the open `h`, a reparse point, stands for another name; a tag that
// cannot be read counts as a link, which is passed over.
bool reparseIsLinkOf(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!CallsInUse().getFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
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
  if (CallsInUse().getFileInformationByHandleEx(h, FileIdInfo, &fid, sizeof fid)) {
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
  if (!CallsInUse().getFileInformationByHandle(h, &bi)) {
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

// Declared by the driver kit only.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID,
                                               PIO_STATUS_BLOCK, PVOID, ULONG,
                                               FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING,
                                               BOOLEAN);

constexpr NTSTATUS kStatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006);
constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000F);

// A new handle of the directory `dir` for listing: a listing's pattern stays
// with the handle it was first given to.
std::expected<HANDLE, DWORD> reopenForListing(HANDLE dir) {
  UNICODE_STRING none{0, 0, nullptr};
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &none, 0, dir, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const NTSTATUS st =
      ::NtCreateFile(&h, FILE_LIST_DIRECTORY | SYNCHRONIZE, &oa, &io, nullptr, 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                     FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (st < 0) {
    return std::unexpected(::RtlNtStatusToDosError(st));
  }
  return h;
}

// Whether a batch of FILE_NAMES_INFORMATION in `buf` holds a name `pick`
// takes.
bool picksOne(const char* buf, const std::function<bool(std::wstring_view)>& pick) {
  for (size_t at = 0;;) {
    const auto* e = reinterpret_cast<const FILE_NAMES_INFORMATION*>(buf + at);
    if (pick(std::wstring_view(e->FileName, e->FileNameLength / sizeof(wchar_t)))) {
      return true;
    }
    if (e->NextEntryOffset == 0) {
      return false;
    }
    at += e->NextEntryOffset;
  }
}

}  // namespace

std::expected<bool, DWORD> ListsName(HANDLE dir, std::wstring_view pattern,
                                     const std::function<bool(std::wstring_view)>& pick) {
  auto h = reopenForListing(dir);
  if (!h) {
    return std::unexpected(h.error());
  }
  UniqueHandle owned(*h);
  std::wstring mask(pattern);
  UNICODE_STRING us{static_cast<USHORT>(mask.size() * sizeof(wchar_t)),
                    static_cast<USHORT>(mask.size() * sizeof(wchar_t)), mask.data()};
  alignas(8) char buf[4096];
  for (bool first = true;; first = false) {
    IO_STATUS_BLOCK io{};
    const NTSTATUS st =
        NtQueryDirectoryFile(*h, nullptr, nullptr, nullptr, &io, buf, sizeof buf,
                             FileNamesInformation, FALSE, first ? &us : nullptr, first);
    if (st == kStatusNoMoreFiles || st == kStatusNoSuchFile) {
      return false;
    }
    if (st < 0) {
      return std::unexpected(::RtlNtStatusToDosError(st));
    }
    if (picksOne(buf, pick)) {
      return true;
    }
  }
}

namespace {

// How two names compare, once dots and spaces at their ends are set aside
// (Wine tells a name without them).
enum class Likeness { kSame, kCaseOnly, kOther };

Likeness likeness(std::wstring_view a, std::wstring_view b) {
  const auto trimmed = [](std::wstring_view s) {
    return s.substr(0, s.find_last_not_of(L". ") + 1);
  };
  a = trimmed(a);
  b = trimmed(b);
  if (a == b) {
    return Likeness::kSame;
  }
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL
             ? Likeness::kCaseOnly
             : Likeness::kOther;
}

// Whether the file opened as `name` in the directory open as `dir`, which
// its file system names `last` there, a name that differs from `name` by
// case only, is another entry's: the directory lists an entry of exactly
// that name beside `name` (a host's case-sensitive disk under Wine, a
// directory marked case-sensitive). Names alone cannot decide this: a file
// system that ignores case may tell either spelling. Without a directory to
// list, or where it cannot be listed, it counts as another's.
bool anotherEntry(HANDLE dir, std::wstring_view last, std::wstring_view name) {
  if (dir == nullptr) {
    return true;
  }
  auto listed = ListsName(dir, last, [&](std::wstring_view entry) {
    return likeness(entry, last) == Likeness::kSame && likeness(entry, name) != Likeness::kSame;
  });
  return !listed || *listed;
}

// Whether `opened`, the name of a file opened as `name` in the directory
// named `dirName` (empty: not known) and open as `dir` (null: not open), is
// another file's. A path the user gave is told by its last element alone,
// ignoring case as the system's lookups do. Within a directory, the file's
// directory must be named exactly as the directory, and its last element
// exactly as `name`, or differ by case only where no other entry has that
// spelling: a lookup that ignores case finds, on a disk that does not, a
// link "tree\o.txt" to "Tree\o.txt" as the very file it leads to.
bool namedElsewhere(std::wstring_view opened, std::wstring_view name, std::wstring_view dirName,
                    HANDLE dir) {
  const size_t cut = opened.find_last_of(L'\\') + 1;
  const std::wstring_view last = opened.substr(cut);
  if (dirName.empty()) {
    // A volume's root has no last element to compare.
    return !last.empty() && !name.empty() && likeness(last, name) == Likeness::kOther;
  }
  std::wstring_view openedDir = opened.substr(0, cut);
  if (openedDir.size() > 1) {
    openedDir.remove_suffix(1);
  }
  if (dirName.size() > 1 && dirName.back() == L'\\') {
    dirName.remove_suffix(1);
  }
  if (openedDir != dirName) {
    return true;
  }
  switch (likeness(last, name)) {
    case Likeness::kSame:
      return false;
    case Likeness::kCaseOnly:
      return anotherEntry(dir, last, name);
    case Likeness::kOther:
      break;
  }
  return true;
}

// Whether the open `h` is a reparse point that is a link, by its tag.
bool taggedLink(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (CallsInUse().getFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           ReparseTagIsLink(tag.ReparseTag);
  }
  // A file system that tells no tags: only a reparse point needs one.
  BY_HANDLE_FILE_INFORMATION bi;
  return !CallsInUse().getFileInformationByHandle(h, &bi) ||
         (bi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

std::wstring NameOf(HANDLE h) {
  // Most names fit the first buffer; the second takes the longest there is.
  for (const size_t units : {size_t{520}, size_t{32768}}) {
    std::vector<char> buf(sizeof(FILE_NAME_INFO) + units * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buf.data());
    if (CallsInUse().getFileInformationByHandleEx(h, FileNameInfo, info,
                                                  static_cast<DWORD>(buf.size()))) {
      return std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
    }
  }
  return {};
}

bool NamedElsewhere(HANDLE h, std::wstring_view name, std::wstring_view dirName, HANDLE dir) {
  const std::wstring opened = NameOf(h);
  return !opened.empty() && !dirName.empty() && namedElsewhere(opened, name, dirName, dir);
}

bool OpenedLink(HANDLE h, std::wstring_view name, HANDLE dir) {
  if (taggedLink(h)) {
    return true;
  }
  if (dir != nullptr) {
    return NamedElsewhere(h, name, NameOf(dir), dir);
  }
  const std::wstring opened = NameOf(h);
  return !opened.empty() && namedElsewhere(opened, name, {}, nullptr);
}

}  // namespace platform::win32
