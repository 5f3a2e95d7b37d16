#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/fs/file_system.h"

namespace platform {
namespace {

// What ProcessorCount gives in a child process pinned to `cpus`: the count,
// or -1 when the mask cannot be set here.
int64_t countPinnedTo(const std::vector<int>& cpus) {
  pid_t pid = fork();
  if (pid == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) {
      CPU_SET(cpu, &set);
    }
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
      _exit(255);
    }
    _exit(static_cast<int>(std::min<int64_t>(ProcessorCount(), 254)));
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    ADD_FAILURE() << "the child did not run or end";
    return -1;
  }
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// The count is that of the processors the process may run on, not of the
// machine: pinned to a set, the process counts that set, wherever its
// processors lie.
TEST(ProcessorCountTest, FollowsTheAffinityMask) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(ProcessorCount(), CPU_COUNT(&allowed));
  std::vector<int> cpus;  // the processors this process may run on
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      cpus.push_back(cpu);
    }
  }
  std::vector<std::vector<int>> masks = {{cpus.front()}, {cpus.back()}};
  if (cpus.size() >= 2) {
    masks.push_back({cpus.front(), cpus.back()});
  }
  if (cpus.size() >= 3) {
    masks.push_back(std::vector<int>(cpus.begin() + 1, cpus.end()));
  }
  for (const std::vector<int>& mask : masks) {
    const int64_t n = countPinnedTo(mask);
    if (n < 0) {
      GTEST_SKIP() << "cannot change the CPU affinity here";
    }
    EXPECT_EQ(n, static_cast<int64_t>(mask.size())) << "first " << mask.front();
  }
}

}  // namespace
}  // namespace platform
