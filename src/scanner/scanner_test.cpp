#include "scanner/scanner.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scanner/scanner_test_util.h"
#include "test_util.h"

namespace scanner {
namespace {

using testutil::Native;

TEST(ScanTest, BucketsInWalkOrderByName) {
  testutil::TempDir tmp;
  const std::string r = tmp.path();
  tmp.Write("c.txt", "same");
  tmp.Write("B.txt", "same");
  tmp.Write("a/z.txt", "same");
  tmp.Write("a.txt", "same");
  tmp.Write("other", "different size");
  Scanned res = scanAll(r, 1);
  ASSERT_TRUE(res.result.has_value()) << res.result.error().Message();
  // Capitals sort first; "a"'s content comes at its place among its siblings,
  // before "a.txt", since names (not whole paths) are compared.
  EXPECT_EQ(describe(res), Native("4: " + r + "/B.txt, " + r + "/a/z.txt, " + r + "/a.txt, " + r +
                                  "/c.txt\n14: " + r + "/other\n"));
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
  std::vector<PathRef> seen;
  auto res = Scan(r, 1, nullptr, [&](size_t bucket, const FileRef& file) {
    calls.push_back(std::to_string(bucket) + " " + std::to_string(file.Size) + " " +
                    pathOf(file.Path).substr(r.size()));
    seen.push_back(file.Path);
  });
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(calls, Native({"0 3 /a1", "0 3 /b/c", "1 5 /a2", "1 5 /b/d", "0 3 /f"}));
  // The paths handed out during the walk are the result's own, still intact.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].Name(), res->Buckets[0].First.Name());
  EXPECT_EQ(pathOf(seen[4]), tmp.Sub("f"));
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
  std::vector<Row> rows = {
      {"/r/a/x", "/r/a/", "x"}, {"/r/a/yy", "/r/a/", "yy"}, {"/r/b/x", "/r/b/", "x"},
      {"/r/a/z", "/r/a/", "z"}, {"bare", "", "bare"},       {"/top", "/", "top"},
      {"rel/f", "rel/", "f"},   {"/r/b/w", "/r/b/", "w"},   {"", "", ""},
  };
  std::vector<PathRef> refs;
  for (Row& row : rows) {
    // Written with "/"; the arena splits at the system's separator.
    row = {Native(row.path), Native(row.dir), row.name};
    refs.push_back(arena.AddPath(row.path));
  }
  PathArena moved = std::move(arena);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(refs[i].Dir(), rows[i].dir) << rows[i].path;
    EXPECT_STREQ(refs[i].Name(), rows[i].name.c_str()) << rows[i].path;
    EXPECT_EQ(pathOf(refs[i]), rows[i].path);
  }
  // One copy per directory, wherever its files come in the order.
  EXPECT_EQ(refs[0].Dir().data(), refs[1].Dir().data());
  EXPECT_EQ(refs[0].Dir().data(), refs[3].Dir().data());
  EXPECT_EQ(refs[2].Dir().data(), refs[7].Dir().data());
  EXPECT_NE(refs[0].Dir().data(), refs[2].Dir().data());
}

// Files of a directory go on in later chunks, past a name longer than a
// chunk, and each still finds its own directory part.
TEST(PathArenaTest, PathsKeepTheirDirectoryAcrossChunks) {
  PathArena arena;
  std::vector<std::pair<PathRef, std::string>> stored;
  for (int i = 0; i < 30000; ++i) {
    std::string path = Native(i % 3 == 0 ? "/r/one/" : "/r/two/") + std::to_string(i);
    if (i == 20000) {
      path += std::string(300 * 1024, 'L');
    }
    stored.emplace_back(arena.AddPath(path), path);
  }
  for (const auto& [ref, path] : stored) {
    ASSERT_EQ(pathOf(ref), path);
    ASSERT_EQ(ref.Dir().size(), Native("/r/one/").size()) << path;
  }
}

TEST(ScanTest, MinSizeAndFileCount) {
  testutil::TempDir tmp;
  const std::string r = tmp.path();
  tmp.Write("s0", "");
  tmp.Write("s9", std::string(9, 'x'));
  tmp.Write("sub/s10", std::string(10, 'x'));
  tmp.Write("s11", std::string(11, 'x'));
  // Where the system can make one (not under Wine).
  (void)testutil::SymLink("s11", tmp.Sub("link"));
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
    Scanned res = scanAll(r, row.minSize);
    ASSERT_TRUE(res.result.has_value()) << "minSize " << row.minSize;
    EXPECT_EQ(describe(res), Native(row.want)) << "minSize " << row.minSize;
    // Every regular file is counted, whatever its size; links and directories are not.
    EXPECT_EQ(res.files, 4) << "minSize " << row.minSize;
  }
}

TEST(ScanTest, HardLinksAreBothBucketed) {
  testutil::TempDir tmp;
  const std::string r = tmp.path();
  tmp.Write("one", "linked");
  ASSERT_TRUE(testutil::HardLink(tmp.Sub("one"), tmp.Sub("two")));
  Scanned res = scanAll(r, 1);
  ASSERT_TRUE(res.result.has_value());
  EXPECT_EQ(describe(res), Native("6: " + r + "/one, " + r + "/two\n"));
}

// The root's own failures; the system's texts come from its message function.
TEST(ScanTest, RootFailures) {
  testutil::TempDir tmp;
  const std::string file = tmp.Write("file", "x");
  const std::string missing = tmp.Sub("missing");
  const std::string notFound = testutil::NotFoundText();

  struct Row {
    std::string root;
    std::string want;
    std::string wantCause;  // empty: no cause
    platform::ErrorKind wantKind;
  };
  using platform::ErrorKind;
  std::vector<Row> rows = {
      {missing, "scan " + missing + ": stat " + missing + ": " + notFound,
       "stat " + missing + ": " + notFound, ErrorKind::kNotFound},
      {file, "scan " + file + ": not a directory", "", ErrorKind::kNotADirectory},
  };
  // Symbolic links where the system can make them (not under Wine).
  const std::string dangling = tmp.Sub("dangling");
  if (testutil::SymLink("missing", dangling)) {
    rows.push_back({dangling, "scan " + dangling + ": stat " + dangling + ": " + notFound,
                    "stat " + dangling + ": " + notFound, ErrorKind::kNotFound});
  }
  const std::string fileLink = tmp.Sub("file-link");
  if (testutil::SymLink("file", fileLink)) {
    rows.push_back(
        {fileLink, "scan " + fileLink + ": not a directory", "", ErrorKind::kNotADirectory});
  }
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
  std::vector<std::string> roots = {empty};
  // A root that is a link to a directory passes the status check, but the
  // walk does not follow it: nothing is found and nothing is wrong.
  if (testutil::SymLink("target", tmp.Sub("link"))) {
    roots.push_back(tmp.Sub("link"));
  }
  for (const std::string& root : roots) {
    Scanned res = scanAll(root, 0);
    ASSERT_TRUE(res.result.has_value()) << root;
    EXPECT_TRUE(res.kept.empty()) << root;
    EXPECT_TRUE(res.result->Buckets.empty()) << root;
    EXPECT_TRUE(res.result->Warnings.empty()) << root;
    EXPECT_EQ(res.files, 0) << root;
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
      {r + "/a", r + "/", "4: " + r + "/B.txt, " + r + "/a/z.txt\n"},
      {r + "/a", r + "//", "4: " + r + "/B.txt, " + r + "/a/z.txt\n"},
      {r + "/a", r + "/a/../", "4: " + r + "/B.txt, " + r + "/a/z.txt\n"},
  };
  // Roots written with "/", which Windows accepts too; paths come out with
  // the system's separator.
  for (const Row& row : rows) {
    testutil::Chdir in(Native(row.cwd));
    EXPECT_EQ(describe(scanAll(row.root, 1)), Native(row.want))
        << "root \"" << row.root << "\" in " << row.cwd;
  }
}

TEST(ScanTest, DeepTreeIsScannedCompletely) {
  testutil::TempDir tmp;
  const std::string r = tmp.Mkdir("deep");
  tmp.Write("next", "n");
  // As deep as PATH_MAX allows with one-letter names: about two thousand
  // levels; on Windows (PATH_MAX 260) 150, well past that old limit.
  const int levels = std::max(static_cast<int>((PATH_MAX - 1 - r.size() - 2) / 2), 150);
  testutil::MakeChain(r, levels);
  int files = 0;
  auto res = Scan(tmp.path(), 1, [&](const FileRef*) { ++files; });
  testutil::RemoveChain(r);
  ASSERT_TRUE(res.has_value());
  EXPECT_TRUE(res->Warnings.empty()) << res->Warnings.front();
  ASSERT_EQ(res->Buckets.size(), 1u);
  ASSERT_EQ(res->Buckets[0].Size, 1);
  std::vector<std::string> paths;
  for (PathRef path = res->Buckets[0].First; path; path = path.Next()) {
    paths.push_back(pathOf(path));
  }
  ASSERT_EQ(paths.size(), static_cast<size_t>(levels) + 2);
  EXPECT_EQ(files, levels + 2);
  // Deepest first: each directory's "d" comes before its "f".
  std::string deepest = r;
  for (int i = 0; i < levels; ++i) {
    deepest += "/d";
  }
  EXPECT_EQ(paths.front(), Native(deepest + "/f"));
  EXPECT_EQ(paths[paths.size() - 2], tmp.Sub("deep/f"));
  EXPECT_EQ(paths.back(), tmp.Sub("next"));
}

}  // namespace
}  // namespace scanner
