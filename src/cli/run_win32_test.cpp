#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <utility>

#include "platform/fs/file_system.h"
#include "platform/system/win32.h"
#include "run_test_util.h"
#include "test_util.h"

namespace cli {
namespace {

using test_helpers::normalize;
using testutil::TempDir;

// A drive-relative root ("Z:", "Z:.": the current directory of drive Z:)
// names what it finds "Z:name", and the actions find those names again
// beneath the root.
TEST(BinaryTest, DriveRelativeRootIsSearchedAndActedOn) {
  for (const char* suffix : {"", "."}) {
    TempDir tmp;
    const std::string kept = tmp.Write("a/x", "hello");
    const std::string dup = tmp.Write("b/x", "hello");
    const std::string unique = tmp.Write("c", "unique");
    testutil::SetModTime(kept, 1000);
    testutil::SetModTime(dup, 2000);
    const std::string drive = tmp.path().substr(0, 2);
    ASSERT_EQ(drive[1], ':') << tmp.path();
    const std::string root = drive + suffix;

    testutil::Chdir in(tmp.path());
    auto r = testutil::RunCommand({TWINFERRET_BIN, "-delete", "-yes", root});
    EXPECT_EQ(r.status, 0) << root;
    EXPECT_EQ(r.out, "Group 1 (5 bytes, 1 copy):\n  keep: " + drive + "a\\x\n  delete: " + drive +
                         "b\\x\n\nTotal reclaimable space: 5 bytes\n"
                         "1 succeeded, 0 failed, 5 bytes reclaimed\n")
        << root;
    EXPECT_EQ(normalize(r.err),
              "progress: 3 files scanned, 2 candidates, 4 hashes done, 1 group found (T "
              "elapsed)\n")
        << root;
    EXPECT_TRUE(platform::LinkStat(kept).has_value()) << root;
    EXPECT_FALSE(platform::LinkStat(dup).has_value()) << root;
    EXPECT_TRUE(platform::LinkStat(unique).has_value()) << root;
  }
}

// Every name of a file shows that one file's attributes, and its security
// descriptor "belongs to the file to which a hard link points" (remarks of
// "CreateHardLinkW function", learn.microsoft.com), so under --link a
// duplicate whose read-only attribute differs from the kept file's loses
// it or gains it, which is said once it is done; a deletion takes nothing
// a kept file would have held.
TEST(BinaryTest, ReadOnlyAttributeThatALinkChangesIsSaid) {
  struct Case {
    const char* name;
    bool keptReadOnly;
    bool dupReadOnly;
    const char* mode;
    std::string warning;
  };
  const Case cases[] = {
      {"duplicate read-only, link", false, true, "-link",
       "warning: b\\x: lost its read-only attribute, which a\\x does not hold\n"},
      {"kept read-only, link", true, false, "-link", "warning: b\\x: now read-only, as a\\x is\n"},
      {"both read-only, link", true, true, "-link", ""},
      {"duplicate read-only, delete", false, true, "-delete", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string kept = tmp.Write("a/x", "hello");
    const std::string dup = tmp.Write("b/x", "hello");
    testutil::SetModTime(kept, 1000);
    testutil::SetModTime(dup, 2000);
    for (const auto& [path, readOnly] : {std::pair{kept, c.keptReadOnly}, {dup, c.dupReadOnly}}) {
      if (readOnly) {
        ASSERT_TRUE(
            ::SetFileAttributesW(platform::win32::ApiPath(path).c_str(), FILE_ATTRIBUTE_READONLY));
      }
    }
    testutil::Chdir in(tmp.path());
    auto r = testutil::RunCommand({TWINFERRET_BIN, c.mode, "-yes", "."});
    const std::string label = std::string(c.mode) == "-link" ? "hardlink" : "delete";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Group 1 (5 bytes, 1 copy):\n  keep: a\\x\n  " + label +
                         ": b\\x\n\nTotal reclaimable space: 5 bytes\n"
                         "1 succeeded, 0 failed, 5 bytes reclaimed\n");
    EXPECT_EQ(normalize(r.err),
              "progress: 2 files scanned, 2 candidates, 4 hashes done, 1 group found (T "
              "elapsed)\n" +
                  c.warning);
  }
}

// A duplicate that another program holds open, sharing its deletion (a
// viewer, an editor), on a system that removes a file only once every handle
// to it is closed (Wine, as FAT, exFAT and shares on Windows): the action is
// done, but the run says that the name (or the temporary name the
// duplicate was moved to) and its bytes stay until that program closes it,
// and counts none of them as reclaimed. Once closed, the duplicate is gone.
TEST(BinaryTest, DuplicateHeldOpenElsewhereIsNotYetFreed) {
  for (const char* mode : {"-delete", "-link"}) {
    SCOPED_TRACE(mode);
    TempDir tmp;
    const std::string kept = tmp.Write("a/x", "hello");
    const std::string dup = tmp.Write("b/x", "hello");
    testutil::SetModTime(kept, 1000);
    testutil::SetModTime(dup, 2000);
    const bool link = std::string_view(mode) == "-link";
    testutil::CommandResult r;
    {
      platform::win32::UniqueHandle holder(
          ::CreateFileW(platform::win32::ApiPath(dup).c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(holder.valid());
      r = testutil::RunCommand({TWINFERRET_BIN, mode, "-yes", tmp.path()});
      EXPECT_EQ(testutil::ReadFile(dup), "hello");
    }
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string label = link ? "hardlink" : "delete";
    EXPECT_EQ(r.out, "Group 1 (5 bytes, 1 copy):\n  keep: " + kept + "\n  " + label + ": " + dup +
                         "\n\nTotal reclaimable space: 5 bytes\n"
                         "1 succeeded, 0 failed, 0 bytes reclaimed\n");
    const std::string warning = link ? "warning: " + dup +
                                           ": replaced by the link, but another program holds "
                                           "it open: the duplicate stays as " +
                                           tmp.Sub("b\\.x.twinferret-")
                                     : "warning: " + dup +
                                           ": removed, but another program holds it open: its "
                                           "name and its 5 bytes stay until that program "
                                           "closes it\n";
    EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("until that program closes it\n")) << r.err;
    auto st = platform::LinkStat(dup);
    auto keptSt = platform::LinkStat(kept);
    EXPECT_EQ(st.has_value(), link);
    EXPECT_EQ(st && keptSt && platform::SameFile(*st, *keptSt), link);
    EXPECT_EQ(testutil::ReadFile(kept), "hello");
    // No temporary name is left once the program has closed the file.
    const auto names = std::filesystem::directory_iterator(testutil::U8(tmp.Sub("b")));
    EXPECT_EQ(std::distance(std::filesystem::begin(names), std::filesystem::end(names)),
              link ? 1 : 0);
  }
}

}  // namespace
}  // namespace cli
