#include "hasher/compare.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "hasher/reading.h"
#include "platform/fs/dir_cache.h"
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

// Compares two files as a match of two.
struct Pair {
  bool Same = false;
  std::optional<platform::Error> Err[2];
  platform::FileStatus Status[2];
};
Pair comparePair(const std::string& a, const std::string& b, platform::DirCache* dirs = nullptr) {
  const std::string paths[] = {a, b};
  const ReadBuffer buffer;
  ManyResult m = CompareMany(paths, buffer.Span(), dirs);
  EXPECT_EQ(m.Err.size(), 2u);
  EXPECT_EQ(m.Status.size(), 2u);
  Pair p;
  p.Same = !m.Same.empty();
  if (p.Same) {
    EXPECT_EQ(m.Same, (std::vector<std::vector<size_t>>{{0, 1}}));
  }
  for (size_t i = 0; i < 2; ++i) {
    p.Err[i] = std::move(m.Err[i]);
    p.Status[i] = m.Status[i];
  }
  return p;
}

TEST(CompareMany, ComparesTwoWholeContents) {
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
      Pair r = comparePair(a, b, d);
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

// Three or four files split into the sets of equal content, wherever they
// part: in the first chunk, at a chunk's edge (168 KiB per file for three,
// 128 KiB for four), at the very end, or by length.
TEST(CompareMany, SplitsSeveralFilesIntoEqualSets) {
  const ReadBuffer buffer;
  const std::string big = pattern(700'000);
  const std::string other = pattern(700'001).substr(1);
  using Sets = std::vector<std::vector<size_t>>;
  struct Case {
    const char* name;
    std::vector<std::string> contents;
    Sets same;
  };
  const std::vector<Case> cases = {
      {"three equal", {big, big, big}, {{0, 1, 2}}},
      {"four equal", {big, big, big, big}, {{0, 1, 2, 3}}},
      {"three empty", {"", "", ""}, {{0, 1, 2}}},
      {"the first one differs at the end", {flipped(big, 699'999), big, big}, {{1, 2}}},
      {"the middle one differs first", {big, flipped(big, 0), big}, {{0, 2}}},
      {"two pairs part at a chunk's edge",
       {big, flipped(big, 128 * 1024 - 1), big, flipped(big, 128 * 1024 - 1)},
       {{0, 2}, {1, 3}}},
      {"two pairs part at the next chunk",
       {big, flipped(big, 128 * 1024), big, flipped(big, 128 * 1024)},
       {{0, 2}, {1, 3}}},
      {"all differ", {big, other, flipped(big, 172'032)}, {}},
      {"one is a proper prefix", {big, big.substr(0, 172'032), big}, {{0, 2}}},
      {"two different pairs and a loner", {big, other, big, flipped(big, 500'000)}, {{0, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir tmp;
    std::vector<std::string> paths;
    for (size_t i = 0; i < c.contents.size(); ++i) {
      paths.push_back(tmp.Write("d" + std::to_string(i) + "/f", c.contents[i]));
    }
    platform::DirCache dirs;
    const ManyResult m = CompareMany(paths, buffer.Span(), &dirs);
    EXPECT_EQ(m.Same, c.same);
    ASSERT_EQ(m.Err.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      EXPECT_FALSE(m.Err[i]) << m.Err[i]->Message();
      auto st = platform::Stat(paths[i]);
      ASSERT_TRUE(st.has_value());
      EXPECT_TRUE(platform::SameFile(m.Status[i], *st));
    }
  }
}

// A file that cannot be read leaves the others to be compared among
// themselves; one left alone by failures is still read for its own error.
TEST(CompareMany, FailuresLeaveTheRest) {
  const ReadBuffer buffer;
  testutil::TempDir tmp;
  const std::string big = pattern(400'000);
  const std::string a = tmp.Write("a", big);
  const std::string b = tmp.Write("b", big);
  const std::string missing = tmp.Sub("missing");
  const std::string dir = tmp.Mkdir("dir");
  const std::string noFile = "open " + missing + ": " + testutil::NotFoundText();

  std::vector<std::string> paths = {missing, a, dir, b};
  ManyResult m = CompareMany(paths, buffer.Span());
  EXPECT_EQ(m.Same, (std::vector<std::vector<size_t>>{{1, 3}}));
  ASSERT_TRUE(m.Err[0] && m.Err[2]);
  EXPECT_EQ(m.Err[0]->Message(), noFile);
  EXPECT_EQ(m.Err[2]->Message(), "open " + dir + ": not a regular file");
  EXPECT_FALSE(m.Err[1] || m.Err[3]);

  paths = {missing, dir, a};
  m = CompareMany(paths, buffer.Span());
  EXPECT_TRUE(m.Same.empty());
  EXPECT_TRUE(m.Err[0] && m.Err[1]);
  EXPECT_FALSE(m.Err[2]);
}

TEST(CompareMany, ReportsEachFilesOwnError) {
  testutil::TempDir tmp;
  const std::string good = tmp.Write("good", pattern(300'000));
  const std::string missing = tmp.Sub("missing");
  const std::string dir = tmp.Mkdir("dir");
  const std::string noFile = "open " + missing + ": " + testutil::NotFoundText();

  Pair r = comparePair(missing, good);
  EXPECT_FALSE(r.Same);
  ASSERT_TRUE(r.Err[0]);
  EXPECT_EQ(r.Err[0]->Message(), noFile);
  EXPECT_FALSE(r.Err[1]);

  r = comparePair(good, dir);
  EXPECT_FALSE(r.Same);
  EXPECT_FALSE(r.Err[0]);
  ASSERT_TRUE(r.Err[1]);
  EXPECT_EQ(r.Err[1]->Message(), "open " + dir + ": not a regular file");

  r = comparePair(missing, dir);
  ASSERT_TRUE(r.Err[0] && r.Err[1]);
  EXPECT_EQ(r.Err[0]->Message(), noFile);
  EXPECT_EQ(r.Err[1]->Message(), "open " + dir + ": not a regular file");
}

TEST(CompareMany, HardLinksAreTheSameFile) {
  testutil::TempDir tmp;
  const std::string a = tmp.Write("a", pattern(400'000));
  const std::string b = tmp.Sub("b");
  ASSERT_TRUE(testutil::HardLink(a, b));
  Pair r = comparePair(a, b);
  EXPECT_TRUE(r.Same);
  EXPECT_TRUE(platform::SameFile(r.Status[0], r.Status[1]));
}

}  // namespace
}  // namespace hasher
