#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "platform/fs/file_system.h"
#include "platform/system/win32.h"
#include "test_util.h"

namespace platform {
namespace {

// The count is that of the processors the process may run on, not of the
// machine: pinned to one of them, the process counts one.
TEST(ProcessorCountTest, FollowsTheAffinityMask) {
  const HANDLE self = ::GetCurrentProcess();
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  ASSERT_TRUE(::GetProcessAffinityMask(self, &process, &system));
  EXPECT_EQ(ProcessorCount(), std::popcount(static_cast<uint64_t>(process)));
  const DWORD_PTR highest = DWORD_PTR{1} << (std::bit_width(static_cast<uint64_t>(process)) - 1);
  for (const DWORD_PTR one : {process & (~process + 1), highest}) {
    if (!::SetProcessAffinityMask(self, one)) {
      GTEST_SKIP() << "cannot change the processor affinity here";
    }
    const int64_t n = ProcessorCount();
    ::SetProcessAffinityMask(self, process);
    EXPECT_EQ(n, 1) << "mask " << one;
  }
}

}  // namespace
}  // namespace platform
