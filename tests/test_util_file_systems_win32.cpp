/*
 * Wraps the real Win32 file calls and edits their answers, so that code under test sees the traits
 * of another file system on whatever volume the test runs on. callsOf stores the chosen file
 * system in the global `current`, zeroes the read counter and hands out a table of wrappers that
 * look at `current` on each call. An AsFileSystem object holds that table, and its destructor sets
 * `current` back to kNtfs. Mode and counter are global, so two such objects alive at once would
 * share them. In OneDrive mode the prefix of an entry's name decides its cloud attributes.
 */
#include <atomic>
#include <cstring>
#include <string>

#include "file_systems_win32.h"

namespace testutil {
namespace {

using platform::win32::Calls;

constexpr DWORD kCloudTag = 0x9000701A;
constexpr DWORD kRecallOnDataAccess = 0x00400000;
constexpr DWORD kRecallOnOpen = 0x00040000;
constexpr DWORD kUnpinned = 0x00100000;
constexpr DWORD kPinned = 0x00080000;
constexpr int64_t kTwoSeconds = 20'000'000;  // in 100-nanosecond units

// The wrappers are plain functions with no object to ask, so the mode lives here.
FileSystem current = FileSystem::kNtfs;
// Atomic so that reads made on several threads are all counted.
std::atomic<int> remoteReads{0};

uint64_t indexOf(const BY_HANDLE_FILE_INFORMATION& bi) {
  return (static_cast<uint64_t>(bi.nFileIndexHigh) << 32) | bi.nFileIndexLow;
}

void setIndex(BY_HANDLE_FILE_INFORMATION& bi, uint64_t index) {
  bi.nFileIndexHigh = static_cast<DWORD>(index >> 32);
  bi.nFileIndexLow = static_cast<DWORD>(index);
}

// Rounds down to a whole two seconds, the step of FAT write times. A time of 50,000,000 units (5
// s) leaves a remainder of 10,000,000 and becomes 40,000,000 (4 s).
void roundTime(FILETIME& ft) {
  uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  t -= t % kTwoSeconds;
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  ft.dwLowDateTime = static_cast<DWORD>(t);
}

bool startsWith(std::wstring_view s, std::wstring_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The cloud attributes of an entry named `name`.
DWORD cloudAttributes(std::wstring_view name) {
  DWORD a = FILE_ATTRIBUTE_REPARSE_POINT;
  // The first matching prefix decides: "online-a.txt" gets the recall-on-data bit, while a plain
  // "a.txt" falls through to the last branch and is pinned.
  if (startsWith(name, L"online-")) {
    a |= kRecallOnDataAccess | kUnpinned | FILE_ATTRIBUTE_SPARSE_FILE;
  } else if (startsWith(name, L"offline-")) {
    a |= FILE_ATTRIBUTE_OFFLINE;
  } else if (startsWith(name, L"onopen-")) {
    a |= kRecallOnOpen;
  } else {
    a |= kPinned;
  }
  return a;
}

// The last name of the open `h`.
std::wstring nameOf(HANDLE h) {
  alignas(FILE_NAME_INFO) char buf[sizeof(FILE_NAME_INFO) + 2048];
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buf);
  if (!::GetFileInformationByHandleEx(h, FileNameInfo, info, sizeof buf - sizeof(wchar_t))) {
    return L"";
  }
  // FileNameLength counts bytes and the name has no terminator, so the length must be divided and
  // passed explicitly.
  std::wstring full(info->FileName, info->FileNameLength / sizeof(wchar_t));
  const size_t slash = full.find_last_of(L"\\/");
  return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

// A pinned entry has none of these bits. If nameOf fails, its empty name also lands in the pinned
// branch, so the answer is false.
bool contentAway(HANDLE h) {
  return (cloudAttributes(nameOf(h)) &
          (kRecallOnDataAccess | kRecallOnOpen | FILE_ATTRIBUTE_OFFLINE)) != 0;
}

void adjustListed(WIN32_FIND_DATAW& d) {
  if (current == FileSystem::kFat32) {
    roundTime(d.ftLastWriteTime);
  }
  if (current == FileSystem::kOneDrive) {
    d.dwFileAttributes |= cloudAttributes(d.cFileName);
    // For an entry with the reparse-point attribute, Windows reports the reparse tag in this
    // field.
    d.dwReserved0 = kCloudTag;
  }
}

HANDLE WINAPI findFirst(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data,
                        FINDEX_SEARCH_OPS op, LPVOID filter, DWORD flags) {
  HANDLE h = ::FindFirstFileExW(pattern, level, data, op, filter, flags);
  if (h != INVALID_HANDLE_VALUE) {
    // The cast relies on the caller having passed a WIN32_FIND_DATAW.
    adjustListed(*static_cast<WIN32_FIND_DATAW*>(data));
  }
  return h;
}

BOOL WINAPI findNext(HANDLE h, LPWIN32_FIND_DATAW data) {
  if (!::FindNextFileW(h, data)) {
    return FALSE;
  }
  adjustListed(*data);
  return TRUE;
}

// The file's 64-bit index as this file system gives it.
uint64_t shownIndex(uint64_t real) {
  switch (current) {
    case FileSystem::kRefs:
      return 7;  // not unique
    case FileSystem::kZeroIds:
      return 0;
    case FileSystem::kOnesIds:
      return ~uint64_t{0};
    default:
      return real;
  }
}

BOOL WINAPI byHandle(HANDLE h, LPBY_HANDLE_FILE_INFORMATION bi) {
  if (!::GetFileInformationByHandle(h, bi)) {
    return FALSE;
  }
  // The real index is read before it is overwritten; modes without a special index write the same
  // value back.
  setIndex(*bi, shownIndex(indexOf(*bi)));
  if (current == FileSystem::kFat32) {
    roundTime(bi->ftLastWriteTime);
  }
  if (current == FileSystem::kOneDrive) {
    bi->dwFileAttributes |= cloudAttributes(nameOf(h));
  }
  return TRUE;
}

void fillId(HANDLE h, FILE_ID_INFO& id) {
  // Asks Windows directly and not byHandle, which would already have replaced the real index.
  BY_HANDLE_FILE_INFORMATION bi{};
  (void)::GetFileInformationByHandle(h, &bi);
  const uint64_t real = indexOf(bi);
  uint64_t low = shownIndex(real);
  uint64_t high = 0;
  if (current == FileSystem::kRefs) {
    // The 128-bit ID stays unique here although shownIndex gives 7 for every file. A real index of
    // 10 yields low 10 and high 0x101, since 10 % 3 is 1.
    low = real;
    high = 0x100 + real % 3;
  } else if (current == FileSystem::kOnesIds) {
    high = ~uint64_t{0};
  }
  id.VolumeSerialNumber = bi.dwVolumeSerialNumber;
  memcpy(id.FileId.Identifier, &low, 8);
  memcpy(id.FileId.Identifier + 8, &high, 8);
}

BOOL WINAPI byHandleEx(HANDLE h, FILE_INFO_BY_HANDLE_CLASS cls, LPVOID info, DWORD size) {
  if (cls == FileIdInfo && size >= sizeof(FILE_ID_INFO)) {
    fillId(h, *static_cast<FILE_ID_INFO*>(info));
    return TRUE;
  }
  if (cls == FileAttributeTagInfo && current == FileSystem::kOneDrive &&
      size >= sizeof(FILE_ATTRIBUTE_TAG_INFO)) {
    BY_HANDLE_FILE_INFORMATION bi{};
    // Going through byHandle keeps these attributes equal to the ones that call reports for the
    // same handle.
    if (!byHandle(h, &bi)) {
      return FALSE;
    }
    auto* tag = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(info);
    tag->FileAttributes = bi.dwFileAttributes;
    tag->ReparseTag = kCloudTag;
    return TRUE;
  }
  return ::GetFileInformationByHandleEx(h, cls, info, size);
}

BOOL WINAPI readFile(HANDLE h, LPVOID buf, DWORD n, LPDWORD got, LPOVERLAPPED ov) {
  // Counts calls, not bytes, and does so before reading, so a read at the end of the file counts
  // too.
  if (current == FileSystem::kOneDrive && contentAway(h)) {
    ++remoteReads;
  }
  return ::ReadFile(h, buf, n, got, ov);
}

Calls callsOf(FileSystem fs) {
  // The mode must be set before the table is used, because the wrappers consult it at call time.
  current = fs;
  remoteReads = 0;
  Calls c;
  c.findFirstFileEx = findFirst;
  c.findNextFile = findNext;
  c.getFileInformationByHandle = byHandle;
  c.getFileInformationByHandleEx = byHandleEx;
  c.readFile = readFile;
  return c;
}

}  // namespace

const char* NameOf(FileSystem fs) {
  switch (fs) {
    case FileSystem::kNtfs:
      return "NTFS";
    case FileSystem::kFat32:
      return "FAT32";
    case FileSystem::kExFat:
      return "exFAT";
    case FileSystem::kRefs:
      return "ReFS";
    case FileSystem::kOneDrive:
      return "OneDrive";
    case FileSystem::kZeroIds:
      return "IDs of 0";
    case FileSystem::kOnesIds:
      return "IDs of all ones";
  }
  return "?";
}

AsFileSystem::AsFileSystem(FileSystem fs) : calls_(callsOf(fs)) {}

AsFileSystem::~AsFileSystem() { current = FileSystem::kNtfs; }

int AsFileSystem::RemoteReads() { return remoteReads; }

}  // namespace testutil
