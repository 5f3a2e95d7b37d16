/*
 * Runs WalkDir over small trees built on the real file system and checks what its callback is
 * given: which paths, in what order, with which type, status or error. Each test creates its files
 * first, then walks with a callback that turns the calls into strings or lengths, and compares
 * these with hand-written expectations. Recorder is the shared callback for tests that need only
 * path, type and error text; the others use their own lambdas to call Info(), return errors or
 * count descriptors. The last two tests depend on dropping privileges and on /proc/self/fd, and
 * skip themselves where that is not possible.
 */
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

#include "platform/file_system.h"
#include "test_util.h"

namespace platform {
namespace {

const char* typeName(FileType t) {
  switch (t) {
    case FileType::kRegular:
      return "file";
    case FileType::kDirectory:
      return "dir";
    case FileType::kSymlink:
      return "link";
    case FileType::kNamedPipe:
      return "fifo";
    case FileType::kSocket:
      return "socket";
    case FileType::kDevice:
      return "device";
    case FileType::kCharDevice:
      return "chardev";
    case FileType::kIrregular:
      return "irregular";
  }
  // Reached only for a value that is none of the enumerators above. The switch has no default, so
  // a compiler can warn when a new FileType is not handled here.
  return "?";
}

// Records every call as "PATH TYPE" or "PATH TYPE error: TEXT" ("-" for no entry).
struct Recorder {
  std::vector<std::string> calls;
  // Directories (by path) to answer kSkipDir for.
  std::vector<std::string> skip;

  // The returned function holds a pointer to this Recorder, so the Recorder must stay in place and
  // outlive the walk.
  WalkFn Fn() {
    return [this](const std::string& path, const DirEntry* entry,
                  const Error* err) -> std::expected<WalkAction, Error> {
      // The entry is null when the root's own status could not be read, so it must be tested
      // before Type() is called.
      std::string line = path + " " + (entry != nullptr ? typeName(entry->Type()) : "-");
      if (err != nullptr) {
        line += " error: " + err->Message();
      }
      calls.push_back(line);
      // The call is recorded before this test, so a skipped directory still shows up in `calls`;
      // only its content is absent. Paths must match exactly as the walk spells them.
      if (std::find(skip.begin(), skip.end(), path) != skip.end()) {
        return WalkAction::kSkipDir;
      }
      return WalkAction::kContinue;
    };
  }
};

// Binds a Unix socket at `path`; the descriptor stays open (returned).
int makeSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof addr.sun_path) {
    return -1;
  }
  // copy() writes no terminator. The zeroed `addr` supplies it, and the length test above keeps at
  // least one byte free for it.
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
  // "B" (0x42) comes before "a" (0x61) because bytes are compared without regard to case. Sorting
  // whole paths would put "a.txt" before "a/z.txt", since "." (0x2e) is below "/" (0x2f); the walk
  // sorts each directory's names and finishes "a" first. The links appear once each, even the
  // dangling one, because their targets are never looked up.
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
    // The root exists, so the walk passes an entry with every call here and no null test is
    // needed.
    auto info = entry->Info();
    if (!info) {
      line.append(" ").append(info.error().Message());
    } else {
      line.append(" ").append(typeName(info->Type));
      // Sizes are printed for regular files only, because those of directories and links depend on
      // the file system or on the target's text. If "link" were followed, its line would read
      // "file 5".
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

TEST(WalkDirTest, ChildPathsAreCleanedFromTheRoot) {
  testutil::TempDir tmp;
  tmp.Write("a/f", "x");
  const std::string r = tmp.path();
  struct Row {
    std::string root;
    std::vector<std::string> wantChildren;
  };
  // Every spelling of the root must give children named after its cleaned form. For example, r +
  // "/a/../a/" cleans to r + "/a", so the only child is r + "/a/f", with no ".." and no doubled
  // separator.
  const Row rows[] = {
      {r, {r + "/a", r + "/a/f"}},           {r + "/", {r + "/a", r + "/a/f"}},
      {r + "//", {r + "/a", r + "/a/f"}},    {r + "/./", {r + "/a", r + "/a/f"}},
      {r + "/a/..", {r + "/a", r + "/a/f"}}, {r + "/a/../a/", {r + "/a/f"}},
  };
  for (const Row& row : rows) {
    std::vector<std::string> paths;
    auto st = WalkDir(row.root,
                      [&](const std::string& path, const DirEntry*,
                          const Error*) -> std::expected<WalkAction, Error> {
                        paths.push_back(path);
                        return WalkAction::kContinue;
                      });
    ASSERT_TRUE(st.has_value()) << row.root;
    std::vector<std::string> want = {row.root};  // the root is passed exactly as given
    want.insert(want.end(), row.wantChildren.begin(), row.wantChildren.end());
    EXPECT_EQ(paths, want) << row.root;
  }
}

TEST(WalkDirTest, FileSystemRootGetsNoDoubledSeparator) {
  for (const std::string root : {"/", "//"}) {
    std::vector<std::string> children;
    auto st = WalkDir(root,
                      [&](const std::string& path, const DirEntry* entry,
                          const Error*) -> std::expected<WalkAction, Error> {
                        // The root comes back as given, so for "//" the first call has the path
                        // "//" while its children start with a single "/".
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
      // Each child must be one "/" followed by a bare name: "/usr" passes, while "//usr" fails
      // because a second separator is found at index 1.
      EXPECT_TRUE(c.size() > 1 && c[0] == '/' && c.find('/', 1) == std::string::npos) << c;
    }
    // Comparing whole paths is enough here: the subdirectories are skipped, so the paths differ
    // only in the name after the common "/".
    EXPECT_TRUE(std::is_sorted(children.begin(), children.end())) << root;
  }
}

TEST(WalkDirTest, MissingRootIsOneCallWithoutEntry) {
  testutil::TempDir tmp;
  const std::string root = tmp.Sub("missing");
  Recorder rec;
  // The callback answered the error with "continue", so the walk itself counts as a success.
  ASSERT_TRUE(WalkDir(root, rec.Fn()).has_value());
  EXPECT_EQ(rec.calls, std::vector<std::string>{root + " - error: lstat " + root +
                                                ": No such file or directory"});

  // An error from the callback is the walk's result.
  auto st = WalkDir(root,
                    [](const std::string&, const DirEntry*,
                       const Error* err) -> std::expected<WalkAction, Error> {
                      return std::unexpected(Error("stopped: " + err->Message()));
                    });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "stopped: lstat " + root + ": No such file or directory");
}

TEST(WalkDirTest, RootThatIsNotADirectoryIsPassedAlone) {
  testutil::TempDir tmp;
  const std::string file = tmp.Write("f", "x");
  const std::string link = tmp.Sub("l");
  // The link points to the directory that holds it, so a walk that followed it would report "f"
  // and "l" as children instead of one "link" call.
  ASSERT_EQ(symlink(tmp.path().c_str(), link.c_str()), 0);
  Recorder rec;
  ASSERT_TRUE(WalkDir(file, rec.Fn()).has_value());
  ASSERT_TRUE(WalkDir(link, rec.Fn()).has_value());
  EXPECT_EQ(rec.calls, (std::vector<std::string>{file + " file", link + " link"}));
}

TEST(WalkDirTest, SkipDirAndCallbackErrors) {
  testutil::TempDir tmp;
  const std::string r = tmp.path();
  tmp.Write("a/x", "1");
  tmp.Write("b/y", "2");
  tmp.Write("c", "3");

  Recorder skipRoot;
  // Skipping the root ends the walk before the directory is opened.
  skipRoot.skip = {r};
  ASSERT_TRUE(WalkDir(r, skipRoot.Fn()).has_value());
  EXPECT_EQ(skipRoot.calls, std::vector<std::string>{r + " dir"});

  Recorder skipA;
  // Skipping "a" drops only what is below it; its siblings "b" and "c" must still be visited.
  skipA.skip = {r + "/a"};
  ASSERT_TRUE(WalkDir(r, skipA.Fn()).has_value());
  EXPECT_EQ(skipA.calls, (std::vector<std::string>{r + " dir", r + "/a dir", r + "/b dir",
                                                   r + "/b/y file", r + "/c file"}));

  std::vector<std::string> seen;
  auto st = WalkDir(r,
                    [&](const std::string& path, const DirEntry*,
                        const Error*) -> std::expected<WalkAction, Error> {
                      seen.push_back(path);
                      // The error comes two levels down and must end the whole walk at once, so
                      // "b" and "c" are never passed.
                      if (path == r + "/a/x") {
                        return std::unexpected(Error("enough"));
                      }
                      return WalkAction::kContinue;
                    });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "enough");
  EXPECT_EQ(seen, (std::vector<std::string>{r, r + "/a", r + "/a/x"}));
}

TEST(WalkDirTest, UnreadableDirectoryGetsASecondCallAndNoContent) {
  testutil::TempDir tmp;
  const std::string r = tmp.path();
  tmp.Write("a", "1");
  tmp.Write("locked/x", "2");
  tmp.Write("z", "3");
  // Mode 0 stops the directory from being opened, but its type can still be read through the
  // parent. So "locked" first gets a normal "dir" call, then a second one with the error.
  ASSERT_EQ(chmod(tmp.Sub("locked").c_str(), 0), 0);
  // The superuser is not bound by permission bits, so the walk has to run without privileges for
  // the open to fail.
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

// Counts the entries of /proc/self/fd, or gives -1 if it cannot be opened. The count includes ".",
// ".." and the descriptor opendir itself uses; this fixed surplus cancels out when two counts are
// subtracted.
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
  // Adding 1 before halving rounds up. With PATH_MAX 4096 and a base of 20, k is 4077 / 2 = 2038
  // and level k has a path of 20 + 4076 = 4096, the first that is too long; level k-1 has 4094 and
  // is still entered.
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
      // Keeps the entry type, path length, error code and first word of the message, since the
      // full text would contain a path of thousands of characters.
      errors.push_back(std::string(typeName(entry->Type())) + " " + std::to_string(path.size()) +
                       " " + std::to_string(err->Code()) + " " + text.substr(0, text.find(' ')));
      // Either answer leads to the same walk: after a failed entry the walker looks only at
      // whether the callback returned an error.
      return entry->IsDir() ? WalkAction::kSkipDir : WalkAction::kContinue;
    }
    if (!errors.empty() && after.size() < 2) {
      after.push_back(path.size());
    }
    if (entry->Type() == FileType::kRegular) {
      // Info() reads the status relative to the parent's descriptor while that is open, and by
      // full path once it has been closed.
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
  // Comes before the assertions because a failed ASSERT leaves the test and would skip the
  // removal.
  testutil::RemoveChain(r);
  ASSERT_TRUE(st.has_value());

  // The directory "d" whose path reaches PATH_MAX is not entered, and the
  // file "f" beside it has the same length: one error each, then the walk
  // climbs back and carries on.
  const std::vector<std::string> wantErrors = {
      "dir " + std::to_string(base + 2 * k) + " " + std::to_string(ENAMETOOLONG) + " open",
      "file " + std::to_string(base + 2 * k) + " " + std::to_string(ENAMETOOLONG) + " lstat"};
  EXPECT_EQ(errors, wantErrors);
  // Then the files of the levels above, deepest first.
  EXPECT_EQ(after, (std::vector<size_t>{base + 2 * (k - 2) + 2, base + 2 * (k - 3) + 2}));
  // The file of level k-2 is the deepest one passed without an error: with the base of 20 above,
  // its path has 20 + 4072 + 2 = 4094 characters.
  EXPECT_EQ(deepestFile, base + 2 * (k - 2) + 2);
  EXPECT_EQ(files, k);  // levels 0 .. k-2 of the chain, and "next"
  // A descriptor per level would be thousands; the walk keeps a bounded set.
  EXPECT_LT(most - before, 200);
}

}  // namespace
}  // namespace platform
