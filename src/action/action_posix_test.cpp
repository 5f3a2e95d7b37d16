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

// Permission failures need an unprivileged process. The kept file belongs to
// the unprivileged user (so the system lets it link to it); the failing
// duplicate sits in `bad` and belongs to root; the next duplicate is a
// read-only root file in a world-writable directory and must still be handled.
TEST(ApplyUnprivileged, FailedStepLeavesTheDuplicateAndGoesOn) {
  struct Case {
    const char* name;
    Mode mode;
    fs::perms badDir;
    fs::perms dupPerms;
    std::function<std::string(const std::string& kept, const std::string& dup)> want;
  };
  const fs::perms kSticky = fs::perms(01777);
  const std::vector<Case> cases = {
      {"unwritable dir, delete", Mode::kDelete, fs::perms(0555), fs::perms(0644),
       [](auto&, const std::string& d) { return "remove " + d + ": Permission denied"; }},
      {"unwritable dir, link", Mode::kLink, fs::perms(0555), fs::perms(0644),
       [](const std::string& k, const std::string& d) {
         return "link " + k + " " + d + ": Permission denied";
       }},
      // The link is made but may not take the place of another user's file.
      {"sticky dir, link", Mode::kLink, kSticky, fs::perms(0644),
       [](const std::string& k, const std::string& d) {
         return "link " + k + " " + d + ": Operation not permitted";
       }},
      {"sticky dir, delete", Mode::kDelete, kSticky, fs::perms(0644),
       [](auto&, const std::string& d) { return "remove " + d + ": Operation not permitted"; }},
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
    ASSERT_EQ(::chown(kept.c_str(), kNobody, kNobody), 0);
    dedupe::Group group = makeGroup({kept, dup, next});
    fs::permissions(dup, c.dupPerms);
    fs::permissions(next, fs::perms(0444));
    fs::permissions(dir.Sub("ok"), fs::perms(0777));
    fs::permissions(dir.Sub("bad"), c.badDir);
    std::string dupBefore = state(dup);

    auto got = testutil::RunUnprivileged([&] {
      std::string s;
      for (const auto& o : applyIn(dir.path(), {group}, c.mode)) {
        s += errText(o) + "\n";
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
