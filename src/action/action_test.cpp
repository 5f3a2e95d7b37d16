#include "action/action.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dedupe/temp_name.h"
#include "platform/dir_handle.h"
#include "platform/file_system.h"
#include "test_util.h"

namespace action {
namespace {

namespace fs = std::filesystem;
using platform::DirStep;

constexpr uid_t kNobody = 65534;

// The file as the search would have recorded it just now.
dedupe::FileInfo info(const std::string& path) {
  auto st = platform::Stat(path);
  EXPECT_TRUE(st.has_value()) << path;
  if (!st) {
    return {path, 0, 0, {}, false};
  }
  return {path, st->Size, st->ModTime, st->Id, st->HasId};
}

dedupe::Group makeGroup(const std::vector<std::string>& paths) {
  dedupe::Group g;
  for (const auto& p : paths) {
    g.Files.push_back(info(p));
  }
  if (!g.Files.empty()) {
    g.Size = g.Files.front().Size;
  }
  return g;
}

// Apply on the tree `root`, opened now.
std::vector<Outcome> applyIn(const std::string& root, const std::vector<dedupe::Group>& groups,
                             Mode mode, const std::function<bool()>& stop = nullptr) {
  auto handle = platform::DirHandle::Open(root);
  EXPECT_TRUE(handle.has_value()) << root;
  if (!handle) {
    return {};
  }
  return Apply(*handle, root, groups, mode, stop);
}

std::string errText(const Outcome& o) { return o.Err ? o.Err->Message() : ""; }

// Everything about a path that acting on it could change, as one comparable text.
std::string state(const std::string& path) {
  auto st = platform::LinkStat(path);
  if (!st) {
    return "absent";
  }
  std::string s = "type " + std::to_string(static_cast<int>(st->Type)) + " id " +
                  std::to_string(st->Id.Device) + ":" + std::to_string(st->Id.Index) + " size " +
                  std::to_string(st->Size) + " mtime " + std::to_string(st->ModTime);
  if (st->IsRegular()) {
    s += " content " + testutil::ReadFile(path);
  }
  return s;
}

bool sameFile(const std::string& a, const std::string& b) {
  auto sa = platform::Stat(a);
  auto sb = platform::Stat(b);
  return sa && sb && platform::SameFile(*sa, *sb);
}

// Temporary names of ours anywhere under `dir`.
std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (dedupe::IsTempName(e.path().string())) {
      found.push_back(e.path().string());
    }
  }
  return found;
}

std::string joined(const std::vector<Outcome>& outcomes) {
  std::string s;
  for (const auto& o : outcomes) {
    s += o.Path + " -> " + (o.Err ? o.Err->Message() : "ok") + "\n";
  }
  return s;
}

void append(const std::string& path, const char* text) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  ASSERT_NE(f, nullptr) << path;
  std::fputs(text, f);
  std::fclose(f);
}

void put(const std::string& path, const char* text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fputs(text, f);
  std::fclose(f);
}

// Sets the test seam for the object's lifetime.
class Hooks {
 public:
  explicit Hooks(platform::DirHooks h) { platform::SetDirHooksForTesting(std::move(h)); }
  ~Hooks() { platform::SetDirHooksForTesting({}); }
  Hooks(const Hooks&) = delete;
  Hooks& operator=(const Hooks&) = delete;
};

// Runs `change` once, just before the first `step` given a name accepted by
// `match` (any name when empty).
platform::DirHooks once(DirStep step, std::function<void()> change,
                        std::function<bool(std::string_view)> match = nullptr) {
  platform::DirHooks h;
  auto pending = std::make_shared<std::function<void()>>(std::move(change));
  h.before = [=](DirStep s, std::string_view name) {
    if (s == step && *pending && (!match || match(name))) {
      auto run = std::move(*pending);
      *pending = nullptr;
      run();
    }
  };
  return h;
}

class ApplyTest : public ::testing::Test {
 protected:
  testutil::TempDir dir_;
};

TEST_F(ApplyTest, NothingToDoGivesNoOutcome) {
  std::string lone = dir_.Write("lone", "content");
  for (Mode mode : {Mode::kDelete, Mode::kLink}) {
    EXPECT_TRUE(applyIn(dir_.path(), {}, mode).empty());
    EXPECT_TRUE(applyIn(dir_.path(), {makeGroup({}), makeGroup({lone})}, mode).empty())
        << static_cast<int>(mode);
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
  std::vector<dedupe::Group> groups = {makeGroup({a1, a2}), makeGroup({b1, b2, b3}),
                                       makeGroup({c1, c2})};

  auto out = applyIn(dir_.path(), groups, Mode::kDelete);

  ASSERT_EQ(out.size(), 4u) << joined(out);
  const std::vector<std::pair<std::string, int64_t>> want = {
      {a2, 5}, {b2, 6}, {b3, 6}, {c2, static_cast<int64_t>(big.size())}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(out[i].Path, want[i].first) << i;
    EXPECT_EQ(out[i].Size, want[i].second) << i;
    EXPECT_FALSE(out[i].Err) << errText(out[i]);
    EXPECT_EQ(state(want[i].first), "absent");
  }
  EXPECT_EQ(testutil::ReadFile(a1), "alpha");
  EXPECT_EQ(testutil::ReadFile(b1), "bravo!");
  EXPECT_EQ(testutil::ReadFile(c1), big);
  EXPECT_EQ(leftovers(dir_.path()), std::vector<std::string>{});
}

TEST_F(ApplyTest, LinkReplacesDuplicatesWithLinksToTheKeptFile) {
  std::string kept = dir_.Write("kept", "shared content");
  std::string plain = dir_.Write("other/dup", "shared content");
  std::string read_only = dir_.Write("ro", "shared content");
  fs::permissions(read_only, fs::perms(0444));
  // Already one file with the kept one: nothing to replace.
  std::string linked = dir_.Sub("linked");
  ASSERT_TRUE(platform::Link(kept, linked));
  // A name at the length limit: the temporary name does not depend on it.
  std::string long_name = "a";
  for (int i = 0; i < 127; ++i) {
    long_name += "\xc3\xa9";
  }
  std::string long_dup = dir_.Write(long_name, "shared content");
  std::string big(300 * 1024, 'z');
  std::string big1 = dir_.Write("big1", big);
  std::string big2 = dir_.Write("big2", big);
  std::vector<dedupe::Group> groups = {makeGroup({kept, plain, read_only, linked, long_dup}),
                                       makeGroup({big1, big2})};

  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "rename");
    platform::DirHooks h;
    h.noExchange = !exchange;
    Hooks hooks(h);
    auto out = applyIn(dir_.path(), groups, Mode::kLink);

    ASSERT_EQ(out.size(), 5u) << joined(out);
    for (const auto& o : out) {
      EXPECT_FALSE(o.Err) << errText(o);
    }
    for (const auto& dup : {plain, read_only, linked, long_dup}) {
      EXPECT_TRUE(sameFile(kept, dup)) << dup;
      EXPECT_EQ(testutil::ReadFile(dup), "shared content") << dup;
    }
    EXPECT_TRUE(sameFile(big1, big2));
    EXPECT_EQ(testutil::ReadFile(big2), big);
    EXPECT_EQ(leftovers(dir_.path()), std::vector<std::string>{});
    // Separate files again for the second round.
    for (const auto& dup : {plain, read_only, long_dup}) {
      fs::remove(dup);
      dir_.Write(dup.substr(dir_.path().size() + 1), "shared content");
    }
    fs::remove(big2);
    dir_.Write("big2", big);
    groups = {makeGroup({kept, plain, read_only, linked, long_dup}), makeGroup({big1, big2})};
  }
}

// A duplicate or kept file that is no longer what the search saw is left
// alone; the rest of the group goes on unless the kept file is at fault.
TEST(ApplyChecks, ActsOnlyOnTrueDuplicatesOfAnUnchangedKeptFile) {
  struct Case {
    const char* name;
    std::string dupContent;  // the kept file holds "0123456789"
    std::function<void(const std::string& kept, const std::string& dup)> change;
    std::function<std::string(const std::string& kept, const std::string& dup)> want;
    bool keptAtFault;
  };
  const std::string base = "0123456789";
  auto changed = [](const std::string&, const std::string& dup) {
    return dup + " has changed since the search";
  };
  auto kept_err = [](const std::string& kept, const std::string&) {
    return "kept file " + kept + " is missing or has changed since the search";
  };
  std::string long_base(512 * 1024 + 1, 'q');
  std::string long_other = long_base;
  long_other.back() = 'r';
  const std::vector<Case> cases = {
      {"dup touched", base, [](auto&, auto& d) { testutil::SetModTime(d, 1000); }, changed, false},
      {"dup grew", base,
       [](auto&, auto& d) {
         // Same modification time: only the size tells.
         auto st = platform::Stat(d);
         append(d, "!");
         testutil::SetModTime(d, st->ModTime / 1000000000, st->ModTime % 1000000000);
       },
       changed, false},
      {"dup replaced by an identical copy", base,
       [](auto&, auto& d) {
         // Same bytes, size and time, but not the file the search read.
         auto st = platform::Stat(d);
         fs::copy_file(d, d + ".copy");
         fs::rename(d + ".copy", d);
         testutil::SetModTime(d, st->ModTime / 1000000000, st->ModTime % 1000000000);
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
      {"dup's directory now a symlink", base,
       [](auto&, auto& d) {
         std::string parent = fs::path(d).parent_path();
         fs::rename(parent, parent + ".real");
         fs::create_directory_symlink(parent + ".real", parent);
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
    for (Mode mode : {Mode::kDelete, Mode::kLink}) {
      SCOPED_TRACE(std::string(c.name) + (mode == Mode::kDelete ? " (delete)" : " (link)"));
      testutil::TempDir dir;
      const std::string& kept_content = c.dupContent.size() == base.size() ? base : long_base;
      std::string kept = dir.Write("kept", kept_content);
      std::string dup = dir.Write("d/dup", c.dupContent);
      std::string next = dir.Write("next", kept_content);
      dedupe::Group group = makeGroup({kept, dup, next});
      if (c.change) {
        c.change(kept, dup);
      }
      std::string kept_before = state(kept);
      std::string dup_before = state(dup);
      std::string next_before = state(next);

      auto out = applyIn(dir.path(), {group}, mode);

      ASSERT_EQ(out.size(), 2u);
      EXPECT_EQ(errText(out[0]), c.want(kept, dup));
      EXPECT_EQ(out[0].Size, group.Files[1].Size);
      EXPECT_EQ(state(dup), dup_before);
      EXPECT_EQ(state(kept), kept_before);
      if (c.keptAtFault) {
        EXPECT_EQ(errText(out[1]), c.want(kept, next));
        EXPECT_EQ(state(next), next_before);
      } else {
        EXPECT_FALSE(out[1].Err) << errText(out[1]);
        if (mode == Mode::kDelete) {
          EXPECT_EQ(state(next), "absent");
        } else {
          EXPECT_TRUE(sameFile(kept, next));
        }
      }
      EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    }
  }
}

// Changes made at an exact point between the last check and the act, through
// the platform seam. Each case either leaves the duplicate as the change left
// it and says so, or acts on the very file that was compared; a file outside
// the tree that a followed link would reach is never touched.
TEST(ApplyRaces, ChangesBetweenCheckAndActLoseNothing) {
  struct Case {
    const char* name;
    Mode mode;
    DirStep step;
    bool noExchange;
    std::function<void(const std::string& kept, const std::string& dup, const std::string& out)>
        change;
    bool ok;  // acted on the compared file; otherwise "has changed" and the dup left as changed
  };
  auto appendDup = [](auto&, const std::string& d, auto&) { append(d, " and more"); };
  auto swapDup = [](auto&, const std::string& d, auto&) {
    fs::rename(d, d + ".moved");
    put(d, "unrelated!");
  };
  auto parentToLink = [](auto&, const std::string& d, const std::string& out) {
    std::string parent = fs::path(d).parent_path();
    fs::rename(parent, parent + ".real");
    fs::create_directory_symlink(out, parent);
  };
  const std::vector<Case> cases = {
      {"delete, dup appended to", Mode::kDelete, DirStep::kRename, false, appendDup, false},
      {"delete, dup swapped for another file", Mode::kDelete, DirStep::kRename, false, swapDup,
       false},
      {"delete, parent swapped for a link before lookup", Mode::kDelete, DirStep::kOpenBeneath,
       false, parentToLink, false},
      {"delete, parent swapped for a link after lookup", Mode::kDelete, DirStep::kRename, false,
       parentToLink, true},
      {"link, kept rewritten in place", Mode::kLink, DirStep::kLink, false,
       [](const std::string& k, auto&, auto&) {
         std::FILE* f = std::fopen(k.c_str(), "r+b");
         std::fputs("PAYLOAD", f);
         std::fclose(f);
       },
       false},
      {"link, kept removed", Mode::kLink, DirStep::kLink, false,
       [](const std::string& k, auto&, auto&) { fs::remove(k); }, false},
      {"link, kept replaced by a symlink", Mode::kLink, DirStep::kLink, false,
       [](const std::string& k, auto&, const std::string& out) {
         fs::rename(k, k + ".orig");
         fs::create_symlink(out + "/dup", k);
       },
       true},
      {"link, dup appended to", Mode::kLink, DirStep::kExchange, false, appendDup, false},
      {"link, dup swapped for another file", Mode::kLink, DirStep::kExchange, false, swapDup,
       false},
      {"link, parent swapped for a link before lookup", Mode::kLink, DirStep::kOpenBeneath, false,
       parentToLink, false},
      {"link, parent swapped for a link after lookup", Mode::kLink, DirStep::kLink, false,
       parentToLink, true},
      {"link by rename, dup appended to", Mode::kLink, DirStep::kRename, true, appendDup, false},
      {"link by rename, dup swapped for another file", Mode::kLink, DirStep::kRename, true, swapDup,
       false},
  };
  for (const Case& c : cases) {
    for (bool stepwise : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stepwise ? " (stepwise)" : ""));
      testutil::TempDir dir;
      testutil::TempDir outside;
      std::string kept = dir.Write("kept", "payload");
      std::string dup = dir.Write("b/dup", "payload");
      std::string target = outside.Write("dup", "payload");
      // Old times, so that any write now shows in the modification time.
      testutil::SetModTime(kept, 1000);
      testutil::SetModTime(dup, 2000);
      dedupe::Group group = makeGroup({kept, dup});
      std::string target_before = state(target);
      std::string kept_before = state(kept);
      std::string dup_after_change;
      platform::DirHooks h = once(
          c.step,
          [&] {
            c.change(kept, dup, outside.path());
            dup_after_change = state(dup);
          },
          [&](std::string_view name) { return c.step != DirStep::kOpenBeneath || name == "b"; });
      h.stepwise = stepwise;
      h.noExchange = c.noExchange;
      std::vector<Outcome> out;
      {
        Hooks hooks(h);
        out = applyIn(dir.path(), {group}, c.mode);
      }

      ASSERT_EQ(out.size(), 1u);
      ASSERT_FALSE(dup_after_change.empty()) << "the change never ran";
      EXPECT_EQ(state(target), target_before);
      EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
      EXPECT_EQ(leftovers(outside.path()), std::vector<std::string>{});
      if (!c.ok) {
        EXPECT_EQ(errText(out[0]),
                  c.step == DirStep::kLink
                      ? "kept file " + kept + " is missing or has changed since the search"
                      : dup + " has changed since the search");
        EXPECT_EQ(state(dup), dup_after_change);
        if (c.step != DirStep::kLink) {
          EXPECT_EQ(state(kept), kept_before);
        }
        continue;
      }
      EXPECT_FALSE(out[0].Err) << errText(out[0]);
      // Acted where the compared duplicate really is.
      std::string real = fs::exists(dir.Sub("b.real")) ? dir.Sub("b.real/dup") : dup;
      std::string real_kept = fs::exists(kept + ".orig") ? kept + ".orig" : kept;
      if (c.mode == Mode::kDelete) {
        EXPECT_EQ(state(real), "absent");
      } else {
        EXPECT_TRUE(sameFile(real, real_kept));
        EXPECT_EQ(testutil::ReadFile(real), "payload");
      }
      EXPECT_EQ(testutil::ReadFile(real_kept), "payload");
    }
  }
}

// Every name is resolved from a directory handle, so a duplicate whose path
// is a few bytes under the system's limit can be linked as well as deleted.
TEST_F(ApplyTest, PathsNearTheLimitWork) {
  const size_t want = PATH_MAX - 1 - 6;
  std::string path = dir_.path();
  while (path.size() + 1 + 250 + 2 < want) {
    path += "/" + std::string(250, 'n');
  }
  ASSERT_GT(want, path.size() + 3);
  path += "/" + std::string(want - path.size() - 3, 'm');
  fs::create_directories(path);
  std::string kept = dir_.Write("kept", "deep");
  for (Mode mode : {Mode::kLink, Mode::kDelete}) {
    std::string dup = path + "/f";
    ASSERT_EQ(dup.size(), want);
    dir_.Write(dup.substr(dir_.path().size() + 1), "deep");
    auto out = applyIn(dir_.path(), {makeGroup({kept, dup})}, mode);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].Err) << errText(out[0]);
    if (mode == Mode::kLink) {
      EXPECT_TRUE(sameFile(kept, dup));
      fs::remove(dup);
    } else {
      EXPECT_EQ(state(dup), "absent");
    }
  }
}

TEST_F(ApplyTest, StopsBeforeTheNextDuplicateWhenAsked) {
  std::vector<std::string> paths;
  for (const char* name : {"k", "d1", "d2", "d3"}) {
    paths.push_back(dir_.Write(name, "same"));
  }
  int asked = 0;
  auto out = applyIn(dir_.path(), {makeGroup(paths)}, Mode::kDelete, [&] { return ++asked > 2; });
  ASSERT_EQ(out.size(), 2u) << joined(out);
  EXPECT_EQ(state(paths[1]), "absent");
  EXPECT_EQ(state(paths[2]), "absent");
  EXPECT_EQ(testutil::ReadFile(paths[3]), "same");
}

// Names an interrupted run left behind: removed in both modes, never linked,
// whether they hold a copy or a second name of the kept file.
TEST_F(ApplyTest, LeftoverTemporaryNamesAreRemoved) {
  for (Mode mode : {Mode::kDelete, Mode::kLink}) {
    SCOPED_TRACE(static_cast<int>(mode));
    std::string kept = dir_.Write("kept", "left");
    std::string copy = dir_.Write("d/" + dedupe::TempName(1), "left");
    std::string second = dir_.Sub("d/" + dedupe::TempName(2));
    ASSERT_TRUE(platform::Link(kept, second));
    auto out = applyIn(dir_.path(), {makeGroup({kept, copy, second})}, mode);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(joined(out), copy + " -> ok\n" + second + " -> ok\n");
    EXPECT_EQ(leftovers(dir_.path()), std::vector<std::string>{});
    EXPECT_EQ(testutil::ReadFile(kept), "left");
  }
}

// A temporary name that cannot be removed is named in the error.
TEST_F(ApplyTest, TemporaryNameThatStaysIsNamed) {
  std::string kept = dir_.Write("kept", "stay");
  std::string dup = dir_.Write("dup", "stay");
  std::string temp;
  Hooks hooks(once(DirStep::kUnlink, [&] {
    // The name we are about to remove becomes a directory.
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      if (dedupe::IsTempName(e.path().string())) {
        temp = e.path().string();
      }
    }
    fs::rename(temp, dir_.Sub("moved"));
    fs::create_directory(temp);
  }));
  auto out = applyIn(dir_.path(), {makeGroup({kept, dup})}, Mode::kLink);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(errText(out[0]), "remove " + temp + ": Is a directory");
  EXPECT_TRUE(sameFile(kept, dup));
}

TEST_F(ApplyTest, UnknownModeFailsEveryDuplicateAndTouchesNothing) {
  std::string k1 = dir_.Write("k1", "one");
  std::string d1 = dir_.Write("d1", "one");
  std::string d2 = dir_.Write("d2", "one");
  std::string k2 = dir_.Write("k2", "two");
  std::string d3 = dir_.Write("d3", "two");
  std::vector<dedupe::Group> groups = {makeGroup({k1, d1, d2}), makeGroup({k2, d3})};
  // Not even checked: a missing kept file makes no difference.
  fs::remove(k2);
  for (int value : {2, -1}) {
    auto out = applyIn(dir_.path(), groups, static_cast<Mode>(value));
    ASSERT_EQ(out.size(), 3u);
    for (const auto& o : out) {
      EXPECT_EQ(errText(o), "unknown mode " + std::to_string(value)) << o.Path;
    }
  }
  for (const auto& p : {k1, d1, d2, d3}) {
    EXPECT_NE(state(p), "absent") << p;
  }
}

TEST_F(ApplyTest, PathsOutsideTheRootAreRefused) {
  testutil::TempDir other;
  std::string kept = dir_.Write("kept", "mine");
  std::string dup = other.Write("dup", "mine");
  auto out = applyIn(dir_.path(), {makeGroup({kept, dup})}, Mode::kDelete);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(errText(out[0]), dup + " is not inside the searched directory");
  EXPECT_EQ(testutil::ReadFile(dup), "mine");
}

TEST_F(ApplyTest, LinkAcrossFileSystemsLeavesTheDuplicateIntact) {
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
    std::string kept = dir.Write("ok/kept", "payload");
    std::string dup = dir.Write("bad/dup", "payload");
    std::string next = dir.Write("ok/next", "payload");
    ASSERT_EQ(::chown(kept.c_str(), kNobody, kNobody), 0);
    dedupe::Group group = makeGroup({kept, dup, next});
    fs::permissions(dup, c.dupPerms);
    fs::permissions(next, fs::perms(0444));
    fs::permissions(dir.Sub("ok"), fs::perms(0777));
    fs::permissions(dir.Sub("bad"), c.badDir);
    std::string dup_before = state(dup);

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
    EXPECT_EQ(state(dup), dup_before);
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
