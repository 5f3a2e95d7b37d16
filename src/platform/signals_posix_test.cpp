/*
 * Raises real signals in the test process and writes to a pipe with no reader, checking that the
 * process survives both.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "platform/signals.h"
#include "platform/writer.h"

namespace platform {
namespace {

TEST(Signals, StopRequestsAreRecordedAndBrokenPipesAreErrors) {
  CatchStopRequests();
  EXPECT_FALSE(StopRequested());
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_TRUE(StopRequested());
  CatchStopRequests();
  EXPECT_FALSE(StopRequested());
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_TRUE(StopRequested());

  // Must come before the write, whose SIGPIPE would by default end the test process.
  IgnoreBrokenPipe();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  HandleWriter w(fds[1], "pipe");
  auto written = w.Write("line\n");
  ::close(fds[1]);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().Message(), "write pipe: Broken pipe");
}

}  // namespace
}  // namespace platform
