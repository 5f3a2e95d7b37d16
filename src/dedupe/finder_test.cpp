#include "dedupe/finder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dedupe/progress.h"
#include "dedupe/search.h"
#include "dedupe/temp_name.h"
#include "platform/system/thread.h"
#include "scanner/scanner.h"
#include "test_util.h"

namespace dedupe {
namespace {

// Records every callback of one Find call.
struct Recorder {
  std::mutex mu;
  std::vector<Progress> snapshots;
  std::vector<std::thread::id> threads;
  std::vector<Group> announced;
  bool overlapped = false;
  bool afterReturn = false;
  bool inProgress = false;
  bool returned = false;

  Options Opts() {
    Options o;
    o.Workers = 4;
    o.OnGroup = [this](const Group& g) { announced.push_back(g); };
    o.OnProgress = [this](const Progress& p) {
      {
        std::lock_guard<std::mutex> lock(mu);
        overlapped = overlapped || inProgress;
        afterReturn = afterReturn || returned;
        inProgress = true;
        snapshots.push_back(p);
        threads.push_back(std::this_thread::get_id());
      }
      // Busy for a while with the flag set, as a real printer would be, so a
      // call that overlapped this one would see it.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::lock_guard<std::mutex> lock(mu);
      inProgress = false;
    };
    return o;
  }

  void MarkReturned() {
    std::lock_guard<std::mutex> lock(mu);
    returned = true;
  }

  Progress Last() {
    std::lock_guard<std::mutex> lock(mu);
    return snapshots.empty() ? Progress{} : snapshots.back();
  }
};

std::vector<std::string> pathsOf(const Group& g) {
  std::vector<std::string> out;
  for (const FileInfo& f : g.Files) {
    out.push_back(f.Path);
  }
  return out;
}

void expectCounters(const Progress& p, int64_t scanned, int64_t candidates, int64_t hashes,
                    int64_t groups, const std::string& what) {
  EXPECT_EQ(p.FilesScanned, scanned) << what;
  EXPECT_EQ(p.Candidates, candidates) << what;
  EXPECT_EQ(p.HashesDone, hashes) << what;
  EXPECT_EQ(p.GroupsFound, groups) << what;
}

TEST(Find, EmptyDirectory) {
  // Zero and negative intervals mean five seconds; the largest one must not overflow the clock.
  for (std::chrono::nanoseconds interval :
       {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-1),
        std::chrono::nanoseconds(std::chrono::hours(1)), std::chrono::nanoseconds::max()}) {
    testutil::TempDir tmp;
    Recorder rec;
    Options opts = rec.Opts();
    opts.ProgressInterval = interval;
    auto got = Find(tmp.path(), opts);
    const std::string what = "interval " + std::to_string(interval.count());
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_TRUE(got->Groups.empty()) << what;
    EXPECT_TRUE(got->Warnings.empty()) << what;
    ASSERT_EQ(rec.snapshots.size(), 1u) << what;
    expectCounters(rec.snapshots[0], 0, 0, 0, 0, what);
    EXPECT_EQ(rec.threads[0], std::this_thread::get_id()) << what;
    EXPECT_TRUE(rec.announced.empty()) << what;
  }
}

TEST(Find, DistinctSizesDigestNothing) {
  testutil::TempDir tmp;
  tmp.Write("a", "1");
  tmp.Write("b", "22");
  tmp.Write("sub/c", "333");
  Recorder rec;
  auto got = Find(tmp.path(), rec.Opts());
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->Groups.empty());
  expectCounters(rec.Last(), 3, 0, 0, 0, "distinct sizes");
}

TEST(Find, TwoIdenticalFiles) {
  for (bool basic : {false, true}) {
    testutil::TempDir tmp;
    std::string a = tmp.Write("a", "same content");
    std::string b = tmp.Write("b", "same content");
    tmp.Write("c", "same length!");  // same size, other content
    testutil::SetModTime(a, 2000);
    testutil::SetModTime(b, 1000);
    Recorder rec;
    Options opts = rec.Opts();
    opts.SkipFullHash = basic;
    auto got = Find(tmp.path(), opts);
    ASSERT_TRUE(got.has_value());
    const std::string what = basic ? "basic" : "full";
    // Three sample digests; the full stage covers the two matching paths.
    expectCounters(rec.Last(), 3, 3, basic ? 3 : 5, 1, what);
    ASSERT_EQ(got->Groups.size(), 1u) << what;
    EXPECT_EQ(got->Groups[0].Size, 12) << what;
    EXPECT_EQ(pathsOf(got->Groups[0]), (std::vector<std::string>{b, a})) << what;
    EXPECT_TRUE(got->Warnings.empty()) << what;
    ASSERT_EQ(rec.announced.size(), 1u) << what;
    EXPECT_EQ(pathsOf(rec.announced[0]), pathsOf(got->Groups[0])) << what;
  }
}

TEST(Find, GroupsNotKeptAreOnlyAnnounced) {
  testutil::TempDir tmp;
  std::string a = tmp.Write("a", "same content");
  std::string b = tmp.Write("b", "same content");
  Recorder rec;
  Options opts = rec.Opts();
  opts.KeepGroups = false;
  auto got = Find(tmp.path(), opts);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->Groups.empty());
  ASSERT_EQ(rec.announced.size(), 1u);
  EXPECT_EQ(pathsOf(rec.announced[0]), (std::vector<std::string>{a, b}));
  expectCounters(rec.Last(), 2, 2, 4, 1, "not kept");
}

// A temporary name an interrupted action left does not count for its
// directory: the next run keeps the same file as the interrupted one did.
TEST(Find, TemporaryNamesDoNotSwayTheKeeper) {
  testutil::TempDir tmp;
  std::string kept = tmp.Write("a/kept", "same content");
  std::string dup = tmp.Write("b/dup", "same content");
  tmp.Write("b/" + TempName(7), "other bytes");
  testutil::SetModTime(kept, 1000);
  testutil::SetModTime(dup, 2000);
  Recorder rec;
  auto got = Find(tmp.path(), rec.Opts());
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->Groups.size(), 1u);
  EXPECT_EQ(pathsOf(got->Groups[0]), (std::vector<std::string>{kept, dup}));
}

TEST(Find, TwoIdenticalFilesCountFourDigests) {
  for (bool basic : {false, true}) {
    testutil::TempDir tmp;
    tmp.Write("x/a", "abc");
    tmp.Write("y/b", "abc");
    Recorder rec;
    Options opts = rec.Opts();
    opts.SkipFullHash = basic;
    auto got = Find(tmp.path(), opts);
    ASSERT_TRUE(got.has_value());
    expectCounters(rec.Last(), 2, 2, basic ? 2 : 4, 1, basic ? "basic" : "full");
    EXPECT_EQ(got->Groups.size(), 1u);
  }
}

TEST(Find, LargeFilePairs) {
  constexpr int64_t kSize = 1'000'000;
  std::string content(kSize, '\0');
  for (int64_t i = 0; i < kSize; ++i) {
    content[i] = static_cast<char>((i * 131) % 251);
  }
  std::string early = content;
  early[100'000] ^= 1;  // between the first chunk (ends at 65,536) and the second (233,616)
  std::string late = content;
  late[kSize - 70'000] ^= 1;  // just before the last chunk
  struct Case {
    const char* name;
    const std::string* other;  // null: a hard link to the first file
    size_t groups;             // with the full stage
  };
  const Case cases[] = {
      {"identical", &content, 1},
      {"differing early", &early, 0},
      {"differing late", &late, 0},
      {"hard links", nullptr, 0},
  };
  for (const Case& c : cases) {
    for (bool basic : {false, true}) {
      const std::string what = std::string(c.name) + (basic ? ", basic" : ", full");
      testutil::TempDir tmp;
      const std::string a = tmp.Write("x/a", content);
      const std::string b = tmp.Sub("y/b");
      if (c.other != nullptr) {
        tmp.Write("y/b", *c.other);
      } else {
        tmp.Mkdir("y");
        ASSERT_TRUE(testutil::HardLink(a, b));
      }
      Recorder rec;
      Options opts = rec.Opts();
      opts.SkipFullHash = basic;
      auto got = Find(tmp.path(), opts);
      ASSERT_TRUE(got.has_value()) << what;
      const size_t groups = basic && c.other != nullptr ? 1 : c.groups;
      ASSERT_EQ(got->Groups.size(), groups) << what;
      EXPECT_TRUE(got->Warnings.empty()) << what;
      expectCounters(rec.Last(), 2, 2, basic ? 2 : 4, static_cast<int64_t>(groups), what);
      if (groups == 1) {
        EXPECT_EQ(pathsOf(got->Groups[0]), (std::vector<std::string>{a, b})) << what;
        EXPECT_EQ(got->Groups[0].Size, kSize);
      }
    }
  }
}

TEST(Find, LargeIdenticalFilesConfirmedByFullDigest) {
  std::string content(400'000, 'q');
  content[390'000] = 'r';
  testutil::TempDir tmp;
  tmp.Write("a", content);
  tmp.Write("b", content);
  tmp.Write("c", content);
  Recorder rec;
  auto got = Find(tmp.path(), rec.Opts());
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->Groups.size(), 1u);
  EXPECT_EQ(got->Groups[0].Files.size(), 3u);
  expectCounters(rec.Last(), 3, 3, 6, 1, "large identical");
}

TEST(Find, HardLinksAloneFormNoGroup) {
  testutil::TempDir tmp;
  std::string a = tmp.Write("a", "linked");
  ASSERT_TRUE(testutil::HardLink(a, tmp.Sub("b")));
  Recorder rec;
  auto got = Find(tmp.path(), rec.Opts());
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->Groups.empty());
  EXPECT_TRUE(got->Warnings.empty());
  EXPECT_TRUE(rec.announced.empty());
  expectCounters(rec.Last(), 2, 2, 4, 0, "hard links");
}

TEST(Find, MinSize) {
  struct Case {
    const char* name;
    int64_t minSize;
    size_t groups;
    int64_t candidates;
  };
  const Case kCases[] = {
      {"zero keeps empty files", 0, 2, 5},
      {"negative keeps empty files", -5, 2, 5},
      {"one drops empty files", 1, 1, 2},
      {"above every size", 100, 0, 0},
  };
  for (const Case& c : kCases) {
    testutil::TempDir tmp;
    tmp.Write("e1", "");
    tmp.Write("d/e2", "");
    tmp.Write("e3", "");
    tmp.Write("f1", "full");
    tmp.Write("f2", "full");
    tmp.Write("g", "unique content");
    Recorder rec;
    Options opts = rec.Opts();
    opts.MinSize = c.minSize;
    auto got = Find(tmp.path(), opts);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(got->Groups.size(), c.groups) << c.name;
    // Files below the minimum are still counted as scanned.
    EXPECT_EQ(rec.Last().FilesScanned, 6) << c.name;
    EXPECT_EQ(rec.Last().Candidates, c.candidates) << c.name;
    if (c.groups == 2) {
      EXPECT_EQ(got->Groups[1].Size, 0) << c.name;
      EXPECT_EQ(got->Groups[1].Files.size(), 3u) << c.name;
    }
  }
}

TEST(Find, WithoutCallbacks) {
  testutil::TempDir tmp;
  tmp.Write("a", "dup");
  tmp.Write("b", "dup");
  Options opts;
  auto got = Find(tmp.path(), opts);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->Groups.size(), 1u);
  EXPECT_EQ(got->Groups[0].Files.size(), 2u);
}

TEST(Find, ScanFailureReturnsTheWalkErrorUnchanged) {
  testutil::TempDir tmp;
  const std::string file = tmp.Write("file", "x");
  for (const std::string& root : {tmp.Sub("missing"), file}) {
    auto direct = scanner::Scan(root, 0, nullptr);
    ASSERT_FALSE(direct.has_value()) << root;
    Recorder rec;
    auto got = Find(root, rec.Opts());
    ASSERT_FALSE(got.has_value()) << root;
    EXPECT_EQ(got.error().Message(), direct.error().Message());
    EXPECT_EQ(got.error().Kind(), direct.error().Kind());
    EXPECT_EQ(got.error().Cause() == nullptr, direct.error().Cause() == nullptr);
    ASSERT_EQ(rec.snapshots.size(), 1u) << root;
    expectCounters(rec.snapshots[0], 0, 0, 0, 0, root);
    EXPECT_EQ(rec.threads[0], std::this_thread::get_id());
  }
}

TEST(Find, FinalSnapshotIsTheLastCall) {
  testutil::TempDir tmp;
  for (int i = 0; i < 300; ++i) {
    // Pairs of equal files across a spread of sizes keep the digests busy.
    std::string content(static_cast<size_t>(1000 + i / 2), static_cast<char>('a' + i % 7));
    tmp.Write("d" + std::to_string(i % 10) + "/f" + std::to_string(i), content);
  }
  Recorder rec;
  Options opts = rec.Opts();
  opts.ProgressInterval = std::chrono::milliseconds(1);
  opts.Workers = 2;
  auto got = Find(tmp.path(), opts);
  rec.MarkReturned();
  ASSERT_TRUE(got.has_value());
  size_t callsAtReturn = 0;
  {
    std::lock_guard<std::mutex> lock(rec.mu);
    callsAtReturn = rec.snapshots.size();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard<std::mutex> lock(rec.mu);
  EXPECT_EQ(rec.snapshots.size(), callsAtReturn);
  EXPECT_FALSE(rec.afterReturn);
  EXPECT_FALSE(rec.overlapped);
  ASSERT_FALSE(rec.snapshots.empty());
  EXPECT_EQ(rec.threads.back(), std::this_thread::get_id());
  const Progress& last = rec.snapshots.back();
  EXPECT_EQ(last.FilesScanned, 300);
  EXPECT_EQ(last.GroupsFound, static_cast<int64_t>(got->Groups.size()));
  // Calls never overlap, so the counters never go back from one to the next.
  for (size_t i = 1; i < rec.snapshots.size(); ++i) {
    const Progress& p = rec.snapshots[i - 1];
    const Progress& q = rec.snapshots[i];
    EXPECT_LE(p.FilesScanned, q.FilesScanned) << i;
    EXPECT_LE(p.Candidates, q.Candidates) << i;
    EXPECT_LE(p.HashesDone, q.HashesDone) << i;
    EXPECT_LE(p.GroupsFound, q.GroupsFound) << i;
    EXPECT_LE(p.Elapsed, q.Elapsed) << i;
  }
  // Digests start during the walk, but none is shown before the walk is over
  // and the candidates are known; nor is any candidate while files are still
  // being found.
  for (size_t i = 0; i < rec.snapshots.size(); ++i) {
    const Progress& p = rec.snapshots[i];
    if (p.Candidates == 0) {
      EXPECT_EQ(p.HashesDone, 0) << i;
    } else {
      EXPECT_EQ(p.FilesScanned, 300) << i;
    }
  }
  // Every call but the final one came from the timer thread.
  for (size_t i = 0; i + 1 < rec.threads.size(); ++i) {
    EXPECT_NE(rec.threads[i], std::this_thread::get_id()) << i;
  }
}

// When no thread can start, the search gives the same groups without timed
// progress: only the final snapshot, from the calling thread.
TEST(Find, NoThreadToStartGivesTheSameGroupsAndOnlyTheFinalSnapshot) {
  testutil::TempDir tmp;
  for (int i = 0; i < 40; ++i) {
    tmp.Write("d" + std::to_string(i % 4) + "/f" + std::to_string(i),
              std::string(static_cast<size_t>(400000 + i / 3), static_cast<char>('a' + i % 3)));
  }
  Recorder free;
  auto want = Find(tmp.path(), free.Opts());
  ASSERT_TRUE(want.has_value());

  platform::ThreadStartLimit none(0);
  Recorder rec;
  Options opts = rec.Opts();
  opts.ProgressInterval = std::chrono::milliseconds(1);
  auto got = Find(tmp.path(), opts);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->Groups.size(), want->Groups.size());
  for (size_t i = 0; i < got->Groups.size(); ++i) {
    EXPECT_EQ(pathsOf(got->Groups[i]), pathsOf(want->Groups[i])) << i;
  }
  EXPECT_EQ(got->Warnings, want->Warnings);
  ASSERT_EQ(rec.snapshots.size(), 1u);
  EXPECT_EQ(rec.threads[0], std::this_thread::get_id());
  const Progress& all = free.Last();
  expectCounters(rec.snapshots[0], 40, all.Candidates, all.HashesDone, all.GroupsFound,
                 "no threads");
}

TEST(Find, FinalOrderAndCountsAgree) {
  testutil::TempDir tmp;
  if (!testutil::CaseSensitive(tmp)) {
    GTEST_SKIP() << "\"A\" and \"a\" name one file here";
  }
  // Size 3: kept paths "A/k", "B/k" and "a/k" sort byte-wise; size 5 comes first.
  tmp.Write("a/k", "xyz");
  tmp.Write("a/l", "xyz");
  tmp.Write("B/k", "uvw");
  tmp.Write("B/l", "uvw");
  tmp.Write("A/k", "rst");
  tmp.Write("A/l", "rst");
  tmp.Write("m/k", "55555");
  tmp.Write("m/l", "55555");
  tmp.Write("n/k", "44444");
  tmp.Write("n/l", "44444");
  tmp.Write("single", "7777777");
  for (const char* rel : {"a/k", "a/l", "B/k", "B/l", "A/k", "A/l", "m/k", "m/l", "n/k", "n/l"}) {
    testutil::SetModTime(tmp.Sub(rel), 1000);
  }
  for (int64_t workers : {int64_t{1}, int64_t{3}, int64_t{0}, int64_t{-2}, int64_t{1} << 30}) {
    Recorder rec;
    Options opts = rec.Opts();
    opts.Workers = workers;
    auto got = Find(tmp.path(), opts);
    ASSERT_TRUE(got.has_value()) << workers;
    std::vector<std::pair<int64_t, std::string>> order;
    for (const Group& g : got->Groups) {
      order.emplace_back(g.Size, g.Files.front().Path);
      EXPECT_EQ(g.Files.size(), 2u);
    }
    const std::vector<std::pair<int64_t, std::string>> want = {
        {5, tmp.Sub("m/k")}, {5, tmp.Sub("n/k")}, {3, tmp.Sub("A/k")},
        {3, tmp.Sub("B/k")}, {3, tmp.Sub("a/k")},
    };
    EXPECT_EQ(order, want) << "workers " << workers;
    EXPECT_EQ(rec.announced.size(), got->Groups.size()) << workers;
    EXPECT_EQ(rec.Last().GroupsFound, static_cast<int64_t>(got->Groups.size())) << workers;
    // The announced groups are the returned ones, in whatever order.
    std::vector<std::vector<std::string>> announced;
    std::vector<std::vector<std::string>> returned;
    for (const Group& g : rec.announced) {
      announced.push_back(pathsOf(g));
    }
    for (const Group& g : got->Groups) {
      returned.push_back(pathsOf(g));
    }
    std::sort(announced.begin(), announced.end());
    std::sort(returned.begin(), returned.end());
    EXPECT_EQ(announced, returned) << workers;
    expectCounters(rec.Last(), 11, 10, 20, 5, "workers " + std::to_string(workers));
  }
}

TEST(Find, KeeperDirectoryCountsEveryKeptFile) {
  testutil::TempDir tmp;
  // "busy" holds the copy and three files of sizes no other file has; "quiet"
  // holds the older copy and five files below the minimum size, which do not count.
  std::string busy = tmp.Write("busy/copy", "the copy");
  tmp.Write("busy/u1", "unique one");
  tmp.Write("busy/u2", "unique two!");
  tmp.Write("busy/u3", "unique three");
  std::string quiet = tmp.Write("quiet/copy", "the copy");
  for (int i = 0; i < 5; ++i) {
    tmp.Write("quiet/t" + std::to_string(i), "t");
  }
  testutil::SetModTime(busy, 2000);
  testutil::SetModTime(quiet, 1000);
  Options opts;
  opts.MinSize = 2;
  auto got = Find(tmp.path(), opts);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->Groups.size(), 1u);
  EXPECT_EQ(pathsOf(got->Groups[0]), (std::vector<std::string>{busy, quiet}));
}

TEST(Find, WalkWarningsComeFirstThenDigestFailures) {
  testutil::TempDir tmp;
  tmp.Write("a", "dup");
  tmp.Write("b", "dup");
  const std::string locked = tmp.Write("c", "dup");
  const std::string closed = tmp.Mkdir("closed");
  tmp.Write("closed/x", "dup");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  ASSERT_EQ(chmod(closed.c_str(), 0), 0);
  auto out = testutil::RunUnprivileged([&tmp]() {
    auto got = Find(tmp.path(), Options{});
    if (!got) {
      return "error " + got.error().Message();
    }
    std::ostringstream s;
    s << got->Groups.size() << "\n";
    for (const Group& g : got->Groups) {
      s << g.Files.size() << "\n";
    }
    for (const std::string& w : got->Warnings) {
      s << w << "\n";
    }
    return s.str();
  });
  if (!out) {
    GTEST_SKIP() << "cannot drop privileges";
  }
  std::istringstream in(*out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 4u) << *out;
  EXPECT_EQ(lines[0], "1");
  EXPECT_EQ(lines[1], "2");
  EXPECT_EQ(lines[2].rfind(closed + ": ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind(locked + ": ", 0), 0u) << lines[3];
  EXPECT_NE(lines[3].find("Permission denied"), std::string::npos) << lines[3];
}

// Files changed between the walk and their reading, so that the open file
// shows another size than the listing gave (as a listing that lags behind
// the file would): no group of the listed size takes them, and none is
// passed over without a warning. No thread may start, so nothing is read
// before the change.
TEST(Search, TheOpenFileSizeDecides) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> changes;  // name, new content
    std::vector<std::vector<std::string>> groups;              // sorted names
    std::vector<std::string> warned;                           // name (listed, now)
  };
  // Two large copies are compared side by side, five are digested whole.
  const std::string big(400000, 'q');
  const std::string bigger = big + "tail";
  const std::string five(400001, 'r');
  const std::vector<std::string> fives = {"c1", "c2", "c3", "c4", "c5"};
  const std::vector<Case> cases = {
      {"unchanged", {}, {{"b1", "b2"}, fives, {"l1", "l2"}, {"s1", "s2"}}, {}},
      {"a copy grew into a copy of a larger file",
       {{"s2", "1234567"}},
       {{"b1", "b2"}, fives, {"l1", "l2"}},
       {"s2 (5, now 7)"}},
      {"both copies grew alike",
       {{"s1", "1234567"}, {"s2", "1234567"}},
       {{"b1", "b2"}, fives, {"l1", "l2"}},
       {"s1 (5, now 7)", "s2 (5, now 7)"}},
      {"both large copies grew alike",
       {{"b1", bigger}, {"b2", bigger}},
       {fives, {"l1", "l2"}, {"s1", "s2"}},
       {"b1 (400000, now 400004)", "b2 (400000, now 400004)"}},
      {"a large copy grew",
       {{"b2", bigger}},
       {fives, {"l1", "l2"}, {"s1", "s2"}},
       {"b2 (400000, now 400004)"}},
      {"one of five large copies grew",
       {{"c5", five + "tail"}},
       {{"b1", "b2"}, {"c1", "c2", "c3", "c4"}, {"l1", "l2"}, {"s1", "s2"}},
       {"c5 (400001, now 400005)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir tmp;
    for (const auto& [name, content] :
         std::vector<std::pair<std::string, std::string>>{{"s1", "12345"},
                                                          {"s2", "12345"},
                                                          {"l1", "1234567"},
                                                          {"l2", "1234567"},
                                                          {"b1", big},
                                                          {"b2", big}}) {
      tmp.Write(name, content);
    }
    for (const std::string& name : fives) {
      tmp.Write(name, five);
    }
    platform::ThreadStartLimit none(0);
    Counters counters;
    Options opts;
    Search search(opts, counters);
    ASSERT_TRUE(search.Walk(tmp.path()).has_value());
    for (const auto& [name, content] : c.changes) {
      tmp.Write(name, content);
    }
    search.TakeUpBuckets();
    Result got = search.Finish();

    std::vector<std::vector<std::string>> groups;
    for (const Group& g : got.Groups) {
      std::vector<std::string> names;
      for (const FileInfo& f : g.Files) {
        names.push_back(f.Path.substr(tmp.path().size() + 1));
        EXPECT_EQ(f.Size, g.Size) << f.Path;
      }
      std::sort(names.begin(), names.end());
      groups.push_back(names);
    }
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(groups, c.groups);
    std::vector<std::string> want;
    for (const std::string& w : c.warned) {
      const size_t space = w.find(' ');
      want.push_back(tmp.Sub(w.substr(0, space)) + ": size changed since its directory was read " +
                     w.substr(space + 1, w.find(',') - space - 1) + " bytes," +
                     w.substr(w.find(',') + 1));
    }
    std::vector<std::string> warnings = got.Warnings;
    std::sort(warnings.begin(), warnings.end());
    EXPECT_EQ(warnings, want);
  }
}

}  // namespace
}  // namespace dedupe
