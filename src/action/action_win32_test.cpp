#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "action/action_test_util.h"
#include "file_systems_win32.h"
#include "platform/system/win32.h"
#include "scanner/scanner.h"

namespace action {
namespace {

using namespace action::test_helpers;
using platform::win32::ApiPath;
using platform::win32::Calls;
using platform::win32::CallsFor;
using platform::win32::UniqueHandle;
using testutil::FakeDisk;

bool readOnly(const std::string& path) {
  const DWORD attrs = ::GetFileAttributesW(ApiPath(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) != 0;
}

void setReadOnly(const std::string& path) {
  ASSERT_TRUE(::SetFileAttributesW(ApiPath(path).c_str(), FILE_ATTRIBUTE_READONLY)) << path;
}

// A duplicate another program holds open without sharing its deletion (or
// anything) is left untouched, and the rest of the group goes on.
TEST(ApplyWin32, DuplicateHeldOpenIsLeftAlone) {
  struct Case {
    const char* name;
    DWORD share;
    Mode mode;
    std::string (*want)(const std::string& kept, const std::string& dup);
  };
  const std::string busy = platform::OsMessage(ERROR_SHARING_VIOLATION);
  const Case cases[] = {
      // Opened to be removed through its handle, which shares no writing.
      {"reads shared, delete", FILE_SHARE_READ | FILE_SHARE_WRITE, Mode::kDelete,
       [](const std::string&, const std::string& d) { return "open " + d + ": "; }},
      {"reads shared, link", FILE_SHARE_READ | FILE_SHARE_WRITE, Mode::kLink,
       [](const std::string& k, const std::string& d) { return "link " + k + " " + d + ": "; }},
      // Not even readable: the comparison cannot open it.
      {"nothing shared, delete", 0, Mode::kDelete,
       [](const std::string&, const std::string& d) { return "open " + d + ": "; }},
      {"nothing shared, link", 0, Mode::kLink,
       [](const std::string&, const std::string& d) { return "open " + d + ": "; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    const auto [kept, dup, next] = writeCopies(dir, "held", {"kept", "d/dup", "next"});
    dedupe::Group group = makeGroup({kept, dup, next});
    std::string before = state(dup);
    std::vector<Outcome> out;
    {
      UniqueHandle holder(::CreateFileW(ApiPath(dup).c_str(), GENERIC_READ, c.share, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(holder.valid());
      out = applyIn(dir.path(), {group}, c.mode);
    }
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(errText(out[0]), c.want(kept, dup) + busy);
    EXPECT_FALSE(out[1].Err) << errText(out[1]);
    EXPECT_EQ(state(dup), before);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
  }
}

// Every name under `dir` with what it holds, one a line, sorted.
std::string listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(U8(dir))) {
    names.push_back(Utf8(e.path()) + " " + state(Utf8(e.path())));
  }
  std::sort(names.begin(), names.end());
  std::string s;
  for (const std::string& n : names) {
    s += n + "\n";
  }
  return s;
}

// The kept file held open by another program that does not share its
// deletion (as most Windows programs open files): a new name of it could be
// made but neither renamed into a duplicate's place nor removed again, so
// --link finds that out before making one and changes nothing, run after
// run.
TEST(ApplyWin32, KeptFileHeldWithoutDeleteSharingChangesNothing) {
  const std::string busy = platform::OsMessage(ERROR_SHARING_VIOLATION);
  testutil::TempDir dir;
  const auto [kept, dup, next] = writeCopies(dir, "held", {"kept", "d/dup", "next"});
  const dedupe::Group group = makeGroup({kept, dup, next});
  const std::string before = listing(dir.path());
  UniqueHandle holder(::CreateFileW(ApiPath(kept).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
  ASSERT_TRUE(holder.valid());
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const auto out = applyIn(dir.path(), {group}, Mode::kLink);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(errText(out[0]), "link " + kept + " " + dup + ": " + busy);
    EXPECT_EQ(errText(out[1]), "link " + kept + " " + next + ": " + busy);
    EXPECT_EQ(listing(dir.path()), before);
  }
}

// A duplicate another program holds open sharing its deletion (an editor,
// a viewer): where the file system removes a file only once every handle to
// it is closed (Wine; FAT, exFAT and shares on Windows), its name and space
// stay until that program closes it. The action counts as done, says so,
// and frees nothing yet; once the program closes the file, it is gone.
TEST(ApplyWin32, DuplicateHeldWithDeleteSharingIsNotYetFreed) {
  for (Mode mode : {Mode::kDelete, Mode::kLink}) {
    SCOPED_TRACE(mode == Mode::kLink ? "link" : "delete");
    testutil::TempDir dir;
    const auto [kept, dup] = writeCopies(dir, "held!", {"kept", "d/dup"});
    std::vector<Outcome> out;
    std::vector<std::string> temps;
    bool namedWhileHeld = false;
    {
      UniqueHandle holder(::CreateFileW(ApiPath(dup).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(holder.valid());
      out = applyIn(dir.path(), {makeGroup({kept, dup})}, mode);
      temps = leftovers(dir.path());
      namedWhileHeld = state(dup) != "absent";
    }
    ASSERT_EQ(out.size(), 1u);
    ASSERT_FALSE(out[0].Err) << errText(out[0]);
    ASSERT_TRUE(out[0].Pending);
    EXPECT_FALSE(out[0].Freed());
    const std::string said = out[0].Pending->Message();
    if (mode == Mode::kDelete) {
      EXPECT_EQ(said, dup +
                          ": removed, but another program holds it open: its name and its 5 "
                          "bytes stay until that program closes it");
      EXPECT_TRUE(namedWhileHeld);
      EXPECT_EQ(temps, std::vector<std::string>{});
      EXPECT_EQ(state(dup), "absent");
    } else {
      // The duplicate's name holds the link; the duplicate waits under a
      // temporary name, which the message names.
      ASSERT_EQ(temps.size(), 1u);
      EXPECT_EQ(said, dup +
                          ": replaced by the link, but another program holds it open: the "
                          "duplicate stays as " +
                          temps[0] + ", with its 5 bytes, until that program closes it");
      EXPECT_TRUE(sameFile(kept, dup));
    }
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(testutil::ReadFile(kept), "held!");
  }
}

// What the system refuses that Wine never refuses, placed through a fake
// directory: a kept file on another volume fails each duplicate, and one
// that can take no more names (NTFS allows 1,024: CreateHardLinkW) leaves
// each as a copy; either way every file stays as it was.
TEST(ApplyWin32, LinkRefusedByTheSystemLeavesTheDuplicates) {
  for (const DWORD error : {DWORD{ERROR_NOT_SAME_DEVICE}, DWORD{ERROR_TOO_MANY_LINKS}}) {
    SCOPED_TRACE(error);
    testutil::TempDir dir;
    const auto [kept, dup, ro] = writeCopies(dir, "many", {"kept", "dup", "ro"});
    setReadOnly(ro);
    dedupe::Group group = makeGroup({kept, dup, ro});
    std::string dupBefore = state(dup);
    std::string roBefore = state(ro);
    auto out = applyWith(
        testutil::kWinNtfs,
        [&](FakeDisk& disk) { disk.Refuse(Call::kLinkFile, static_cast<int>(error)); }, dir.path(),
        {group}, Mode::kLink);
    const std::string reason = platform::OsMessage(static_cast<int>(error));
    ASSERT_EQ(out.size(), 2u);
    if (error == ERROR_TOO_MANY_LINKS) {
      // A kept file that can take no more names leaves each copy as the file
      // the next is linked to (here every link is refused).
      EXPECT_EQ(errText(out[0]), "");
      ASSERT_TRUE(out[0].Stayed);
      EXPECT_EQ(out[0].Stayed->Message(), dup + ": kept as a copy, as " + kept +
                                              " can take no more names (" + reason +
                                              "); the copies after it are linked to it");
      ASSERT_TRUE(out[1].Stayed);
      EXPECT_TRUE(out[1].Stayed->Message().starts_with(ro + ": kept as a copy, as " + dup))
          << out[1].Stayed->Message();
    } else {
      EXPECT_EQ(errText(out[0]), "link " + kept + " " + dup + ": " + reason);
      EXPECT_EQ(errText(out[1]), "link " + kept + " " + ro + ": " + reason);
    }
    EXPECT_EQ(state(dup), dupBefore);
    EXPECT_EQ(state(ro), roBefore);
    EXPECT_TRUE(readOnly(ro));
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
  }
}

// An access list that denies the user a step (Wine has none to deny an
// administrator) fails that duplicate with the system's reason and leaves it.
TEST(ApplyWin32, AccessDeniedLeavesTheDuplicate) {
  struct Case {
    const char* name;
    Mode mode;
    Call refused;
    std::string (*want)(const std::string& kept, const std::string& dup);
  };
  const Case cases[] = {
      // Removed through its handle: the deletion is what is refused.
      {"deletion refused, delete", Mode::kDelete, Call::kRemoveOpen,
       [](const std::string&, const std::string& d) { return "remove " + d + ": "; }},
      {"rename refused, link", Mode::kLink, Call::kRenameNoReplace,
       [](const std::string& k, const std::string& d) { return "link " + k + " " + d + ": "; }},
      {"link refused", Mode::kLink, Call::kLinkFile,
       [](const std::string& k, const std::string& d) { return "link " + k + " " + d + ": "; }},
  };
  const std::string denied = platform::OsMessage(ERROR_ACCESS_DENIED);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    std::string kept = dir.Write("kept", "acl");
    std::string dup = dir.Write("d/dup", "acl");
    dedupe::Group group = makeGroup({kept, dup});
    std::string before = state(dup);
    auto out = applyWith(
        testutil::kWinNtfs,
        [&](FakeDisk& disk) { disk.Refuse(c.refused, static_cast<int>(ERROR_ACCESS_DENIED)); },
        dir.path(), {group}, c.mode);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(errText(out[0]), c.want(kept, dup) + denied);
    EXPECT_EQ(out[0].Err->Kind(), platform::ErrorKind::kAccessDenied);
    EXPECT_EQ(state(dup), before);
    EXPECT_EQ(testutil::ReadFile(kept), "acl");
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
  }
}

// A copy of a program file: a mapped image of it cannot be deleted.
std::string writeImage(const testutil::TempDir& dir, const std::string& rel) {
  wchar_t system[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(::GetModuleHandleW(L"kernel32.dll"), system, MAX_PATH);
  const std::string path = dir.Sub(rel);
  EXPECT_TRUE(n > 0 && n < MAX_PATH && ::CopyFileW(system, ApiPath(path).c_str(), TRUE)) << path;
  return path;
}

// Where the file system cannot delete a read-only file in one step (Wine;
// Windows before 10 1809, FAT, shares), the attribute is cleared first; if
// the deletion is still refused (here: the file is mapped as a program
// image, which Windows never deletes), the duplicate is put back read-only,
// under its own name.
TEST(ApplyWin32, ReadOnlyDuplicateWithoutTheOneStepDeletion) {
  for (const bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "mapped as an image" : "not mapped");
    testutil::TempDir dir;
    const std::string kept = writeImage(dir, "kept");
    const std::string dup = writeImage(dir, "dup");
    setReadOnly(dup);
    dedupe::Group group = makeGroup({kept, dup});
    const std::string keptBefore = state(kept);
    const std::string before = state(dup);
    std::vector<Outcome> out;
    if (mapped) {
      UniqueHandle image(::CreateFileW(ApiPath(dup).c_str(), GENERIC_READ | GENERIC_EXECUTE,
                                       FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       0, nullptr));
      UniqueHandle mapping(
          ::CreateFileMappingW(image.get(), nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr));
      void* view = ::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
      ASSERT_NE(view, nullptr);
      out = applyIn(dir.path(), {group}, Mode::kDelete);
      (void)::UnmapViewOfFile(view);
    } else {
      out = applyIn(dir.path(), {group}, Mode::kDelete);
    }
    ASSERT_EQ(out.size(), 1u);
    if (!mapped) {
      EXPECT_FALSE(out[0].Err) << errText(out[0]);
      EXPECT_EQ(state(dup), "absent");
    } else {
      EXPECT_EQ(errText(out[0]), "remove " + dup + ": " + platform::OsMessage(ERROR_ACCESS_DENIED));
      EXPECT_EQ(state(dup), before);
      EXPECT_TRUE(readOnly(dup));
    }
    EXPECT_EQ(state(kept), keptBefore);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
  }
}

// The duplicate is removed through the very handle it was checked on, and
// while that is open nobody else may write to it, rename it or remove it:
// what goes is what was compared.
TEST(ApplyWin32, DuplicateGoesThroughTheHandleItWasCheckedOn) {
  testutil::TempDir dir;
  std::string kept = dir.Write("kept", "held");
  std::string dup = dir.Write("d/dup", "held");
  std::vector<DWORD> refusals;
  FakeHook h = once(Call::kRemoveOpen, [&] {
    const std::wstring api = ApiPath(dup);
    UniqueHandle writer(::CreateFileW(api.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
    refusals.push_back(writer.valid() ? 0 : ::GetLastError());
    refusals.push_back(::MoveFileExW(api.c_str(), (api + L".moved").c_str(), 0) ? 0
                                                                                : ::GetLastError());
    refusals.push_back(::DeleteFileW(api.c_str()) ? 0 : ::GetLastError());
  });
  auto out = applyFake(everything(), h, dir.path(), {makeGroup({kept, dup})}, Mode::kDelete);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].Err) << errText(out[0]);
  EXPECT_TRUE(out[0].Freed());
  EXPECT_EQ(refusals, (std::vector<DWORD>{ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION,
                                          ERROR_SHARING_VIOLATION}));
  EXPECT_EQ(state(dup), "absent");
  EXPECT_EQ(state(dup + ".moved"), "absent");
  EXPECT_EQ(testutil::ReadFile(kept), "held");
}

// In a OneDrive folder every file is a cloud placeholder, a reparse point
// that stands for no other name: the actions open it (never following a
// reparse point) as the file it is. A new hard link to one is refused
// (CF_HARDLINK_POLICY: by default "No hard links can be created on any
// placeholder"), so each duplicate fails once with that reason and stays;
// --delete removes them. A file whose content is online only is never read,
// as reading it would download it.
TEST(ApplyWin32, OneDrivePlaceholders) {
  const std::string noLinks = platform::OsMessage(testutil::kWinOneDrive.linkRefusal);
  for (Mode mode : {Mode::kDelete, Mode::kLink}) {
    SCOPED_TRACE(mode == Mode::kLink ? "link" : "delete");
    testutil::TempDir dir;
    const auto [kept, dup, away] =
        writeCopies(dir, "cloud", {"kept", "d/pinned-copy", "d/online-copy"});
    const std::string before = state(dup);
    std::vector<Outcome> out;
    {
      testutil::AsFileSystem oneDrive(testutil::FileSystem::kOneDrive);
      out = applyFake(testutil::kWinOneDrive, nullptr, dir.path(), {makeGroup({kept, dup, away})},
                      mode);
      EXPECT_EQ(testutil::AsFileSystem::RemoteReads(), 0);
    }
    ASSERT_EQ(out.size(), 2u);
    if (mode == Mode::kDelete) {
      EXPECT_FALSE(out[0].Err) << errText(out[0]);
      EXPECT_EQ(state(dup), "absent");
    } else {
      EXPECT_EQ(errText(out[0]), "link " + kept + " " + dup + ": " + noLinks);
      EXPECT_EQ(state(dup), before);
    }
    EXPECT_EQ(errText(out[1]),
              "open " + away + ": online only: not read, as reading would download it");
    EXPECT_EQ(testutil::ReadFile(away), "cloud");
    EXPECT_EQ(testutil::ReadFile(kept), "cloud");
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
  }
}

// Names the Win32 path syntax would change or refuse (a trailing dot or
// space, a device name) are still names of real files: they are reached
// through "\\?\" paths and acted on, where the file system allows them.
TEST(ApplyWin32, NamesWin32CannotExpress) {
  testutil::TempDir dir;
  std::string kept = dir.Write("kept", "odd");
  std::vector<std::string> made;
  for (const char* name : {"dot.", "space ", "con", "NUL.txt", "a..", "\xed\xa0\x80"}) {
    const std::string path = dir.Sub(name);
    UniqueHandle h(::CreateFileW(ApiPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD done = 0;
    if (h.valid() && ::WriteFile(h.get(), "odd", 3, &done, nullptr) && done == 3) {
      made.push_back(path);
    }
  }
  if (made.empty()) {
    GTEST_SKIP() << "the file system allows none of these names";
  }
  // The walk finds them under the names they have.
  std::vector<std::string> found;
  auto scanned = scanner::Scan(dir.path(), 1, [&found](const scanner::FileRef* file) {
    if (file != nullptr) {
      file->Path.Render(found.emplace_back());
    }
  });
  ASSERT_TRUE(scanned.has_value()) << scanned.error().Message();
  std::vector<std::string> want = made;
  want.push_back(kept);
  std::sort(found.begin(), found.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(found, want);
  for (Mode mode : {Mode::kLink, Mode::kDelete}) {
    SCOPED_TRACE(static_cast<int>(mode));
    std::vector<std::string> paths = {kept};
    paths.insert(paths.end(), made.begin(), made.end());
    auto out = applyIn(dir.path(), {makeGroup(paths)}, mode);
    ASSERT_EQ(out.size(), made.size()) << joined(out);
    for (const Outcome& o : out) {
      EXPECT_FALSE(o.Err) << o.Path << ": " << errText(o);
    }
    for (const std::string& p : made) {
      if (mode == Mode::kLink) {
        EXPECT_TRUE(sameFile(kept, p)) << p;
      } else {
        EXPECT_EQ(state(p), "absent") << p;
      }
    }
  }
  EXPECT_EQ(testutil::ReadFile(kept), "odd");
  EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
}

// The handles whose name ends in "\" + linkName answer as reparse points
// with the tag linkTag.
std::wstring linkName;
DWORD linkTag = 0;

bool opensLinkName(HANDLE h) {
  std::vector<char> buf(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buf.data());
  if (!::GetFileInformationByHandleEx(h, FileNameInfo, info, static_cast<DWORD>(buf.size()))) {
    return false;
  }
  const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
  return name.ends_with(L"\\" + linkName);
}

BOOL WINAPI tagged(HANDLE h, FILE_INFO_BY_HANDLE_CLASS cls, LPVOID info, DWORD size) {
  if (cls == FileAttributeTagInfo && opensLinkName(h)) {
    auto* tag = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(info);
    tag->FileAttributes = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE;
    tag->ReparseTag = linkTag;
    return TRUE;
  }
  return ::GetFileInformationByHandleEx(h, cls, info, size);
}

// Whatever the search concluded about a name, an action opens it without
// following a reparse point and refuses what it opened when that stands
// for another name: a name surrogate ("IsReparseTagNameSurrogate macro" and
// "Reparse Point Tags", learn.microsoft.com) or the reserved tag 0, with
// which Wine shows a host's symbolic link. Whether the duplicate itself or
// a directory on its way turns out to be one, it is left as it was.
TEST(ApplyWin32, NameThatOpensAsALinkIsNotActedOn) {
  struct Case {
    const wchar_t* name;
    DWORD tag;
  };
  const Case cases[] = {
      {L"dup", 0xA000000C},  // IO_REPARSE_TAG_SYMLINK
      {L"dup", 0},           // IO_REPARSE_TAG_RESERVED_ZERO
      {L"d", 0xA0000003},    // IO_REPARSE_TAG_MOUNT_POINT: a junction
      {L"d", 0},
  };
  for (const Case& c : cases) {
    for (Mode mode : {Mode::kDelete, Mode::kLink}) {
      SCOPED_TRACE(testing::Message() << platform::win32::Narrow(c.name) << " " << c.tag << " "
                                      << static_cast<int>(mode));
      testutil::TempDir dir;
      const auto [kept, dup] = writeCopies(dir, "linked", {"kept", "d/dup"});
      const std::string before = state(dup);
      linkName = c.name;
      linkTag = c.tag;
      Calls calls;
      calls.getFileInformationByHandleEx = tagged;
      std::vector<Outcome> out;
      {
        CallsFor seam(calls);
        out = applyIn(dir.path(), {makeGroup({kept, dup})}, mode);
      }
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(errText(out[0]), dup + " has changed since the search");
      EXPECT_EQ(state(dup), before);
      EXPECT_FALSE(sameFile(kept, dup));
      EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    }
  }
}

// What each handle that may delete may do, read where the deletion looks at
// the attributes of the file it deletes through that handle.
std::vector<ACCESS_MASK> deletionAccess;

BOOL WINAPI recordAccess(HANDLE h, FILE_INFO_BY_HANDLE_CLASS cls, LPVOID info, DWORD len) {
  PUBLIC_OBJECT_BASIC_INFORMATION basic{};
  ULONG got = 0;
  if (cls == FileBasicInfo &&
      ::NtQueryObject(h, ObjectBasicInformation, &basic, sizeof basic, &got) >= 0 &&
      (basic.GrantedAccess & DELETE) != 0) {
    deletionAccess.push_back(basic.GrantedAccess);
  }
  return ::GetFileInformationByHandleEx(h, cls, info, len);
}

// Deleting a file and changing its attributes are separate rights ("File
// Security and Access Rights", learn.microsoft.com), and a user may have
// the one without the other. A deletion asks for DELETE and never for
// FILE_WRITE_ATTRIBUTES on the handle it deletes through; that right is
// asked for on a handle of its own only where the read-only attribute must
// be cleared by hand (where FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE,
// "FILE_DISPOSITION_INFORMATION_EX structure", is refused, as under Wine).
// In link mode the replaced duplicate goes the same way.
TEST(ApplyWin32, DeletionAsksOnlyForTheRightToDelete) {
  for (Mode mode : {Mode::kDelete, Mode::kLink}) {
    SCOPED_TRACE(static_cast<int>(mode));
    testutil::TempDir dir;
    const auto [kept, dup, ro] = writeCopies(dir, "rights", {"kept", "dup", "ro"});
    setReadOnly(ro);
    deletionAccess.clear();
    Calls calls;
    calls.getFileInformationByHandleEx = recordAccess;
    std::vector<Outcome> out;
    {
      CallsFor seam(calls);
      out = applyIn(dir.path(), {makeGroup({kept, dup, ro})}, mode);
    }
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FALSE(out[0].Err) << errText(out[0]);
    EXPECT_FALSE(out[1].Err) << errText(out[1]);
    ASSERT_FALSE(deletionAccess.empty());
    for (const ACCESS_MASK access : deletionAccess) {
      EXPECT_EQ(access & (DELETE | FILE_WRITE_ATTRIBUTES), ACCESS_MASK{DELETE})
          << std::hex << access;
    }
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
  }
}

// Named streams, by the last element of the name of the file that has
// them: each stream's name and content. Wine has none; these answer as
// NTFS does, through the call seam.
std::map<std::wstring, std::vector<std::pair<std::wstring, std::string>>> streams;
// Where the stand-ins for the streams' contents are written.
const testutil::TempDir* streamsDir = nullptr;

// The last element of the name of the open `h`.
std::wstring lastName(HANDLE h) {
  std::vector<char> buf(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buf.data());
  if (!::GetFileInformationByHandleEx(h, FileNameInfo, info, static_cast<DWORD>(buf.size()))) {
    return {};
  }
  const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
  return std::wstring(name.substr(name.find_last_of(L'\\') + 1));
}

// FILE_STREAM_INFO as NTFS gives it ("FILE_STREAM_INFO structure",
// learn.microsoft.com): "::$DATA" for the content, then ":NAME:$DATA" for
// each named stream, each entry aligned to 8 bytes.
BOOL WINAPI withStreams(HANDLE h, FILE_INFO_BY_HANDLE_CLASS cls, LPVOID info, DWORD size) {
  const auto found = streams.find(lastName(h));
  if (cls != FileStreamInfo || found == streams.end()) {
    return ::GetFileInformationByHandleEx(h, cls, info, size);
  }
  std::vector<std::wstring> names = {L"::$DATA"};
  for (const auto& [name, content] : found->second) {
    names.push_back(L":" + name + L":$DATA");
  }
  auto* out = static_cast<char*>(info);
  size_t at = 0;
  FILE_STREAM_INFO* last = nullptr;
  for (const std::wstring& name : names) {
    const size_t len = offsetof(FILE_STREAM_INFO, StreamName) + name.size() * sizeof(wchar_t);
    if (at + len > size) {
      ::SetLastError(ERROR_MORE_DATA);
      return FALSE;
    }
    auto* e = reinterpret_cast<FILE_STREAM_INFO*>(out + at);
    e->NextEntryOffset = 0;
    e->StreamNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    memcpy(e->StreamName, name.data(), e->StreamNameLength);
    if (last != nullptr) {
      last->NextEntryOffset =
          static_cast<DWORD>(reinterpret_cast<char*>(e) - reinterpret_cast<char*>(last));
    }
    last = e;
    at = (at + len + 7) & ~size_t{7};
  }
  return TRUE;
}

// A stream opened relative to its file (":NAME", "NtCreateFile function":
// a relative open names a stream of the file the root handle is open on)
// opens a stand-in file that holds its content.
NTSTATUS NTAPI openStream(PHANDLE out, ACCESS_MASK access, POBJECT_ATTRIBUTES oa,
                          PIO_STATUS_BLOCK io, PLARGE_INTEGER alloc, ULONG attrs, ULONG share,
                          ULONG disposition, ULONG options, PVOID ea, ULONG eaLength) {
  const std::wstring_view name(oa->ObjectName->Buffer, oa->ObjectName->Length / sizeof(wchar_t));
  const auto found = oa->RootDirectory != nullptr && name.starts_with(L':')
                         ? streams.find(lastName(oa->RootDirectory))
                         : streams.end();
  if (found == streams.end()) {
    return ::NtCreateFile(out, access, oa, io, alloc, attrs, share, disposition, options, ea,
                          eaLength);
  }
  for (const auto& [stream, content] : found->second) {
    if (name.substr(1) == stream) {
      const std::string path = streamsDir->Write(
          platform::win32::Narrow(found->first) + "-" + platform::win32::Narrow(stream), content);
      *out = ::CreateFileW(ApiPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
      return *out == INVALID_HANDLE_VALUE ? static_cast<NTSTATUS>(0xC0000034) : 0;
    }
  }
  return static_cast<NTSTATUS>(0xC0000034);  // STATUS_OBJECT_NAME_NOT_FOUND
}

// A deleted duplicate's named streams go with it, and a name made a link
// shows the kept file's streams ("File Streams (Local File Systems)";
// "CreateHardLinkW function", remarks): each stream the kept file holds no
// equal of (same name, same content) is named as lost, in either mode.
TEST(ApplyWin32, NamedStreamsTheKeptFileDoesNotHoldAreSaid) {
  using Streams = std::vector<std::pair<std::wstring, std::string>>;
  struct Case {
    const char* name;
    Streams kept;
    Streams dup;
    std::vector<std::string> lost;
  };
  const Case cases[] = {
      {"none", {}, {}, {}},
      {"the kept file has none", {}, {{L"Zone.Identifier", "ZoneId=3"}}, {"Zone.Identifier"}},
      {"the same", {{L"Zone.Identifier", "ZoneId=3"}}, {{L"Zone.Identifier", "ZoneId=3"}}, {}},
      {"another content and another name",
       {{L"Zone.Identifier", "ZoneId=1"}},
       {{L"Zone.Identifier", "ZoneId=3"}, {L"app", "x"}},
       {"Zone.Identifier", "app"}},
      {"only the kept file's", {{L"app", "x"}}, {}, {}},
  };
  for (const Case& c : cases) {
    for (Mode mode : {Mode::kDelete, Mode::kLink}) {
      SCOPED_TRACE(testing::Message() << c.name << " " << static_cast<int>(mode));
      testutil::TempDir dir;
      testutil::TempDir aside;
      streamsDir = &aside;
      const auto [kept, dup] = writeCopies(dir, "streams", {"kept", "dup"});
      streams = {{L"kept", c.kept}, {L"dup", c.dup}};
      Calls calls;
      calls.getFileInformationByHandleEx = withStreams;
      calls.ntCreateFile = openStream;
      std::vector<Outcome> out;
      {
        CallsFor seam(calls);
        out = applyIn(dir.path(), {makeGroup({kept, dup})}, mode);
      }
      streams.clear();
      ASSERT_EQ(out.size(), 1u);
      EXPECT_FALSE(out[0].Err) << errText(out[0]);
      EXPECT_EQ(out[0].Lost.Streams, c.lost);
      EXPECT_EQ(out[0].Lost.Unread, "");
    }
  }
}

}  // namespace
}  // namespace action
