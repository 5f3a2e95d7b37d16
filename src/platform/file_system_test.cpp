/*
 * Exercises removal, linking, renaming and file identity through the portable interface, against
 * real files in a temporary directory. Failures are checked by kind and by message, and the
 * expected message is built from the error's own reason where the system's wording may differ. The
 * identity cases use hand-made statuses and touch no files.
 */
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

  // Both removals must fail, for different reasons: the file is already gone, and the directory
  // still holds "g".
  for (const std::string& path : {file, full}) {
    auto st = Remove(path);
    ASSERT_FALSE(st.has_value()) << path;
    EXPECT_EQ(st.error().Message(), "remove " + path + ": " + st.error().Reason());
  }
  EXPECT_EQ(Remove(file).error().Kind(), ErrorKind::kNotFound);
  // The refused removal must leave the directory in place.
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
  // A hard link is a second name for the same file, so both paths must report one identity.
  EXPECT_TRUE(SameFile(*sa, *sb));

  // Link does not replace an existing name, unlike Rename below, which takes over b.
  auto again = Link(a, b);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(), "link " + a + " " + b + ": " + again.error().Reason());
  EXPECT_EQ(again.error().Kind(), ErrorKind::kExists);

  const std::string c = tmp.Write("c", "other");
  ASSERT_TRUE(Rename(c, b).has_value());
  EXPECT_EQ(testutil::ReadFile(b), "other");
  // The first rename moved c away, so the same call now fails for a missing source.
  auto gone = Rename(c, b);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().Message(), "rename " + c + " " + b + ": " + testutil::NotFoundText());
  EXPECT_EQ(gone.error().Kind(), ErrorKind::kNotFound);
}

// Two statuses name one file when, and only when, both carry an identity and
// the identities are equal; nothing else in a status counts.
TEST(SameFileTest, IdentityCases) {
  const auto status = [](bool hasId, uint64_t device, uint64_t index) {
    FileStatus st;
    st.Type = FileType::kRegular;
    st.HasId = hasId;
    st.Id = {device, index};
    return st;
  };
  // Same identity as its partner in the table, but with type, size and time all different, to show
  // that these are ignored.
  FileStatus other = status(true, 1, 2);
  other.Type = FileType::kDirectory;
  other.Size = 99;
  other.ModTime = 7;
  const struct {
    const char* what;
    FileStatus a, b;
    bool same;
  } cases[] = {
      {"equal identities", status(true, 1, 2), status(true, 1, 2), true},
      {"only the identity counts", status(true, 1, 2), other, true},
      {"other index", status(true, 1, 2), status(true, 1, 3), false},
      {"other device", status(true, 1, 2), status(true, 4, 2), false},
      {"device and index swapped", status(true, 1, 2), status(true, 2, 1), false},
      {"first without identity", status(false, 1, 2), status(true, 1, 2), false},
      {"second without identity", status(true, 1, 2), status(false, 1, 2), false},
      {"neither with identity", status(false, 0, 0), status(false, 0, 0), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameFile(c.a, c.b), c.same) << c.what;
    // Each pair is also tried the other way round, since the answer must not depend on argument
    // order.
    EXPECT_EQ(SameFile(c.b, c.a), c.same) << c.what << ", reversed";
  }
}

}  // namespace
}  // namespace platform
