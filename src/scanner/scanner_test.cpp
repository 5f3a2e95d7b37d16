#include "scanner/scanner.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "test_util.h"

namespace scanner {
namespace {

// Problems with the buckets of `r`, one line each: every size held by two or
// more files must have exactly one bucket listing all its files in walk
// order, and the buckets must come in the order their second file was met.
std::string bucketFaults(const ScanResult& r) {
  std::map<int64_t, std::vector<uint32_t>> bySize;
  for (size_t i = 0; i < r.Files.size(); ++i) {
    bySize[r.Files[i].Size].push_back(static_cast<uint32_t>(i));
  }
  std::vector<std::pair<uint32_t, int64_t>> want;  // (second file, size)
  for (const auto& [size, indices] : bySize) {
    if (indices.size() >= 2) {
      want.emplace_back(indices[1], size);
    }
  }
  std::sort(want.begin(), want.end());
  std::string out;
  if (want.size() != r.Buckets.size()) {
    out += "bad buckets: " + std::to_string(r.Buckets.size()) + " instead of " +
           std::to_string(want.size()) + "\n";
    return out;
  }
  for (size_t b = 0; b < want.size(); ++b) {
    const int64_t size = want[b].second;
    if (r.Buckets[b].Size != size || r.Buckets[b].Files != bySize[size]) {
      out += "bad bucket " + std::to_string(b) + " of size " + std::to_string(size) + "\n";
    }
  }
  return out;
}

// A deterministic rendering of a result: one "SIZE: PATH, PATH" line per
// size, in ascending size order, each list in walk order, then one
// "warning: TEXT" line per warning, then any fault of the buckets.
std::string describe(const ScanResult& r) {
  std::map<int64_t, std::vector<std::string>> sorted;
  for (const FileRef& f : r.Files) {
    sorted[f.Size].push_back(f.Path.Str());
  }
  std::string out;
  for (const auto& [size, paths] : sorted) {
    out += std::to_string(size) + ":";
    for (size_t i = 0; i < paths.size(); ++i) {
      out += (i == 0 ? " " : ", ") + paths[i];
    }
    out += "\n";
  }
  for (const auto& w : r.Warnings) {
    out += "warning: " + w + "\n";
  }
  return out + bucketFaults(r);
}

std::string describe(const std::expected<ScanResult, platform::Error>& r) {
  return r ? describe(*r) : "error: " + r.error().Message() + "\n";
}

TEST(ScanTest, BucketsInWalkOrderByName) {
  testutil::TempDir tmp;
  const std::string r = tmp.path();
  tmp.Write("c.txt", "same");
  tmp.Write("B.txt", "same");
  tmp.Write("a/z.txt", "same");
  tmp.Write("a.txt", "same");
  tmp.Write("other", "different size");
  auto res = Scan(r, 1, nullptr);
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  // Capitals sort first; "a"'s content comes at its place among its siblings,
  // before "a.txt", since names (not whole paths) are compared.
  EXPECT_EQ(describe(res), "4: " + r + "/B.txt, " + r + "/a/z.txt, " + r + "/a.txt, " + r +
                               "/c.txt\n14: " + r + "/other\n");
}

TEST(ScanTest, BucketCallbackSeesEachBucketedFileOnceInWalkOrder) {
  testutil::TempDir tmp;
  const std::string r = tmp.path();
  // Walk order: a1 (3), a2 (5), b/c (3), b/d (5), e (7), f (3), g (9).
  tmp.Write("a1", "xxx");
  tmp.Write("a2", "xxxxx");
  tmp.Write("b/c", "yyy");
  tmp.Write("b/d", "yyyyy");
  tmp.Write("e", "zzzzzzz");
  tmp.Write("f", "www");
  tmp.Write("g", "123456789");
  std::vector<std::string> calls;
  std::vector<const char*> seen;
  auto res = Scan(r, 1, nullptr, [&](size_t bucket, const FileRef& file) {
    calls.push_back(std::to_string(bucket) + " " + std::to_string(file.Size) + " " +
                    file.Path.Str().substr(r.size()));
    seen.push_back(file.Path.Record());
  });
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(calls,
            (std::vector<std::string>{"0 3 /a1", "0 3 /b/c", "1 5 /a2", "1 5 /b/d", "0 3 /f"}));
  EXPECT_EQ(bucketFaults(*res), "");
  // The paths handed out during the walk are the result's own, still intact.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], res->Files[0].Path.Record());
  EXPECT_EQ(PathRef(seen[4]).Str(), r + "/f");
}

TEST(PathArenaTest, StoredStringsStayPutAndTerminated) {
  PathArena arena;
  std::vector<std::pair<const char*, std::string>> stored;
  // Enough to fill several chunks, with one string longer than a chunk.
  for (int i = 0; i < 20000; ++i) {
    std::string s = "dir/" + std::to_string(i) + std::string(static_cast<size_t>(i % 40), 'x');
    if (i == 777) {
      s = std::string(300 * 1024, 'L');
    }
    stored.emplace_back(arena.Add(s), s);
  }
  stored.emplace_back(arena.Add(""), "");
  PathArena moved = std::move(arena);
  for (const auto& [p, s] : stored) {
    ASSERT_STREQ(p, s.c_str());
  }
}

TEST(PathArenaTest, PathsShareTheirDirectoryPart) {
  PathArena arena;
  struct Row {
    std::string path, dir, name;
  };
  const std::vector<Row> rows = {
      {"/r/a/x", "/r/a/", "x"}, {"/r/a/yy", "/r/a/", "yy"}, {"/r/b/x", "/r/b/", "x"},
      {"/r/a/z", "/r/a/", "z"}, {"bare", "", "bare"},       {"/top", "/", "top"},
      {"rel/f", "rel/", "f"},   {"/r/b/w", "/r/b/", "w"},   {"", "", ""},
  };
  std::vector<PathRef> refs;
  for (const Row& row : rows) {
    refs.push_back(arena.AddPath(row.path));
  }
  PathArena moved = std::move(arena);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(refs[i].Dir(), rows[i].dir) << rows[i].path;
    EXPECT_STREQ(refs[i].Name(), rows[i].name.c_str()) << rows[i].path;
    EXPECT_EQ(refs[i].Str(), rows[i].path);
  }
  // One copy per directory, wherever its files come in the order.
  EXPECT_EQ(refs[0].Dir().data(), refs[1].Dir().data());
  EXPECT_EQ(refs[0].Dir().data(), refs[3].Dir().data());
  EXPECT_EQ(refs[2].Dir().data(), refs[7].Dir().data());
  EXPECT_NE(refs[0].Dir().data(), refs[2].Dir().data());
}

TEST(ScanTest, MinSizeAndFileCount) {
  testutil::TempDir tmp;
  const std::string r = tmp.path();
  tmp.Write("s0", "");
  tmp.Write("s9", std::string(9, 'x'));
  tmp.Write("sub/s10", std::string(10, 'x'));
  tmp.Write("s11", std::string(11, 'x'));
  ASSERT_EQ(symlink("s11", tmp.Sub("link").c_str()), 0);
  tmp.Mkdir("empty");

  struct Row {
    int64_t minSize;
    std::string want;
  };
  const Row rows[] = {
      {10, "10: " + r + "/sub/s10\n11: " + r + "/s11\n"},
      {11, "11: " + r + "/s11\n"},
      {12, ""},
      {1, "9: " + r + "/s9\n10: " + r + "/sub/s10\n11: " + r + "/s11\n"},
      {0, "0: " + r + "/s0\n9: " + r + "/s9\n10: " + r + "/sub/s10\n11: " + r + "/s11\n"},
      {-5, "0: " + r + "/s0\n9: " + r + "/s9\n10: " + r + "/sub/s10\n11: " + r + "/s11\n"},
  };
  for (const Row& row : rows) {
    int files = 0;
    auto res = Scan(r, row.minSize, [&] { ++files; });
    ASSERT_TRUE(res.has_value()) << "minSize " << row.minSize;
    EXPECT_EQ(describe(res), row.want) << "minSize " << row.minSize;
    // Every regular file is counted, whatever its size; links and directories are not.
    EXPECT_EQ(files, 4) << "minSize " << row.minSize;
  }
}

TEST(ScanTest, OnlyRegularFilesAreBucketed) {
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

  int files = 0;
  auto res = Scan(r, 0, [&] { ++files; });
  close(sock);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(describe(res), "4: " + r + "/real/f\n");
  EXPECT_EQ(files, 1);
}

TEST(ScanTest, HardLinksAreBothBucketed) {
  testutil::TempDir tmp;
  const std::string r = tmp.path();
  tmp.Write("one", "linked");
  ASSERT_EQ(link(tmp.Sub("one").c_str(), tmp.Sub("two").c_str()), 0);
  auto res = Scan(r, 1, nullptr);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(describe(res), "6: " + r + "/one, " + r + "/two\n");
}

TEST(ScanTest, RootFailures) {
  testutil::TempDir tmp;
  const std::string file = tmp.Write("file", "x");
  const std::string missing = tmp.Sub("missing");
  const std::string dangling = tmp.Sub("dangling");
  ASSERT_EQ(symlink("missing", dangling.c_str()), 0);
  const std::string fileLink = tmp.Sub("file-link");
  ASSERT_EQ(symlink("file", fileLink.c_str()), 0);
  const std::string underFile = file + "/x";

  struct Row {
    std::string root;
    std::string want;
    std::string wantCause;  // empty: no cause
    platform::ErrorKind wantKind;
  };
  using platform::ErrorKind;
  const Row rows[] = {
      {missing, "scan " + missing + ": stat " + missing + ": No such file or directory",
       "stat " + missing + ": No such file or directory", ErrorKind::kNotFound},
      {dangling, "scan " + dangling + ": stat " + dangling + ": No such file or directory",
       "stat " + dangling + ": No such file or directory", ErrorKind::kNotFound},
      {underFile, "scan " + underFile + ": stat " + underFile + ": Not a directory",
       "stat " + underFile + ": Not a directory", ErrorKind::kNotADirectory},
      {"", "scan : stat : No such file or directory", "stat : No such file or directory",
       ErrorKind::kNotFound},
      {file, "scan " + file + ": not a directory", "", ErrorKind::kNotADirectory},
      {fileLink, "scan " + fileLink + ": not a directory", "", ErrorKind::kNotADirectory},
  };
  for (const Row& row : rows) {
    auto res = Scan(row.root, 0, nullptr);
    ASSERT_FALSE(res.has_value()) << row.root;
    EXPECT_EQ(res.error().Message(), row.want);
    EXPECT_EQ(res.error().Kind(), row.wantKind) << row.root;
    if (row.wantCause.empty()) {
      EXPECT_EQ(res.error().Cause(), nullptr) << row.root;
    } else {
      ASSERT_NE(res.error().Cause(), nullptr) << row.root;
      EXPECT_EQ(res.error().Cause()->Message(), row.wantCause);
      EXPECT_EQ(res.error().Cause()->Kind(), row.wantKind) << row.root;
    }
  }
}

TEST(ScanTest, EmptyResults) {
  testutil::TempDir tmp;
  const std::string empty = tmp.Mkdir("empty");
  tmp.Write("target/f", "data");
  const std::string link = tmp.Sub("link");
  ASSERT_EQ(symlink("target", link.c_str()), 0);
  // A root that is a link to a directory passes the status check, but the
  // walk does not follow it: nothing is found and nothing is wrong.
  for (const std::string& root : {empty, link}) {
    int files = 0;
    auto res = Scan(root, 0, [&] { ++files; });
    ASSERT_TRUE(res.has_value()) << root;
    EXPECT_TRUE(res->Files.empty()) << root;
    EXPECT_TRUE(res->Buckets.empty()) << root;
    EXPECT_TRUE(res->Warnings.empty()) << root;
    EXPECT_EQ(files, 0) << root;
  }
}

TEST(ScanTest, PathsFollowTheRootAsGiven) {
  testutil::TempDir tmp;
  const std::string r = tmp.path();
  tmp.Write("B.txt", "same");
  tmp.Write("a/z.txt", "same");
  struct Row {
    std::string cwd;
    std::string root;
    std::string want;
  };
  const Row rows[] = {
      {r, ".", "4: B.txt, a/z.txt\n"},
      {r, "./", "4: B.txt, a/z.txt\n"},
      {r, ".//.", "4: B.txt, a/z.txt\n"},
      {r, "a/..", "4: B.txt, a/z.txt\n"},
      {r, "a", "4: a/z.txt\n"},
      {r, "a/", "4: a/z.txt\n"},
      {r, "./a//", "4: a/z.txt\n"},
      {r + "/a", "..", "4: ../B.txt, ../a/z.txt\n"},
      {r + "/a", "../", "4: ../B.txt, ../a/z.txt\n"},
      {r + "/a", "../a/.", "4: ../a/z.txt\n"},
      {"/", r + "/", "4: " + r + "/B.txt, " + r + "/a/z.txt\n"},
      {"/", r + "//", "4: " + r + "/B.txt, " + r + "/a/z.txt\n"},
      {"/", r + "/a/../", "4: " + r + "/B.txt, " + r + "/a/z.txt\n"},
  };
  for (const Row& row : rows) {
    testutil::Chdir in(row.cwd);
    auto res = Scan(row.root, 1, nullptr);
    EXPECT_EQ(describe(res), row.want) << "root \"" << row.root << "\" in " << row.cwd;
  }
}

TEST(ScanTest, UnreadableDirectoriesBecomeWarnings) {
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
      int files = 0;
      text += describe(Scan(root, 1, [&] { ++files; }));
      text += "files: " + std::to_string(files) + "\n";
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

TEST(ScanTest, DeepTreeIsScannedCompletely) {
  testutil::TempDir tmp;
  const std::string r = tmp.Mkdir("deep");
  tmp.Write("next", "n");
  // As deep as PATH_MAX allows with one-letter names: about two thousand levels.
  const int levels = static_cast<int>((PATH_MAX - 1 - r.size() - 2) / 2);
  testutil::MakeChain(r, levels);
  int files = 0;
  auto res = Scan(tmp.path(), 1, [&] { ++files; });
  testutil::RemoveChain(r);
  ASSERT_TRUE(res.has_value());
  EXPECT_TRUE(res->Warnings.empty()) << res->Warnings.front();
  ASSERT_EQ(res->Buckets.size(), 1u);
  ASSERT_EQ(res->Buckets[0].Size, 1);
  std::vector<std::string> paths;
  for (uint32_t index : res->Buckets[0].Files) {
    paths.push_back(res->Files[index].Path.Str());
  }
  ASSERT_EQ(paths.size(), static_cast<size_t>(levels) + 2);
  EXPECT_EQ(files, levels + 2);
  // Deepest first: each directory's "d" comes before its "f".
  std::string deepest = r;
  for (int i = 0; i < levels; ++i) {
    deepest += "/d";
  }
  EXPECT_EQ(paths.front(), deepest + "/f");
  EXPECT_EQ(paths[paths.size() - 2], r + "/f");
  EXPECT_EQ(paths.back(), tmp.Sub("next"));
}

TEST(ScanTest, OverlongPathsAreWarningsAndTheWalkGoesOn) {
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

  auto res = Scan(r, 0, nullptr);
  ASSERT_TRUE(res.has_value());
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

}  // namespace
}  // namespace scanner
