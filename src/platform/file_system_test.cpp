#include "platform/file_system.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace platform {
namespace {

TEST(RemoveTest, RemovesFilesAndEmptyDirectoriesOnly) {
  testutil::TempDir tmp;
  const std::string file = tmp.Write("f", "x");
  const std::string empty = tmp.Mkdir("empty");
  const std::string full = tmp.Mkdir("full");
  tmp.Write("full/g", "y");
  EXPECT_TRUE(Remove(file).has_value());
  EXPECT_TRUE(Remove(empty).has_value());
  EXPECT_FALSE(LinkStat(file).has_value());
  EXPECT_FALSE(LinkStat(empty).has_value());

  for (const std::string& path : {file, full}) {
    auto st = Remove(path);
    ASSERT_FALSE(st.has_value()) << path;
    EXPECT_EQ(st.error().Message(), "remove " + path + ": " + st.error().Reason());
  }
  EXPECT_EQ(Remove(file).error().Kind(), ErrorKind::kNotFound);
  EXPECT_TRUE(LinkStat(full).has_value());
}

TEST(LinkTest, LinksRenamesAndReportsBothPaths) {
  testutil::TempDir tmp;
  const std::string a = tmp.Write("a", "data");
  const std::string b = tmp.Sub("b");
  ASSERT_TRUE(Link(a, b).has_value());
  auto sa = Stat(a);
  auto sb = Stat(b);
  ASSERT_TRUE(sa && sb);
  EXPECT_TRUE(SameFile(*sa, *sb));

  auto again = Link(a, b);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(), "link " + a + " " + b + ": " + again.error().Reason());
  EXPECT_EQ(again.error().Kind(), ErrorKind::kExists);

  const std::string c = tmp.Write("c", "other");
  ASSERT_TRUE(Rename(c, b).has_value());
  EXPECT_EQ(testutil::ReadFile(b), "other");
  auto gone = Rename(c, b);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().Message(), "rename " + c + " " + b + ": " + testutil::NotFoundText());
  EXPECT_EQ(gone.error().Kind(), ErrorKind::kNotFound);
}

TEST(SameFileTest, NeedsBothIdentities) {
  FileStatus a;
  a.HasId = true;
  a.Id = {1, 2};
  FileStatus b = a;
  EXPECT_TRUE(SameFile(a, b));
  b.Id.Index = 3;
  EXPECT_FALSE(SameFile(a, b));
  b = a;
  b.HasId = false;
  EXPECT_FALSE(SameFile(a, b));
}

TEST(ProcessorCountTest, CountsAtLeastOne) { EXPECT_GE(ProcessorCount(), 1); }

}  // namespace
}  // namespace platform
