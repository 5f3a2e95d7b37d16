// The built binary under a limit of memory far below its input.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/fs/file_system.h"
#include "test_util.h"

namespace cli {
namespace {

using testutil::TempDir;

// The address-space limit, in KiB, under which the binary runs: far more
// than a search of a small tree needs, far less than the answer below.
constexpr const char* kLimit = "200000";

std::string limited(const std::string& args) {
  return "ulimit -v " + std::string(kLimit) + " && exec " + TWINFERRET_BIN + " " + args;
}

// A confirmation answer of a gigabyte without a line end, far more than the
// memory the process may use, is refused as it arrives, in constant memory:
// nothing is deleted. (The end of a run whose allocation is refused is
// tested on the pool's workers.)
TEST(OutOfMemoryTest, AnswerBeyondMemoryIsRefusedInConstantMemory) {
  TempDir dir;
  const std::string tree = dir.Mkdir("tree");
  const std::string kept = dir.Write("tree/a", "data");
  const std::string dup = dir.Write("tree/b", "data");
  // A sanitizer build reserves more address space than the limit at start.
  auto probe = testutil::RunCommand({"/bin/sh", "-c", limited(tree)});
  if (probe.status != 0) {
    GTEST_SKIP() << "this build cannot start under the limit: " << probe.err.substr(0, 200);
  }
  const std::string answer = dir.Write("answer", "");
  ASSERT_EQ(truncate(answer.c_str(), 1 << 30), 0);
  auto r = testutil::RunCommand({"/bin/sh", "-c", limited("-delete " + tree) + " <" + answer});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("Continue? (y/N) cancelled\n")) << r.out;
  EXPECT_TRUE(platform::LinkStat(dup).has_value());
  EXPECT_TRUE(platform::LinkStat(kept).has_value());
}

}  // namespace
}  // namespace cli
