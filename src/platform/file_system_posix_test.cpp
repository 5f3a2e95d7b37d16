/*
 * Checks that the processor count follows the affinity mask. The pinning happens in a forked
 * child, so the test process keeps its own mask, and the result comes back as the exit status.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_system.h"

namespace platform {
namespace {

TEST(ProcessorCountTest, FollowsTheAffinityMask) {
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
      // Status 2 means the pinning was refused and becomes a skip, apart from 1 for a wrong count.
      // _exit keeps the child from running the parent's exit handlers.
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
