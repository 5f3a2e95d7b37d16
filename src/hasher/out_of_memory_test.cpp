// A digest worker whose allocation the system refuses ends the process with
// an error line and status 1: no exception reaches the end of the thread
// (which would abort), and no waiter is left hanging.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <new>

#include "hasher/pool.h"
#include "platform/system/process.h"
#include "test_util.h"

namespace hasher {
namespace {

void runOnWorker(std::function<void()> task) {
  platform::ExitOnOutOfMemory();
  Pool pool(2);
  pool.Run([&task](std::span<char>) { task(); }, Pool::Priority::kNormal).Wait();
}

TEST(OutOfMemoryDeathTest, AWorkerEndsTheProcessWithAnErrorLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // What the allocator does when the system has no memory left.
  EXPECT_EXIT(runOnWorker([] { std::get_new_handler()(); }), testing::ExitedWithCode(1),
              "error: out of memory");
}

TEST(OutOfMemoryDeathTest, ARefusedAllocationOnAWorker) {
  if (testutil::kSanitized) {
    GTEST_SKIP() << "a sanitizer's allocator reports a refused allocation itself";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // More than any machine can give: the allocation is refused, not tried.
  volatile size_t huge = size_t{1} << 60;
  EXPECT_EXIT(runOnWorker([&] { ::operator delete(::operator new(huge)); }),
              testing::ExitedWithCode(1), "error: out of memory");
}

}  // namespace
}  // namespace hasher
