/*
 * Implements the test helpers on Linux: temporary trees, deep directory chains, links, child
 * processes and raw descriptors. Two paths run code in a child. inChild forks, prepares the child,
 * runs a function of this same program and sends its string back through a pipe, while RunCommand
 * executes another program and serves its three standard streams from one poll loop. The chain
 * helpers work relative to a directory rather than by full path, so the depth is not bound by the
 * path length limit.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_util.h"

namespace testutil {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // An empty TMPDIR is treated like an unset one.
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/twinferret-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so afterwards tmpl holds the real path.
  if (mkdtemp(tmpl.data()) == nullptr) {
    abort();
  }
  // mkdtemp creates the directory with mode 0700; other users, such as the one RunUnprivileged
  // switches to, need 0755 to get in.
  chmod(tmpl.c_str(), 0755);
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore permissions a test may have removed, so everything can be deleted.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so without the second test the permissions of a directory
    // outside the tree could change. The bits are added before the iterator steps on, which is
    // when it enters the directory.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  // The iterator visits only what is below path_, so the top directory is handled separately.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string TempDir::Sub(std::string_view rel) const { return path_ + "/" + std::string(rel); }

// Keeps a descriptor and not a path, so the way back works even if the old directory is renamed or
// its path is very long.
Chdir::Chdir(const std::string& dir) : saved_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  EXPECT_GE(saved_, 0);
  EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
}

Chdir::~Chdir() {
  EXPECT_EQ(fchdir(static_cast<int>(saved_)), 0);
  close(static_cast<int>(saved_));
}

// With levels 2 this creates f, d/f and d/d/f below `dir`: one more file than there are new
// directories.
void MakeChain(const std::string& dir, int levels) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i <= levels; ++i) {
    int f = openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(f, 0);
    ASSERT_EQ(write(f, "x", 1), 1);
    close(f);
    if (i == levels) {
      break;
    }
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    // Just one directory of the chain stays open at a time, so a deep chain does not use up
    // descriptors.
    close(fd);
    fd = next;
  }
  close(fd);
}

// Goes down until there is no "d", then removes on the way up. After each rmdir the loop tries "d"
// again, fails, and so reaches the unlink for that level. `dir` itself stays, and the Chdir object
// restores the working directory.
void RemoveChain(const std::string& dir) {
  Chdir in(dir);
  int depth = 0;
  for (;;) {
    if (chdir("d") == 0) {
      ++depth;
      continue;
    }
    unlink("f");
    if (depth == 0) {
      break;
    }
    ASSERT_EQ(chdir(".."), 0);
    ASSERT_EQ(rmdir("d"), 0);
    --depth;
  }
}

void SetModTime(const std::string& path, int64_t sec, int64_t nsec) {
  struct timespec ts[2];
  ts[0].tv_sec = sec;
  ts[0].tv_nsec = nsec;
  // The access time gets the same value as the modification time. The no-follow flag below makes a
  // link itself change, not its target.
  ts[1] = ts[0];
  utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

bool HardLink(const std::string& existing, const std::string& newPath) {
  return ::link(existing.c_str(), newPath.c_str()) == 0;
}

bool SymLink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

std::string NotFoundText() { return platform::OsMessage(ENOENT); }

int TooManyLinksCode() { return EMLINK; }

std::string IsADirectoryText() { return platform::OsMessage(EISDIR); }

// The kernel lists one entry per thread here, the calling thread included. If the directory can't
// be read, the result is 0.
int64_t ThreadCount() {
  std::error_code ec;
  int64_t n = 0;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    ++n;
  }
  return n;
}

bool UnderWine() { return false; }

bool IsRoot() { return geteuid() == 0; }

static std::string readAll(int fd) {
  std::string s;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // An error other than EINTR ends the loop like the end of the data, and what was read so far
    // is returned.
    if (n <= 0) {
      return s;
    }
    s.append(buf, static_cast<size_t>(n));
  }
}

namespace {

// Runs `body` in a forked child after `setUp` (false: the child gives up)
// and returns what the body returned.
std::optional<std::string> inChild(const std::function<bool()>& setUp,
                                   const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) {
    return std::nullopt;
  }
  pid_t pid = fork();
  if (pid < 0) {
    return std::nullopt;
  }
  if (pid == 0) {
    close(fds[0]);
    if (!setUp()) {
      // A nonzero status becomes nullopt in the parent. _exit skips exit handlers and the flushing
      // of stdio buffers that were copied from the parent.
      _exit(3);
    }
    std::string out = body();
    const char* p = out.data();
    size_t left = out.size();
    while (left > 0) {
      ssize_t n = write(fds[1], p, left);
      if (n <= 0) {
        break;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    _exit(0);
  }
  // Must come before the read: while the parent holds a write end, readAll never sees the end of
  // the data.
  close(fds[1]);
  // Read first, wait second. A child with more output than the pipe holds would block in write,
  // and waitpid would never return.
  std::string out = readAll(fds[0]);
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // Death by a signal counts as failure too. A body that returns an empty string still gives "",
  // not nullopt.
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    return std::nullopt;
  }
  return out;
}

// Makes io_uring_setup fail with ENOSYS from now on, as a container's
// system-call filter does.
bool forbidRings() {
  // Loads the system call number and compares it. On a match the jump offset 0 goes on to the
  // errno result; otherwise offset 1 skips that and reaches the allow result.
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog prog = {static_cast<unsigned short>(std::size(filter)), filter};
  // Without privileges the kernel accepts a filter only after no_new_privs is set. Neither can be
  // undone, which is why this belongs in a forked child.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

}  // namespace

std::optional<std::string> RunUnprivileged(const std::function<std::string()>& body) {
  return inChild(
      [] {
        // A process that isn't root passes unchanged. For root the order matters: once the user ID
        // is dropped, the process may no longer change its groups.
        return geteuid() != 0 ||
               (setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
                setresuid(65534, 65534, 65534) == 0);
      },
      body);
}

std::optional<std::string> RunWithoutRings(const std::function<std::string()>& body) {
  // A new thread: the forked one may have set up its ring before the fork.
  return inChild(forbidRings, [&body] {
    std::string out;
    std::thread t([&] { out = body(); });
    t.join();
    return out;
  });
}

CommandResult RunCommand(const std::vector<std::string>& argv, std::string_view input,
                         const char* stdoutPath) {
  CommandResult r;
  // Writing to a child that has closed its stdin then fails with EPIPE instead of killing the test
  // process. The setting stays in force after the return.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
    return r;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    if (stdoutPath != nullptr) {
      // Opened without O_CREAT or O_TRUNC, so the path must exist. r.out stays empty in this case,
      // as nothing writes to the out pipe.
      int fd = open(stdoutPath, O_WRONLY);
      dup2(fd, 1);
    } else {
      dup2(out[1], 1);
    }
    dup2(err[1], 2);
    // If the child kept its copy of in[1], it would hold a write end of its own stdin and never
    // reach the end of it.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      close(fd);
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
      args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only if execv failed; the caller then sees status 127.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Feed stdin and drain both outputs together so no pipe fills up.
  size_t fed = 0;
  // With nothing to feed, closing at once lets the child read the end of its input.
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  struct pollfd p[3];
  bool outOpen = true, errOpen = true;
  char buf[65536];
  while (outOpen || errOpen || in[1] >= 0) {
    int n = 0;
    // poll skips negative descriptors and sets their revents to 0, so finished streams keep their
    // slot in the array.
    p[n++] = {outOpen ? out[0] : -1, POLLIN, 0};
    p[n++] = {errOpen ? err[0] : -1, POLLIN, 0};
    p[n++] = {in[1], POLLOUT, 0};
    if (poll(p, 3, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report only POLLHUP. Reading it then returns 0, which marks the stream
      // as done.
      if (p[i].fd >= 0 && (p[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t k = read(p[i].fd, buf, sizeof buf);
        if (k <= 0) {
          (i == 0 ? outOpen : errOpen) = false;
        } else {
          (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(k));
        }
      }
    }
    if (in[1] >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t k =
          (p[2].revents & POLLOUT) ? write(in[1], input.data() + fed, input.size() - fed) : -1;
      if (k > 0) {
        fed += static_cast<size_t>(k);
      }
      // Stops when all is sent or the child no longer reads; in the second case the rest of the
      // input is dropped.
      if (k <= 0 || fed == input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // A child killed by a signal has no exit status and is reported as -1.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

OsHandle OpenForReading(const std::string& path, int64_t offset) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that can't seek, such as a pipe, yields no handle, even for offset 0.
  if (fd >= 0 && ::lseek(fd, offset, SEEK_SET) != offset) {
    ::close(fd);
    return OsHandle(platform::kNoHandle);
  }
  return OsHandle(fd < 0 ? platform::kNoHandle : fd);
}

OsHandle PipeHolding(std::string_view bytes) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return OsHandle(platform::kNoHandle);
  }
  OsHandle readEnd(fds[0]);
  // Nobody reads yet, so `bytes` must fit into the pipe's buffer or this write blocks. Closing the
  // write end afterwards lets a reader find the end right after the bytes.
  const bool written =
      ::write(fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fds[1]);
  return written ? std::move(readEnd) : OsHandle(platform::kNoHandle);
}

// Seeking by 0 reports the offset without moving it; on a pipe the result is -1.
int64_t Position(const OsHandle& h) { return ::lseek(static_cast<int>(h.get()), 0, SEEK_CUR); }

// Starts at the current offset and leaves it at the end, so a second call on an unchanged file
// returns nothing.
std::string ReadRest(const OsHandle& h) {
  std::string s;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(static_cast<int>(h.get()), buf, sizeof buf)) > 0) {
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

}  // namespace testutil
