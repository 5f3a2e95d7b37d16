// The built binary on a tree that changes while it acts, and under signals:
// what a sync client, a second user or a closing pipe does to a real run.
// Every test is seeded and bounded in work, and none measures time.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "dedupe/temp_name.h"
#include "test_util.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

// A running binary: stdin a pipe we hold, stdout a pipe or a file, stderr a file.
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;  // read end of the stdout pipe, or -1 when stdout is a file
};

constexpr uid_t kNobody = 65534;

// Starts the binary with `args`, SIGPIPE at its default as a shell leaves it
// and the signals `ignored` ignored, as nohup or a shell's background job
// leaves them; as the user `user` when it is not 0 (the output files are
// opened before).
Child spawn(const std::vector<std::string>& args, const std::string& outFile,
            const std::string& errFile, std::initializer_list<int> ignored = {}, uid_t user = 0) {
  int in[2];
  int out[2] = {-1, -1};
  EXPECT_EQ(::pipe(in), 0);
  if (outFile.empty()) {
    EXPECT_EQ(::pipe(out), 0);
  }
  // Emptied here, not only in the child: a caller polling a file reused from
  // an earlier run must not read that run's output before the child starts.
  for (const std::string& file : {outFile, errFile}) {
    if (!file.empty()) {
      EXPECT_TRUE(::truncate(file.c_str(), 0) == 0 || errno == ENOENT) << file;
    }
  }
  Child c;
  c.pid = ::fork();
  if (c.pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    for (int sig : ignored) {
      ::signal(sig, SIG_IGN);
    }
    ::dup2(in[0], 0);
    int o = outFile.empty() ? out[1] : ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    ::closefrom(3);
    if (user != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 ||
                      ::setresuid(user, user, user) != 0)) {
      ::_exit(125);
    }
    std::vector<char*> argv = {const_cast<char*>(TWINFERRET_BIN)};
    for (const auto& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  c.in = in[1];
  if (outFile.empty()) {
    ::close(out[1]);
    c.out = out[0];
  }
  return c;
}

// Waits for the child; its exit status, or 128 + the signal that ended it.
int wait(Child& c) {
  if (c.in >= 0) {
    ::close(c.in);
    c.in = -1;
  }
  int st = 0;
  while (::waitpid(c.pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Whether the child has ended (it is still to be waited for).
bool ended(const Child& c) {
  siginfo_t info = {};
  return ::waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid != 0;
}

// Waits, without a deadline of its own, until `ready` holds or the child has ended.
void pollUntil(const Child& c, const std::function<bool()>& ready) {
  while (!ready() && !ended(c)) {
    ::usleep(200);
  }
}

// Whether process `pid` holds `path` open.
bool holdsOpen(pid_t pid, const std::string& path) {
  std::error_code ec;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (auto it = fs::directory_iterator(fds, ec); !ec && it != fs::end(it); it.increment(ec)) {
    std::error_code linkEc;
    if (fs::read_symlink(it->path(), linkEc) == path) {
      return true;
    }
  }
  return false;
}

// Every regular file under `dir` (links not followed): path -> content.
std::map<std::string, std::string> contentsOf(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->symlink_status().type() == fs::file_type::regular) {
      out[it->path().string()] = testutil::ReadFile(it->path().string());
    }
  }
  return out;
}

std::vector<std::string> tempNames(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (dedupe::IsTempName(it->path().string())) {
      out.push_back(it->path().string());
    }
  }
  return out;
}

// Everything about the files under `dir` an action could change.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st;
    EXPECT_EQ(::lstat(e.path().c_str(), &st), 0) << e.path();
    std::string s = std::to_string(st.st_ino) + " " + std::to_string(st.st_nlink) + " " +
                    std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) {
      s += " " + testutil::ReadFile(e.path().string());
    }
    out[e.path().string()] = s;
  }
  return out;
}

void put(const std::string& path, const std::string& content) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

// With standard output a pipe that closes after the prompt, the actions run
// and the summary's failed write is an error line and status 1, not SIGPIPE.
TEST(LiveTest, ClosedOutputPipeIsAnErrorNotASignal) {
  TempDir dir;
  TempDir logs;
  std::string kept = dir.Write("a", "data");
  std::string dup = dir.Write("b", "data");
  testutil::SetModTime(kept, 1000);
  testutil::SetModTime(dup, 2000);
  Child c = spawn({"-delete", dir.path()}, "", logs.Sub("err"));
  std::string seen;
  char buf[4096];
  while (!seen.ends_with("Continue? (y/N) ")) {
    ssize_t n = ::read(c.out, buf, sizeof buf);
    ASSERT_GT(n, 0) << seen;
    seen.append(buf, static_cast<size_t>(n));
  }
  ::close(c.out);
  ASSERT_EQ(::write(c.in, "y\n", 2), 2);
  EXPECT_EQ(wait(c), 1);
  EXPECT_TRUE(
      testutil::ReadFile(logs.Sub("err")).ends_with("error: write /dev/stdout: Broken pipe\n"))
      << testutil::ReadFile(logs.Sub("err"));
  EXPECT_FALSE(fs::exists(dup));
  EXPECT_TRUE(fs::exists(kept));
}

// `groups` groups of `copies` files each, spread over 20 directories; group
// i is larger than group i+1, so the groups are acted on in index order;
// kept files are the oldest. Returns each group's content.
std::vector<std::string> makeTree(const TempDir& dir, int groups, int copies) {
  std::vector<std::string> contents;
  for (int g = 0; g < groups; ++g) {
    std::string content =
        "group " + std::to_string(g) + " " + std::string(static_cast<size_t>(groups - g), 'x');
    contents.push_back(content);
    for (int k = 0; k < copies; ++k) {
      std::string p = dir.Write(
          "d" + std::to_string((g + k) % 20) + "/g" + std::to_string(g) + "-" + std::to_string(k),
          content);
      testutil::SetModTime(p, k == 0 ? 1000 : 2000);
    }
  }
  return contents;
}

// SIGINT once the actions run: the duplicate at hand is finished, the
// summary counts exactly what was done, the rest is reported as left.
TEST(LiveTest, InterruptStopsAfterTheCurrentDuplicate) {
  TempDir dir;
  TempDir logs;
  const int kGroups = 1500;
  makeTree(dir, kGroups, 2);
  const std::string first = dir.Sub("d1/g0-1");
  Child c = spawn({"-delete", "-yes", dir.path()}, logs.Sub("out"), logs.Sub("err"));
  // Once the first duplicate is gone the actions are running, so the stop
  // request is caught, not fatal.
  pollUntil(c, [&] { return !fs::exists(first); });
  ::kill(c.pid, SIGINT);
  int status = wait(c);

  int gone = 0;
  for (int g = 0; g < kGroups; ++g) {
    gone +=
        fs::exists(dir.Sub("d" + std::to_string((g + 1) % 20) + "/g" + std::to_string(g) + "-1"))
            ? 0
            : 1;
  }
  const std::string out = testutil::ReadFile(logs.Sub("out"));
  const std::string err = testutil::ReadFile(logs.Sub("err"));
  EXPECT_TRUE(out.find(std::to_string(gone) + " succeeded, 0 failed") != std::string::npos)
      << gone << "\n"
      << out.substr(out.size() > 200 ? out.size() - 200 : 0);
  std::smatch m;
  static const std::regex left("error: interrupted: ([0-9]+) duplicates? (was|were) left");
  if (std::regex_search(err, m, left)) {
    // Ended by the signal after the summary, so a calling shell stops too.
    EXPECT_EQ(status, 128 + SIGINT);
    EXPECT_EQ(std::stoi(m[1]) + gone, kGroups);
  } else {
    // The signal came after the last duplicate: nothing was left to stop.
    EXPECT_EQ(gone, kGroups) << err;
  }
  EXPECT_EQ(tempNames(dir.path()), std::vector<std::string>{});
}

// Signals ignored when the run starts (nohup ignores SIGHUP; a shell that
// is not interactive ignores SIGINT for a background job) stay ignored once
// the actions run: the run completes as if they had never been sent.
TEST(LiveTest, SignalsIgnoredAtStartStayIgnored) {
  TempDir dir;
  TempDir logs;
  const int kGroups = 1500;
  int64_t bytes = 0;
  for (const std::string& content : makeTree(dir, kGroups, 2)) {
    bytes += static_cast<int64_t>(content.size());
  }
  const std::string first = dir.Sub("d1/g0-1");
  Child c =
      spawn({"-delete", "-yes", dir.path()}, logs.Sub("out"), logs.Sub("err"), {SIGHUP, SIGINT});
  pollUntil(c, [&] { return !fs::exists(first); });
  ::kill(c.pid, SIGHUP);
  ::kill(c.pid, SIGINT);
  ::kill(c.pid, SIGINT);
  EXPECT_EQ(wait(c), 0);
  const std::string out = testutil::ReadFile(logs.Sub("out"));
  EXPECT_TRUE(out.ends_with("\n" + std::to_string(kGroups) + " succeeded, 0 failed, " +
                            std::to_string(bytes) + " bytes reclaimed\n"))
      << out.substr(out.size() > 200 ? out.size() - 200 : 0);
  const std::string err = testutil::ReadFile(logs.Sub("err"));
  EXPECT_EQ(err.find("error:"), std::string::npos) << err;
  EXPECT_EQ(contentsOf(dir.path()).size(), static_cast<size_t>(kGroups));
}

// A kept file that cannot be opened when the actions come (a directory
// above it was closed to others after the search) fails each duplicate of
// its group with a line that says the kept file is at fault: the failed
// step itself names only the directory it could not reach.
TEST(LiveTest, AKeptFileThatCannotBeOpenedIsNamedAsSuch) {
  if (!testutil::IsRoot()) {
    GTEST_SKIP() << "needs root to own the tree and run the binary as another user";
  }
  TempDir dir;
  TempDir logs;
  const std::string kept = dir.Write("k/sub/kept", "same");
  const std::string dup = dir.Write("d/dup", "same");
  testutil::SetModTime(kept, 1000);
  testutil::SetModTime(dup, 2000);
  Child c = spawn({"-delete", dir.path()}, logs.Sub("out"), logs.Sub("err"), {}, kNobody);
  pollUntil(c, [&] { return testutil::ReadFile(logs.Sub("out")).ends_with("Continue? (y/N) "); });
  if (ended(c)) {
    const int status = wait(c);
    GTEST_SKIP() << "the binary did not run as another user (status " << status << ")";
  }
  ASSERT_EQ(::chmod(dir.Sub("k").c_str(), 0700), 0);
  ASSERT_EQ(::write(c.in, "y\n", 2), 2);
  EXPECT_EQ(wait(c), 1);
  EXPECT_TRUE(testutil::ReadFile(logs.Sub("out"))
                  .ends_with("Continue? (y/N) 0 succeeded, 1 failed, 0 bytes reclaimed\n"));
  const std::string err = testutil::ReadFile(logs.Sub("err"));
  EXPECT_TRUE(err.ends_with("\nerror: " + dup + ": kept file " + kept + ": open " +
                            dir.Sub("k/sub") + ": Permission denied\n"))
      << err;
  EXPECT_EQ(testutil::ReadFile(dup), "same");
}

// SIGINT while the duplicate at hand is still being compared (a large
// sparse pair): the comparison stops between two reads, the duplicate is
// left untouched and counted among those left, and the process ends by the
// signal after the summary. Without the stop the comparison would run on
// for the whole pair and the duplicate would be removed.
TEST(LiveTest, InterruptDuringTheComparisonLeavesTheDuplicateAtOnce) {
  TempDir dir;
  TempDir logs;
  const off_t kSize = off_t{1} << 30;
  for (const char* name : {"a", "b"}) {
    const std::string p = dir.Write(name, "x");
    ASSERT_EQ(::truncate(p.c_str(), kSize), 0);
  }
  testutil::SetModTime(dir.Sub("a"), 1000);
  testutil::SetModTime(dir.Sub("b"), 2000);
  for (const char* mode : {"-delete", "-link"}) {
    SCOPED_TRACE(mode);
    Child c = spawn({mode, "-yes", dir.path()}, logs.Sub("out"), logs.Sub("err"));
    // With -yes the comparison starts right after the totals; the stop
    // request is caught from before the actions open any file, so the
    // duplicate held open after the totals means the comparison has begun.
    pollUntil(c, [&] {
      return testutil::ReadFile(logs.Sub("out")).find("Total reclaimable space") !=
                 std::string::npos &&
             holdsOpen(c.pid, dir.Sub("b"));
    });
    ::kill(c.pid, SIGINT);
    EXPECT_EQ(wait(c), 128 + SIGINT);
    const std::string out = testutil::ReadFile(logs.Sub("out"));
    const std::string err = testutil::ReadFile(logs.Sub("err"));
    EXPECT_TRUE(out.ends_with("\n0 succeeded, 0 failed, 0 bytes reclaimed\n")) << out;
    EXPECT_TRUE(err.ends_with("\nerror: interrupted: 1 duplicate was left as it was\n") ||
                err == "error: interrupted: 1 duplicate was left as it was\n")
        << err;
    struct stat a;
    struct stat b;
    ASSERT_EQ(::lstat(dir.Sub("a").c_str(), &a), 0);
    ASSERT_EQ(::lstat(dir.Sub("b").c_str(), &b), 0);
    EXPECT_NE(a.st_ino, b.st_ino);
    EXPECT_EQ(b.st_nlink, 1u);
    EXPECT_EQ(tempNames(dir.path()), std::vector<std::string>{});
  }
}

// SIGKILL at random moments of the actions; after each, nothing is lost, and
// a complete second run leaves no temporary name and no identical pair on
// two files.
TEST(LiveTest, KilledRunsLoseNothingAndASecondRunCompletes) {
  std::mt19937 rng(20261215);
  for (const char* mode : {"-delete", "-link"}) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(std::string(mode) + " round " + std::to_string(round));
      TempDir dir;
      TempDir logs;
      std::vector<std::string> contents = makeTree(dir, 1000, 3);
      Child c = spawn({mode, "-yes", dir.path()}, logs.Sub("out"), logs.Sub("err"));
      pollUntil(c, [&] {
        return testutil::ReadFile(logs.Sub("out")).find("Total reclaimable space") !=
               std::string::npos;
      });
      ::usleep(std::uniform_int_distribution<useconds_t>(0, 30000)(rng));
      ::kill(c.pid, SIGKILL);
      wait(c);

      std::set<std::string> present;
      for (const auto& [path, content] : contentsOf(dir.path())) {
        present.insert(content);
      }
      for (const std::string& content : contents) {
        ASSERT_TRUE(present.count(content)) << content.substr(0, 12) << " lost";
      }

      auto again = testutil::RunCommand({TWINFERRET_BIN, mode, "-yes", dir.path()});
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(tempNames(dir.path()), std::vector<std::string>{});
      std::map<std::string, std::set<ino_t>> inodes;
      for (const auto& [path, content] : contentsOf(dir.path())) {
        struct stat st;
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        inodes[content].insert(st.st_ino);
      }
      EXPECT_EQ(inodes.size(), contents.size());
      for (const auto& [content, ids] : inodes) {
        EXPECT_EQ(ids.size(), 1u) << content.substr(0, 12) << " is on two files\n" << again.err;
      }
    }
  }
}

// Changes a tree the way other programs do while the binary acts on it, and
// remembers the last content it gave each name. It never writes into an open
// file (a write through a descriptor held across an action is the one change
// no tool can guard against) and never destroys content itself: new content
// comes as a new file renamed into place once the old one has moved aside, so
// hard links the binary made are not written through either.
class Mutator {
 public:
  Mutator(const TempDir& tree, const TempDir& outside, const TempDir& staging, unsigned seed)
      : tree_(tree), outside_(outside), staging_(staging), rng_(seed) {}

  // Every file of the tree as the mutator's own.
  void Adopt() {
    for (const auto& [path, content] : contentsOf(tree_.path())) {
      known_[path] = content;
    }
  }

  // One random change.
  void Step() {
    if (known_.empty()) {
      return;
    }
    auto it = known_.begin();
    std::advance(it, pick(known_.size()));
    const std::string path = it->first;
    // Mostly content changes, the moves that sync clients make, and now and
    // then a directory swapped for a link out of the tree.
    switch (pick(50)) {
      case 0:
        swapDirForLink(fs::path(path).parent_path().string());
        break;
      case 1:
      case 2:
        if (moveTo(path, path + ".moved" + std::to_string(n_++))) {
          (void)::symlink(outsideTwin(path).c_str(), path.c_str());
        }
        break;
      case 3:
      case 4:
        if (moveTo(path, path + ".fifo" + std::to_string(n_++))) {
          (void)::mkfifo(path.c_str(), 0644);
        }
        break;
      case 5:
      case 6:
      case 7:
      case 8:
        moveTo(path, path + ".r" + std::to_string(n_++));
        break;
      case 9:
      case 10:
      case 11:
      case 12: {
        auto other = known_.begin();
        std::advance(other, pick(known_.size()));
        swap(path, other->first);
        break;
      }
      default:
        if (pick(2) == 0) {
          replace(path, "new " + std::to_string(n_++));
        } else {
          replace(path, testutil::ReadFile(path) + " and more " + std::to_string(n_++));
        }
        break;
    }
  }

  const std::map<std::string, std::string>& Known() const { return known_; }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string outsideTwin(const std::string& path) const {
    return outside_.path() + path.substr(tree_.path().size());
  }

  // New content under `path`. The old file is kept under another name: once
  // the binary has removed its duplicates it may be the last copy, and the
  // mutator must lose nothing itself.
  void replace(const std::string& path, const std::string& content) {
    if (!moveTo(path, path + ".old" + std::to_string(n_++))) {
      return;
    }
    std::string staged = staging_.Sub("s" + std::to_string(n_++));
    put(staged, content);
    if (::rename(staged.c_str(), path.c_str()) == 0) {
      known_[path] = content;
    } else {
      ::unlink(staged.c_str());
    }
  }

  bool moveTo(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return false;
    }
    known_[to] = known_[from];
    known_.erase(from);
    return true;
  }

  void swap(const std::string& a, const std::string& b) {
    if (a != b && ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
      std::swap(known_[a], known_[b]);
    }
  }

  // The directory moves away and a link to its twin outside the tree takes
  // its name: a tool that follows it would act outside.
  void swapDirForLink(const std::string& dir) {
    if (dir == tree_.path()) {
      return;
    }
    const std::string moved = dir + ".real" + std::to_string(n_++);
    if (::rename(dir.c_str(), moved.c_str()) != 0) {
      return;
    }
    (void)::symlink(outsideTwin(dir).c_str(), dir.c_str());
    std::map<std::string, std::string> next;
    for (auto& [path, content] : known_) {
      next[path.starts_with(dir + "/") ? moved + path.substr(dir.size()) : path] = content;
    }
    known_ = std::move(next);
  }

  const TempDir& tree_;
  const TempDir& outside_;
  const TempDir& staging_;
  std::mt19937 rng_;
  std::map<std::string, std::string> known_;
  int n_ = 0;
};

// --delete and --link run while the mutator changes the tree: afterwards
// every content the tree was last given still exists in it, nothing outside
// changed, no temporary name is left, and the run ended with 0 or 1.
TEST(LiveTest, ConcurrentChangesLoseNothingAndStayInside) {
  for (const char* mode : {"-delete", "-link"}) {
    for (unsigned seed : {1u, 2u}) {
      SCOPED_TRACE(std::string(mode) + " seed " + std::to_string(seed));
      TempDir tree;
      TempDir outside;
      TempDir staging;
      TempDir logs;
      std::mt19937 gen(seed);
      // Eight directories of files drawn from a few contents, so most are
      // duplicates; outside, a twin of every directory with the same files.
      for (int i = 0; i < 1000; ++i) {
        std::string rel = "d" + std::to_string(i % 8) + "/f" + std::to_string(i);
        std::string content =
            "content " + std::to_string(gen() % 40) + std::string(gen() % 64, '.');
        tree.Write(rel, content);
        outside.Write(rel, content);
      }
      const auto outsideBefore = snapshot(outside.path());
      Mutator mutator(tree, outside, staging, seed);
      mutator.Adopt();
      Child c = spawn({mode, "-yes", tree.path()}, logs.Sub("out"), logs.Sub("err"));
      // Changes go on for as long as the run does, up to a fixed number.
      int steps = 0;
      while (steps < 20000 && !ended(c)) {
        mutator.Step();
        ++steps;
      }
      int status = wait(c);

      EXPECT_TRUE(status == 0 || status == 1) << status;
      std::set<std::string> present;
      for (const auto& [path, content] : contentsOf(tree.path())) {
        present.insert(content);
      }
      for (const auto& [path, content] : mutator.Known()) {
        EXPECT_TRUE(present.count(content)) << path << " held " << content << ", now lost\n"
                                            << testutil::ReadFile(logs.Sub("err"));
      }
      EXPECT_EQ(snapshot(outside.path()), outsideBefore);
      EXPECT_EQ(tempNames(tree.path()), std::vector<std::string>{})
          << testutil::ReadFile(logs.Sub("err"));
    }
  }
}

}  // namespace
}  // namespace cli
