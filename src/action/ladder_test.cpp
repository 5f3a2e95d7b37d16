#include "action/ladder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "action/action_test_util.h"
#include "dedupe/finder.h"
#include "fake_directory.h"

namespace action {
namespace {

using namespace action::test_helpers;
using testutil::FakeDisk;
using testutil::Personality;

// Whether this system can present `p`: one that removes a duplicate through
// the handle it was checked on (Windows) opens it so that nobody, itself
// included, may rename it meanwhile, and cannot be made to act as a file
// system without that removal.
bool presentable(const Personality& p) { return p.removeOpen || !removesOpenFiles(); }

// One kept file and one duplicate beside it in a subdirectory, both with old
// times so that any write shows.
struct Tree {
  testutil::TempDir dir;
  std::string kept = dir.Write("kept", "payload");
  std::string dup = dir.Write("d/dup", "payload");
  dedupe::Group group;

  Tree() {
    testutil::SetModTime(kept, 1000);
    testutil::SetModTime(dup, 2000);
    group = makeGroup({kept, dup});
  }
};

// Apply on `t` through a fake of `p`, set up by `script`; the outcome.
Outcome applyScripted(const Personality& p, Tree& t, Mode mode,
                      const std::function<void(FakeDisk&)>& script) {
  FakeDisk disk(p);
  script(disk);
  auto root = disk.Open(t.dir.path());
  EXPECT_TRUE(root != nullptr);
  if (!root) {
    return {};
  }
  auto out = Apply(*root, t.dir.path(), {t.group}, mode);
  EXPECT_EQ(out.size(), 1u);
  return out.empty() ? Outcome{} : out[0];
}

// How many calls the action takes on `p` when nothing interferes.
size_t callCount(const Personality& p, Mode mode) {
  Tree t;
  FakeDisk disk(p);
  auto root = disk.Open(t.dir.path());
  Apply(*root, t.dir.path(), {t.group}, mode);
  return disk.Log().size();
}

// What the outcome says, for a failing expectation's message.
std::string told(const Outcome& o) {
  if (o.Err) {
    return o.Err->Message();
  }
  const std::optional<platform::Error>& said = o.Leftover ? o.Leftover : o.Pending;
  return said ? "ok; " + said->Message() : "ok";
}

// Whether files take new hard links on `p`.
bool takesLinks(const Personality& p) { return p.hardLinks && p.linkRefusal == 0; }

// Temporary names left in the tree that the outcome does not name.
std::vector<std::string> unsaid(const Tree& t, const Outcome& o) {
  std::vector<std::string> found;
  const std::string said = told(o);
  for (const std::string& path : leftovers(t.dir.path())) {
    if (said.find(path) == std::string::npos) {
      found.push_back(path);
    }
  }
  return found;
}

// What another program does to the duplicate's name while the action runs.
struct Change {
  const char* name;
  std::function<void(const Tree&)> run;
  // What must hold afterwards, whatever the action did and said.
  std::function<void(const Tree&, const Outcome&)> check;
};

void saveAsDup(const Tree& t) {
  // As editors save: a new file renamed over the name. (Windows refuses
  // while the duplicate is open to be removed: the fresh file then stays.)
  const std::string fresh = t.dir.Write("d/fresh", "saved by another program");
  std::error_code ec;
  std::filesystem::rename(testutil::U8(fresh), testutil::U8(t.dup), ec);
}

// Whether the save above took the duplicate's name.
bool saved(const Tree& t) { return state(t.dir.Sub("d/fresh")) == "absent"; }

void renameDup(const Tree& t) {
  std::error_code ec;  // gone already: nothing to rename
  std::filesystem::rename(testutil::U8(t.dup), testutil::U8(t.dir.Sub("d/moved")), ec);
}

const std::vector<Change>& changes() {
  static const std::vector<Change> all = {
      {"a new file saved as the duplicate", saveAsDup,
       [](const Tree& t, const Outcome& o) {
         if (saved(t)) {
           EXPECT_EQ(testutil::ReadFile(t.dup), "saved by another program") << told(o);
         }
         EXPECT_EQ(testutil::ReadFile(t.kept), "payload");
       }},
      {"the duplicate renamed", renameDup,
       [](const Tree& t, const Outcome& o) {
         const std::string moved = t.dir.Sub("d/moved");
         if (state(moved) != "absent") {
           EXPECT_EQ(testutil::ReadFile(moved), "payload") << told(o);
         }
         if (o.Err) {
           EXPECT_TRUE(state(moved) != "absent" || state(t.dup) != "absent") << told(o);
         }
         EXPECT_EQ(testutil::ReadFile(t.kept), "payload");
       }},
      {"the duplicate appended to",
       [](const Tree& t) {
         // Windows refuses while the duplicate is open to be removed.
         std::ofstream f(testutil::U8(t.dup), std::ios::binary | std::ios::app);
         f << " and more";
       },
       [](const Tree& t, const Outcome& o) {
         // Refused (an append would have made the name anew).
         if (state(t.dup) == "absent" || testutil::ReadFile(t.dup) == "payload") {
           return;
         }
         EXPECT_TRUE(testutil::ReadFile(t.dup).ends_with(" and more")) << told(o);
         if (!sameFile(t.kept, t.dup)) {
           EXPECT_EQ(testutil::ReadFile(t.kept), "payload");
         }
       }},
  };
  return all;
}

// Whatever another program does to the duplicate's name between any two
// calls, on any file system, nothing it saved is lost, the kept file is
// untouched and nothing is left behind unsaid.
TEST(Ladder, ConcurrentChangeBetweenAnyTwoCallsLosesNothing) {
  for (const Personality* p : testutil::AllPersonalities()) {
    if (!presentable(*p)) {
      continue;
    }
    for (Mode mode : {Mode::kDelete, Mode::kLink}) {
      const size_t calls = callCount(*p, mode);
      for (const Change& change : changes()) {
        for (size_t at = 0; at < calls; ++at) {
          SCOPED_TRACE(std::string(p->name) + (mode == Mode::kLink ? ", link, " : ", delete, ") +
                       change.name + " before call " + std::to_string(at));
          Tree t;
          const Outcome o = applyScripted(
              *p, t, mode, [&](FakeDisk& disk) { disk.ChangeBefore(at, [&] { change.run(t); }); });
          change.check(t, o);
          EXPECT_EQ(unsaid(t, o), std::vector<std::string>{}) << told(o);
        }
      }
    }
  }
}

// The temporary names the outcome names that do not exist.
std::vector<std::string> saidButAbsent(const Outcome& o) {
  std::vector<std::string> absent;
  const std::string said = told(o);
  const std::string marker(dedupe::kTempNamePrefix);
  for (size_t at = said.find(marker); at != std::string::npos; at = said.find(marker, at + 1)) {
    const size_t start = said.rfind(' ', at) + 1;
    const std::string path =
        said.substr(start, at + marker.size() + dedupe::kTempNameDigits - start);
    if (state(path) == "absent") {
      absent.push_back(path);
    }
  }
  return absent;
}

// A step that fails for any reason but "unsupported" fails the duplicate
// with that reason and leaves it in place; a success is what happened. A
// fault may come before a call changes anything or after it has (a late
// reply): either way, what the outcome says is what the disk shows.
TEST(Ladder, FaultInAnyCallLeavesTheDuplicateOrFinishes) {
  for (const Personality* p : testutil::AllPersonalities()) {
    if (!presentable(*p)) {
      continue;
    }
    for (Mode mode : {Mode::kDelete, Mode::kLink}) {
      const size_t calls = callCount(*p, mode);
      for (bool late : {false, true}) {
        for (size_t at = 0; at < calls; ++at) {
          SCOPED_TRACE(std::string(p->name) + (mode == Mode::kLink ? ", link" : ", delete") +
                       (late ? ", fault after call " : ", fault in call ") + std::to_string(at));
          Tree t;
          const platform::Error fault("injected: Input/output error");
          const Outcome o = applyScripted(*p, t, mode, [&](FakeDisk& disk) {
            late ? disk.FaultAfter(at, fault) : disk.FaultAt(at, fault);
          });
          EXPECT_EQ(testutil::ReadFile(t.kept), "payload");
          EXPECT_EQ(unsaid(t, o), std::vector<std::string>{}) << told(o);
          // A name that could not be looked at may be said to stay.
          if (told(o).find("cannot be looked at") == std::string::npos) {
            EXPECT_EQ(saidButAbsent(o), std::vector<std::string>{}) << told(o);
          }
          if (o.Err) {
            EXPECT_EQ(testutil::ReadFile(t.dup), "payload") << told(o);
            EXPECT_FALSE(sameFile(t.kept, t.dup)) << told(o);
          } else if (mode == Mode::kDelete) {
            EXPECT_EQ(state(t.dup), "absent");
          } else {
            EXPECT_TRUE(sameFile(t.kept, t.dup));
          }
        }
      }
    }
  }
}

// What the user does to the kept file's name while the pair is compared:
// saves a new version over it by rename, as editors do, or removes it.
const std::vector<std::pair<const char*, std::function<void(const Tree&)>>>& keptChanges() {
  static const std::vector<std::pair<const char*, std::function<void(const Tree&)>>> all = {
      {"a new version saved as the kept file",
       [](const Tree& t) {
         const std::string fresh = t.dir.Write("fresh", "new version");
         std::error_code ec;
         std::filesystem::rename(testutil::U8(fresh), testutil::U8(t.kept), ec);
       }},
      {"the kept file removed",
       [](const Tree& t) {
         std::error_code ec;
         std::filesystem::remove(testutil::U8(t.kept), ec);
       }},
  };
  return all;
}

// Whether the call logged as `entry` removes the duplicate on `p`.
bool removes(const Personality& p, const std::string& entry) {
  // The fake answers a removal through the open file where the host has
  // none (fake_directory.h).
  return entry.starts_with("Remove ") || (entry.starts_with("RemoveOpen ") && p.removeOpen);
}

// --delete never removes the last copy: whenever the kept file's name stops
// leading to the compared kept file before the call that removes the
// duplicate, the duplicate stays where it was, and the outcome says the kept
// file changed.
TEST(Ladder, KeptFileReplacedOrRemovedBeforeAnyCallKeepsTheDuplicate) {
  for (const Personality* p : testutil::AllPersonalities()) {
    if (!presentable(*p)) {
      continue;
    }
    const size_t calls = callCount(*p, Mode::kDelete);
    for (const auto& [what, change] : keptChanges()) {
      if (std::string_view(what) == "the kept file removed" && removedNameStillOpens()) {
        continue;
      }
      for (size_t at = 0; at < calls; ++at) {
        SCOPED_TRACE(std::string(p->name) + ", " + what + " before call " + std::to_string(at));
        Tree t;
        // Placed right before the removal, the change falls in the one
        // moment left, one call long, that the manual lists.
        bool fromRemoval = false;
        const Outcome o = applyScripted(*p, t, Mode::kDelete, [&](FakeDisk& disk) {
          disk.ChangeBefore(at, [&] {
            for (const std::string& call : disk.Log()) {
              fromRemoval = fromRemoval || removes(*p, call);
            }
            change(t);
          });
        });
        EXPECT_EQ(unsaid(t, o), std::vector<std::string>{}) << told(o);
        // Windows refuses a rename over the open kept file: then it still
        // holds the content, and nothing is asked of the duplicate.
        if (fromRemoval || testutil::ReadFile(t.kept) == "payload") {
          continue;
        }
        EXPECT_EQ(testutil::ReadFile(t.dup), "payload") << told(o);
        EXPECT_EQ(errText(o),
                  "kept file " + t.kept + " is missing or has changed since the search");
      }
    }
  }
}

// Where the kept file's names may not be renamed now (another program holds
// it without sharing its deletion), --link makes no new name at all: the
// duplicate fails with the reason, and nothing in the tree changes.
TEST(Ladder, LinkMakesNoNameWhereItCouldNotBeRenamed) {
  for (const Personality* p : testutil::AllPersonalities()) {
    if (!presentable(*p)) {
      continue;
    }
    SCOPED_TRACE(p->name);
    Tree t;
    const std::string before = state(t.dup);
    std::vector<std::string> log;
    const Outcome o = applyScripted(*p, t, Mode::kLink, [&](FakeDisk& disk) {
      disk.Refuse(testutil::Call::kRenamable, 5);  // any refusal of the system's
      disk.before = [&](testutil::Call call, const std::string&) {
        log.push_back(testutil::NameOf(call));
      };
    });
    EXPECT_TRUE(errText(o).starts_with("link " + t.kept + " " + t.dup + ": ")) << told(o);
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string("LinkFile")), 0);
    EXPECT_EQ(state(t.dup), before);
    EXPECT_EQ(leftovers(t.dir.path()), std::vector<std::string>{});
  }
}

// The search and the actions of a second run, through a fake of `p`: the
// records the search found are given back first.
std::vector<Outcome> rerun(const Personality& p, const std::string& root, Mode mode) {
  auto found = dedupe::Find(root, dedupe::Options{});
  EXPECT_TRUE(found.has_value());
  FakeDisk disk(p);
  auto dir = disk.Open(root);
  if (!found || !dir) {
    return {};
  }
  for (const RecordGiven& r : GiveBackRecords(*dir, root, found->Records, found->Groups)) {
    EXPECT_FALSE(r.Err) << r.Record << ": " << r.Err->Message();
  }
  return Apply(*dir, root, found->Groups, mode);
}

// Killed between any two calls and run again, the user keeps every name:
// with --link the duplicate's name ends as a name of the kept file, with
// --delete it goes; no temporary name is left either way.
TEST(Ladder, KillAtAnyCallThenRerunKeepsEveryName) {
  for (const Personality* p : testutil::AllPersonalities()) {
    if (!presentable(*p)) {
      continue;
    }
    for (Mode mode : {Mode::kDelete, Mode::kLink}) {
      const size_t calls = callCount(*p, mode);
      for (size_t at = 0; at < calls; ++at) {
        SCOPED_TRACE(std::string(p->name) + (mode == Mode::kLink ? ", link" : ", delete") +
                     ", killed at call " + std::to_string(at));
        Tree t;
        (void)applyScripted(*p, t, mode, [&](FakeDisk& disk) { disk.KillAt(at); });
        const auto again = rerun(*p, t.dir.path(), mode);
        EXPECT_EQ(testutil::ReadFile(t.kept), "payload") << joined(again);
        EXPECT_EQ(leftovers(t.dir.path()), std::vector<std::string>{}) << joined(again);
        if (mode == Mode::kDelete) {
          EXPECT_EQ(state(t.dup), "absent") << joined(again);
        } else if (takesLinks(*p)) {
          EXPECT_TRUE(sameFile(t.kept, t.dup)) << joined(again);
        } else {
          EXPECT_EQ(testutil::ReadFile(t.dup), "payload") << joined(again);
        }
      }
    }
  }
}

// A file another program saves under the duplicate's name just before the
// duplicate is moved aside is moved instead, found changed and put back.
// Killed at any call from there on and run again (in any mode), the user's
// file ends under its name, whole, and nothing of it sits only under a
// temporary name.
TEST(Ladder, KillDuringThePutBackThenRerunGivesTheSavedFileItsName) {
  const auto moving = [](testutil::Call call, const std::string& name) {
    return (call == testutil::Call::kRenameNoReplace || call == testutil::Call::kRename ||
            call == testutil::Call::kRemoveOpen) &&
           (name == "dup" || name.ends_with("dup"));
  };
  for (const Personality* p : testutil::AllPersonalities()) {
    if (!presentable(*p)) {
      continue;
    }
    for (Mode mode : {Mode::kDelete, Mode::kLink}) {
      // The calls of a run in which the file is saved and nothing is killed.
      size_t calls = 0;
      {
        Tree t;
        FakeDisk counting(*p);
        bool savedOnce = false;
        counting.before = [&](testutil::Call call, const std::string& name) {
          if (!savedOnce && moving(call, name)) {
            savedOnce = true;
            saveAsDup(t);
          }
        };
        auto root = counting.Open(t.dir.path());
        (void)Apply(*root, t.dir.path(), {t.group}, mode);
        calls = counting.Log().size();
      }
      for (size_t at = 0; at <= calls; ++at) {
        SCOPED_TRACE(std::string(p->name) + (mode == Mode::kLink ? ", link" : ", delete") +
                     ", saved before the move, killed at call " + std::to_string(at));
        Tree t;
        bool savedOnce = false;
        (void)applyScripted(*p, t, mode, [&](FakeDisk& disk) {
          disk.before = [&](testutil::Call call, const std::string& name) {
            if (!savedOnce && moving(call, name)) {
              savedOnce = true;
              saveAsDup(t);
            }
          };
          disk.KillAt(at);
        });
        const bool tookName = savedOnce && saved(t);
        for (Mode again : {Mode::kDelete, Mode::kLink}) {
          const auto outcomes = rerun(*p, t.dir.path(), again);
          if (tookName) {
            EXPECT_EQ(testutil::ReadFile(t.dup), "saved by another program") << joined(outcomes);
          }
          EXPECT_EQ(testutil::ReadFile(t.kept), "payload") << joined(outcomes);
          EXPECT_EQ(leftovers(t.dir.path()), std::vector<std::string>{}) << joined(outcomes);
        }
      }
    }
  }
}

// A record is given its name back, never removed for want of a way: by a
// rename or a link where the file system has them, by a copy where it has
// neither (FAT through FUSE); where the name is taken, nothing changes; a
// link refused for a reason other than "unsupported" fails and the record
// stays.
TEST(Ladder, GiveBackGivesTheNameOrChangesNothing) {
  struct Case {
    const Personality* p;
    bool taken;
    int refusal;       // of every Link
    const char* want;  // "given", "taken" or "error"
  };
  const std::vector<Case> cases = {
      {&testutil::kExt4, false, 0, "given"},
      {&testutil::kNtfs3g, false, 0, "given"},
      {&testutil::kFuseFat, false, 0, "given"},
      {&testutil::kWinNtfs, false, 0, "given"},
      {&testutil::kExt4, true, 0, "taken"},
      {&testutil::kNtfs3g, true, 0, "taken"},
      {&testutil::kFuseFat, true, 0, "taken"},
      {&testutil::kNtfs3g, false, EPERM, "error"},
      {&testutil::kNtfs3g, false, EOPNOTSUPP, "error"},
  };
  for (const Case& c : cases) {
    if (!presentable(*c.p)) {
      continue;
    }
    SCOPED_TRACE(std::string(c.p->name) + (c.taken ? ", name taken" : "") +
                 (c.refusal != 0 ? ", link refused" : ""));
    testutil::TempDir dir;
    const std::string record = dedupe::RecordName(0x1234, "b");
    const std::string recordPath = dir.Write(record, "what b held");
    testutil::SetModTime(recordPath, 2000);
    if (c.taken) {
      dir.Write("b", "saved since");
    }
    const std::string before = content(recordPath);
    FakeDisk disk(*c.p);
    if (c.refusal != 0) {
      disk.Refuse(testutil::Call::kLink, c.refusal);
    }
    auto root = disk.Open(dir.path());
    ASSERT_TRUE(root != nullptr);
    auto given = GiveBack(*root, record, "b");
    const std::string want = c.want;
    if (want == "given") {
      ASSERT_TRUE(given.has_value()) << given.error().Message();
      EXPECT_TRUE(*given);
      EXPECT_EQ(content(dir.Sub("b")), before);
      EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
      continue;
    }
    if (want == "taken") {
      ASSERT_TRUE(given.has_value()) << given.error().Message();
      EXPECT_FALSE(*given);
      EXPECT_EQ(testutil::ReadFile(dir.Sub("b")), "saved since");
    } else {
      EXPECT_FALSE(given.has_value());
      EXPECT_EQ(state(dir.Sub("b")), "absent");
    }
    EXPECT_EQ(content(recordPath), before);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{recordPath});
  }
}

// A user's own pair of files named like records (".notes.twinferret-" and
// any digits, the same content) is no record of ours: neither is given the
// name "notes", in any mode, nor listed as a record.
TEST(Ladder, LookAlikesOfRecordsGetNoName) {
  for (Mode mode : {Mode::kDelete, Mode::kLink}) {
    testutil::TempDir dir;
    dir.Write(".notes.twinferret-0123456789abcdef", "mine");
    dir.Write(".notes.twinferret-fedcba9876543210", "mine");
    auto found = dedupe::Find(dir.path(), dedupe::Options{});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->Records, std::vector<std::string>{});
    (void)applyIn(dir.path(), found->Groups, mode);
    EXPECT_EQ(state(dir.Sub("notes")), "absent");
  }
}

// A group larger than a file's limit of names ends with as few files as the
// limit allows: when the kept file can take no more, the next duplicate
// stays (with its reason) and the following ones are linked to it.
TEST(Ladder, LinkLimitMakesFurtherKeptFiles) {
  for (const Personality* p : testutil::AllPersonalities()) {
    if (!takesLinks(*p) || !presentable(*p)) {
      continue;
    }
    SCOPED_TRACE(p->name);
    Personality limited = *p;
    limited.linkLimit = 3;
    testutil::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 8; ++i) {
      paths.push_back(dir.Write("f" + std::to_string(i), "same"));
    }
    const auto out = applyFake(limited, nullptr, dir.path(), {makeGroup(paths)}, Mode::kLink);
    ASSERT_EQ(out.size(), 7u);
    // Each copy is linked to the last one that stayed (f0 at first); a copy
    // stays only once that file has as many names as the limit allows (one
    // fewer where, without an exchange, the link's temporary name holds one
    // while the copy's name is given).
    size_t kept = 0;
    for (size_t i = 1; i < paths.size(); ++i) {
      const Outcome& o = out[i - 1];
      EXPECT_FALSE(o.Err) << errText(o);
      if (o.Stayed) {
        EXPECT_GE(platform::Stat(paths[kept])->Links, limited.linkLimit - 1) << paths[i];
        EXPECT_EQ(o.Stayed->Message(), paths[i] + ": kept as a copy, as " + paths[kept] +
                                           " can take no more names (" +
                                           platform::OsMessage(testutil::TooManyLinksCode()) +
                                           "); the copies after it are linked to it");
        kept = i;
      }
      EXPECT_TRUE(sameFile(paths[i], paths[kept])) << paths[i];
    }
    EXPECT_GE(kept, 3u);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
  }
}

// Another program holds the duplicate open, sharing its deletion. Where the
// file system removes a file only once every handle to it is closed, the
// removal or the replacement is done, but the duplicate keeps its name (or
// the temporary one it was moved to) until that program closes it: the
// outcome says so and frees nothing. Elsewhere it goes at once. Once the
// program has closed it, either way, the duplicate is gone and no temporary
// name is left.
TEST(Ladder, DuplicateHeldOpenByAnotherProgram) {
  for (const Personality* p : testutil::AllPersonalities()) {
    if (!presentable(*p)) {
      continue;
    }
    for (Mode mode : {Mode::kDelete, Mode::kLink}) {
      SCOPED_TRACE(std::string(p->name) + (mode == Mode::kLink ? ", link" : ", delete"));
      Tree t;
      FakeDisk disk(*p);
      disk.Hold(t.dup);
      auto root = disk.Open(t.dir.path());
      ASSERT_TRUE(root != nullptr);
      const auto out = Apply(*root, t.dir.path(), {t.group}, mode);
      ASSERT_EQ(out.size(), 1u);
      const Outcome& o = out[0];
      if (mode == Mode::kLink && !takesLinks(*p)) {
        EXPECT_TRUE(o.Err);  // no link: nothing removed, nothing held up
        disk.Release(t.dup);
        EXPECT_EQ(testutil::ReadFile(t.dup), "payload");
        continue;
      }
      ASSERT_FALSE(o.Err) << told(o);
      EXPECT_EQ(o.Pending.has_value(), p->deleteOnClose) << told(o);
      EXPECT_EQ(o.Freed(), !p->deleteOnClose);
      if (o.Pending) {
        // The name that stays is said, and still holds the duplicate.
        const std::string& said = o.Pending->Message();
        EXPECT_NE(said.find("its 7 bytes"), std::string::npos) << said;
        EXPECT_EQ(unsaid(t, o), std::vector<std::string>{}) << said;
        EXPECT_EQ(testutil::ReadFile(t.dup), "payload");
      }
      disk.Release(t.dup);
      if (mode == Mode::kDelete) {
        EXPECT_EQ(state(t.dup), "absent");
      } else {
        EXPECT_TRUE(sameFile(t.kept, t.dup));
      }
      EXPECT_EQ(leftovers(t.dir.path()), std::vector<std::string>{});
      EXPECT_EQ(testutil::ReadFile(t.kept), "payload");
    }
  }
}

// The search's record of each file with identities the files no longer
// have, as on a file system that numbered them anew after forgetting them
// (the caches dropped while the prompt waited).
dedupe::Group renumbered(dedupe::Group g) {
  for (dedupe::FileInfo& f : g.Files) {
    f.Id.Index += 1'000'000'007;
  }
  return g;
}

// Where identities do not last, files found again by their names, with the
// size and time the search recorded and the same content, are acted on
// though their numbers changed; a file saved under a name meanwhile is not.
// Where identities last, a new number means another file: nothing is done.
TEST(Ladder, IdentitiesThatDoNotLast) {
  struct Case {
    const char* name;
    std::function<void(const Tree&)> meanwhile;
    bool actsWhereIdsDoNotLast;
  };
  const Case cases[] = {
      {"nothing changed but the numbers", [](const Tree&) {}, true},
      {"a new file saved as the duplicate", [](const Tree& t) { put(t.dup, "payloaX"); }, false},
      {"a new file of the same size and time saved as the duplicate",
       [](const Tree& t) {
         put(t.dup, "payloaX");
         testutil::SetModTime(t.dup, 2000);
       },
       false},
      {"a new file saved as the kept file", [](const Tree& t) { put(t.kept, "payloaX"); }, false},
  };
  for (const Personality* p : testutil::AllPersonalities()) {
    if (!presentable(*p)) {
      continue;
    }
    for (Mode mode : {Mode::kDelete, Mode::kLink}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(p->name) + (mode == Mode::kLink ? ", link, " : ", delete, ") +
                     c.name);
        Tree t;
        c.meanwhile(t);
        const std::string keptNow = testutil::ReadFile(t.kept);
        const std::string dupNow = testutil::ReadFile(t.dup);
        t.group = renumbered(t.group);
        const Outcome o = applyScripted(*p, t, mode, [](FakeDisk&) {});
        EXPECT_EQ(testutil::ReadFile(t.kept), keptNow);
        EXPECT_EQ(leftovers(t.dir.path()), std::vector<std::string>{}) << told(o);
        const bool acts =
            !p->lastingIds && c.actsWhereIdsDoNotLast && (mode == Mode::kDelete || takesLinks(*p));
        if (!acts) {
          EXPECT_TRUE(o.Err) << told(o);
          EXPECT_EQ(testutil::ReadFile(t.dup), dupNow) << told(o);
        } else if (mode == Mode::kDelete) {
          EXPECT_FALSE(o.Err) << told(o);
          EXPECT_EQ(state(t.dup), "absent");
        } else {
          EXPECT_FALSE(o.Err) << told(o);
          EXPECT_TRUE(sameFile(t.kept, t.dup));
        }
      }
    }
  }
}

}  // namespace
}  // namespace action
