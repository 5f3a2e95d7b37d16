#include "file_systems_win32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run_test_util.h"
#include "fake_directory.h"
#include "platform/fs/file_system.h"
#include "platform/system/win32.h"

namespace cli {
namespace {

using namespace cli::test_helpers;
using testutil::AsFileSystem;
using testutil::FileSystem;

namespace fs = std::filesystem;

// Every file under `root`, relative, with its content and, for a second
// name of `kept`, a mark: what a run left on disk, as one text.
std::string namesOnDisk(const std::string& root, const std::string& kept) {
  std::string lines;
  auto keptSt = platform::Stat(kept);
  for (const auto& e : fs::recursive_directory_iterator(testutil::U8(root))) {
    if (!e.is_regular_file()) {
      continue;
    }
    const std::string path = platform::win32::Narrow(e.path().wstring());
    std::string line = path.substr(root.size() + 1) + " = " + testutil::ReadFile(path);
    auto st = platform::Stat(path);
    if (path != kept && keptSt && st && platform::SameFile(*st, *keptSt)) {
      line += " (linked)";
    }
    lines += line + "\n";
  }
  return cli::test_helpers::sortedLines(lines);
}

// The lines of `text` that start with `prefix`.
int linesStarting(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    n += line.starts_with(prefix) ? 1 : 0;
  }
  return n;
}

// What a run through each file system must give: how the search's calls
// answer (FileSystem), how the actions' steps answer (a personality of the
// fake directory), and the reason every link then fails with.
struct Row {
  const char* name;
  FileSystem search;
  const testutil::Personality* actions;
  std::string linkError;  // empty where links work
};

// The rows, each answer as Microsoft documents it.
std::vector<Row> rows() {
  const std::string noHardLinks = "the file system has no hard links";
  const std::string noIds = "the file system tells no identity to check the new link by";
  return {
      {"NTFS", FileSystem::kNtfs, &testutil::kWinNtfs, ""},
      // FAT32 and exFAT: times of 2 seconds and IDs from the directory entry
      // (File Times; FILE_ID_INFO); no hard links: CreateHardLinkW, "only
      // supported on the NTFS file system", FileLinkInformation answering
      // STATUS_NOT_SUPPORTED (MS-FSA 2.1.5.15.6); deletion on close, as
      // neither has FILE_SUPPORTS_POSIX_UNLINK_RENAME (GetVolumeInformationW),
      // which FILE_DISPOSITION_INFORMATION_EX's POSIX semantics need.
      {"FAT32", FileSystem::kFat32, &testutil::kWinFat, noHardLinks},
      {"exFAT", FileSystem::kExFat, &testutil::kWinFat, noHardLinks},
      // ReFS: 128-bit file IDs (FILE_ID_INFO; FILE_ID_128). Before version
      // 3.5 no hard links; from 3.5 on hard links ([MS-FSA] Appendix A, <1>
      // Section 2.1.1.1; tests/fake_directory.h).
      {"ReFS before 3.5", FileSystem::kRefs, &testutil::kWinRefsOld, noHardLinks},
      {"ReFS 3.5", FileSystem::kRefs, &testutil::kWinRefs, ""},
      // OneDrive: every entry a cloud placeholder, a reparse point tagged
      // IO_REPARSE_TAG_CLOUD_* that is no name surrogate (Reparse Point Tags;
      // IsReparseTagNameSurrogate), opened with FILE_OPEN_REPARSE_POINT as
      // the placeholder itself; a file online only has
      // FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS or _RECALL_ON_OPEN (File
      // Attribute Constants), and reading it would download it. No hard link
      // to a placeholder: CF_HARDLINK_POLICY, default CF_HARDLINK_POLICY_NONE,
      // "No hard links can be created on any placeholder", refused with
      // ERROR_CLOUD_FILE_INCOMPATIBLE_HARDLINKS.
      {"OneDrive", FileSystem::kOneDrive, &testutil::kWinOneDrive,
       platform::OsMessage(testutil::kWinOneDrive.linkRefusal)},
      // Network shares (SMB2 to an NTFS server): the wire records carry no
      // root directory (MS-FSCC, FileRenameInformation for SMB2 and
      // FileLinkInformation for SMB2: "For network operations, this value
      // MUST be zero"), so a redirector may refuse a name relative to a
      // directory handle; a rename then takes a bare name
      // (FILE_RENAME_INFORMATION: RootDirectory NULL "if the file is not
      // being moved to a different directory") and a link its full path
      // (FILE_LINK_INFORMATION: with no RootDirectory, "the full pathname for
      // the link to be created"). Deletion on close, as for FAT.
      {"share refusing a directory handle", FileSystem::kNtfs, &testutil::kWinShareByPath, ""},
      {"share taking a directory handle", FileSystem::kNtfs, &testutil::kWinShare, ""},
      // File IDs of 0 (none) and of all ones (not unique): FILE_ID_INFO,
      // BY_HANDLE_FILE_INFORMATION.
      {"IDs of 0", FileSystem::kZeroIds, &testutil::kWinNtfs, noIds},
      {"IDs of all ones", FileSystem::kOnesIds, &testutil::kWinNtfs, noIds},
  };
}

// The search, --delete and --link through each file system: the groups, the
// summary and every name on disk afterwards. A file system that cannot do an
// action fails each duplicate once with its reason and leaves it as it was.
TEST(FileSystems, SearchDeleteAndLinkOnEach) {
  for (const Row& row : rows()) {
    for (const char* mode : {"", "-delete", "-link"}) {
      SCOPED_TRACE(std::string(row.name) + " " + mode);
      TempDir dir;
      const std::string kept = dir.Write("b/photo.jpg", "picture!");
      const std::string ro = dir.Write("b/copy.jpg", "picture!");
      const std::string dup = dir.Write("a/photo.jpg", "picture!");
      dir.Write("c/unique.txt", "unique");
      testutil::SetModTime(kept, 1000);
      testutil::SetModTime(ro, 2000);
      testutil::SetModTime(dup, 3000);
      ASSERT_TRUE(
          ::SetFileAttributesW(platform::win32::ApiPath(ro).c_str(), FILE_ATTRIBUTE_READONLY));
      std::vector<std::string> away;
      if (row.search == FileSystem::kOneDrive) {
        // Online only, with the same content: never read, never grouped.
        for (const char* name : {"b/online-photo.jpg", "offline-photo.jpg", "onopen-photo.jpg"}) {
          away.push_back(dir.Write(name, "picture!"));
        }
      }
      const std::string before = namesOnDisk(dir.path(), kept);
      std::vector<std::string> args;
      if (*mode != '\0') {
        args = {mode, "-yes"};
      }
      args.push_back(dir.path());
      Output o;
      {
        AsFileSystem as(row.search);
        testutil::FakeDisk disk(*row.actions);
        o = runOn(disk, args);
        EXPECT_EQ(AsFileSystem::RemoteReads(), 0);
      }
      const std::string label = *mode == '\0'                       ? "copy"
                                : std::string_view(mode) == "-link" ? "hardlink"
                                                                    : "delete";
      const std::string group = "Group 1 (8 bytes, 2 copies):\n  keep: " + kept + "\n  " + label +
                                ": " + ro + "\n  " + label + ": " + dup + "\n";
      std::string want = group + "\nTotal reclaimable space: 16 bytes\n";
      if (!away.empty()) {
        want += "Warning: 3 files could not be read and were skipped (see stderr for details).\n";
      }
      std::string errors;
      std::string after = before;
      const bool fails = std::string_view(mode) == "-link" && !row.linkError.empty();
      const std::string awayNames = away.empty() ? "" : "b\\online-photo.jpg = picture!\n";
      const std::string awayTop =
          away.empty() ? "" : "offline-photo.jpg = picture!\nonopen-photo.jpg = picture!\n";
      if (std::string_view(mode) == "-delete") {
        want += "2 succeeded, 0 failed, 16 bytes reclaimed\n";
        after = awayNames + "b\\photo.jpg = picture!\nc\\unique.txt = unique\n" + awayTop;
      } else if (fails) {
        want += "0 succeeded, 2 failed, 0 bytes reclaimed\n";
        for (const std::string& d : {ro, dup}) {
          errors += "error: " + d + ": link " + kept + " " + d + ": " + row.linkError + "\n";
        }
      } else if (*mode != '\0') {
        want += "2 succeeded, 0 failed, 16 bytes reclaimed\n";
        after = "a\\photo.jpg = picture! (linked)\nb\\copy.jpg = picture! (linked)\n" + awayNames +
                "b\\photo.jpg = picture!\nc\\unique.txt = unique\n" + awayTop;
      }
      EXPECT_EQ(o.out, want);
      EXPECT_EQ(o.status, fails ? 1 : 0) << o.err;
      EXPECT_TRUE(o.err.ends_with(errors)) << o.err;
      EXPECT_EQ(linesStarting(o.err, "error: "), fails ? 2 : 0) << o.err;
      for (const std::string& a : away) {
        EXPECT_NE(o.err.find("warning: " + a + ": online only"), std::string::npos) << o.err;
      }
      EXPECT_EQ(namesOnDisk(dir.path(), kept), after);
    }
  }
}

// Creates `name` in `dir` with `content`, looking the name up with its case
// (Wine then makes it beside a name that differs only by case); false where
// the file system will not.
bool createExactly(const std::string& dir, const std::string& name, const std::string& content) {
  platform::win32::UniqueHandle parent(::CreateFileW(
      platform::win32::ApiPath(dir).c_str(), FILE_LIST_DIRECTORY | FILE_ADD_FILE | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!parent.valid()) {
    return false;
  }
  std::wstring wide = platform::win32::Wide(name);
  UNICODE_STRING us{static_cast<USHORT>(wide.size() * 2), static_cast<USHORT>(wide.size() * 2),
                    wide.data()};
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &us, 0, parent.get(), nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  if (::NtCreateFile(&h, GENERIC_WRITE | SYNCHRONIZE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, 0,
                     FILE_CREATE, FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr,
                     0) < 0) {
    return false;
  }
  platform::win32::UniqueHandle file(h);
  DWORD done = 0;
  return ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &done, nullptr) &&
         done == content.size();
}

// Under Wine, whose lookups ignore case even where the host's names do not:
// copies `from` to `to` in `dir` with the host's own copy program.
bool copyUnderWine(const std::string& dir, const std::string& from, const std::string& to) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  auto unixName = kernel == nullptr ? nullptr
                                    : reinterpret_cast<UnixName>(reinterpret_cast<void*>(
                                          ::GetProcAddress(kernel, "wine_get_unix_file_name")));
  if (unixName == nullptr) {
    return false;
  }
  char* unixDir = unixName(platform::win32::Wide(dir).c_str());
  if (unixDir == nullptr) {
    return false;
  }
  const std::string base(unixDir);
  (void)::HeapFree(::GetProcessHeap(), 0, unixDir);
  // Wine starts a host program named by its host path, without waiting for
  // it or telling its exit status: what it made is awaited and counted.
  (void)testutil::RunCommand({"/bin/cp", base + "/" + from, base + "/" + to});
  for (int wait = 0; wait < 100; ++wait) {
    const auto entries = fs::directory_iterator(testutil::U8(dir));
    if (std::distance(fs::begin(entries), fs::end(entries)) == 2) {
      return testutil::ReadFile(dir + "\\" + to) == testutil::ReadFile(dir + "\\" + from);
    }
    ::Sleep(50);
  }
  return false;
}

// Two names in one directory that differ only by case, where the file
// system has them (Wine; a case-sensitive directory on Windows): --delete
// removes the copy, and --link either links it or, where a lookup of the
// copy's name could land on its twin, fails it with both names as they were,
// never a success that lost a name.
TEST(FileSystems, NamesThatDifferOnlyByCase) {
  for (const char* mode : {"-delete", "-link"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const std::string sub = dir.Mkdir("d");
    if (!createExactly(sub, "Case.txt", "same") ||
        (!createExactly(sub, "case.txt", "same") && !copyUnderWine(sub, "Case.txt", "case.txt"))) {
      GTEST_SKIP() << "no names that differ only by case here";
    }
    const std::string kept = dir.Sub("d/Case.txt");
    const std::string dup = dir.Sub("d/case.txt");
    auto r = testutil::RunCommand({TWINFERRET_BIN, mode, "-yes", dir.path()});
    const std::string label = std::string_view(mode) == "-link" ? "hardlink" : "delete";
    const std::string group = "Group 1 (4 bytes, 1 copy):\n  keep: " + kept + "\n  " + label +
                              ": " + dup + "\n\nTotal reclaimable space: 4 bytes\n";
    const std::string listed = namesOnDisk(dir.path(), kept);
    if (std::string_view(mode) == "-delete" || r.status == 0) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, group + "1 succeeded, 0 failed, 4 bytes reclaimed\n");
      EXPECT_EQ(listed, std::string_view(mode) == "-delete"
                            ? "d\\Case.txt = same\n"
                            : "d\\Case.txt = same\nd\\case.txt = same (linked)\n");
      continue;
    }
    // Failed: said so, and both names are as they were.
    EXPECT_EQ(r.out, group + "0 succeeded, 1 failed, 0 bytes reclaimed\n");
    EXPECT_NE(r.err.find("error: " + dup + ": link " + kept + " " + dup + ": "), std::string::npos)
        << r.err;
    EXPECT_EQ(listed, "d\\Case.txt = same\nd\\case.txt = same\n");
  }
}

}  // namespace
}  // namespace cli
