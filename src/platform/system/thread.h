#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <thread>

#include "platform/system/error.h"

namespace platform {

// A thread we started, joined when the object goes away (or by Join), so no
// thread outlives its owner. Move-only; an empty Thread owns nothing.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&&) noexcept = default;
  // Joins the thread this object owned before taking `other`'s.
  Thread& operator=(Thread&& other) noexcept;
  ~Thread() { Join(); }

  // Waits for the thread to end; does nothing for an empty or joined Thread.
  void Join();

 private:
  friend std::expected<Thread, Error> StartThread(std::function<void()> fn);
  explicit Thread(std::thread t) : thread_(std::move(t)) {}

  std::thread thread_;
};

// Runs `fn` on a new thread. Fails, never throws, when the system cannot
// start one (a process or thread limit, no memory): "start thread: reason".
// The only place the product starts threads. Any thread may call it.
std::expected<Thread, Error> StartThread(std::function<void()> fn);

// Threads started by StartThread and not yet joined, across the process.
int64_t UnjoinedThreads();

// For tests: while one lives, StartThread lets `allowed` more starts succeed
// and fails every start after them, as a process at its thread limit would.
// One at a time; create and destroy it while no other thread starts threads.
class ThreadStartLimit {
 public:
  explicit ThreadStartLimit(int allowed);
  ~ThreadStartLimit();
  ThreadStartLimit(const ThreadStartLimit&) = delete;
  ThreadStartLimit& operator=(const ThreadStartLimit&) = delete;
};

}  // namespace platform
