#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/system/signals.h"

namespace platform {
namespace {

// The signal of the first stop request, 0 before one.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void restoreDefault(int sig) {
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  (void)::sigaction(sig, &sa, nullptr);
}

extern "C" void onStop(int sig) {
  int none = 0;
  if (!stopSignal.compare_exchange_strong(none, sig)) {
    // A second request: end now, as if it had never been caught. The
    // signal stays blocked until this handler returns, then ends the
    // process.
    restoreDefault(sig);
    (void)::raise(sig);
  }
}

}  // namespace

void IgnoreBrokenPipe() {
  struct sigaction sa = {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  (void)::sigaction(SIGPIPE, &sa, nullptr);
}

void CatchStopRequests() {
  stopSignal.store(0);
  struct sigaction sa = {};
  sa.sa_handler = onStop;
  sigemptyset(&sa.sa_mask);
  // Every call of ours retries an interrupted system call anyway.
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored when the process started was ignored on purpose, by
    // nohup or by a shell starting a background job: it stays ignored.
    struct sigaction now = {};
    if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) {
      continue;
    }
    (void)::sigaction(sig, &sa, nullptr);
  }
}

bool StopRequested() { return stopSignal.load() != 0; }

void EndIfStopRequested() {
  const int sig = stopSignal.load();
  if (sig == 0) {
    return;
  }
  restoreDefault(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  (void)::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  (void)::raise(sig);
  // Not reached unless the signal is ignored by force: end as a shell
  // would report the signal.
  ::_exit(128 + sig);
}

}  // namespace platform
