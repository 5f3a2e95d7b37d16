#include "platform/fs/dir_handle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_util.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(DirHandle, OpenBeneathStaysInsideAndFollowsNoLink) {
  testutil::TempDir dir;
  testutil::TempDir outside;
  dir.Write("a/b/file", "x");
  outside.Write("file", "x");
  // Where no symbolic link can be made (Wine), those cases name missing entries.
  const bool links = testutil::SymLink(outside.path(), dir.Sub("a/link")) &&
                     testutil::SymLink(dir.Sub("a/b"), dir.Sub("a/inner"));
  const ErrorKind linkKind = links ? ErrorKind::kNotADirectory : ErrorKind::kNotFound;
  const struct {
    const char* rel;
    bool ok;
    ErrorKind kind;
  } kCases[] = {
      {"", true, ErrorKind::kOther},
      {"a/b", true, ErrorKind::kOther},
      {"a/link", false, linkKind},
      {"a/inner", false, linkKind},  // even one that stays inside
      {"a/b/file", false, ErrorKind::kNotADirectory},
      {"a/missing", false, ErrorKind::kNotFound},
      {"a/../a", false, ErrorKind::kOther},
      {"a//b", false, ErrorKind::kOther},
      {"/a", false, ErrorKind::kOther},
  };
  for (bool stepwise : {false, true}) {
    auto root = DirHandle::Open(
        dir.path(), stepwise ? DirHandle::Lookup::kStepwise : DirHandle::Lookup::kBeneath);
    ASSERT_TRUE(root.has_value());
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.rel) + (stepwise ? " (stepwise)" : ""));
      auto sub = (*root)->OpenBeneath(c.rel, "shown");
      ASSERT_EQ(sub.has_value(), c.ok) << (sub ? "" : sub.error().Message());
      if (!c.ok) {
        EXPECT_EQ(sub.error().Kind(), c.kind) << sub.error().Message();
        EXPECT_TRUE(sub.error().Message().starts_with("open shown: ")) << sub.error().Message();
      }
    }
    auto b = (*root)->OpenBeneath("a/b", "a/b");
    ASSERT_TRUE(b.has_value());
    auto f = (*b)->OpenFile("file", Access::kRandom, Purpose::kRead);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->Path(), testutil::Native("a/b/file"));
  }
}

// Each step answers done, unsupported (nothing changed) or an error that
// names the entries by the directory's shown path.
TEST(DirHandle, RenamesLinksAndRemovesByName) {
  testutil::TempDir dir;
  dir.Write("one", "1");
  dir.Write("two", "22");
  auto opened = DirHandle::Open(dir.path());
  ASSERT_TRUE(opened.has_value());
  const DirHandle& d = **opened;
  auto shown = [&](const char* name) { return dir.Sub(name); };

  auto refused = d.RenameNoReplace("one", "two");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Kind(), ErrorKind::kExists) << refused.error().Message();
  EXPECT_EQ(refused.error().Message(),
            "rename " + shown("one") + " " + shown("two") + ": " + refused.error().Reason());
  EXPECT_EQ(testutil::ReadFile(dir.Sub("two")), "22");

  ASSERT_EQ(d.RenameNoReplace("one", "three"), Done::kDone);
  EXPECT_EQ(testutil::ReadFile(dir.Sub("three")), "1");

  auto swapped = d.Exchange("three", "two");
  ASSERT_TRUE(swapped.has_value());
  if (*swapped == Done::kDone) {
    EXPECT_EQ(testutil::ReadFile(dir.Sub("three")), "22");
    EXPECT_EQ(testutil::ReadFile(dir.Sub("two")), "1");
    ASSERT_EQ(d.Exchange("three", "two"), Done::kDone);
  }

  // A link by name never replaces; a plain rename does.
  ASSERT_EQ(d.Link("two", "linked"), Done::kDone);
  EXPECT_EQ(testutil::ReadFile(dir.Sub("linked")), "22");
  auto taken = d.Link("two", "three");
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().Kind(), ErrorKind::kExists);
  ASSERT_EQ(d.Rename("linked", "three"), Done::kDone);
  EXPECT_EQ(testutil::ReadFile(dir.Sub("three")), "22");

  // The link is to the open file, whatever its name leads to now. (Wine
  // links whatever the name the file was opened by leads to.)
  {
    auto f = d.OpenFile("two", Access::kRandom, Purpose::kRead);
    ASSERT_TRUE(f.has_value());
    const std::string content = testutil::ReadFile(dir.Sub("two"));
    if (!testutil::UnderWine()) {
      fs::rename(testutil::U8(dir.Sub("two")), testutil::U8(dir.Sub("moved")));
      dir.Write("two", "something else");
    }
    ASSERT_EQ(d.LinkFile(*f, "four"), Done::kDone);
    EXPECT_EQ(testutil::ReadFile(dir.Sub("four")), content);
    auto exists = d.LinkFile(*f, "three");
    ASSERT_FALSE(exists.has_value());
    EXPECT_EQ(exists.error().Kind(), ErrorKind::kExists);
    EXPECT_EQ(exists.error().Message(),
              "link " + f->Path() + " " + shown("three") + ": " + exists.error().Reason());
  }
  // Closed first: where a removal waits for the last handle (Wine), the
  // name goes at once then; such a removal answers that it waited.
  auto removed = d.Remove("four");
  ASSERT_TRUE(removed.has_value()) << removed.error().Message();
  EXPECT_NE(*removed, Done::kUnsupported);

  auto gone = d.Remove("four");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().Message(), "remove " + shown("four") + ": " + testutil::NotFoundText());
  EXPECT_EQ(gone.error().Kind(), ErrorKind::kNotFound);

  // A symbolic link is neither opened nor looked through.
  if (!testutil::SymLink(dir.Sub("three"), dir.Sub("sym"))) {
    return;
  }
  EXPECT_FALSE(d.OpenFile("sym", Access::kRandom, Purpose::kRead).has_value());
  auto st = d.EntryStatus("sym");
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->Type, FileType::kSymlink);
}

// A copy is made only where its name is free, with the source's content and
// time; where the system never needs one, the step is unsupported.
TEST(DirHandle, CopyNewNeverReplaces) {
  testutil::TempDir dir;
  dir.Write("src", "payload");
  dir.Write("taken", "mine");
  testutil::SetModTime(dir.Sub("src"), 5000);
  auto d = DirHandle::Open(dir.path());
  ASSERT_TRUE(d.has_value());
  auto f = (*d)->OpenFile("src", Access::kRandom, Purpose::kRead);
  ASSERT_TRUE(f.has_value());
  auto taken = (*d)->CopyNew(*f, "taken");
  if (taken && *taken == Done::kUnsupported) {
    return;
  }
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().Kind(), ErrorKind::kExists);
  EXPECT_EQ(testutil::ReadFile(dir.Sub("taken")), "mine");
  ASSERT_EQ((*d)->CopyNew(*f, "copy"), Done::kDone);
  EXPECT_EQ(testutil::ReadFile(dir.Sub("copy")), "payload");
  EXPECT_EQ(Stat(dir.Sub("copy"))->ModTime, Stat(dir.Sub("src"))->ModTime);
}

}  // namespace
}  // namespace platform
