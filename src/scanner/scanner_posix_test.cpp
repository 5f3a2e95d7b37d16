#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "scanner/scanner.h"
#include "scanner/scanner_test_util.h"
#include "test_util.h"

namespace scanner {
namespace {

TEST(ScanPosixTest, OnlyRegularFilesAreBucketed) {
  testutil::TempDir tmp;
  const std::string r = tmp.path();
  tmp.Write("real/f", "data");
  ASSERT_EQ(symlink("real/f", tmp.Sub("file-link").c_str()), 0);
  ASSERT_EQ(symlink("real", tmp.Sub("dir-link").c_str()), 0);
  ASSERT_EQ(symlink("missing", tmp.Sub("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(tmp.Sub("pipe").c_str(), 0644), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = tmp.Sub("sock");
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  sockPath.copy(addr.sun_path, sockPath.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  Scanned res = scanAll(r, 0);
  close(sock);
  ASSERT_TRUE(res.result.has_value());
  EXPECT_EQ(describe(res), "4: " + r + "/real/f\n");
  EXPECT_EQ(res.files, 1);
}

TEST(ScanPosixTest, UnreadableDirectoriesBecomeWarnings) {
  testutil::TempDir tmp;
  const std::string r = tmp.path();
  tmp.Write("a.txt", "same");
  tmp.Write("locked/x.txt", "same");
  tmp.Write("listonly/y.txt", "same");  // names readable, entries not reachable
  tmp.Mkdir("listonly/sub");
  tmp.Write("z.txt", "same");
  tmp.Write("closed/w.txt", "same");
  ASSERT_EQ(chmod(tmp.Sub("locked").c_str(), 0), 0);
  ASSERT_EQ(chmod(tmp.Sub("listonly").c_str(), 0444), 0);
  ASSERT_EQ(chmod(tmp.Sub("closed").c_str(), 0), 0);

  auto out = testutil::RunUnprivileged([&] {
    std::string text;
    for (const std::string& root : {r, tmp.Sub("closed")}) {
      Scanned res = scanAll(root, 1);
      text += describe(res);
      text += "files: " + std::to_string(res.files) + "\n";
    }
    return text;
  });
  if (!out) {
    GTEST_SKIP() << "cannot drop privileges";
  }
  const std::string closed = r + "/closed";
  const std::string locked = r + "/locked";
  const std::string y = r + "/listonly/y.txt";
  const std::string sub = r + "/listonly/sub";
  EXPECT_EQ(*out,
            // The whole tree: the rest is scanned around the unreadable parts.
            "4: " + r + "/a.txt, " + r + "/z.txt\n" +  //
                "warning: " + closed + ": open " + closed + ": Permission denied\n" +
                "warning: " + sub + ": open " + sub + ": Permission denied\n" + "warning: " + y +
                ": lstat " + y + ": Permission denied\n" + "warning: " + locked + ": open " +
                locked + ": Permission denied\n" + "files: 2\n" +
                // An unreadable root: one warning, an empty map, no error.
                "warning: " + closed + ": open " + closed + ": Permission denied\n" + "files: 0\n");
}

TEST(ScanPosixTest, OverlongPathsAreWarningsAndTheWalkGoesOn) {
  testutil::TempDir tmp;
  const std::string r = tmp.path();
  // Long names reach PATH_MAX in a few levels. `fits` is the deepest
  // directory whose path is still short enough; a name inside it is not.
  const std::string name(200, 'n');
  tmp.Write("a/0.txt", "1234");  // before the long names: '0' < 'n'
  std::string fits = tmp.Sub("a");
  int fd = open(fits.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  while (fits.size() + 1 + name.size() < PATH_MAX) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    close(fd);
    fd = next;
    fits += "/" + name;
  }
  ASSERT_LT(fits.size(), static_cast<size_t>(PATH_MAX));
  ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
  int f = openat(fd, (name + "x").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(f, 0);
  ASSERT_EQ(write(f, "1234", 4), 4);
  close(f);
  // A symbolic link and a named pipe whose paths are exactly PATH_MAX bytes:
  // only their type matters, so they pass without a warning.
  const std::string exact(PATH_MAX - fits.size() - 1 - 1, 'e');
  ASSERT_EQ(symlinkat("0.txt", fd, ("L" + exact).c_str()), 0);
  ASSERT_EQ(mkfifoat(fd, ("P" + exact).c_str(), 0644), 0);
  close(fd);
  tmp.Write("b.txt", "1234");

  Scanned res = scanAll(r, 0);
  ASSERT_TRUE(res.result.has_value());
  const std::string longDir = fits + "/" + name;
  const std::string longFile = fits + "/" + name + "x";
  EXPECT_EQ(describe(res), "4: " + r + "/a/0.txt, " + r + "/b.txt\n" +  //
                               "warning: " + longDir + ": open " + longDir +
                               ": File name too long\n" + "warning: " + longFile + ": lstat " +
                               longFile + ": File name too long\n");
  // The temporary directory's own cleanup cannot name the long paths.
  testutil::Chdir in(fits);
  ASSERT_EQ(rmdir(name.c_str()), 0);
  ASSERT_EQ(unlink((name + "x").c_str()), 0);
  ASSERT_EQ(unlink(("L" + exact).c_str()), 0);
  ASSERT_EQ(unlink(("P" + exact).c_str()), 0);
}

// Roots that POSIX systems refuse in their own words.
TEST(ScanPosixTest, RootFailures) {
  testutil::TempDir tmp;
  const std::string underFile = tmp.Write("file", "x") + "/x";
  using platform::ErrorKind;
  struct Row {
    std::string root;
    std::string want;
    std::string wantCause;
    ErrorKind wantKind;
  };
  const Row rows[] = {
      {underFile, "scan " + underFile + ": stat " + underFile + ": Not a directory",
       "stat " + underFile + ": Not a directory", ErrorKind::kNotADirectory},
      {"", "scan : stat : No such file or directory", "stat : No such file or directory",
       ErrorKind::kNotFound},
  };
  for (const Row& row : rows) {
    auto res = Scan(row.root, 0, nullptr);
    ASSERT_FALSE(res.has_value()) << row.root;
    EXPECT_EQ(res.error().Message(), row.want);
    EXPECT_EQ(res.error().Kind(), row.wantKind) << row.root;
    ASSERT_NE(res.error().Cause(), nullptr) << row.root;
    EXPECT_EQ(res.error().Cause()->Message(), row.wantCause);
  }
}

}  // namespace
}  // namespace scanner
