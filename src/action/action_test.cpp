#include "action/action.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "test_util.h"

namespace action {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// The file as the search would have recorded it just now.
dedupe::FileInfo Info(const std::string& path) {
  auto st = platform::Stat(path);
  EXPECT_TRUE(st.has_value()) << path;
  return {path, st ? st->size : 0, st ? st->mod_time_ns : 0};
}

dedupe::Group MakeGroup(const std::vector<std::string>& paths) {
  dedupe::Group g;
  for (const auto& p : paths) {
    g.Files.push_back(Info(p));
  }
  if (!g.Files.empty()) {
    g.Size = g.Files.front().Size;
  }
  return g;
}

std::string ErrText(const Outcome& o) { return o.Err ? o.Err->Message() : ""; }

// Everything about a path that acting on it could change, as one comparable text.
std::string State(const std::string& path) {
  auto st = platform::LinkStat(path);
  if (!st) {
    return "absent";
  }
  std::string s = "type " + std::to_string(static_cast<int>(st->type)) + " id " +
                  std::to_string(st->id.device) + ":" + std::to_string(st->id.index) + " size " +
                  std::to_string(st->size) + " mtime " + std::to_string(st->mod_time_ns);
  if (st->IsRegular()) {
    s += " content " + std::to_string(std::hash<std::string>{}(testutil::ReadFile(path)));
  }
  return s;
}

bool SameFile(const std::string& a, const std::string& b) {
  auto sa = platform::Stat(a);
  auto sb = platform::Stat(b);
  return sa && sb && platform::SameFile(*sa, *sb);
}

// Names left behind by an interrupted link replacement anywhere under `dir`.
std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().find(".twinferret-") != std::string::npos) {
      found.push_back(e.path().string());
    }
  }
  return found;
}

std::string Joined(const std::vector<Outcome>& outcomes) {
  std::string s;
  for (const auto& o : outcomes) {
    s += o.Path + " -> " + (o.Err ? o.Err->Message() : "ok") + "\n";
  }
  return s;
}

class ApplyTest : public ::testing::Test {
 protected:
  testutil::TempDir dir_;
};

TEST_F(ApplyTest, NothingToDoGivesNoOutcome) {
  std::string lone = dir_.Write("lone", "content");
  for (Mode mode : {ModeDelete, ModeLink}) {
    EXPECT_TRUE(Apply({}, mode).empty());
    EXPECT_TRUE(Apply({MakeGroup({}), MakeGroup({lone})}, mode).empty()) << mode;
  }
  EXPECT_EQ(testutil::ReadFile(lone), "content");
}

TEST_F(ApplyTest, DeleteRemovesEveryDuplicateInOrderAndKeepsTheFirst) {
  std::string a1 = dir_.Write("a/1", "alpha");
  std::string a2 = dir_.Write("a/2", "alpha");
  std::string b1 = dir_.Write("b/1", "bravo!");
  std::string b2 = dir_.Write("b/2", "bravo!");
  std::string b3 = dir_.Write("b/sub/3", "bravo!");
  // Larger than one read buffer, so the comparison takes several rounds.
  std::string big(600 * 1024 + 7, 'x');
  big[300000] = 'y';
  std::string c1 = dir_.Write("c/1", big);
  std::string c2 = dir_.Write("c/2", big);
  std::vector<dedupe::Group> groups = {MakeGroup({a1, a2}), MakeGroup({b1, b2, b3}),
                                       MakeGroup({c1, c2})};

  auto out = Apply(groups, ModeDelete);

  ASSERT_EQ(out.size(), 4u) << Joined(out);
  const std::vector<std::pair<std::string, int64_t>> want = {
      {a2, 5}, {b2, 6}, {b3, 6}, {c2, static_cast<int64_t>(big.size())}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(out[i].Path, want[i].first) << i;
    EXPECT_EQ(out[i].Size, want[i].second) << i;
    EXPECT_FALSE(out[i].Err) << ErrText(out[i]);
    EXPECT_EQ(State(want[i].first), "absent");
  }
  EXPECT_EQ(testutil::ReadFile(a1), "alpha");
  EXPECT_EQ(testutil::ReadFile(b1), "bravo!");
  EXPECT_EQ(testutil::ReadFile(c1), big);
}

TEST_F(ApplyTest, LinkReplacesDuplicatesWithLinksToTheKeptFile) {
  std::string kept = dir_.Write("kept", "shared content");
  std::string plain = dir_.Write("other/dup", "shared content");
  std::string read_only = dir_.Write("ro", "shared content");
  fs::permissions(read_only, fs::perms(0444));
  // Already one file with the kept one: nothing to replace.
  std::string linked = dir_.Sub("linked");
  ASSERT_TRUE(platform::Link(kept, linked));
  // A name near the length limit still leaves room for the temporary name.
  std::string long_name = "a";
  for (int i = 0; i < 126; ++i) {
    long_name += "\xc3\xa9";
  }
  std::string long_dup = dir_.Write(long_name, "shared content");
  std::string big(300 * 1024, 'z');
  std::string big1 = dir_.Write("big1", big);
  std::string big2 = dir_.Write("big2", big);
  std::vector<dedupe::Group> groups = {MakeGroup({kept, plain, read_only, linked, long_dup}),
                                       MakeGroup({big1, big2})};

  auto out = Apply(groups, ModeLink);

  ASSERT_EQ(out.size(), 5u) << Joined(out);
  for (const auto& o : out) {
    EXPECT_FALSE(o.Err) << ErrText(o);
  }
  for (const auto& dup : {plain, read_only, linked, long_dup}) {
    EXPECT_TRUE(SameFile(kept, dup)) << dup;
    EXPECT_EQ(testutil::ReadFile(dup), "shared content") << dup;
  }
  EXPECT_TRUE(SameFile(big1, big2));
  EXPECT_EQ(testutil::ReadFile(big2), big);
  EXPECT_EQ(Leftovers(dir_.path()), std::vector<std::string>{});
}

// A duplicate or kept file that is no longer what the search saw is left
// alone; the rest of the group goes on unless the kept file is at fault.
TEST(ApplyChecks, ActsOnlyOnTrueDuplicatesOfAnUnchangedKeptFile) {
  struct Case {
    const char* name;
    std::string dup_content;  // the kept file holds "0123456789"
    std::function<void(const std::string& kept, const std::string& dup)> change;
    std::function<std::string(const std::string& kept, const std::string& dup)> want;
    bool kept_at_fault;
  };
  const std::string base = "0123456789";
  auto changed = [](const std::string&, const std::string& dup) {
    return dup + " has changed since the search";
  };
  auto kept_err = [](const std::string& kept, const std::string&) {
    return "kept file " + kept + " is missing or has changed since the search";
  };
  std::string long_base(256 * 1024 + 1, 'q');
  std::string long_other = long_base;
  long_other.back() = 'r';
  const std::vector<Case> cases = {
      {"dup touched", base, [](auto&, auto& d) { testutil::SetModTime(d, 1000); }, changed, false},
      {"dup grew", base,
       [](auto&, auto& d) {
         // Same modification time: only the size tells.
         auto st = platform::Stat(d);
         std::FILE* f = std::fopen(d.c_str(), "ab");
         std::fputs("!", f);
         std::fclose(f);
         testutil::SetModTime(d, st->mod_time_ns / 1000000000, st->mod_time_ns % 1000000000);
       },
       changed, false},
      {"dup now a symlink", base,
       [](auto& k, auto& d) {
         fs::remove(d);
         fs::create_symlink(k, d);
       },
       changed, false},
      {"dup now a directory", base,
       [](auto&, auto& d) {
         fs::remove(d);
         fs::create_directory(d);
       },
       changed, false},
      {"dup vanished", base, [](auto&, auto& d) { fs::remove(d); },
       [](auto&, const std::string& d) { return "remove " + d + ": No such file or directory"; },
       false},
      {"same size, other content", "0123456780", nullptr,
       [](const std::string& k, const std::string& d) { return d + " differs from " + k; }, false},
      {"differs past the first buffer", long_other, nullptr,
       [](const std::string& k, const std::string& d) { return d + " differs from " + k; }, false},
      {"kept removed", base, [](auto& k, auto&) { fs::remove(k); }, kept_err, true},
      {"kept touched", base, [](auto& k, auto&) { testutil::SetModTime(k, 1000); }, kept_err, true},
      {"kept now a symlink to a copy", base,
       [](auto& k, auto&) {
         fs::rename(k, k + ".copy");
         fs::create_symlink(k + ".copy", k);
       },
       kept_err, true},
  };
  for (const Case& c : cases) {
    for (Mode mode : {ModeDelete, ModeLink}) {
      SCOPED_TRACE(std::string(c.name) + (mode == ModeDelete ? " (delete)" : " (link)"));
      testutil::TempDir dir;
      const std::string& kept_content = c.dup_content.size() == base.size() ? base : long_base;
      std::string kept = dir.Write("kept", kept_content);
      std::string dup = dir.Write("d/dup", c.dup_content);
      std::string next = dir.Write("next", kept_content);
      dedupe::Group group = MakeGroup({kept, dup, next});
      if (c.change) {
        c.change(kept, dup);
      }
      std::string kept_before = State(kept);
      std::string dup_before = State(dup);
      std::string next_before = State(next);

      auto out = Apply({group}, mode);

      ASSERT_EQ(out.size(), 2u);
      EXPECT_EQ(ErrText(out[0]), c.want(kept, dup));
      EXPECT_EQ(out[0].Size, group.Files[1].Size);
      EXPECT_EQ(State(dup), dup_before);
      EXPECT_EQ(State(kept), kept_before);
      if (c.kept_at_fault) {
        EXPECT_EQ(ErrText(out[1]), c.want(kept, next));
        EXPECT_EQ(State(next), next_before);
      } else {
        EXPECT_FALSE(out[1].Err) << ErrText(out[1]);
        if (mode == ModeDelete) {
          EXPECT_EQ(State(next), "absent");
        } else {
          EXPECT_TRUE(SameFile(kept, next));
        }
      }
      EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
    }
  }
}

TEST_F(ApplyTest, UnknownModeFailsEveryDuplicateAndTouchesNothing) {
  std::string k1 = dir_.Write("k1", "one");
  std::string d1 = dir_.Write("d1", "one");
  std::string d2 = dir_.Write("d2", "one");
  std::string k2 = dir_.Write("k2", "two");
  std::string d3 = dir_.Write("d3", "two");
  std::vector<dedupe::Group> groups = {MakeGroup({k1, d1, d2}), MakeGroup({k2, d3})};
  // Not even checked: a missing kept file makes no difference.
  fs::remove(k2);
  for (int value : {2, -1}) {
    auto out = Apply(groups, static_cast<Mode>(value));
    ASSERT_EQ(out.size(), 3u);
    for (const auto& o : out) {
      EXPECT_EQ(ErrText(o), "unknown mode " + std::to_string(value)) << o.Path;
    }
  }
  for (const auto& p : {k1, d1, d2, d3}) {
    EXPECT_NE(State(p), "absent") << p;
  }
}

TEST_F(ApplyTest, LinkAcrossFileSystemsLeavesTheDuplicateIntact) {
  if (!fs::is_directory("/dev/shm")) {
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
  if (ks->id.device == ds->id.device) {
    GTEST_SKIP() << "/dev/shm is on the same file system as " << dir_.path();
  }
  std::string before = State(dup);

  auto out = Apply({MakeGroup({kept, dup})}, ModeLink);

  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(ErrText(out[0]), "link " + kept + " " + dup + ": Invalid cross-device link");
  EXPECT_EQ(State(dup), before);
  EXPECT_EQ(Leftovers(dir_.path()), std::vector<std::string>{});
}

// Permission failures need an unprivileged process. The kept file belongs to
// the unprivileged user (so the system lets it link to it); the failing
// duplicate sits in `bad` and belongs to root; the next duplicate is a
// read-only root file in a world-writable directory and must still be handled.
TEST(ApplyUnprivileged, FailedStepLeavesTheDuplicateAndGoesOn) {
  struct Case {
    const char* name;
    Mode mode;
    fs::perms bad_dir;
    fs::perms dup_perms;
    std::function<std::string(const std::string& kept, const std::string& dup)> want;
  };
  const fs::perms kSticky = fs::perms(01777);
  const std::vector<Case> cases = {
      {"unwritable dir, delete", ModeDelete, fs::perms(0555), fs::perms(0644),
       [](auto&, const std::string& d) { return "remove " + d + ": Permission denied"; }},
      {"unwritable dir, link", ModeLink, fs::perms(0555), fs::perms(0644),
       [](const std::string& k, const std::string& d) {
         return "link " + k + " " + d + ": Permission denied";
       }},
      // The link is made but may not be renamed over another user's file.
      {"sticky dir, link", ModeLink, kSticky, fs::perms(0644),
       [](const std::string& k, const std::string& d) {
         return "link " + k + " " + d + ": Operation not permitted";
       }},
      {"sticky dir, delete", ModeDelete, kSticky, fs::perms(0644),
       [](auto&, const std::string& d) { return "remove " + d + ": Operation not permitted"; }},
      {"unreadable dup, delete", ModeDelete, fs::perms(0777), fs::perms(0),
       [](auto&, const std::string& d) { return "open " + d + ": Permission denied"; }},
      {"unreadable dup, link", ModeLink, fs::perms(0777), fs::perms(0),
       [](auto&, const std::string& d) { return "open " + d + ": Permission denied"; }},
  };
  if (!testutil::IsRoot()) {
    GTEST_SKIP() << "needs root to set up files of two owners";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    std::string kept = dir.Write("ok/kept", "payload");
    std::string dup = dir.Write("bad/dup", "payload");
    std::string next = dir.Write("ok/next", "payload");
    dedupe::Group group = MakeGroup({kept, dup, next});
    ASSERT_EQ(::chown(kept.c_str(), kNobody, kNobody), 0);
    fs::permissions(dup, c.dup_perms);
    fs::permissions(next, fs::perms(0444));
    fs::permissions(dir.Sub("ok"), fs::perms(0777));
    fs::permissions(dir.Sub("bad"), c.bad_dir);
    std::string dup_before = State(dup);

    auto got = testutil::RunUnprivileged([&] {
      std::string s;
      for (const auto& o : Apply({group}, c.mode)) {
        s += ErrText(o) + "\n";
      }
      return s;
    });
    if (!got) {
      GTEST_SKIP() << "cannot drop privileges";
    }

    EXPECT_EQ(*got, c.want(kept, dup) + "\n\n");
    EXPECT_EQ(State(dup), dup_before);
    EXPECT_EQ(testutil::ReadFile(kept), "payload");
    if (c.mode == ModeDelete) {
      EXPECT_EQ(State(next), "absent");
    } else {
      EXPECT_TRUE(SameFile(kept, next));
    }
    EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
    fs::permissions(dir.Sub("bad"), fs::perms(0755));
  }
}

}  // namespace
}  // namespace action
