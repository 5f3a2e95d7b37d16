#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "action/action_test_util.h"

namespace action {
namespace {

namespace fs = std::filesystem;
using namespace action::test_helpers;

constexpr uid_t kNobody = 65534;

class ApplyPosixTest : public ::testing::Test {
 protected:
  testutil::TempDir dir_;
};

TEST_F(ApplyPosixTest, LinkAcrossFileSystemsLeavesTheDuplicateIntact) {
  if (!fs::is_directory("/dev/shm") || fs::is_symlink("/dev/shm")) {
    GTEST_SKIP() << "no /dev/shm";
  }
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  setenv("TMPDIR", "/dev/shm", 1);
  testutil::TempDir other;
  if (old) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  std::string kept = other.Write("kept", "across");
  std::string dup = dir_.Write("dup", "across");
  auto ks = platform::Stat(kept);
  auto ds = platform::Stat(dup);
  ASSERT_TRUE(ks && ds);
  if (ks->Id.Device == ds->Id.Device) {
    GTEST_SKIP() << "/dev/shm is on the same file system as " << dir_.path();
  }
  std::string before = state(dup);

  // Both lie beneath "/", a tree that spans two file systems.
  auto out = applyIn("/", {makeGroup({kept, dup})}, Mode::kLink);

  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(errText(out[0]), "link " + kept + " " + dup + ": Invalid cross-device link");
  EXPECT_EQ(state(dup), before);
  EXPECT_EQ(leftovers(dir_.path()), std::vector<std::string>{});
}

// A group whose copies belong to several owners: a duplicate whose owner
// (and with --link, group or mode) differs from the kept file's stays, said
// as neither done nor failed, and is the kept file of the duplicates after
// it that share those: with --link they are linked to it, with --delete
// removed in its favour.
TEST(ApplyOwners, CopiesOfOtherOwnersStayAndKeepTheirOwn) {
  if (!testutil::IsRoot()) {
    GTEST_SKIP() << "needs root to set up files of two owners";
  }
  for (const Mode mode : {Mode::kLink, Mode::kDelete}) {
    SCOPED_TRACE(mode == Mode::kLink ? "link" : "delete");
    testutil::TempDir dir;
    const auto [kept, theirs, mine, theirsToo, private_] =
        writeCopies(dir, "payload", {"kept", "a/theirs", "a/mine", "b/theirs", "b/private"});
    for (const std::string& p : {theirs, theirsToo}) {
      ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
    }
    for (const std::string& p : {kept, theirs, mine, theirsToo}) {
      fs::permissions(p, fs::perms(0644));
    }
    fs::permissions(private_, fs::perms(0600));
    const auto out =
        applyIn(dir.path(), {makeGroup({kept, theirs, mine, theirsToo, private_})}, mode);
    ASSERT_EQ(out.size(), 4u);
    for (const Outcome& o : out) {
      EXPECT_FALSE(o.Err) << errText(o);
    }
    const std::string ownerText = "owner 65534";
    ASSERT_TRUE(out[0].Stayed);
    EXPECT_NE(out[0].Stayed->Message().find(ownerText), std::string::npos);
    EXPECT_FALSE(out[1].Stayed);
    EXPECT_FALSE(out[2].Stayed);
    EXPECT_EQ(testutil::ReadFile(theirs), "payload");
    if (mode == Mode::kLink) {
      EXPECT_TRUE(sameFile(kept, mine));
      EXPECT_TRUE(sameFile(theirs, theirsToo));
      ASSERT_TRUE(out[3].Stayed);
      EXPECT_EQ(out[3].Stayed->Message(),
                private_ + ": kept as a copy, as its mode 0600 differs from " + kept +
                    "'s (mode 0644), which a link would give its name; the copies after it "
                    "with its owner, group and mode are linked to it");
      EXPECT_FALSE(sameFile(kept, private_));
    } else {
      EXPECT_EQ(state(mine), "absent");
      EXPECT_EQ(state(theirsToo), "absent");
      EXPECT_FALSE(out[3].Stayed);  // the same owner: its mode is its owner's to give again
      EXPECT_EQ(state(private_), "absent");
    }
    EXPECT_EQ(testutil::ReadFile(kept), "payload");
  }
}

// Permission failures need an unprivileged process. Every file belongs to
// the unprivileged user, read-only, so that no action would hand one user's
// file to another; the failing duplicate sits in `bad` (in a sticky
// directory it is root's: another user's file there, which the action leaves
// as it is before any step); the next duplicate sits in a world-writable
// directory and must still be handled.
TEST(ApplyUnprivileged, FailedStepLeavesTheDuplicateAndGoesOn) {
  struct Case {
    const char* name;
    Mode mode;
    fs::perms badDir;
    fs::perms dupPerms;
    std::function<std::string(const std::string& kept, const std::string& dup)> want;
  };
  const fs::perms kSticky = fs::perms(01777);
  const fs::perms kReadOnly = fs::perms(0444);
  auto stayed = [](auto&, auto&) { return std::string("stayed"); };
  const std::vector<Case> cases = {
      {"unwritable dir, delete", Mode::kDelete, fs::perms(0555), kReadOnly,
       [](auto&, const std::string& d) { return "remove " + d + ": Permission denied"; }},
      {"unwritable dir, link", Mode::kLink, fs::perms(0555), kReadOnly,
       [](const std::string& k, const std::string& d) {
         return "link " + k + " " + d + ": Permission denied";
       }},
      {"sticky dir, link", Mode::kLink, kSticky, kReadOnly, stayed},
      {"sticky dir, delete", Mode::kDelete, kSticky, kReadOnly, stayed},
      {"unreadable dup, delete", Mode::kDelete, fs::perms(0777), fs::perms(0),
       [](auto&, const std::string& d) { return "open " + d + ": Permission denied"; }},
      {"unreadable dup, link", Mode::kLink, fs::perms(0777), fs::perms(0),
       [](auto&, const std::string& d) { return "open " + d + ": Permission denied"; }},
  };
  if (!testutil::IsRoot()) {
    GTEST_SKIP() << "needs root to set up files of two owners";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    const auto [kept, dup, next] = writeCopies(dir, "payload", {"ok/kept", "bad/dup", "ok/next"});
    for (const std::string& p : {kept, dup, next}) {
      ASSERT_EQ(c.badDir == kSticky && p == dup ? 0 : ::chown(p.c_str(), kNobody, kNobody), 0);
      fs::permissions(p, kReadOnly);
    }
    dedupe::Group group = makeGroup({kept, dup, next});
    fs::permissions(dup, c.dupPerms);
    fs::permissions(dir.Sub("ok"), fs::perms(0777));
    fs::permissions(dir.Sub("bad"), c.badDir);
    std::string dupBefore = state(dup);

    auto got = testutil::RunUnprivileged([&] {
      std::string s;
      for (const auto& o : applyIn(dir.path(), {group}, c.mode)) {
        s += (o.Stayed ? "stayed" : errText(o)) + "\n";
      }
      return s;
    });
    if (!got) {
      GTEST_SKIP() << "cannot drop privileges";
    }

    EXPECT_EQ(*got, c.want(kept, dup) + "\n\n");
    EXPECT_EQ(state(dup), dupBefore);
    EXPECT_EQ(testutil::ReadFile(kept), "payload");
    if (c.mode == Mode::kDelete) {
      EXPECT_EQ(state(next), "absent");
    } else {
      EXPECT_TRUE(sameFile(kept, next));
    }
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    fs::permissions(dir.Sub("bad"), fs::perms(0755));
  }
}

}  // namespace
}  // namespace action
