#include <atomic>

#include "platform/system/signals.h"
#include "platform/system/win32.h"

namespace platform {
namespace {

std::atomic<bool> stopRequested{false};

// Windows ends the process a few seconds (five by default) after a console
// close, logoff or shutdown event, or as soon as the handler returns.
constexpr DWORD kCloseWaitMs = 4000;

// Set once the work a stop request lets finish is over (manual reset).
HANDLE workEnded() {
  static HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

}  // namespace

namespace win32 {

BOOL WINAPI OnConsoleEvent(DWORD type) {
  const bool first = !stopRequested.exchange(true);
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    if (!first) {
      // A second request ends the process at once.
      RestoreConsoleCodePage();
      ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    }
    return TRUE;
  }
  // The console closed: the process ends when this returns, so let the
  // duplicate at hand finish first. (A logoff or shutdown reaches services
  // only: an interactive program has been ended before it is sent.)
  HANDLE ended = workEnded();
  if (ended != nullptr) {
    (void)::WaitForSingleObject(ended, kCloseWaitMs);
  }
  return TRUE;
}

void ReleaseConsoleWait() {
  HANDLE ended = workEnded();
  if (ended != nullptr) {
    (void)::SetEvent(ended);
  }
}

}  // namespace win32

// Windows has no SIGPIPE: a write to a closed pipe already fails with an error.
void IgnoreBrokenPipe() {}

void CatchStopRequests() {
  stopRequested.store(false);
  HANDLE ended = workEnded();
  if (ended != nullptr) {
    (void)::ResetEvent(ended);
  }
  (void)::SetConsoleCtrlHandler(win32::OnConsoleEvent, TRUE);
}

bool StopRequested() { return stopRequested.load(); }

void EndIfStopRequested() {
  if (!stopRequested.load()) {
    return;
  }
  win32::ReleaseConsoleWait();
  win32::RestoreConsoleCodePage();
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace platform
