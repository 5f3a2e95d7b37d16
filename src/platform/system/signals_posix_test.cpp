#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/io/writer.h"
#include "platform/system/signals.h"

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

// How a forked child running `body` ended: its exit status, or 128 + the
// signal that ended it.
int endOf(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// A first request is recorded; a second ends the process by that signal at
// once; after a recorded one, EndIfStopRequested ends it by the signal so
// that a calling shell sees it; without one it returns. A signal ignored
// before is neither recorded nor fatal.
TEST(Signals, SecondRequestAndEndIfStopRequestedEndByTheSignal) {
  struct Case {
    const char* what;
    std::function<void()> body;
    int end;
  };
  const Case cases[] = {
      {"one request, then carrying on",
       [] {
         CatchStopRequests();
         ::raise(SIGINT);
         ::_exit(StopRequested() ? 7 : 8);
       },
       7},
      {"two requests",
       [] {
         CatchStopRequests();
         ::raise(SIGINT);
         ::raise(SIGINT);
         ::_exit(9);
       },
       128 + SIGINT},
      {"a request, then the end",
       [] {
         CatchStopRequests();
         ::raise(SIGTERM);
         EndIfStopRequested();
         ::_exit(9);
       },
       128 + SIGTERM},
      {"no request, then the end",
       [] {
         CatchStopRequests();
         EndIfStopRequested();
         ::_exit(3);
       },
       3},
      {"signals ignored from the start, as nohup and a background job leave them",
       [] {
         ::signal(SIGHUP, SIG_IGN);
         ::signal(SIGINT, SIG_IGN);
         CatchStopRequests();
         ::raise(SIGHUP);
         ::raise(SIGINT);
         ::raise(SIGINT);
         EndIfStopRequested();
         ::_exit(StopRequested() ? 4 : 5);
       },
       5},
      {"one signal ignored, another still caught",
       [] {
         ::signal(SIGHUP, SIG_IGN);
         CatchStopRequests();
         ::raise(SIGHUP);
         ::raise(SIGTERM);
         ::_exit(StopRequested() ? 6 : 5);
       },
       6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(endOf(c.body), c.end) << c.what;
  }
}

}  // namespace
}  // namespace platform
