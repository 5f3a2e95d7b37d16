#include "dedupe/grouping.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "dedupe/temp_name.h"
#include "hasher/digest.h"
#include "hasher/reading.h"
#include "platform/text/path.h"
#include "test_util.h"

namespace dedupe {
namespace {

// The status a digest reports for a regular file on device 1.
platform::FileStatus status(uint64_t inode, int64_t modTime) {
  platform::FileStatus st;
  st.Type = platform::FileType::kRegular;
  st.ModTime = modTime;
  st.Id = platform::FileId{1, inode};
  st.HasId = true;
  return st;
}

std::vector<std::string> pathsOf(const Group& g) {
  std::vector<std::string> out;
  for (const FileInfo& f : g.Files) {
    out.push_back(f.Path);
  }
  return out;
}

// Owns the key strings of a DirCounts map.
class Counts {
 public:
  void Set(const std::string& dir, int64_t n) {
    keys_.push_back(dir);
    map_[keys_.back()] = n;
  }
  const DirCounts& map() const { return map_; }

 private:
  std::deque<std::string> keys_;
  DirCounts map_;
};

// The files as the search hands them to buildGroup: each with the status its
// full digest read when it opened the file. The candidates view `paths`.
std::vector<Candidate> digested(const std::vector<std::string>& paths) {
  std::vector<Candidate> out;
  const hasher::ReadBuffer buffer;
  for (const std::string& p : paths) {
    auto d = hasher::FullHash(p, buffer.Span());
    EXPECT_TRUE(d) << p;
    if (d) {
      out.push_back(Candidate{p, d->Status});
    }
  }
  return out;
}

TEST(ParentKey, MatchesPlatformDir) {
  const char* const kPaths[] = {
      "a",     "a/b",       "a/b/c", "/a", "/a/b", "/a/b/c",  "../a",
      "../..", "../../a/b", "..",    ".",  "/",    "a b/c d", "/tmp/x/y.txt",
  };
  for (const char* p : kPaths) {
    const std::string native = testutil::Native(p);
    EXPECT_EQ(std::string(parentKey(native)), platform::Dir(native)) << "path " << native;
  }
}

TEST(BuildGroup, KeeperRanking) {
  struct File {
    const char* rel;
    int64_t sec;
    int64_t nsec;
  };
  struct Case {
    const char* name;
    std::vector<File> files;                              // in the order given to buildGroup
    std::vector<std::pair<const char*, int64_t>> counts;  // directory (relative) -> count
    std::vector<const char*> want;                        // relative paths, keeper first
  };
  const std::vector<Case> cases = {
      {"fuller directory beats older file",
       {{"few/x", 1000, 0}, {"many/x", 2000, 0}},
       {{"few", 2}, {"many", 5}},
       {"many/x", "few/x"}},
      {"directory missing from the map counts zero",
       {{"none/x", 1000, 0}, {"one/x", 2000, 0}},
       {{"one", 1}},
       {"one/x", "none/x"}},
      {"older first within equal counts", {{"d/a", 2000, 0}, {"d/b", 1000, 0}}, {}, {"d/b", "d/a"}},
      // 100 ns: the finest step every file system here keeps.
      {"100 nanoseconds older wins over path order",
       {{"d/a", 1000, 100}, {"d/b", 1000, 0}},
       {},
       {"d/b", "d/a"}},
      {"equal times: upper case before lower case",
       {{"d/a", 1000, 0}, {"d/A", 1000, 0}},
       {{"d", 2}},
       {"d/A", "d/a"}},
      {"equal times: proper prefix first",
       {{"d/ab", 1000, 0}, {"d/a", 1000, 0}},
       {},
       {"d/a", "d/ab"}},
      {"equal times: high bytes after ascii",
       {{"d/\xc3\xa9", 1000, 0}, {"d/z", 1000, 0}},
       {},
       {"d/z", "d/\xc3\xa9"}},
      {"count, then age, then path",
       {{"b/3", 500, 0}, {"a/2", 900, 0}, {"a/1", 900, 0}, {"b/0", 100, 0}},
       {{"a", 3}, {"b", 1}},
       {"a/1", "a/2", "b/0", "b/3"}},
  };
  for (const Case& c : cases) {
    testutil::TempDir tmp;
    if (!testutil::CaseSensitive(tmp) && std::string(c.name).find("case") != std::string::npos) {
      continue;  // "A" and "a" name one file here
    }
    std::vector<std::string> paths;
    for (const File& f : c.files) {
      paths.push_back(tmp.Write(f.rel, "same"));
      testutil::SetModTime(paths.back(), f.sec, f.nsec);
    }
    Counts counts;
    for (const auto& [dir, n] : c.counts) {
      counts.Set(tmp.Sub(dir), n);
    }
    const Group group = buildGroup(4, digested(paths), counts.map());
    std::vector<std::string> want;
    for (const char* rel : c.want) {
      want.push_back(tmp.Sub(rel));
    }
    EXPECT_EQ(pathsOf(group), want) << c.name;
  }
}

TEST(BuildGroup, FileInfoCarriesGivenSizeAndDigestedTime) {
  testutil::TempDir tmp;
  std::string a = tmp.Write("a", "abc");
  std::string b = tmp.Write("b", "abc");
  testutil::SetModTime(a, 1'600'000'000, 123'400);
  testutil::SetModTime(b, 1'700'000'000, 456'700);
  const std::vector<std::string> paths = {b, a};
  const Group group = buildGroup(12345, digested(paths), DirCounts{});
  EXPECT_EQ(group.Size, 12345);
  ASSERT_EQ(group.Files.size(), 2u);
  EXPECT_EQ(group.Files[0].Path, a);
  EXPECT_EQ(group.Files[0].Size, 12345);
  EXPECT_EQ(group.Files[0].ModTime, 1'600'000'000'000'123'400);
  EXPECT_EQ(group.Files[1].Size, 12345);
  EXPECT_EQ(group.Files[1].ModTime, 1'700'000'000'000'456'700);
}

TEST(BuildGroup, HardLinksCollapseToLowestPath) {
  testutil::TempDir tmp;
  std::string link1 = tmp.Write("x1", "data");
  std::string link2 = tmp.Sub("x2");
  ASSERT_TRUE(testutil::HardLink(link1, link2));
  std::string copy = tmp.Write("y", "data");
  testutil::SetModTime(copy, 100);
  testutil::SetModTime(link1, 200);

  // The higher link comes first so that the survivor is chosen by path, not by position.
  const std::vector<std::string> paths = {link2, copy, link1};
  const Group group = buildGroup(4, digested(paths), DirCounts{});
  EXPECT_EQ(pathsOf(group), (std::vector<std::string>{copy, link1}));
}

TEST(BuildGroup, AllNamesOfOneFileLeaveOneEntry) {
  testutil::TempDir tmp;
  std::string a = tmp.Write("a", "data");
  std::string b = tmp.Sub("b");
  std::string c = tmp.Sub("c");
  ASSERT_TRUE(testutil::HardLink(a, b));
  // A symbolic link is followed, so it names the same file too.
  if (!testutil::SymLink(a, c)) {
    GTEST_SKIP() << "no symbolic links here";
  }
  const std::vector<std::string> paths = {c, b, a};
  const Group group = buildGroup(4, digested(paths), DirCounts{});
  EXPECT_EQ(pathsOf(group), std::vector<std::string>{a});
}

hasher::Done done(uint32_t index, uint64_t hash, int64_t modTime) {
  hasher::Done d;
  d.Index = index;
  d.Hash = hash;
  d.Status.ModTime = modTime;
  return d;
}

hasher::Done failed(uint32_t index, const char* message) {
  hasher::Done d;
  d.Index = index;
  d.Err = platform::Error(message);
  return d;
}

TEST(SplitByDigest, FollowsFinishOrderNotSubmitOrder) {
  const std::vector<std::string> names = {"p0", "p1", "p2", "p3", "p4"};
  std::vector<std::string_view> paths(names.begin(), names.end());
  std::vector<hasher::Done> finished = {
      done(3, 7, 30), failed(4, "read p4: bad"),  done(0, 7, 0),
      done(2, 9, 20), failed(1, "open p1: gone"),
  };
  DigestBuckets got = splitByDigest(paths, finished);
  // Digest 9 has one file and makes no list. The list views the given
  // strings rather than copies, each with the status its digest reported.
  ASSERT_EQ(got.grouped.size(), 1u);
  ASSERT_EQ(got.grouped[0].size(), 2u);
  EXPECT_EQ(got.grouped[0][0].path.data(), names[3].data());
  EXPECT_EQ(got.grouped[0][0].status.ModTime, 30);
  EXPECT_EQ(got.grouped[0][1].path.data(), names[0].data());
  EXPECT_EQ(got.warnings, (std::vector<std::string>{"p4: read p4: bad", "p1: open p1: gone"}));
}

TEST(BuildGroup, FromDigestStatusesReadsNothing) {
  // None of these paths exists: the group comes from the given statuses.
  std::vector<Candidate> files = {
      {"/nowhere/d", status(4, 10)},
      {"/nowhere/b", status(2, 30)},
      {"/nowhere/c", status(2, 30)},  // another name of b's file
      {"/nowhere/a", status(1, 20)},
  };
  Group g = buildGroup(5, std::move(files), DirCounts{});
  EXPECT_EQ(g.Size, 5);
  std::vector<std::string> paths;
  for (const FileInfo& f : g.Files) {
    paths.push_back(f.Path);
    EXPECT_EQ(f.Size, 5);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/nowhere/d", "/nowhere/a", "/nowhere/b"}));
  EXPECT_EQ(g.Files[0].ModTime, 10);
}

// A file with several names ranks by the fullest directory among them, not
// by the directory of the one name it keeps: after an interrupted --link,
// the kept file has names beside the copies it already replaced, and a copy
// not yet linked must not outrank it (that would split the group).
TEST(BuildGroup, AFileWithSeveralNamesRanksByItsFullestDirectory) {
  const std::string linked = testutil::Native("/t/b/1");  // the lowest name of the kept file
  const std::string kept = testutil::Native("/t/x/1");
  const std::string copy = testutil::Native("/t/c/1");  // older than the kept file
  Counts counts;
  counts.Set(testutil::Native("/t/x"), 3);
  counts.Set(testutil::Native("/t/b"), 2);
  counts.Set(testutil::Native("/t/c"), 2);
  std::vector<Candidate> files = {
      {copy, status(2, 20)}, {kept, status(1, 30)}, {linked, status(1, 30)}};
  Group g = buildGroup(5, std::move(files), counts.map());
  EXPECT_EQ(pathsOf(g), (std::vector<std::string>{linked, copy}));
}

// A temporary name an interrupted action left is never merged with the
// other names of its file nor kept while another file is: it comes last,
// so an action removes it instead of keeping it or linking to it.
TEST(BuildGroup, TemporaryNamesStayAndComeLast) {
  const std::string t1 = testutil::Native("/t/d/" + TempName(1));
  const std::string t2 = testutil::Native("/t/d/" + TempName(2));
  const std::string a = testutil::Native("/t/d/a");
  const std::string b = testutil::Native("/t/d/b");
  std::vector<Candidate> files = {
      {t1, status(1, 5)},  // the oldest, and a second name of a's file
      {a, status(1, 30)},
      {t2, status(3, 5)},  // a copy
      {b, status(2, 20)},
  };
  Group g = buildGroup(5, std::move(files), DirCounts{});
  EXPECT_EQ(pathsOf(g), (std::vector<std::string>{b, a, t1, t2}));
  EXPECT_TRUE(g.Files[1].HasId);
  EXPECT_EQ(g.Files[1].Id.Index, 1u);

  // Only temporary names: one of them is kept, ranked as usual.
  g = buildGroup(5, {{t2, status(3, 9)}, {t1, status(4, 5)}}, DirCounts{});
  EXPECT_EQ(pathsOf(g), (std::vector<std::string>{t1, t2}));

  // A record ranks before a plain temporary name, however old that is, so
  // that it is the one kept (and given its name back).
  const std::string r = testutil::Native("/t/d/" + RecordName(3, "b"));
  g = buildGroup(5, {{t1, status(4, 5)}, {r, status(3, 9)}}, DirCounts{});
  EXPECT_EQ(pathsOf(g), (std::vector<std::string>{r, t1}));
}

TEST(TempName, OnlyOurPatternMatches) {
  EXPECT_EQ(TempName(0x0123456789abcdefULL), ".twinferret-fedcba9876543210");
  const struct {
    const char* path;
    bool want;
  } kCases[] = {
      {".twinferret-0123456789abcdef", true},
      {"dir/sub/.twinferret-0123456789abcdef", true},
      {"/.photo.jpg.twinferret-0123456789abcdef", true},  // an earlier release's form
      {"twinferret-0123456789abcdef", false},             // no leading dot
      {".twinferret-0123456789ABCDEF", false},            // upper case
      {".twinferret-0123456789abcde", false},             // 15 digits
      {".twinferret-0123456789abcdef0", false},           // 17 digits
      {".x-twinferret-0123456789abcdef", false},          // no dot before the marker
      {".twinferret-0123456789abcdef/f", false},          // only the last element counts
      {"", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsTempName(testutil::Native(c.path)), c.want) << c.path;
  }
}

// A record names what it stands in for, and its digits carry a check of
// themselves and of that name: a user's file named like a record (by hand,
// or copied from one under another name) is no record of ours.
TEST(TempName, RecordsAreToldApartFromLookAlikes) {
  for (uint64_t bits : {0ULL, 0x0123456789abcdefULL, ~0ULL}) {
    for (const char* name : {"b", "notes.txt", ".hidden", "x.twinferret-0000000000000000"}) {
      const std::string record = RecordName(bits, name);
      SCOPED_TRACE(record);
      EXPECT_TRUE(IsTempName(record));
      EXPECT_EQ(RecordedName(record), name);
      EXPECT_EQ(RecordedName("dir/sub/" + record), name);
      EXPECT_EQ(UncheckedRecordedName(record), name);
      // The same digits for another name, or one digit changed, fail.
      const std::string other = "." + std::string(name) + "x" + record.substr(record.size() - 28);
      EXPECT_EQ(RecordedName(other), "");
      std::string flipped = record;
      flipped.back() = flipped.back() == '0' ? '1' : '0';
      EXPECT_EQ(RecordedName(flipped), "");
      EXPECT_EQ(UncheckedRecordedName(flipped), name);
    }
  }
  EXPECT_EQ(RecordedName(".notes.twinferret-0123456789abcdef"), "");
  EXPECT_EQ(UncheckedRecordedName(".notes.twinferret-0123456789abcdef"), "notes");
  EXPECT_EQ(RecordedName(TempName(0x0123456789abcdefULL)), "");
  EXPECT_EQ(UncheckedRecordedName(TempName(0x0123456789abcdefULL)), "");
}

}  // namespace
}  // namespace dedupe
