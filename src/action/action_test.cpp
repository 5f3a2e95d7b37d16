#include "action/action.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "action/action_test_util.h"

namespace action {
namespace {

using namespace action::test_helpers;
using testutil::Native;
using testutil::U8;

// Whether the case of this name makes a symbolic link.
bool needsSymlink(std::string_view name) {
  return name.find("symlink") != std::string_view::npos ||
         name.find("for a link") != std::string_view::npos;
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
  // Read-only: on Windows the attribute has to be cleared first.
  std::string a3 = dir_.Write("a/3", "alpha");
  fs::permissions(U8(a3), fs::perms(0444));
  std::string b1 = dir_.Write("b/1", "bravo!");
  std::string b2 = dir_.Write("b/2", "bravo!");
  std::string b3 = dir_.Write("b/sub/3", "bravo!");
  // Larger than one read buffer, so the comparison takes several rounds.
  std::string big(600 * 1024 + 7, 'x');
  big[300000] = 'y';
  std::string c1 = dir_.Write("c/1", big);
  std::string c2 = dir_.Write("c/2", big);
  std::vector<dedupe::Group> groups = {makeGroup({a1, a2, a3}), makeGroup({b1, b2, b3}),
                                       makeGroup({c1, c2})};

  auto out = applyIn(dir_.path(), groups, Mode::kDelete);

  ASSERT_EQ(out.size(), 5u) << joined(out);
  const std::vector<std::pair<std::string, int64_t>> want = {
      {a2, 5}, {a3, 5}, {b2, 6}, {b3, 6}, {c2, static_cast<int64_t>(big.size())}};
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
  std::string readOnly = dir_.Write("ro", "shared content");
  fs::permissions(U8(readOnly), fs::perms(0444));
  // Already one file with the kept one: nothing to replace.
  std::string linked = dir_.Sub("linked");
  ASSERT_TRUE(testutil::HardLink(kept, linked));
  // A name at the length limit: the temporary name does not depend on it.
  std::string longName = "a";
  for (int i = 0; i < 127; ++i) {
    longName += "\xc3\xa9";
  }
  std::string longDup = dir_.Write(longName, "shared content");
  std::string big(300 * 1024, 'z');
  std::string big1 = dir_.Write("big1", big);
  std::string big2 = dir_.Write("big2", big);
  std::vector<dedupe::Group> groups = {makeGroup({kept, plain, readOnly, linked, longDup}),
                                       makeGroup({big1, big2})};

  // Without an exchange of its own (Windows), the system takes the second
  // road already.
  std::vector<const testutil::Personality*> personalities = {&everything()};
  if (canExchange()) {
    personalities.push_back(&testutil::kNtfs3g);
  }
  for (const testutil::Personality* p : personalities) {
    SCOPED_TRACE(p->name);
    auto out = applyFake(*p, nullptr, dir_.path(), groups, Mode::kLink);

    ASSERT_EQ(out.size(), 5u) << joined(out);
    // Without an exchange the duplicate's name is recorded in the link's
    // temporary name while it is missing, and a name at the limit leaves no
    // room for that: it stays as it was.
    const bool exchange = p->exchange && canExchange();
    // Where the system tells permission bits, a read-only copy of a
    // writable kept file stays: a link would make its name writable.
    const bool modes = platform::Stat(kept)->HasOwner;
    for (const auto& o : out) {
      EXPECT_EQ(o.Stayed.has_value(), modes && o.Path == readOnly) << o.Path;
      if (exchange || o.Path != longDup) {
        EXPECT_FALSE(o.Err) << errText(o);
      } else {
        EXPECT_EQ(errText(o), "link " + kept + " " + longDup +
                                  ": the name is too long to be replaced here without a moment "
                                  "when it is missing");
      }
    }
    for (const auto& dup : {plain, readOnly, linked, longDup}) {
      EXPECT_EQ(sameFile(kept, dup), (exchange || dup != longDup) && !(modes && dup == readOnly))
          << dup;
      EXPECT_EQ(testutil::ReadFile(dup), "shared content") << dup;
    }
    EXPECT_TRUE(sameFile(big1, big2));
    EXPECT_EQ(testutil::ReadFile(big2), big);
    EXPECT_EQ(leftovers(dir_.path()), std::vector<std::string>{});
    // Separate files again for the second round.
    for (const auto& dup : {plain, readOnly, longDup}) {
      fs::remove(U8(dup));
      dir_.Write(dup.substr(dir_.path().size() + 1), "shared content");
    }
    fs::permissions(U8(readOnly), fs::perms(0444));
    fs::remove(U8(big2));
    dir_.Write("big2", big);
    groups = {makeGroup({kept, plain, readOnly, linked, longDup}), makeGroup({big1, big2})};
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
  auto keptErr = [](const std::string& kept, const std::string&) {
    return "kept file " + kept + " is missing or has changed since the search";
  };
  std::string longBase(512 * 1024 + 1, 'q');
  std::string longOther = longBase;
  longOther.back() = 'r';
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
         fs::copy_file(U8(d), U8(d + ".copy"));
         fs::rename(U8(d + ".copy"), U8(d));
         testutil::SetModTime(d, st->ModTime / 1000000000, st->ModTime % 1000000000);
       },
       changed, false},
      {"dup now a symlink", base,
       [](auto& k, auto& d) {
         fs::remove(U8(d));
         fs::create_symlink(U8(k), U8(d));
       },
       changed, false},
      {"dup now a directory", base,
       [](auto&, auto& d) {
         fs::remove(U8(d));
         fs::create_directory(U8(d));
       },
       changed, false},
      {"dup's directory now a symlink", base,
       [](auto&, auto& d) {
         std::string parent = Utf8(U8(d).parent_path());
         fs::rename(U8(parent), U8(parent + ".real"));
         fs::create_directory_symlink(U8(parent + ".real"), U8(parent));
       },
       changed, false},
      {"dup vanished", base, [](auto&, auto& d) { fs::remove(U8(d)); },
       [](auto&, const std::string& d) { return "remove " + d + ": " + testutil::NotFoundText(); },
       false},
      {"same size, other content", "0123456780", nullptr,
       [](const std::string& k, const std::string& d) { return d + " differs from " + k; }, false},
      {"differs past the first buffer", longOther, nullptr,
       [](const std::string& k, const std::string& d) { return d + " differs from " + k; }, false},
      {"kept removed", base, [](auto& k, auto&) { fs::remove(U8(k)); }, keptErr, true},
      {"kept touched", base, [](auto& k, auto&) { testutil::SetModTime(k, 1000); }, keptErr, true},
      {"kept now a symlink to a copy", base,
       [](auto& k, auto&) {
         fs::rename(U8(k), U8(k + ".copy"));
         fs::create_symlink(U8(k + ".copy"), U8(k));
       },
       keptErr, true},
  };
  for (const Case& c : cases) {
    if (needsSymlink(c.name) && !canSymlink()) {
      continue;
    }
    for (Mode mode : {Mode::kDelete, Mode::kLink}) {
      SCOPED_TRACE(std::string(c.name) + (mode == Mode::kDelete ? " (delete)" : " (link)"));
      testutil::TempDir dir;
      const std::string& keptContent = c.dupContent.size() == base.size() ? base : longBase;
      std::string kept = dir.Write("kept", keptContent);
      std::string dup = dir.Write("d/dup", c.dupContent);
      std::string next = dir.Write("next", keptContent);
      dedupe::Group group = makeGroup({kept, dup, next});
      if (c.change) {
        c.change(kept, dup);
      }
      std::string keptBefore = state(kept);
      std::string dupBefore = state(dup);
      std::string nextBefore = state(next);

      auto out = applyIn(dir.path(), {group}, mode);

      ASSERT_EQ(out.size(), 2u);
      EXPECT_EQ(errText(out[0]), c.want(kept, dup));
      EXPECT_EQ(out[0].Size, group.Files[1].Size);
      EXPECT_EQ(state(dup), dupBefore);
      EXPECT_EQ(state(kept), keptBefore);
      if (c.keptAtFault) {
        EXPECT_EQ(errText(out[1]), c.want(kept, next));
        EXPECT_EQ(state(next), nextBefore);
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
    Call step;
    bool noExchange;
    std::function<void(const std::string& kept, const std::string& dup, const std::string& out)>
        change;
    bool ok;  // acted on the compared file; otherwise "has changed" and the dup left as changed
  };
  auto appendDup = [](auto&, const std::string& d, auto&) { append(d, " and more"); };
  auto swapDup = [](auto&, const std::string& d, auto&) {
    fs::rename(U8(d), U8(d + ".moved"));
    put(d, "unrelated!");
  };
  auto parentToLink = [](auto&, const std::string& d, const std::string& out) {
    std::string parent = Utf8(U8(d).parent_path());
    fs::rename(U8(parent), U8(parent + ".real"));
    fs::create_directory_symlink(U8(out), U8(parent));
  };
  const std::vector<Case> cases = {
      {"delete, dup appended to", Mode::kDelete, Call::kRenameNoReplace, false, appendDup, false},
      {"delete, dup swapped for another file", Mode::kDelete, Call::kRenameNoReplace, false,
       swapDup, false},
      {"delete, parent swapped for a link before lookup", Mode::kDelete, Call::kOpenBeneath, false,
       parentToLink, false},
      {"delete, parent swapped for a link after lookup", Mode::kDelete, Call::kRenameNoReplace,
       false, parentToLink, true},
      {"link, kept rewritten in place", Mode::kLink, Call::kLinkFile, false,
       [](const std::string& k, auto&, auto&) { overwrite(k, "PAYLOAD"); }, false},
      {"link, kept removed", Mode::kLink, Call::kLinkFile, false,
       [](const std::string& k, auto&, auto&) { fs::remove(U8(k)); }, false},
      {"link, kept replaced by a symlink", Mode::kLink, Call::kLinkFile, false,
       [](const std::string& k, auto&, const std::string& out) {
         fs::rename(U8(k), U8(k + ".orig"));
         fs::create_symlink(U8(Native(out + "/dup")), U8(k));
       },
       true},
      {"link, dup appended to", Mode::kLink, Call::kExchange, false, appendDup, false},
      {"link, dup swapped for another file", Mode::kLink, Call::kExchange, false, swapDup, false},
      {"link, parent swapped for a link before lookup", Mode::kLink, Call::kOpenBeneath, false,
       parentToLink, false},
      {"link, parent swapped for a link after lookup", Mode::kLink, Call::kLinkFile, false,
       parentToLink, true},
      {"link by rename, dup appended to", Mode::kLink, Call::kRenameNoReplace, true, appendDup,
       false},
      {"link by rename, dup swapped for another file", Mode::kLink, Call::kRenameNoReplace, true,
       swapDup, false},
  };
  for (const Case& c : cases) {
    if (needsSymlink(c.name) && !canSymlink()) {
      continue;
    }
    // Removed through its open file, which nobody else may change meanwhile
    // (see action_win32_test.cpp), the duplicate takes no rename.
    if (c.mode == Mode::kDelete && c.step == Call::kRenameNoReplace && removesOpenFiles()) {
      continue;
    }
    // Wine removes the last name of an open file only when it is closed and
    // does not say the removal is pending, so the link is made (to the same
    // bytes: nothing is lost, but the case cannot show).
    if (std::string_view(c.name) == "link, kept removed" && testutil::UnderWine()) {
      continue;
    }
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
      std::string targetBefore = state(target);
      std::string keptBefore = state(kept);
      std::string dupAfterChange;
      FakeHook h = once(
          c.step,
          [&] {
            c.change(kept, dup, outside.path());
            dupAfterChange = state(dup);
          },
          [&](std::string_view name) { return c.step != Call::kOpenBeneath || name == "b"; });
      const std::vector<Outcome> out =
          applyFake(c.noExchange ? testutil::kNtfs3g : everything(), h, dir.path(), {group}, c.mode,
                    stepwise ? platform::DirHandle::Lookup::kStepwise
                             : platform::DirHandle::Lookup::kBeneath);

      ASSERT_EQ(out.size(), 1u);
      ASSERT_FALSE(dupAfterChange.empty()) << "the change never ran";
      EXPECT_EQ(state(target), targetBefore);
      EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
      EXPECT_EQ(leftovers(outside.path()), std::vector<std::string>{});
      if (!c.ok) {
        EXPECT_EQ(errText(out[0]),
                  c.step == Call::kLinkFile
                      ? "kept file " + kept + " is missing or has changed since the search"
                      : dup + " has changed since the search");
        EXPECT_EQ(state(dup), dupAfterChange);
        if (c.step != Call::kLinkFile) {
          EXPECT_EQ(state(kept), keptBefore);
        }
        continue;
      }
      EXPECT_FALSE(out[0].Err) << errText(out[0]);
      // Acted where the compared duplicate really is.
      std::string real = fs::exists(U8(dir.Sub("b.real"))) ? dir.Sub("b.real/dup") : dup;
      std::string realKept = fs::exists(U8(kept + ".orig")) ? kept + ".orig" : kept;
      if (c.mode == Mode::kDelete) {
        EXPECT_EQ(state(real), "absent");
      } else {
        EXPECT_TRUE(sameFile(real, realKept));
        EXPECT_EQ(testutil::ReadFile(real), "payload");
      }
      EXPECT_EQ(testutil::ReadFile(realKept), "payload");
    }
  }
}

// File systems that lack what the removal would rather use (FAT and exFAT
// through FUSE take no rename flags and have no hard links; a file system
// may rename nothing at all). The removal falls back one rung at a time and
// still removes only the compared file, unchanged; what it moved and found
// changed gets its name back without replacing anything; without hard links,
// linking leaves every duplicate untouched; with no rename at all the
// duplicate fails and stays.
TEST(ApplyFallbacks, RemovalWithoutRenameFlagsLinksOrRenames) {
  struct Case {
    const char* name;
    bool rename;  // besides no rename flags and no hard links
    Mode mode;
    Call at;  // where `change` runs
    std::function<void(const std::string& dup)> change;
    const char* want;                // "ok", "changed", "no link" or "no rename"
    std::vector<std::string> steps;  // on the duplicate's directory, in order
  };
  auto rewrite = [](const std::string& d) {
    // Same size and time: only the content tells.
    auto st = platform::Stat(d);
    overwrite(d, "PAYLOAD");
    testutil::SetModTime(d, st->ModTime / 1000000000, st->ModTime % 1000000000);
  };
  auto swap = [](const std::string& d) {
    fs::rename(U8(d), U8(d + ".moved"));
    put(d, "unrelated!");
  };
  const Call replace = Call::kRename;
  // Neither rename flags nor links: the file found changed is copied to a
  // temporary name, the copy renamed onto its name, found free just before,
  // and the moved file removed.
  const std::vector<std::string> putBack = {"rename dup",   "replace dup", "rename TEMP",
                                            "link TEMP",    "copy TEMP",   "rename TEMP",
                                            "replace TEMP", "remove TEMP"};
  const std::vector<Case> cases = {
      {"plain rename to a name checked free",
       true,
       Mode::kDelete,
       replace,
       nullptr,
       "ok",
       {"rename dup", "replace dup", "remove TEMP"}},
      {"plain rename, dup rewritten keeping size and time", true, Mode::kDelete, replace, rewrite,
       "changed", putBack},
      {"plain rename, dup swapped for another file", true, Mode::kDelete, replace, swap, "changed",
       putBack},
      {"no rename at all",
       false,
       Mode::kDelete,
       replace,
       nullptr,
       "no rename",
       {"rename dup", "replace dup"}},
      {"link without hard links",
       true,
       Mode::kLink,
       Call::kLinkFile,
       nullptr,
       "no link",
       {"link TEMP"}},
  };
  const std::map<Call, std::string> names = {{Call::kRenameNoReplace, "rename"},
                                             {replace, "replace"},
                                             {Call::kExchange, "exchange"},
                                             {Call::kRemove, "remove"},
                                             {Call::kLinkFile, "link"},
                                             {Call::kLink, "link"},
                                             {Call::kCopyNew, "copy"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Where a duplicate is removed through the handle it was checked on,
    // there is no rename to fall back from (see action_win32_test.cpp).
    if (c.mode == Mode::kDelete && removesOpenFiles()) {
      continue;
    }
    testutil::TempDir dir;
    std::string kept = dir.Write("kept", "payload");
    std::string dup = dir.Write("b/dup", "payload");
    testutil::SetModTime(dup, 2000);
    dedupe::Group group = makeGroup({kept, dup});
    std::string dupAfter = content(dup);
    std::vector<std::string> steps;
    FakeHook first = once(c.at, [&] {
      if (c.change) {
        c.change(dup);
      }
      dupAfter = content(dup);
    });
    FakeHook h = [&](Call call, const std::string& name) {
      if (names.count(call) != 0) {
        steps.push_back(names.at(call) + " " + (dedupe::IsTempName(name) ? "TEMP" : name));
      }
      first(call, name);
    };
    testutil::Personality fat = testutil::kFuseFat;
    fat.rename = c.rename;
    const std::vector<Outcome> out = applyFake(fat, h, dir.path(), {group}, c.mode);

    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(testutil::ReadFile(kept), "payload");
    const std::string want = c.want;
    if (want == "ok") {
      EXPECT_FALSE(out[0].Err) << errText(out[0]);
      EXPECT_EQ(state(dup), "absent");
    } else if (want == "changed") {
      EXPECT_EQ(errText(out[0]), dup + " has changed since the search");
      EXPECT_EQ(content(dup), dupAfter);
    } else if (want == "no rename") {
      EXPECT_TRUE(errText(out[0]).starts_with("remove " + dup + ": ")) << errText(out[0]);
      EXPECT_EQ(content(dup), dupAfter);
    } else {
      EXPECT_EQ(errText(out[0]),
                "link " + kept + " " + dup + ": the file system has no hard links");
      EXPECT_EQ(content(dup), dupAfter);
    }
  }
}

// Every name is resolved from a directory handle, so a duplicate whose path
// is a few bytes under the system's limit can be linked as well as deleted.
TEST_F(ApplyTest, PathsNearTheLimitWork) {
  // On Windows (PATH_MAX 260) well past that old limit instead.
  const size_t want = std::max<size_t>(PATH_MAX - 1 - 6, 600);
  std::string path = dir_.path();
  while (path.size() + 1 + 250 + 2 < want) {
    path += Native("/") + std::string(250, 'n');
  }
  ASSERT_GT(want, path.size() + 3);
  path += Native("/") + std::string(want - path.size() - 3, 'm');
  dir_.Mkdir(path.substr(dir_.path().size() + 1));
  std::string kept = dir_.Write("kept", "deep");
  for (Mode mode : {Mode::kLink, Mode::kDelete}) {
    std::string dup = path + Native("/f");
    ASSERT_EQ(dup.size(), want);
    dir_.Write(dup.substr(dir_.path().size() + 1), "deep");
    auto out = applyIn(dir_.path(), {makeGroup({kept, dup})}, mode);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].Err) << errText(out[0]);
    if (mode == Mode::kLink) {
      EXPECT_TRUE(sameFile(kept, dup));
      fs::remove(U8(dup));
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
  // Asked before each duplicate and during each comparison: true once d2 is gone.
  auto out = applyIn(dir_.path(), {makeGroup(paths)}, Mode::kDelete,
                     [&] { return state(paths[2]) == "absent"; });
  ASSERT_EQ(out.size(), 2u) << joined(out);
  EXPECT_EQ(state(paths[1]), "absent");
  EXPECT_EQ(state(paths[2]), "absent");
  EXPECT_EQ(testutil::ReadFile(paths[3]), "same");
}

// The kept file saved anew by rename, or removed, while its first duplicate
// is compared (the stop request is asked between the comparison's reads):
// --delete never removes the last copy of the content. Each duplicate stays
// with the kept file's error, whatever it is compared with afterwards.
TEST_F(ApplyTest, DeleteKeepsTheDuplicatesOfAKeptFileReplacedOrRemoved) {
  for (const bool removeKept : {false, true}) {
    SCOPED_TRACE(removeKept ? "kept file removed" : "kept file replaced");
    if (removeKept && removedNameStillOpens()) {
      continue;
    }
    testutil::TempDir dir;
    const auto paths = writeCopies(dir, "old content", {"k", "d1", "sub/d2"});
    int asked = 0;
    auto change = [&] {
      if (++asked != 2) {
        return false;
      }
      std::error_code ec;  // refused: the kept file stays as it was
      if (removeKept) {
        fs::remove(U8(paths[0]), ec);
      } else {
        fs::rename(U8(dir.Write("new", "new content")), U8(paths[0]), ec);
      }
      return false;
    };
    const auto out =
        applyIn(dir.path(), {makeGroup({paths.begin(), paths.end()})}, Mode::kDelete, change);
    ASSERT_EQ(out.size(), 2u);
    if (testutil::ReadFile(paths[0]) == "old content") {
      continue;  // Windows refuses a rename over the open kept file
    }
    for (size_t i = 1; i < paths.size(); ++i) {
      EXPECT_EQ(errText(out[i - 1]),
                "kept file " + paths[0] + " is missing or has changed since the search");
      EXPECT_EQ(testutil::ReadFile(paths[i]), "old content");
    }
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
  }
}

// Names an interrupted run left behind: removed in both modes, never linked,
// whether they hold a copy or a second name of the kept file.
TEST_F(ApplyTest, LeftoverTemporaryNamesAreRemoved) {
  for (Mode mode : {Mode::kDelete, Mode::kLink}) {
    SCOPED_TRACE(static_cast<int>(mode));
    std::string kept = dir_.Write("kept", "left");
    std::string copy = dir_.Write("d/" + dedupe::TempName(1), "left");
    std::string second = dir_.Sub("d/" + dedupe::TempName(2));
    ASSERT_TRUE(testutil::HardLink(kept, second));
    auto out = applyIn(dir_.path(), {makeGroup({kept, copy, second})}, mode);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(joined(out), copy + " -> ok\n" + second + " -> ok\n");
    EXPECT_EQ(leftovers(dir_.path()), std::vector<std::string>{});
    EXPECT_EQ(testutil::ReadFile(kept), "left");
  }
}

// A temporary name that cannot be removed is named in the error.
// When the last removal of --link fails, the duplicate's name already holds
// the link: the duplicate counts as done, freeing nothing, and what is left
// under the temporary name is said.
TEST_F(ApplyTest, TemporaryNameThatStaysIsNamed) {
  std::string kept = dir_.Write("kept", "stay");
  std::string dup = dir_.Write("dup", "stay");
  std::string temp;
  FakeHook h = once(Call::kRemove, [&] {
    // The name we are about to remove becomes a directory.
    for (const auto& e : fs::directory_iterator(U8(dir_.path()))) {
      if (dedupe::IsTempName(Utf8(e.path()))) {
        temp = Utf8(e.path());
      }
    }
    fs::rename(U8(temp), U8(dir_.Sub("moved")));
    fs::create_directory(U8(temp));
  });
  auto out = applyFake(everything(), h, dir_.path(), {makeGroup({kept, dup})}, Mode::kLink);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(errText(out[0]), "");
  ASSERT_TRUE(out[0].Leftover);
  EXPECT_EQ(out[0].Leftover->Message(),
            dup + ": replaced by the link, but the duplicate is left as " + temp + ": " +
                testutil::IsADirectoryText());
  EXPECT_FALSE(out[0].Freed());
  EXPECT_TRUE(sameFile(kept, dup));
}

// Only the removal of a file's last name frees its space: the link count is
// read on the open duplicate.
TEST_F(ApplyTest, NamesLeftFollowTheLinkCount) {
  struct Case {
    const char* name;
    int extraNames;  // other names of the duplicate, outside the group
    int64_t want;
  };
  const Case kCases[] = {{"only name", 0, 0}, {"one more name", 1, 1}, {"two more", 2, 2}};
  for (Mode mode : {Mode::kDelete, Mode::kLink}) {
    for (const Case& c : kCases) {
      testutil::TempDir tmp;
      std::string kept = tmp.Write("kept", "content");
      std::string dup = tmp.Write("dup", "content");
      for (int i = 0; i < c.extraNames; ++i) {
        ASSERT_TRUE(testutil::HardLink(dup, tmp.Sub("other" + std::to_string(i))));
      }
      auto out = applyIn(tmp.path(), {makeGroup({kept, dup})}, mode);
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(errText(out[0]), "") << c.name;
      EXPECT_EQ(out[0].NamesLeft, c.want) << c.name << static_cast<int>(mode);
      EXPECT_EQ(out[0].Freed(), c.want == 0) << c.name;
    }
  }
}

TEST_F(ApplyTest, UnknownModeFailsEveryDuplicateAndTouchesNothing) {
  std::string k1 = dir_.Write("k1", "one");
  std::string d1 = dir_.Write("d1", "one");
  std::string d2 = dir_.Write("d2", "one");
  std::string k2 = dir_.Write("k2", "two");
  std::string d3 = dir_.Write("d3", "two");
  std::vector<dedupe::Group> groups = {makeGroup({k1, d1, d2}), makeGroup({k2, d3})};
  // Not even checked: a missing kept file makes no difference.
  fs::remove(U8(k2));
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

}  // namespace
}  // namespace action
