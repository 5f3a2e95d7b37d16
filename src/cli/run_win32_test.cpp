#include <gtest/gtest.h>

#include <string>

#include "platform/fs/file_system.h"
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

}  // namespace
}  // namespace cli
