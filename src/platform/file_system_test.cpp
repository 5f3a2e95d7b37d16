#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_util.h"

namespace platform {
namespace {

TEST(RemoveTest, RemovesFilesAndEmptyDirectoriesOnly) {
  testutil::TempDir tmp;
  const std::string file = tmp.Write("f", "x");
  const std::string empty = tmp.Mkdir("empty");
  const std::string full = tmp.Mkdir("full");
  tmp.Write("full/g", "y");
  EXPECT_TRUE(Remove(file).has_value());
  EXPECT_TRUE(Remove(empty).has_value());
  EXPECT_FALSE(LinkStat(file).has_value());
  EXPECT_FALSE(LinkStat(empty).has_value());

  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {file, "remove " + file + ": No such file or directory"},
      {full, "remove " + full + ": Directory not empty"},
  };
  for (const auto& c : cases) {
    auto st = Remove(c.path);
    ASSERT_FALSE(st.has_value()) << c.path;
    EXPECT_EQ(st.error().Message(), c.want);
  }
}

TEST(LinkTest, LinksRenamesAndReportsBothPaths) {
  testutil::TempDir tmp;
  const std::string a = tmp.Write("a", "data");
  const std::string b = tmp.Sub("b");
  ASSERT_TRUE(Link(a, b).has_value());
  auto sa = Stat(a);
  auto sb = Stat(b);
  ASSERT_TRUE(sa && sb);
  EXPECT_TRUE(SameFile(*sa, *sb));

  auto again = Link(a, b);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(), "link " + a + " " + b + ": File exists");

  const std::string c = tmp.Write("c", "other");
  ASSERT_TRUE(Rename(c, b).has_value());
  EXPECT_EQ(testutil::ReadFile(b), "other");
  auto gone = Rename(c, b);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().Message(), "rename " + c + " " + b + ": No such file or directory");
}

TEST(SameFileTest, NeedsBothIdentities) {
  FileStatus a;
  a.HasId = true;
  a.Id = {1, 2};
  FileStatus b = a;
  EXPECT_TRUE(SameFile(a, b));
  b.Id.Index = 3;
  EXPECT_FALSE(SameFile(a, b));
  b = a;
  b.HasId = false;
  EXPECT_FALSE(SameFile(a, b));
}

TEST(ProcessorCountTest, CountsTheProcessorsThisProcessMayUse) {
  const int64_t n = ProcessorCount();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, sysconf(_SC_NPROCESSORS_CONF));

  // Pinned to one processor, the process counts one, whatever the machine has.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
      _exit(2);
    }
    _exit(ProcessorCount() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) {
    GTEST_SKIP() << "cannot change the CPU affinity here";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace platform
