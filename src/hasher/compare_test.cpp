#include "hasher/compare.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dir_cache.h"
#include "test_util.h"

namespace hasher {
namespace {

// Non-repeating content, so that a misplaced read compares unequal.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

std::string flipped(std::string s, size_t at) {
  s[at] ^= 1;
  return s;
}

TEST(ComparePair, ComparesWholeContents) {
  // Sizes around the read chunk (256 KiB per file) and a multiple of it.
  const std::string big = pattern(600'000);
  const std::string exact = pattern(512 * 1024);
  struct Case {
    const char* name;
    std::string a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"both empty", "", "", true},
      {"small equal", "abc", "abc", true},
      {"equal over several chunks", big, big, true},
      {"equal, a multiple of the chunk", exact, exact, true},
      {"first byte differs", big, flipped(big, 0), false},
      {"last byte differs", big, flipped(big, big.size() - 1), false},
      {"differs at the last byte of a chunk", exact, flipped(exact, 256 * 1024 - 1), false},
      {"b is a proper prefix", big, big.substr(0, 300'000), false},
      {"a is a proper prefix", exact.substr(0, 256 * 1024), exact, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir tmp;
    const std::string a = tmp.Write("d/a", c.a);
    const std::string b = tmp.Write("e/b", c.b);
    platform::DirCache dirs;
    for (platform::DirCache* d : {static_cast<platform::DirCache*>(nullptr), &dirs}) {
      PairResult r = ComparePair(a, b, d);
      EXPECT_EQ(r.Same, c.same);
      EXPECT_FALSE(r.Err[0]);
      EXPECT_FALSE(r.Err[1]);
      auto sa = platform::Stat(a);
      ASSERT_TRUE(sa.has_value());
      EXPECT_TRUE(platform::SameFile(r.Status[0], *sa));
      EXPECT_EQ(r.Status[0].ModTime, sa->ModTime);
      EXPECT_FALSE(platform::SameFile(r.Status[0], r.Status[1]));
    }
  }
}

TEST(ComparePair, ReportsEachFilesOwnError) {
  testutil::TempDir tmp;
  const std::string good = tmp.Write("good", pattern(300'000));
  const std::string missing = tmp.Sub("missing");
  const std::string dir = tmp.Mkdir("dir");
  const std::string noFile = "open " + missing + ": " + testutil::NotFoundText();

  PairResult r = ComparePair(missing, good);
  EXPECT_FALSE(r.Same);
  ASSERT_TRUE(r.Err[0]);
  EXPECT_EQ(r.Err[0]->Message(), noFile);
  EXPECT_FALSE(r.Err[1]);

  r = ComparePair(good, dir);
  EXPECT_FALSE(r.Same);
  EXPECT_FALSE(r.Err[0]);
  ASSERT_TRUE(r.Err[1]);
  EXPECT_EQ(r.Err[1]->Message(), "open " + dir + ": not a regular file");

  r = ComparePair(missing, dir);
  ASSERT_TRUE(r.Err[0] && r.Err[1]);
  EXPECT_EQ(r.Err[0]->Message(), noFile);
  EXPECT_EQ(r.Err[1]->Message(), "open " + dir + ": not a regular file");
}

TEST(ComparePair, HardLinksAreTheSameFile) {
  testutil::TempDir tmp;
  const std::string a = tmp.Write("a", pattern(400'000));
  const std::string b = tmp.Sub("b");
  ASSERT_TRUE(testutil::HardLink(a, b));
  PairResult r = ComparePair(a, b);
  EXPECT_TRUE(r.Same);
  EXPECT_TRUE(platform::SameFile(r.Status[0], r.Status[1]));
}

}  // namespace
}  // namespace hasher
