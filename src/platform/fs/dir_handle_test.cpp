#include "platform/fs/dir_handle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_util.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Sets the test seam for the object's lifetime.
class Hooks {
 public:
  explicit Hooks(DirHooks h) { SetDirHooksForTesting(std::move(h)); }
  ~Hooks() { SetDirHooksForTesting({}); }
  Hooks(const Hooks&) = delete;
  Hooks& operator=(const Hooks&) = delete;
};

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
  auto root = DirHandle::Open(dir.path());
  ASSERT_TRUE(root.has_value());
  for (bool stepwise : {false, true}) {
    DirHooks h;
    h.stepwise = stepwise;
    Hooks hooks(h);
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.rel) + (stepwise ? " (stepwise)" : ""));
      auto sub = root->OpenBeneath(c.rel, "shown");
      ASSERT_EQ(sub.has_value(), c.ok) << (sub ? "" : sub.error().Message());
      if (!c.ok) {
        EXPECT_EQ(sub.error().Kind(), c.kind) << sub.error().Message();
        EXPECT_TRUE(sub.error().Message().starts_with("open shown: ")) << sub.error().Message();
      }
    }
    auto b = root->OpenBeneath("a/b", "a/b");
    ASSERT_TRUE(b.has_value());
    auto f = b->OpenFile("file", "a/b/file");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->Path(), "a/b/file");
  }
}

TEST(DirHandle, RenamesLinksAndRemovesByName) {
  testutil::TempDir dir;
  dir.Write("one", "1");
  dir.Write("two", "22");
  auto d = DirHandle::Open(dir.path());
  ASSERT_TRUE(d.has_value());

  auto refused = d->RenameNoReplace("one", "two", "ONE", "TWO");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Kind(), ErrorKind::kExists) << refused.error().Message();
  EXPECT_EQ(refused.error().Message(), "rename ONE TWO: " + refused.error().Reason());
  EXPECT_EQ(testutil::ReadFile(dir.Sub("two")), "22");

  ASSERT_TRUE(d->RenameNoReplace("one", "three", "ONE", "THREE").has_value());
  EXPECT_EQ(testutil::ReadFile(dir.Sub("three")), "1");

  auto swapped = d->Exchange("three", "two", "THREE", "TWO");
  ASSERT_TRUE(swapped.has_value());
  if (*swapped == DirHandle::Swap::kExchanged) {
    EXPECT_EQ(testutil::ReadFile(dir.Sub("three")), "22");
    EXPECT_EQ(testutil::ReadFile(dir.Sub("two")), "1");
  }

  // The link is to the open file, whatever its name leads to now. (Wine
  // links whatever the name the file was opened by leads to.)
  if (testutil::UnderWine()) {
    auto f = d->OpenFile("two", "TWO");
    ASSERT_TRUE(f.has_value());
    ASSERT_TRUE(d->LinkFile(*f, "four", "FOUR").has_value());
    EXPECT_EQ(testutil::ReadFile(dir.Sub("four")), testutil::ReadFile(dir.Sub("two")));
    auto taken = d->LinkFile(*f, "three", "THREE");
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().Kind(), ErrorKind::kExists);
    ASSERT_TRUE(d->Unlink("four", "FOUR").has_value());
  } else {
    auto f = d->OpenFile("two", "TWO");
    ASSERT_TRUE(f.has_value());
    const std::string content = testutil::ReadFile(dir.Sub("two"));
    fs::rename(testutil::U8(dir.Sub("two")), testutil::U8(dir.Sub("moved")));
    dir.Write("two", "something else");
    ASSERT_TRUE(d->LinkFile(*f, "four", "FOUR").has_value());
    EXPECT_EQ(testutil::ReadFile(dir.Sub("four")), content);
    auto taken = d->LinkFile(*f, "three", "THREE");
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().Kind(), ErrorKind::kExists);
    EXPECT_EQ(taken.error().Message(), "link TWO THREE: " + taken.error().Reason());

    // A file with no name left cannot be given one.
    fs::remove(testutil::U8(dir.Sub("moved")));
    ASSERT_TRUE(d->Unlink("four", "FOUR").has_value());
    auto nameless = d->LinkFile(*f, "five", "FIVE");
    ASSERT_FALSE(nameless.has_value());
    EXPECT_EQ(nameless.error().Kind(), ErrorKind::kNotFound);
  }

  auto gone = d->Unlink("four", "FOUR");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().Message(), "remove FOUR: " + testutil::NotFoundText());
  EXPECT_EQ(gone.error().Kind(), ErrorKind::kNotFound);

  // A symbolic link is neither opened nor looked through.
  if (!testutil::SymLink(dir.Sub("three"), dir.Sub("sym"))) {
    return;
  }
  EXPECT_FALSE(d->OpenFile("sym", "SYM").has_value());
  auto st = d->EntryStatus("sym", "SYM");
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->Type, FileType::kSymlink);
}

}  // namespace
}  // namespace platform
