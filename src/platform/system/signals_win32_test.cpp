#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/system/signals.h"
#include "platform/system/win32.h"

namespace platform {
namespace {

// Ctrl-C and Ctrl-Break are recorded and answered at once; a console close
// (after which Windows ends the process as soon as the handler returns) is
// recorded and held until the work it lets finish is over, which
// EndIfStopRequested announces before it ends the process. A logoff or a
// shutdown reaches only services ("HandlerRoutine callback function",
// learn.microsoft.com); should one arrive, it is taken as a close.
TEST(Signals, ConsoleEventsAreRecordedAndACloseWaitsForTheWork) {
  for (DWORD type : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    CatchStopRequests();
    EXPECT_FALSE(StopRequested());
    EXPECT_EQ(win32::OnConsoleEvent(type), TRUE);
    EXPECT_TRUE(StopRequested());
  }
  for (DWORD type : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    SCOPED_TRACE(type);
    CatchStopRequests();
    std::atomic<bool> returned{false};
    std::atomic<BOOL> answer{FALSE};
    std::thread handler([&] {
      answer = win32::OnConsoleEvent(type);
      returned = true;
    });
    while (!StopRequested()) {
      std::this_thread::yield();
    }
    EXPECT_FALSE(returned.load());
    win32::ReleaseConsoleWait();
    handler.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(answer.load(), TRUE);
  }
  CatchStopRequests();
}

}  // namespace
}  // namespace platform
