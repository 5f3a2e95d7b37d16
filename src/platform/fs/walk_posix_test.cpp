#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fs/file_system.h"
#include "test_util.h"
#include "walk_recorder.h"

namespace platform {
namespace {

// Binds a Unix socket at `path`; the descriptor stays open (returned).
int makeSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof addr.sun_path) {
    return -1;
  }
  path.copy(addr.sun_path, path.size());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(WalkDirTest, PreOrderSortedByBytesWithTypesAndNoLinksFollowed) {
  testutil::TempDir tmp;
  const std::string r = tmp.path();
  tmp.Write("c.txt", "c");
  tmp.Write("B.txt", "b");
  tmp.Write("a/z.txt", "z");
  tmp.Write("a.txt", "a");  // after the directory "a" and its content: names, not paths, are sorted
  tmp.Write("\xc3\xa9.txt", "e");  // bytes above 0x7f sort last
  tmp.Write("real/in.txt", "i");
  tmp.Mkdir("a/empty");
  ASSERT_EQ(symlink("c.txt", tmp.Sub("l-file").c_str()), 0);
  ASSERT_EQ(symlink("real", tmp.Sub("l-dir").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", tmp.Sub("l-dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(tmp.Sub("pipe").c_str(), 0644), 0);
  int sock = makeSocket(tmp.Sub("sock"));
  ASSERT_GE(sock, 0);

  Recorder rec;
  ASSERT_TRUE(WalkDir(r, rec.Fn()).has_value());
  close(sock);
  const std::vector<std::string> want = {
      r + " dir",
      r + "/B.txt file",
      r + "/a dir",
      r + "/a/empty dir",
      r + "/a/z.txt file",
      r + "/a.txt file",
      r + "/c.txt file",
      r + "/l-dangling link",
      r + "/l-dir link",
      r + "/l-file link",
      r + "/pipe fifo",
      r + "/real dir",
      r + "/real/in.txt file",
      r + "/sock socket",
      r + "/\xc3\xa9.txt file",
  };
  EXPECT_EQ(rec.calls, want);
}

TEST(WalkDirTest, InfoIsTheEntrysOwnStatus) {
  testutil::TempDir tmp;
  tmp.Write("sub/data", "12345");
  ASSERT_EQ(symlink("sub/data", tmp.Sub("link").c_str()), 0);
  std::vector<std::string> seen;
  auto visit = [&](const std::string& path, const DirEntry* entry,
                   const Error*) -> std::expected<WalkAction, Error> {
    std::string line = path;
    auto info = entry->Info();
    if (!info) {
      line.append(" ").append(info.error().Message());
    } else {
      line.append(" ").append(typeName(info->Type));
      if (info->IsRegular()) {
        line.append(" ").append(std::to_string(info->Size));
      }
    }
    seen.push_back(line);
    return WalkAction::kContinue;
  };
  auto st = WalkDir(tmp.path(), visit);
  ASSERT_TRUE(st.has_value());
  const std::string r = tmp.path();
  const std::vector<std::string> want = {r + " dir", r + "/link link", r + "/sub dir",
                                         r + "/sub/data file 5"};
  EXPECT_EQ(seen, want);
}

TEST(WalkDirTest, FileSystemRootGetsNoDoubledSeparator) {
  for (const std::string root : {"/", "//"}) {
    std::vector<std::string> children;
    auto st = WalkDir(root,
                      [&](const std::string& path, const DirEntry* entry,
                          const Error*) -> std::expected<WalkAction, Error> {
                        if (path != root) {
                          children.push_back(path);
                        }
                        // Only the top level is of interest here.
                        return entry != nullptr && entry->IsDir() && path != root
                                   ? WalkAction::kSkipDir
                                   : WalkAction::kContinue;
                      });
    ASSERT_TRUE(st.has_value());
    ASSERT_FALSE(children.empty()) << root;
    for (const std::string& c : children) {
      EXPECT_TRUE(c.size() > 1 && c[0] == '/' && c.find('/', 1) == std::string::npos) << c;
    }
    EXPECT_TRUE(std::is_sorted(children.begin(), children.end())) << root;
  }
}

TEST(WalkDirTest, RootThatIsNotADirectoryIsPassedAlone) {
  testutil::TempDir tmp;
  const std::string file = tmp.Write("f", "x");
  const std::string link = tmp.Sub("l");
  ASSERT_EQ(symlink(tmp.path().c_str(), link.c_str()), 0);
  Recorder rec;
  ASSERT_TRUE(WalkDir(file, rec.Fn()).has_value());
  ASSERT_TRUE(WalkDir(link, rec.Fn()).has_value());
  EXPECT_EQ(rec.calls, (std::vector<std::string>{file + " file", link + " link"}));
}

TEST(WalkDirTest, UnreadableDirectoryGetsASecondCallAndNoContent) {
  testutil::TempDir tmp;
  const std::string r = tmp.path();
  tmp.Write("a", "1");
  tmp.Write("locked/x", "2");
  tmp.Write("z", "3");
  ASSERT_EQ(chmod(tmp.Sub("locked").c_str(), 0), 0);
  auto out = testutil::RunUnprivileged([&] {
    // Answering "continue" to the error must not bring the content back.
    Recorder rec;
    std::string text = WalkDir(r, rec.Fn()).has_value() ? "ok\n" : "failed\n";
    for (const auto& c : rec.calls) {
      text += c + "\n";
    }
    return text;
  });
  if (!out) {
    GTEST_SKIP() << "cannot drop privileges";
  }
  EXPECT_EQ(*out, "ok\n" + r + " dir\n" + r + "/a file\n" + r + "/locked dir\n" + r +
                      "/locked dir error: open " + r + "/locked: Permission denied\n" + r +
                      "/z file\n");
}

int openDescriptors() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) {
    return -1;
  }
  int n = 0;
  while (readdir(d) != nullptr) {
    ++n;
  }
  closedir(d);
  return n;
}

TEST(WalkDirTest, DeepTreeBoundedDescriptorsAndOverlongPaths) {
  if (openDescriptors() < 0) {
    GTEST_SKIP() << "no /proc/self/fd";
  }
  testutil::TempDir tmp;
  const std::string r = tmp.Mkdir("deep");
  tmp.Write("next", "n");  // a sibling after the deep chain
  // Deep enough to pass PATH_MAX (about two thousand levels), and a little more.
  const size_t base = r.size();                // each level adds "/d"; a level's file adds "/f"
  const size_t k = (PATH_MAX - base + 1) / 2;  // first level with base + 2k >= PATH_MAX
  testutil::MakeChain(r, static_cast<int>(k) + 10);

  const int before = openDescriptors();
  int most = before;
  size_t files = 0;
  size_t deepestFile = 0;
  std::vector<std::string> errors;
  std::vector<size_t> after;  // lengths of the first paths met after the errors
  auto visit = [&](const std::string& path, const DirEntry* entry,
                   const Error* err) -> std::expected<WalkAction, Error> {
    if (err != nullptr) {
      const std::string& text = err->Message();
      errors.push_back(std::string(typeName(entry->Type())) + " " + std::to_string(path.size()) +
                       " " + (err->Kind() == ErrorKind::kNameTooLong ? "too-long" : "other") + " " +
                       text.substr(0, text.find(' ')));
      return entry->IsDir() ? WalkAction::kSkipDir : WalkAction::kContinue;
    }
    if (!errors.empty() && after.size() < 2) {
      after.push_back(path.size());
    }
    if (entry->Type() == FileType::kRegular) {
      auto info = entry->Info();
      if (info && info->Size == 1) {
        ++files;
        deepestFile = std::max(deepestFile, path.size());
      }
    }
    if (path.size() % 200 == 0) {
      most = std::max(most, openDescriptors());
    }
    return WalkAction::kContinue;
  };
  auto st = WalkDir(tmp.path(), visit);
  testutil::RemoveChain(r);
  ASSERT_TRUE(st.has_value());

  // The directory "d" whose path reaches PATH_MAX is not entered, and the
  // file "f" beside it has the same length: one error each, then the walk
  // climbs back and carries on.
  const std::vector<std::string> wantErrors = {
      "dir " + std::to_string(base + 2 * k) + " too-long open",
      "file " + std::to_string(base + 2 * k) + " too-long lstat"};
  EXPECT_EQ(errors, wantErrors);
  // Then the files of the levels above, deepest first.
  EXPECT_EQ(after, (std::vector<size_t>{base + 2 * (k - 2) + 2, base + 2 * (k - 3) + 2}));
  EXPECT_EQ(deepestFile, base + 2 * (k - 2) + 2);
  EXPECT_EQ(files, k);  // levels 0 .. k-2 of the chain, and "next"
  // A descriptor per level would be thousands; the walk keeps a bounded set.
  EXPECT_LT(most - before, 200);
}

}  // namespace
}  // namespace platform
