#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "action/action_test_util.h"
#include "file_systems_win32.h"
#include "platform/system/win32.h"
#include "scanner/scanner.h"

namespace action {
namespace {

using namespace action::test_helpers;
using platform::win32::ApiPath;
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
    if (error == ERROR_NOT_SAME_DEVICE) {
      EXPECT_EQ(errText(out[0]), "link " + kept + " " + dup + ": " + reason);
      EXPECT_EQ(errText(out[1]), "link " + kept + " " + ro + ": " + reason);
    } else {
      for (const Outcome& o : out) {
        EXPECT_FALSE(o.Err) << errText(o);
        ASSERT_TRUE(o.Stayed);
        EXPECT_NE(o.Stayed->Message().find(reason), std::string::npos) << o.Stayed->Message();
      }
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
  auto out = applyFake(kEverything, h, dir.path(), {makeGroup({kept, dup})}, Mode::kDelete);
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

}  // namespace
}  // namespace action
