/*
 * Turns stop signals into a flag: the handler only stores to a lock-free atomic, which
 * StopRequested reads at any later time.
 */
#include <signal.h>

#include <atomic>

#include "platform/signals.h"

namespace platform {
namespace {

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void onStop(int) { stopRequested.store(true); }

}  // namespace

void IgnoreBrokenPipe() {
  struct sigaction sa = {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  (void)::sigaction(SIGPIPE, &sa, nullptr);
}

void CatchStopRequests() {
  // Cleared before the handlers go in, so a signal arriving during the loop is kept.
  stopRequested.store(false);
  struct sigaction sa = {};
  sa.sa_handler = onStop;
  sigemptyset(&sa.sa_mask);
  // Every call of ours retries an interrupted system call anyway.
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    (void)::sigaction(sig, &sa, nullptr);
  }
}

bool StopRequested() { return stopRequested.load(); }

}  // namespace platform
