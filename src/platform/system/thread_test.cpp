#include "platform/system/thread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace platform {
namespace {

TEST(StartThreadTest, RunsTheFunctionAndJoinsOnDestruction) {
  std::atomic<int> ran{0};
  {
    auto t = StartThread([&] { ++ran; });
    ASSERT_TRUE(t.has_value()) << t.error().Message();
  }
  EXPECT_EQ(ran.load(), 1);

  // Assigning over a thread joins it first; the Thread then owns the other.
  auto a = StartThread([&] { ++ran; });
  auto b = StartThread([&] { ++ran; });
  ASSERT_TRUE(a && b);
  *a = std::move(*b);
  EXPECT_GE(ran.load(), 2);
  a->Join();
  EXPECT_EQ(ran.load(), 3);
}

TEST(StartThreadTest, FailsAsAValueAtTheLimit) {
  std::atomic<int> ran{0};
  {
    ThreadStartLimit limit(1);
    auto first = StartThread([&] { ++ran; });
    ASSERT_TRUE(first.has_value());
    auto second = StartThread([&] { ++ran; });
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().Message().starts_with("start thread: ")) << second.error().Message();
  }
  auto after = StartThread([&] { ++ran; });
  ASSERT_TRUE(after.has_value());
  after->Join();
  EXPECT_EQ(ran.load(), 2);
}

}  // namespace
}  // namespace platform
