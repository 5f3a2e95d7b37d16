#include "platform/system/thread.h"

#include <atomic>
#include <new>
#include <system_error>

namespace platform {
namespace {

// Starts still allowed under a ThreadStartLimit, or -1 with none in force.
std::atomic<int> startsAllowed{-1};
std::atomic<int64_t> unjoined{0};

bool takeAllowedStart() {
  int left = startsAllowed.load();
  while (left >= 0) {
    if (left == 0) {
      return false;
    }
    if (startsAllowed.compare_exchange_weak(left, left - 1)) {
      return true;
    }
  }
  return true;
}

}  // namespace

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    Join();
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void Thread::Join() {
  if (thread_.joinable()) {
    thread_.join();
    unjoined.fetch_sub(1);
  }
}

std::expected<Thread, Error> StartThread(std::function<void()> fn) {
  if (!takeAllowedStart()) {
    return std::unexpected(Error("start thread: Resource temporarily unavailable"));
  }
  // std::thread reports a refused start (EAGAIN, ENOMEM from the system) as
  // std::system_error, and its own allocations as std::bad_alloc.
  try {
    Thread started(std::thread(std::move(fn)));
    unjoined.fetch_add(1);
    return started;
  } catch (const std::system_error& e) {
    return std::unexpected(Error(std::string("start thread: ") + e.what()));
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error("start thread: out of memory"));
  }
}

int64_t UnjoinedThreads() { return unjoined.load(); }

ThreadStartLimit::ThreadStartLimit(int allowed) { startsAllowed.store(allowed < 0 ? 0 : allowed); }

ThreadStartLimit::~ThreadStartLimit() { startsAllowed.store(-1); }

}  // namespace platform
