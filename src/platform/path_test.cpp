#include "platform/path.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(PathTest, Clean) {
  struct Row {
    std::string in;
    std::string want;
  };
  const Row rows[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"//", "/"},
      {"//x", "/x"},
      {"/x//y///", "/x/y"},
      {"a/", "a"},
      {"a//b", "a/b"},
      {"./a/./b/.", "a/b"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"a/../../b", "../b"},
      {"../../a/b/../c", "../../a/c"},
      {"..", ".."},
      {"../", ".."},
      {"/..", "/"},
      {"/../a/..", "/"},
      {"/a/b/../../..", "/"},
      {"a/b/c/../../d", "a/d"},
      {"...", "..."},
      {"a/.b/..c", "a/.b/..c"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Clean(r.in), r.want) << "Clean(\"" << r.in << "\")";
  }
}

TEST(PathTest, Join) {
  struct Row {
    std::string dir;
    std::string name;
    std::string want;
  };
  const Row rows[] = {
      {".", "a", "a"},     {"./", "a", "a"},    {"/", "a", "/a"},  {"//", "a", "/a"},
      {"x/", "a", "x/a"},  {"x//", "a", "x/a"}, {"x", "a", "x/a"}, {"x/y", "..", "x"},
      {"..", "a", "../a"}, {"a/..", "b", "b"},  {"/x", ".", "/x"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Join(r.dir, r.name), r.want) << "Join(\"" << r.dir << "\", \"" << r.name << "\")";
  }
}

TEST(PathTest, Dir) {
  struct Row {
    std::string in;
    std::string want;
  };
  const Row rows[] = {
      {"", "."},
      {"a", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"//x", "/"},
      {"/a", "/"},
      {"a/b", "a"},
      {"a/b/", "a/b"},
      {"a//b", "a"},
      {"/x/y/z.txt", "/x/y"},
      {"../a", ".."},
      {"a/../b/c", "b"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Dir(r.in), r.want) << "Dir(\"" << r.in << "\")";
  }
}

}  // namespace
}  // namespace platform
