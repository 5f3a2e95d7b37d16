#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/dir_cache.h"
#include "platform/fs/file_system.h"
#include "platform/fs/ring_posix.h"
#include "test_util.h"

namespace platform {
namespace {

// Runs `body` in a forked child (so limits it sets stay there) and returns
// what it returned, or a note when the child did not finish.
std::string inChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) {
    return "no pipe";
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string out = body();
    const bool written = write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    _exit(written ? 0 : 1);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "child failed: " + out;
}

// The soft limit at which exactly `free` more descriptors can be opened (new
// descriptors take the lowest free numbers below the limit), or -1.
int limitLeaving(int free) {
  std::vector<bool> used;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) {
    return -1;
  }
  const int own = dirfd(d);
  while (const dirent* e = readdir(d)) {
    const int fd = atoi(e->d_name);
    if (e->d_name[0] != '.' && fd != own) {
      used.resize(std::max(used.size(), static_cast<size_t>(fd) + 1));
      used[static_cast<size_t>(fd)] = true;
    }
  }
  closedir(d);
  int limit = 0;
  for (int left = free; left > 0; ++limit) {
    if (static_cast<size_t>(limit) >= used.size() || !used[static_cast<size_t>(limit)]) {
      --left;
    }
  }
  return limit;
}

// With the open-file limit just above what the process holds, the cache and
// the walk give their handles back and go on instead of losing entries.
TEST(DirCacheTest, OutOfDescriptorsGivesHandlesBack) {
  if (limitLeaving(1) < 0) {
    GTEST_SKIP() << "no /proc/self/fd";
  }
  testutil::TempDir tmp;
  for (int i = 0; i < 30; ++i) {
    tmp.Write("d" + std::to_string(i) + "/f", std::to_string(i));
  }
  const std::string deep = tmp.Mkdir("deep");
  testutil::MakeChain(deep, 60);
  // What the walk missed of the chain: each error, and a wrong file count.
  const auto walkChain = [&deep]() -> std::string {
    std::string out;
    int files = 0;
    auto walked = WalkDir(deep,
                          [&](const std::string& path, const DirEntry* entry,
                              const Error* err) -> std::expected<WalkAction, Error> {
                            if (err != nullptr) {
                              out += path + ": " + err->Message() + "\n";
                            } else if (entry->Type() == FileType::kRegular) {
                              ++files;
                            }
                            return WalkAction::kContinue;
                          });
    if (!walked || files != 61) {
      out += "walk found " + std::to_string(files) + " files\n";
    }
    return out;
  };
  const std::string got = inChild([&]() -> std::string {
    // Once with descriptors to spare: a sanitizer checks each kind of virtual
    // call once, and needs a descriptor of its own to do it.
    std::string out = walkChain();
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = static_cast<rlim_t>(limitLeaving(8));
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) {
      return "setrlimit failed";
    }
    DirCache cache(1000);                         // far more than the limit allows
    auto held = cache.OpenRead(tmp.Sub("d0/f"));  // open through all that follows
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 30; ++i) {
        const std::string p = tmp.Sub("d" + std::to_string(i) + "/f");
        auto f = cache.OpenRead(p);
        if (!f || f->SizeAtOpen() != static_cast<int64_t>(std::to_string(i).size())) {
          out += "lost " + p + (f ? "" : ": " + f.error().Message()) + "\n";
        }
      }
    }
    if (!held) {
      out += "first open failed\n";
    }
    return out + walkChain();
  });
  testutil::RemoveChain(deep);
  EXPECT_EQ(got, "");
}

// What ReadWhole gave, by path: the content and the status it read.
using Delivered = std::map<std::string, std::pair<std::string, FileStatus>>;

Delivered readWhole(DirCache& cache, const std::vector<std::string>& paths,
                    std::vector<int64_t> sizes) {
  sizes.resize(paths.size(), sizes.back());
  Delivered got;
  cache.ReadWhole(paths, sizes, [&](size_t i, std::string_view content, const FileStatus& st) {
    EXPECT_FALSE(got.contains(paths[i])) << paths[i] << " given twice";
    got[paths[i]] = {std::string(content), st};
  });
  return got;
}

// Files read whole come with their content and the status a stat gives;
// everything the usual read must judge is left to it.
TEST(ReadWholeTest, ReadsRegularFilesOfTheSizeAndLeavesTheRest) {
  if (!RingUsable()) {
    GTEST_SKIP() << "no usable io_uring here: the fallback tests below cover this system";
  }
  testutil::TempDir dir;
  const std::string five = dir.Write("five", "12345");
  const std::string shorter = dir.Write("sub/shorter", "123");
  const std::string empty = dir.Write("empty", "");
  // A byte more than the size given is still read whole; two are not.
  const std::string oneMore = dir.Write("oneMore", "123456");
  const std::string longer = dir.Write("longer", "1234567");
  const std::string link = dir.Sub("link");
  ASSERT_TRUE(testutil::SymLink(five, link));  // followed, as an open follows it
  const std::string fifo = dir.Sub("fifo");
  ASSERT_TRUE(testutil::MakeFifo(fifo));
  const std::vector<std::string> paths = {five, shorter, empty,          oneMore,           longer,
                                          link, fifo,    dir.Sub("sub"), dir.Sub("missing")};
  DirCache cache;
  std::vector<int64_t> fives(paths.size(), 5);
  fives.push_back(-1);  // left out
  std::vector<std::string> withSkipped = paths;
  withSkipped.push_back(dir.Write("skipped", "12345"));
  const Delivered got = readWhole(cache, withSkipped, fives);
  EXPECT_EQ(got.size(), 5u);
  const std::map<std::string, std::string> want = {
      {five, "12345"}, {shorter, "123"}, {empty, ""}, {oneMore, "123456"}, {link, "12345"}};
  for (const auto& [path, content] : want) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(got.contains(path));
    EXPECT_EQ(got.at(path).first, content);
    const FileStatus& st = got.at(path).second;
    auto real = Stat(path);
    ASSERT_TRUE(real.has_value());
    EXPECT_TRUE(st.IsRegular());
    EXPECT_EQ(st.Size, real->Size);
    EXPECT_EQ(st.ModTime, real->ModTime);
    EXPECT_TRUE(SameFile(st, *real));
  }
  // Many files of many sizes in one call: more than are in flight at once,
  // and more bytes than their buffers hold together.
  std::vector<std::string> many;
  std::vector<int64_t> sizes;
  for (int i = 0; i < 300; ++i) {
    const std::string content(static_cast<size_t>(i * 997 % 300000),
                              static_cast<char>('a' + i % 26));
    many.push_back(dir.Write("many/" + std::to_string(i), content));
    sizes.push_back(static_cast<int64_t>(content.size()));
  }
  const Delivered all = readWhole(cache, many, sizes);
  ASSERT_EQ(all.size(), many.size());
  for (int i : {0, 1, 150, 299}) {
    EXPECT_EQ(all.at(many[static_cast<size_t>(i)]).first.size(),
              static_cast<size_t>(sizes[static_cast<size_t>(i)]));
  }
}

// With more directories than the cache keeps handles of, files of the
// others are read by their whole path, as the usual open would find them.
TEST(ReadWholeTest, ReadsFilesOfDirectoriesBeyondTheCache) {
  if (!RingUsable()) {
    GTEST_SKIP() << "no usable io_uring here: the fallback tests below cover this system";
  }
  testutil::TempDir dir;
  std::vector<std::string> paths;
  for (const char* name : {"d0/f", "d1/f", "d2/f", "d2/g"}) {
    paths.push_back(dir.Write(name, name));
  }
  paths.push_back(dir.Sub("d1/missing"));
  DirCache cache(1);
  const Delivered got = readWhole(cache, paths, {3});
  ASSERT_EQ(got.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(paths[i]);
    ASSERT_TRUE(got.contains(paths[i]));
    EXPECT_EQ(got.at(paths[i]).first, paths[i].substr(paths[i].size() - 4));
    auto real = Stat(paths[i]);
    ASSERT_TRUE(real.has_value());
    EXPECT_TRUE(SameFile(got.at(paths[i]).second, *real));
  }
}

// Where batched reads are switched off or not to be had, nothing is read
// that way and the caller reads every file the usual way.
TEST(ReadWholeTest, NothingWithoutRings) {
  testutil::TempDir dir;
  const std::vector<std::string> paths = {dir.Write("a", "abc"), dir.Write("b", "abd")};
  auto count = [&paths] {
    DirCache cache;
    return std::to_string(readWhole(cache, paths, {3}).size());
  };
  std::string plain;
  ::setenv("TWINFERRET_IO", "plain", 1);
  std::thread([&] { plain = count(); }).join();  // a new thread decides afresh
  ::unsetenv("TWINFERRET_IO");
  EXPECT_EQ(plain, "0");
  auto filtered = testutil::RunWithoutRings(count);
  if (!filtered) {
    GTEST_SKIP() << "no system-call filter here";
  }
  EXPECT_EQ(*filtered, "0");
}

}  // namespace
}  // namespace platform
