#include <winternl.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/fs/dir_handle.h"
#include "platform/fs/file_kind.h"
#include "platform/fs/status_win32.h"
#include "platform/system/win32.h"
#include "platform/text/path.h"

namespace platform {
namespace {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kDirAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

HANDLE asHandle(Handle h) { return reinterpret_cast<HANDLE>(h); }

constexpr NTSTATUS kStatusDeletePending = static_cast<NTSTATUS>(0xC0000056);

// ERROR_STOPPED_ON_SYMLINK, which MinGW's headers lack.
constexpr DWORD kStoppedOnLink = 681;

// FileDispositionInfoEx (Windows 10 1809), which MinGW's headers declare
// only for version numbers no _WIN32_WINNT takes.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// Opens `name` relative to the directory `dir` (Win32 has no such call; the
// native one does), never following a reparse point and never giving a
// handle of a link (ERROR_STOPPED_ON_SYMLINK instead), whatever the walk
// concluded about the name. The Win32 error on failure.
std::expected<HANDLE, DWORD> openRelative(HANDLE dir, const std::string& name, ACCESS_MASK access,
                                          ULONG options, ULONG share = kShareAll) {
  std::wstring wide = win32::Wide(name);
  if (wide.empty() || wide.size() > 32767) {
    return std::unexpected(static_cast<DWORD>(ERROR_INVALID_NAME));
  }
  UNICODE_STRING us;
  us.Buffer = wide.data();
  us.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  us.MaximumLength = us.Length;
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const NTSTATUS st =
      ::NtCreateFile(&h, access | SYNCHRONIZE, &oa, &io, nullptr, 0, share, FILE_OPEN,
                     options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (st < 0) {
    // Windows words a file whose removal waits for other programs' handles
    // as access denied; say what it is.
    return std::unexpected(st == kStatusDeletePending ? static_cast<DWORD>(ERROR_DELETE_PENDING)
                                                      : ::RtlNtStatusToDosError(st));
  }
  if (win32::OpenedLink(h, wide, dir)) {
    (void)::CloseHandle(h);
    return std::unexpected(kStoppedOnLink);
  }
  return h;
}

// Sets the read-only attribute of the open `h` to `on`; false on failure.
bool setReadOnly(HANDLE h, const FILE_BASIC_INFO& info, bool on) {
  FILE_BASIC_INFO next = info;
  next.FileAttributes = on ? (info.FileAttributes | FILE_ATTRIBUTE_READONLY)
                           : (info.FileAttributes & ~FILE_ATTRIBUTE_READONLY);
  if (next.FileAttributes == 0) {
    next.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  return ::SetFileInformationByHandle(h, FileBasicInfo, &next, sizeof next);
}

// Marks the open `h` for deletion, read-only or not: kDone where its name
// goes as soon as this handle is closed (the deletion with POSIX semantics),
// kPending where it stays until every handle to the file is closed; or the
// Win32 error.
std::expected<Done, DWORD> deleteOpen(HANDLE h) {
  FILE_DISPOSITION_INFO_EX ex{};
  ex.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
             FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
  if (::SetFileInformationByHandle(h, kDispositionInfoEx, &ex, sizeof ex)) {
    return Done::kDone;
  }
  // Before Windows 10 1809, and on file systems without it (FAT, exFAT,
  // network shares): clear the read-only attribute by hand, and put it back
  // if the deletion is refused anyway.
  FILE_BASIC_INFO info{};
  if (!win32::CallsInUse().getFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) {
    return std::unexpected(::GetLastError());
  }
  const bool readOnly = (info.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  // The right to change attributes is asked for only here, where one must
  // change, so a user who may delete a file but not change its attributes
  // can still delete one that is not read-only.
  win32::UniqueHandle attributes(readOnly ? ::ReOpenFile(h, FILE_WRITE_ATTRIBUTES, kShareAll, 0)
                                          : INVALID_HANDLE_VALUE);
  if (readOnly && (!attributes.valid() || !setReadOnly(attributes.get(), info, false))) {
    return std::unexpected(::GetLastError());
  }
  FILE_DISPOSITION_INFO del{TRUE};
  if (::SetFileInformationByHandle(h, FileDispositionInfo, &del, sizeof del)) {
    return Done::kPending;
  }
  const DWORD err = ::GetLastError();
  if (readOnly) {
    (void)setReadOnly(attributes.get(), info, true);
  }
  return std::unexpected(err);
}

// A FILE_RENAME_INFO or FILE_LINK_INFORMATION for the name `wide` in `dir`
// (or, with no `dir`, `wide` as a bare name or a full path): the same
// layout, a flag, the directory, then the name.
std::vector<char> nameInfo(HANDLE dir, std::wstring_view wide, bool replace) {
  std::vector<char> buf(sizeof(FILE_RENAME_INFO) + wide.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = dir;
  info->FileNameLength = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
  memcpy(info->FileName, wide.data(), info->FileNameLength);
  return buf;
}

}  // namespace

std::expected<std::unique_ptr<DirHandle>, Error> DirHandle::Open(const std::string& path,
                                                                 Lookup lookup, LinkNaming naming) {
  HANDLE h = ::CreateFileW(win32::ApiPath(path).c_str(), kDirAccess | SYNCHRONIZE, kShareAll,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return std::unexpected(win32::LastError("open " + path));
  }
  auto volume = std::make_shared<const Volume>(VolumeOf(reinterpret_cast<Handle>(h)));
  std::unique_ptr<DirHandle> dir(
      new DirHandle(reinterpret_cast<Handle>(h), path, lookup, naming, std::move(volume)));
  auto st = win32::StatusOf(h, false);
  if (!st || !st->IsDir()) {
    return std::unexpected(OsError("open " + path, st ? ERROR_DIRECTORY : st.error()));
  }
  return dir;
}

std::shared_ptr<const Volume> DirHandle::volumeBeneath(Handle handle) const {
  BY_HANDLE_FILE_INFORMATION here;
  BY_HANDLE_FILE_INFORMATION there;
  if (::GetFileInformationByHandle(asHandle(handle_), &here) &&
      ::GetFileInformationByHandle(asHandle(handle), &there) &&
      here.dwVolumeSerialNumber == there.dwVolumeSerialNumber) {
    return volume_;
  }
  return std::make_shared<const Volume>(VolumeOf(handle));
}

std::expected<std::unique_ptr<Directory>, Error> DirHandle::openBeneath(
    std::string_view, const std::vector<std::string>& names, const std::string& shown) const {
  HANDLE cur = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), asHandle(handle_), ::GetCurrentProcess(), &cur, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
    return std::unexpected(win32::LastError("open " + shown));
  }
  std::unique_ptr<DirHandle> dir(
      new DirHandle(reinterpret_cast<Handle>(cur), shown, lookup_, naming_, volume_));
  // One component at a time, each relative to the last: nothing outside
  // this directory's tree can be reached, and no reparse point is crossed.
  for (const std::string& name : names) {
    auto next = openRelative(asHandle(dir->handle_), name, kDirAccess, FILE_DIRECTORY_FILE);
    if (!next) {
      const DWORD err = next.error() == kStoppedOnLink ? ERROR_DIRECTORY : next.error();
      return std::unexpected(OsError("open " + shown, static_cast<int>(err)));
    }
    dir.reset(new DirHandle(reinterpret_cast<Handle>(*next), shown, lookup_, naming_,
                            dir->volumeBeneath(reinterpret_cast<Handle>(*next))));
    auto st = win32::StatusOf(*next, true);
    if (!st || !st->IsDir()) {
      return std::unexpected(
          OsError("open " + shown, static_cast<int>(st ? ERROR_DIRECTORY : st.error())));
    }
  }
  return std::unique_ptr<Directory>(std::move(dir));
}

std::expected<File, Error> DirHandle::OpenFile(const std::string& name, Access access,
                                               Purpose purpose) const {
  const std::string shown = Shown(name);
  const ULONG options =
      FILE_NON_DIRECTORY_FILE | (access == Access::kSequential ? FILE_SEQUENTIAL_ONLY : 0);
  // To be removed through this handle: with the right for that, shared
  // with readers only, so the file stays as checked until it goes.
  const bool remove = purpose == Purpose::kRemove;
  auto h = openRelative(asHandle(handle_), name, remove ? GENERIC_READ | DELETE : GENERIC_READ,
                        options, remove ? FILE_SHARE_READ : kShareAll);
  if (!h) {
    return std::unexpected(OsError("open " + shown, static_cast<int>(h.error())));
  }
  return File::adopt(reinterpret_cast<Handle>(*h), shown,
                     std::expected<FileStatus, int>(win32::StatusOf(*h, true)));
}

Step DirHandle::RemoveOpen(const File& file) const {
  auto done = deleteOpen(asHandle(file.handle_));
  if (!done) {
    return std::unexpected(OsError("remove " + file.Path(), static_cast<int>(done.error())));
  }
  return *done;
}

Step DirHandle::Renamable(const File& file) const {
  // A second handle of the same file with only the right to delete (which a
  // rename needs) meets exactly the sharing the file's other handles allow.
  win32::UniqueHandle probe(::ReOpenFile(asHandle(file.handle_), DELETE, kShareAll, 0));
  if (probe.valid()) {
    return Done::kDone;
  }
  const DWORD err = ::GetLastError();
  if (err == ERROR_SHARING_VIOLATION) {
    return std::unexpected(OsError("rename " + file.Path(), static_cast<int>(err)));
  }
  return Done::kUnsupported;
}

std::expected<FileStatus, Error> DirHandle::EntryStatus(const std::string& name) const {
  const std::string shown = Shown(name);
  auto h = openRelative(asHandle(handle_), name, FILE_READ_ATTRIBUTES, 0);
  if (!h && h.error() == kStoppedOnLink) {
    FileStatus link;
    link.Type = FileType::kSymlink;
    return link;
  }
  if (!h) {
    return std::unexpected(OsError("lstat " + shown, static_cast<int>(h.error())));
  }
  win32::UniqueHandle owned(*h);
  auto st = win32::StatusOf(*h, true);
  if (!st) {
    return std::unexpected(OsError("lstat " + shown, static_cast<int>(st.error())));
  }
  return *st;
}

namespace {

// Whether the system's error `err` for a step is the one documented for a
// file system that cannot take that step at all: ERROR_NOT_SUPPORTED
// (STATUS_NOT_SUPPORTED) and ERROR_INVALID_FUNCTION
// (STATUS_INVALID_DEVICE_REQUEST), as file systems without hard links
// answer FileLinkInformation.
bool unsupported(DWORD err) { return err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION; }

// What a step that the file system's ability `fact` covers answered.
Step answer(DWORD err, Fact fact, const std::string& context) {
  if (err == 0) {
    return Done::kDone;
  }
  if (Unsupported(fact, unsupported(err))) {
    return Done::kUnsupported;
  }
  return std::unexpected(OsError(context, static_cast<int>(err)));
}

// Sets the name information `klass` (a rename or a link) of the open `h`
// from `info` (nameInfo's); 0 or the system's error.
DWORD setNameInfo(HANDLE h, std::vector<char> info, FILE_INFORMATION_CLASS klass) {
  // The native call: the Win32 one reads the new name as a path of its own.
  IO_STATUS_BLOCK io{};
  const NTSTATUS st =
      ::NtSetInformationFile(h, &io, info.data(), static_cast<ULONG>(info.size()), klass);
  return st < 0 ? ::RtlNtStatusToDosError(st) : 0;
}

// The full path of the entry `name` of the directory `dir`, as the native
// calls take it without a root directory: the directory's name as the
// object manager knows it ("\Device\HarddiskVolume1\d",
// "\Device\Mup\server\share\d"), of any length; empty where it cannot be
// told.
std::wstring fullName(HANDLE dir, const std::string& name) {
  // A name is at most 32,767 characters.
  std::vector<char> buf(sizeof(UNICODE_STRING) + 65536);
  ULONG got = 0;
  if (::NtQueryObject(dir, ObjectNameInformation, buf.data(), static_cast<ULONG>(buf.size()),
                      &got) < 0) {
    return {};
  }
  const auto* own = reinterpret_cast<const UNICODE_STRING*>(buf.data());
  std::wstring path(own->Buffer, own->Length / sizeof(wchar_t));
  if (path.empty()) {
    return {};
  }
  if (!path.ends_with(L'\\')) {
    path += L'\\';
  }
  return path + win32::Wide(name);
}

// Sets the name information `klass` (a rename or a link) of the open `h` to
// `to` in `dir`, replacing what `to` names if `replace`, naming a link as
// `naming` says; 0 or the system's error.
DWORD setName(HANDLE h, HANDLE dir, const std::string& to, bool replace,
              FILE_INFORMATION_CLASS klass, DirHandle::LinkNaming naming) {
  const bool link = klass == FileLinkInformation;
  if (!link || naming == DirHandle::LinkNaming::kByHandle) {
    const DWORD err = setNameInfo(h, nameInfo(dir, win32::Wide(to), replace), klass);
    if (err != ERROR_INVALID_PARAMETER) {
      return err;
    }
  }
  // A network share may refuse a root directory: its wire form has none,
  // and whether the redirector makes one from the handle is up to it.
  // Without one, a bare name renames the file within its own directory,
  // and a link takes the full path of where it goes (FILE_LINK_INFORMATION).
  // The rename stays in the file's directory whatever happens to that
  // meanwhile; the link goes where the path leads at that moment.
  const std::wstring named = link ? fullName(dir, to) : win32::Wide(to);
  if (named.empty()) {
    return static_cast<DWORD>(ERROR_INVALID_PARAMETER);
  }
  return setNameInfo(h, nameInfo(nullptr, named, replace), klass);
}

// Gives the entry `from` of `dir` the name `to` (a rename, or with
// FileLinkInformation a second name); 0 or the system's error.
DWORD nameIn(HANDLE dir, const std::string& from, const std::string& to, bool replace,
             FILE_INFORMATION_CLASS klass, DirHandle::LinkNaming naming) {
  auto h = openRelative(dir, from, DELETE | FILE_READ_ATTRIBUTES, 0);
  if (!h) {
    return h.error();
  }
  win32::UniqueHandle owned(*h);
  return setName(*h, dir, to, replace, klass, naming);
}

}  // namespace

Step DirHandle::RenameNoReplace(const std::string& from, const std::string& to) const {
  const Fact fact = volume_->RenameNoReplace;
  if (fact == Fact::kNo) {
    return Done::kUnsupported;
  }
  return answer(nameIn(asHandle(handle_), from, to, false, FileRenameInformation, naming_), fact,
                "rename " + Shown(from) + " " + Shown(to));
}

Step DirHandle::Rename(const std::string& from, const std::string& to) const {
  return answer(nameIn(asHandle(handle_), from, to, true, FileRenameInformation, naming_),
                Fact::kUnknown, "rename " + Shown(from) + " " + Shown(to));
}

Step DirHandle::Link(const std::string& from, const std::string& to) const {
  const Fact links = volume_->HardLinks;
  if (links == Fact::kNo) {
    return Done::kUnsupported;
  }
  return answer(nameIn(asHandle(handle_), from, to, false, FileLinkInformation, naming_), links,
                "link " + Shown(from) + " " + Shown(to));
}

// Windows has no atomic exchange of two names.
Step DirHandle::Exchange(const std::string&, const std::string&) const {
  return Done::kUnsupported;
}

// Every Windows file system renames without replacing, so a copy is never
// the way to give a file a name back.
Step DirHandle::CopyNew(const File&, const std::string&) const { return Done::kUnsupported; }

std::expected<bool, Error> DirHandle::HasCaseTwin(const std::string& name) const {
  // A pattern with a wildcard for the last character, so the listing
  // matches it as a pattern (a plain name may be looked up as such) and
  // passes few entries besides the twins.
  const std::wstring wide = win32::Wide(name);
  std::wstring mask = wide;
  mask.back() = L'?';
  auto twin = win32::ListsName(asHandle(handle_), mask, [&](std::wstring_view other) {
    return other != wide &&
           ::CompareStringOrdinal(other.data(), static_cast<int>(other.size()), wide.data(),
                                  static_cast<int>(wide.size()), TRUE) == CSTR_EQUAL;
  });
  if (!twin) {
    return std::unexpected(OsError("readdir " + ShownDir(), static_cast<int>(twin.error())));
  }
  return *twin;
}

Step DirHandle::Remove(const std::string& name) const {
  auto h =
      openRelative(asHandle(handle_), name, DELETE | FILE_READ_ATTRIBUTES, FILE_NON_DIRECTORY_FILE);
  if (!h) {
    return std::unexpected(OsError("remove " + Shown(name), static_cast<int>(h.error())));
  }
  win32::UniqueHandle owned(*h);
  auto done = deleteOpen(*h);
  if (!done) {
    return std::unexpected(OsError("remove " + Shown(name), static_cast<int>(done.error())));
  }
  return *done;
}

Step DirHandle::LinkFile(const File& file, const std::string& name) const {
  const Fact links = volume_->HardLinks;
  if (links == Fact::kNo) {
    return Done::kUnsupported;
  }
  const std::string context = "link " + file.Path() + " " + Shown(name);
  // A file whose last name was removed while open lingers until it is
  // closed, and Windows may still link it: refuse as a system that removes
  // names at once would, so that it is not brought back.
  FILE_STANDARD_INFO standard{};
  if (::GetFileInformationByHandleEx(asHandle(file.handle_), FileStandardInfo, &standard,
                                     sizeof standard) &&
      standard.DeletePending) {
    return std::unexpected(OsError(context, ERROR_FILE_NOT_FOUND));
  }
  // A new name for the open file itself, whatever its old names lead to now.
  return answer(
      setName(asHandle(file.handle_), asHandle(handle_), name, false, FileLinkInformation, naming_),
      links, context);
}

}  // namespace platform
