#include "platform/fs/descriptors_posix.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fs/file_system.h"

namespace platform {

namespace {

// The standard streams and room for what else the process opens: the files
// an action works on, a terminal, a library's own.
constexpr size_t kFixedReserve = 3 + 16;
// A digest worker holds at most four files at once (a comparison of a few
// files, or large files whose samples are asked for ahead).
constexpr size_t kPerWorker = 4;
constexpr size_t kMaxWalk = 128;
constexpr size_t kMaxCache = 65536;
// About a tenth of a second of pauses in all before an open gives up.
constexpr int kWaitAttempts = 6;

std::mutex& registryMutex() {
  static std::mutex mu;
  return mu;
}

struct Spare {
  const void* key;
  std::function<size_t()> release;
};

std::vector<Spare>& registry() {
  static std::vector<Spare> holders;
  return holders;
}

}  // namespace

DescriptorBudget CurrentDescriptorBudget() {
  struct rlimit rl;
  size_t limit = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    limit = rl.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(rl.rlim_cur);
  }
  const size_t reserve = kFixedReserve + kPerWorker * static_cast<size_t>(ProcessorCount());
  const size_t spare = limit > reserve ? limit - reserve : 0;
  // A quarter for the walk, half for the cache: a quarter stays free for
  // workers beyond the processor count and for whatever else turns up.
  return DescriptorBudget{std::min(spare / 4, kMaxWalk), std::min(spare / 2, kMaxCache)};
}

void RegisterSpare(const void* key, std::function<size_t()> release) {
  std::lock_guard lock(registryMutex());
  registry().push_back(Spare{key, std::move(release)});
}

void UnregisterSpare(const void* key) {
  std::lock_guard lock(registryMutex());
  std::erase_if(registry(), [key](const Spare& s) { return s.key == key; });
}

size_t ReleaseSpare() {
  std::lock_guard lock(registryMutex());
  size_t freed = 0;
  for (const Spare& s : registry()) {
    freed += s.release();
  }
  return freed;
}

bool WaitForDescriptors(int attempt) {
  if (attempt > kWaitAttempts) {
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1 << attempt));
  return true;
}

}  // namespace platform
