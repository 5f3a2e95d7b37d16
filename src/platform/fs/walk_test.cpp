#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs/file_system.h"
#include "test_util.h"
#include "walk_recorder.h"

namespace platform {
namespace {

TEST(WalkDirTest, ChildPathsAreCleanedFromTheRoot) {
  testutil::TempDir tmp;
  tmp.Write("a/f", "x");
  const std::string r = tmp.path();
  struct Row {
    std::string root;
    std::vector<std::string> wantChildren;
  };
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
    const std::vector<std::string> children = testutil::Native(row.wantChildren);
    want.insert(want.end(), children.begin(), children.end());
    EXPECT_EQ(paths, want) << row.root;
  }
}

TEST(WalkDirTest, MissingRootIsOneCallWithoutEntry) {
  testutil::TempDir tmp;
  const std::string root = tmp.Sub("missing");
  Recorder rec;
  ASSERT_TRUE(WalkDir(root, rec.Fn()).has_value());
  EXPECT_EQ(rec.calls, std::vector<std::string>{root + " - error: lstat " + root + ": " +
                                                testutil::NotFoundText()});

  // An error from the callback is the walk's result.
  auto st = WalkDir(root,
                    [](const std::string&, const DirEntry*,
                       const Error* err) -> std::expected<WalkAction, Error> {
                      return std::unexpected(Error("stopped: " + err->Message()));
                    });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "stopped: lstat " + root + ": " + testutil::NotFoundText());
}

TEST(WalkDirTest, SkipDirAndCallbackErrors) {
  testutil::TempDir tmp;
  const std::string r = tmp.path();
  tmp.Write("a/x", "1");
  tmp.Write("b/y", "2");
  tmp.Write("c", "3");

  Recorder skipRoot;
  skipRoot.skip = {r};
  ASSERT_TRUE(WalkDir(r, skipRoot.Fn()).has_value());
  EXPECT_EQ(skipRoot.calls, std::vector<std::string>{r + " dir"});

  Recorder skipA;
  skipA.skip = {testutil::Native(r + "/a")};
  ASSERT_TRUE(WalkDir(r, skipA.Fn()).has_value());
  EXPECT_EQ(skipA.calls, testutil::Native({r + " dir", r + "/a dir", r + "/b dir", r + "/b/y file",
                                           r + "/c file"}));

  std::vector<std::string> seen;
  auto st = WalkDir(r,
                    [&](const std::string& path, const DirEntry*,
                        const Error*) -> std::expected<WalkAction, Error> {
                      seen.push_back(path);
                      if (path == testutil::Native(r + "/a/x")) {
                        return std::unexpected(Error("enough"));
                      }
                      return WalkAction::kContinue;
                    });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "enough");
  EXPECT_EQ(seen, testutil::Native({r, r + "/a", r + "/a/x"}));
}

}  // namespace
}  // namespace platform
