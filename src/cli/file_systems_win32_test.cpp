#include "file_systems_win32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "cli/run_test_util.h"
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

// What a run through each file system must give.
struct Row {
  FileSystem fs;
  const char* linkError;  // the reason every link fails with, or null where links work
};

// The search, --delete and --link through each file system: the groups, the
// summary and every name on disk afterwards. A file system that cannot do an
// action fails each duplicate with its reason and leaves it as it was.
TEST(FileSystems, SearchDeleteAndLinkOnEach) {
  const std::string notSupported = "the file system has no hard links";
  const std::string invalid = platform::OsMessage(ERROR_INVALID_PARAMETER);
  const std::string noIds = "the file system tells no identity to check the new link by";
  const Row rows[] = {
      {FileSystem::kNtfs, nullptr},
      {FileSystem::kFat32, notSupported.c_str()},
      {FileSystem::kExFat, notSupported.c_str()},
      {FileSystem::kRefs, nullptr},
      {FileSystem::kOneDrive, nullptr},
      {FileSystem::kShareRefusing, invalid.c_str()},
      {FileSystem::kShareAccepting, nullptr},
      {FileSystem::kZeroIds, noIds.c_str()},
      {FileSystem::kOnesIds, noIds.c_str()},
  };
  for (const Row& row : rows) {
    for (const char* mode : {"", "-delete", "-link"}) {
      SCOPED_TRACE(std::string(testutil::NameOf(row.fs)) + " " + mode);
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
      if (row.fs == FileSystem::kOneDrive) {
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
        AsFileSystem as(row.fs);
        o = run(args);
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
      const bool fails = std::string_view(mode) == "-link" && row.linkError != nullptr;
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
