#include <atomic>

#include "platform/signals.h"
#include "platform/win32.h"

namespace platform {
namespace {

std::atomic<bool> stopRequested{false};

BOOL WINAPI onConsoleEvent(DWORD) {
  stopRequested.store(true);
  return TRUE;
}

}  // namespace

// Windows has no SIGPIPE: a write to a closed pipe already fails with an error.
void IgnoreBrokenPipe() {}

void CatchStopRequests() {
  stopRequested.store(false);
  (void)::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool StopRequested() { return stopRequested.load(); }

}  // namespace platform
