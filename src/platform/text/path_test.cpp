#include "platform/text/path.h"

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
    EXPECT_EQ(Clean(r.in, PathStyle::kPosix), r.want) << "Clean(\"" << r.in << "\")";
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
    EXPECT_EQ(Join(r.dir, r.name, PathStyle::kPosix), r.want)
        << "Join(\"" << r.dir << "\", \"" << r.name << "\")";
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
    EXPECT_EQ(Dir(r.in, PathStyle::kPosix), r.want) << "Dir(\"" << r.in << "\")";
  }
}

TEST(PathTest, NameStartInBothStyles) {
  struct Row {
    std::string in;
    PathStyle style;
    size_t want;
  };
  const Row rows[] = {
      {"", PathStyle::kPosix, 0},
      {"name", PathStyle::kPosix, 0},
      {"/name", PathStyle::kPosix, 1},
      {"a/b/name", PathStyle::kPosix, 4},
      {"a/b/", PathStyle::kPosix, 4},
      {"a\\b", PathStyle::kPosix, 0},  // a backslash is part of a POSIX name
      {"C:name", PathStyle::kPosix, 0},
      {"", PathStyle::kWindows, 0},
      {"name", PathStyle::kWindows, 0},
      {"\\name", PathStyle::kWindows, 1},
      {"a\\b/name", PathStyle::kWindows, 4},
      {"a/b\\name", PathStyle::kWindows, 4},
      {"C:\\name", PathStyle::kWindows, 3},
      {"C:name", PathStyle::kWindows, 2},  // after the volume name
      {"C:", PathStyle::kWindows, 2},
      {"\\\\srv\\sh", PathStyle::kWindows, 8},
      {"\\\\srv\\sh\\x", PathStyle::kWindows, 9},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(NameStart(r.in, r.style), r.want)
        << "NameStart(\"" << r.in << "\", " << (r.style == PathStyle::kPosix ? "posix" : "windows")
        << ")";
  }
}

// Windows rules: both separators accepted, "\\" produced, the volume name
// (drive letter, share, device path) kept and never climbed out of.
TEST(PathTest, CleanWindows) {
  struct Row {
    std::string in;
    std::string want;
  };
  const Row rows[] = {
      {"", "."},
      {"C:", "C:."},
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"c:/x//y/", "c:\\x\\y"},
      {"C:\\x\\..\\..", "C:\\"},
      {"C:x\\..\\..", "C:.."},
      {"C:x/./y", "C:x\\y"},
      {"\\", "\\"},
      {"/a/b/../c", "\\a\\c"},
      {"a/b\\c", "a\\b\\c"},
      {"..\\a", "..\\a"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"//server/share/", "\\\\server\\share\\"},
      {"\\\\server\\share\\x\\..\\..", "\\\\server\\share\\"},
      {"\\\\server\\share\\a\\.\\b", "\\\\server\\share\\a\\b"},
      {"\\\\?\\C:\\x\\..\\y", "\\\\?\\C:\\y"},
      {"\\\\?\\UNC\\srv\\sh\\..", "\\\\?\\UNC\\srv\\sh\\"},
      {"\\\\\\x", "\\x"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Clean(r.in, PathStyle::kWindows), r.want) << "Clean(\"" << r.in << "\")";
  }
}

TEST(PathTest, JoinAndDirWindows) {
  EXPECT_EQ(Join("C:\\", "a", PathStyle::kWindows), "C:\\a");
  EXPECT_EQ(Join("C:/x/", "a", PathStyle::kWindows), "C:\\x\\a");
  EXPECT_EQ(Join("\\\\srv\\sh", "a", PathStyle::kWindows), "\\\\srv\\sh\\a");
  EXPECT_EQ(Join(".", "a", PathStyle::kWindows), "a");
  // The root of the current drive joined with a name is no network share.
  EXPECT_EQ(Join("\\", "a", PathStyle::kWindows), "\\a");
  EXPECT_EQ(Join("\\", "\\a", PathStyle::kWindows), "\\a");
  EXPECT_EQ(Join("/", "-.", PathStyle::kWindows), "\\-.");
  struct Row {
    std::string in;
    std::string want;
  };
  const Row rows[] = {
      {"a", "."},
      {"C:\\x", "C:\\"},
      {"C:/x/y.txt", "C:\\x"},
      {"C:x", "C:."},
      {"C:\\", "C:\\"},
      {"\\\\srv\\sh\\x", "\\\\srv\\sh\\"},
      {"\\\\srv\\sh", "\\\\srv\\sh"},
      {"a\\b/c", "a\\b"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Dir(r.in, PathStyle::kWindows), r.want) << "Dir(\"" << r.in << "\")";
  }
  EXPECT_EQ(VolumeName("C:\\x", PathStyle::kWindows), "C:");
  EXPECT_EQ(VolumeName("//srv/sh/x", PathStyle::kWindows), "//srv/sh");
  EXPECT_EQ(VolumeName("C:\\x", PathStyle::kPosix), "");
  // A relative path whose first element reads as a drive keeps a "." before
  // it, so cleaning it again gives the same path.
  EXPECT_EQ(Clean("a\\..\\C:x", PathStyle::kWindows), ".\\C:x");
  EXPECT_EQ(Clean("./N:./&y.", PathStyle::kWindows), ".\\N:.\\&y.");
  EXPECT_EQ(Clean(".\\C:x", PathStyle::kWindows), ".\\C:x");
  // A device prefix with nothing after it is all volume.
  EXPECT_EQ(VolumeName("//.", PathStyle::kWindows), "//.");
  EXPECT_EQ(Clean("\\\\?", PathStyle::kWindows), "\\\\?");
  EXPECT_EQ(Dir("//.", PathStyle::kWindows), "\\\\.");
}

// The walk names each child of the root by this prefix and the actions split
// the walk's paths by it again: a child's directory must be the cleaned root
// and its name must start just after the prefix, in both styles: the child's
// directory gives the same prefix again.
TEST(PathTest, ChildPrefixNamesChildrenOfTheRoot) {
  struct Row {
    PathStyle style;
    std::string root;
    std::string want;
  };
  const Row rows[] = {
      {PathStyle::kPosix, ".", ""},
      {PathStyle::kPosix, "", ""},
      {PathStyle::kPosix, "./", ""},
      {PathStyle::kPosix, "a/..", ""},
      {PathStyle::kPosix, "/", "/"},
      {PathStyle::kPosix, "//", "/"},
      {PathStyle::kPosix, "x", "x/"},
      {PathStyle::kPosix, "x//y/", "x/y/"},
      {PathStyle::kPosix, "..", "../"},
      {PathStyle::kPosix, "C:", "C:/"},
      {PathStyle::kWindows, ".", ""},
      {PathStyle::kWindows, "C:", "C:"},
      {PathStyle::kWindows, "C:.", "C:"},
      {PathStyle::kWindows, "z:./", "z:"},
      {PathStyle::kWindows, "C:a\\..", "C:"},
      {PathStyle::kWindows, "C:..", "C:..\\"},
      {PathStyle::kWindows, "C:x", "C:x\\"},
      {PathStyle::kWindows, "C:\\", "C:\\"},
      {PathStyle::kWindows, "C:/", "C:\\"},
      {PathStyle::kWindows, "C:\\x\\", "C:\\x\\"},
      {PathStyle::kWindows, "\\", "\\"},
      {PathStyle::kWindows, "\\\\srv\\sh", "\\\\srv\\sh\\"},
      {PathStyle::kWindows, "\\\\?\\C:", "\\\\?\\C:\\"},
      {PathStyle::kWindows, "\\\\?\\C:\\", "\\\\?\\C:\\"},
      {PathStyle::kWindows, "a/b", "a\\b\\"},
  };
  for (const Row& r : rows) {
    const std::string prefix = ChildPrefix(r.root, r.style);
    EXPECT_EQ(prefix, r.want) << "ChildPrefix(\"" << r.root << "\")";
    const std::string child = prefix + "n";
    EXPECT_EQ(ChildPrefix(Dir(child, r.style), r.style), prefix) << r.root;
    EXPECT_EQ(NameStart(child, r.style), prefix.size()) << r.root;
    EXPECT_EQ(Clean(child, r.style), child) << r.root;
  }
}

}  // namespace
}  // namespace platform
