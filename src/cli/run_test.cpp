#include "cli/run.h"

#include <gtest/gtest.h>

#include <functional>

#include "cli/run_test_util.h"
#include "dedupe/temp_name.h"
#include "platform/fs/file_system.h"

namespace cli {
namespace {

using namespace cli::test_helpers;
using testutil::TempDir;

// `path` as a JSON string holds it: a Windows path's "\" doubled.
std::string jsonText(const std::string& path) {
  std::string s;
  for (char c : path) {
    s += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  return s;
}

TEST(RunTest, CommandLineErrorsWriteOnlyToStderrAndFail) {
  const std::string usage = "usage: twinferret [flags] <directory>\n";
  const std::string both = "error: --delete and --link cannot be used together\n";
  const std::string basic =
      "error: --basic is report-only and cannot be used with --delete/--link\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, usage},
      {{"dir", "--json"}, usage},
      {{"-json"}, usage},
      {{"-delete", "-link"}, both},
      {{"-delete", "-link", "-basic", "dir"}, both},
      {{"-basic", "-delete", "dir"}, basic},
      {{"-basic", "-link", "dir"}, basic},
      {{"-delete=false", "-link", "-basic", "x", "y"}, basic},
      {{"-h"}, helpText()},
      {{"--help"}, helpText()},
      {{"--nosuch", "dir"}, "flag provided but not defined: -nosuch\n" + helpText()},
      {{"-json=yes", "dir"}, "invalid boolean value \"yes\" for -json: parse error\n" + helpText()},
      {{"-min-size"}, "flag needs an argument: -min-size\n" + helpText()},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) {
      label += a + " ";
    }
    Output o = run(c.args);
    EXPECT_EQ(o.status, 1) << label;
    EXPECT_EQ(o.out, "") << label;
    EXPECT_EQ(o.err, c.err) << label;
  }
}

TEST_F(TreeTest, ReportOnlyRunPrintsGroupsAndTotals) {
  for (const auto& extra : {std::vector<std::string>{}, {"-dry-run"}, {"-yes"}}) {
    std::vector<std::string> args = extra;
    args.push_back(dir_.path());
    Output o = run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, groupBlock("copy") + "\nTotal reclaimable space: 5 bytes\n");
    EXPECT_EQ(o.err, kProgress);
  }
}

TEST_F(TreeTest, JsonReport) {
  Output o = run({"--json", dir_.path()});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "{\"size\":5,\"kept\":\"" + jsonText(kept_) + "\",\"dupes\":[\"" + jsonText(dup_) +
                "\"]}\n{\"summary\":{\"groups\":1,\"total_bytes\":5,\"skipped_count\":0}}\n");
  EXPECT_EQ(o.err, kProgress);
}

TEST_F(TreeTest, BasicModeNoticeComesBeforeTheTotals) {
  Output o = run({"-basic", dir_.path()});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err,
            "progress: 3 files scanned, 2 candidates, 2 hashes done, 1 group found (T elapsed)\n"
            "warning: --basic mode is active, results were produced without full-content "
            "verification (sample hash only)\n");
}

TEST_F(TreeTest, DryRunChangesNothing) {
  Output o = run({"-delete", "-dry-run", "-yes", dir_.path()});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, groupBlock("delete") +
                       "\nTotal reclaimable space: 5 bytes\n(dry run: no changes were made)\n");
  EXPECT_TRUE(platform::Stat(dup_).has_value());
  o = run({"-link", "-dry-run", "-json", dir_.path()});
  EXPECT_TRUE(o.out.ends_with("}}\n{\"dry_run\":true}\n")) << o.out;
}

TEST_F(TreeTest, RefusedAnswersCancel) {
  for (const char* answer : {"", "\n", "n\n", "N\n", "yes\n", "yy\n"}) {
    testutil::StringReader in(answer);
    testutil::CaptureWriter out, err;
    EXPECT_EQ(cli::Run({"-delete", dir_.path()}, in, out, err), 0) << answer;
    EXPECT_EQ(out.Text(), groupBlock("delete") +
                              "\nTotal reclaimable space: 5 bytes\nContinue? (y/N) cancelled\n");
    EXPECT_TRUE(platform::Stat(dup_).has_value());
  }
  Output o = run({"-delete", "-json", dir_.path()}, "nope\n");
  EXPECT_TRUE(o.out.ends_with("}}\nContinue? (y/N) {\"cancelled\":true}\n")) << o.out;
}

TEST_F(TreeTest, AcceptedAnswerDeletesAndReadsOnlyOneLine) {
  testutil::StringReader in(" Y \r\nmore input");
  testutil::CaptureWriter out, err;
  EXPECT_EQ(cli::Run({"-delete", dir_.path()}, in, out, err), 0);
  EXPECT_EQ(out.Text(), groupBlock("delete") +
                            "\nTotal reclaimable space: 5 bytes\nContinue? (y/N) "
                            "1 succeeded, 0 failed, 5 bytes reclaimed\n");
  EXPECT_EQ(in.consumed(), 5u);
  EXPECT_FALSE(platform::LinkStat(dup_).has_value());
  EXPECT_TRUE(platform::Stat(kept_).has_value());
}

TEST_F(TreeTest, YesSkipsThePromptAndLinksInJson) {
  Output o = run({"-link", "-yes", "-json", dir_.path()}, "n\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(
      o.out.ends_with("}}\n{\n  \"succeeded\": 1,\n  \"failed\": 0,\n  \"freed_bytes\": 5\n}\n"))
      << o.out;
  auto k = platform::Stat(kept_);
  auto d = platform::Stat(dup_);
  ASSERT_TRUE(k && d);
  EXPECT_TRUE(platform::SameFile(*k, *d));
}

TEST_F(TreeTest, NoGroupsMeansNoPrompt) {
  ASSERT_TRUE(testutil::RemoveFile(dup_));
  testutil::StringReader in("y\n");
  testutil::CaptureWriter out, err;
  EXPECT_EQ(cli::Run({"-delete", dir_.path()}, in, out, err), 0);
  EXPECT_EQ(out.Text(), "No duplicate files found.\n");
  EXPECT_EQ(in.consumed(), 0u);
}

TEST_F(TreeTest, FailingStdoutEndsTheRunBeforeAnyAction) {
  testutil::StringReader in("y\n");
  testutil::FailingWriter out;
  testutil::CaptureWriter err;
  EXPECT_EQ(cli::Run({"-delete", "-yes", dir_.path()}, in, out, err), 1);
  EXPECT_EQ(normalize(err.Text()), std::string(kProgress) + "error: write test: failed\n");
  EXPECT_TRUE(platform::Stat(dup_).has_value());
}

TEST_F(TreeTest, RootThatIsAFileFails) {
  std::string file = dir_.Sub("c.txt");
  Output o = run({"-json", file});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "progress: 0 files scanned, 0 candidates, 0 hashes done, 0 groups found (T elapsed)\n"
            "error: scan " +
                file + ": not a directory\n");
}

// Answers the prompt with "y" after `change` has altered the tree, as a user
// or another program could between the search and the answer.
class ChangingReader : public platform::Reader {
 public:
  explicit ChangingReader(std::function<void()> change) : change_(std::move(change)) {}
  std::expected<size_t, platform::Error> Read(char* buf, size_t n) override {
    if (change_) {
      change_();
      change_ = nullptr;
    }
    return answer_.Read(buf, n);
  }

 private:
  std::function<void()> change_;
  testutil::StringReader answer_{"y\n"};
};

TEST_F(TreeTest, ChangesAfterTheSearchStopTheAction) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string error;
  } cases[] = {
      {"kept removed", [&] { (void)testutil::RemoveFile(kept_); },
       "kept file " + kept_ + " is missing or has changed since the search"},
      {"dup rewritten", [&] { dir_.Write("b/x.txt", "jello"); },
       dup_ + " has changed since the search"},
  };
  for (const auto& c : cases) {
    SetUp();
    for (const char* mode : {"-delete", "-link"}) {
      ChangingReader in(c.change);
      testutil::CaptureWriter out, err;
      EXPECT_EQ(cli::Run({mode, dir_.path()}, in, out, err), 1) << c.name << mode;
      EXPECT_TRUE(
          out.Text().ends_with("Continue? (y/N) 0 succeeded, 1 failed, 0 bytes reclaimed\n"))
          << c.name << mode << out.Text();
      EXPECT_TRUE(normalize(err.Text()).ends_with("error: " + dup_ + ": " + c.error + "\n"))
          << c.name << mode << err.Text();
      EXPECT_TRUE(platform::LinkStat(dup_).has_value()) << c.name << mode;
      SetUp();
    }
  }
}

// End to end through the built binary: exact bytes and exit statuses.
TEST(BinaryTest, ExactStreamsAndStatus) {
  auto r = testutil::RunCommand({TWINFERRET_BIN});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "usage: twinferret [flags] <directory>\n");

  r = testutil::RunCommand({TWINFERRET_BIN, "-help"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, helpText());

  // Names outside ASCII reach the binary and come back as UTF-8 bytes.
  TempDir tmp;
  const std::string dir = tmp.Mkdir(
      "tr\xc3\xa9"
      "e");
  std::string kept = tmp.Write(
      "tr\xc3\xa9"
      "e/\xc3\xa4",
      "data");
  std::string dup = tmp.Write(
      "tr\xc3\xa9"
      "e/b",
      "data");
  testutil::SetModTime(kept, 1000);
  testutil::SetModTime(dup, 2000);
  r = testutil::RunCommand({TWINFERRET_BIN, "-delete", dir}, "y\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Group 1 (4 bytes, 1 copy):\n  keep: " + kept + "\n  delete: " + dup +
                       "\n\nTotal reclaimable space: 4 bytes\nContinue? (y/N) "
                       "1 succeeded, 0 failed, 4 bytes reclaimed\n");
  EXPECT_EQ(normalize(r.err),
            "progress: 2 files scanned, 2 candidates, 4 hashes done, 1 group found (T elapsed)\n");
  EXPECT_FALSE(platform::LinkStat(dup).has_value());
}

bool sameFile(const std::string& a, const std::string& b) {
  auto sa = platform::Stat(a);
  auto sb = platform::Stat(b);
  return sa && sb && platform::SameFile(*sa, *sb);
}

// What an interrupted --link leaves: the kept file x/A already has a second
// name b/B (a copy it replaced), and the copy c/C is not yet linked. b/B is
// the name the group shows, and its directory holds fewer files than x; the
// rerun still keeps that file and links c/C to it, so no group stays split
// over two files.
TEST(BinaryTest, ARerunAfterAnInterruptedLinkKeepsTheLinkedFile) {
  TempDir tmp;
  const std::string a = tmp.Write("x/A", "same");
  tmp.Write("x/f1", "one");
  tmp.Write("x/f2", "two");
  const std::string b = tmp.Sub("b/B");
  tmp.Write("b/g1", "three");
  ASSERT_TRUE(testutil::HardLink(a, b));
  const std::string c = tmp.Write("c/C", "same");
  tmp.Write("c/h1", "four");
  testutil::SetModTime(a, 3000);
  testutil::SetModTime(c, 2000);  // older: it wins a tie of directories
  auto r = testutil::RunCommand({TWINFERRET_BIN, "--link", "--yes", tmp.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      r.out.starts_with("Group 1 (4 bytes, 1 copy):\n  keep: " + b + "\n  hardlink: " + c + "\n"))
      << r.out;
  EXPECT_TRUE(sameFile(a, b));
  EXPECT_TRUE(sameFile(a, c));
}

// Freed bytes count only the space freed: removing or replacing one name of
// a file with others frees nothing, and each other name the search saw is
// named on stderr, those outside the tree counted.
TEST(BinaryTest, BytesReclaimedOnlyWhereTheLastNameWent) {
  for (const char* mode : {"--delete", "--link"}) {
    const std::string label = std::string(mode) == "--delete" ? "delete" : "hardlink";
    TempDir tmp;
    const std::string tree = tmp.Mkdir("t");
    const std::string a = tmp.Write("t/a", "same!");
    const std::string b1 = tmp.Write("t/b1", "same!");
    const std::string b2 = tmp.Sub("t/b2");
    ASSERT_TRUE(testutil::HardLink(b1, b2));
    ASSERT_TRUE(testutil::HardLink(b1, tmp.Sub("outside")));
    testutil::SetModTime(a, 1000);
    testutil::SetModTime(b1, 2000);
    auto r = testutil::RunCommand({TWINFERRET_BIN, mode, "--yes", tree});
    EXPECT_EQ(r.status, 0) << mode << r.err;
    EXPECT_EQ(r.out, "Group 1 (5 bytes, 1 copy):\n  keep: " + a + "\n  " + label + ": " + b1 +
                         "\n\nTotal reclaimable space: 5 bytes\n"
                         "1 succeeded, 0 failed, 0 bytes reclaimed\n")
        << mode;
    EXPECT_TRUE(normalize(r.err).ends_with(
        "1 group found (T elapsed)\nwarning: " + b2 + ": still holds the content of " + b1 +
        ", whose space was not reclaimed\nwarning: " + b1 +
        ": its content is still held by 1 name outside the searched directory\n"))
        << mode << r.err;
    EXPECT_EQ(testutil::ReadFile(b2), "same!") << mode;
  }
}

// A leftover that is a second name of the kept file: the plan says it is
// removed, which frees nothing, and the next run finds nothing left.
TEST(BinaryTest, ALeftoverSecondNameIsRemovedFreeingNothing) {
  for (const char* mode : {"--delete", "--link"}) {
    TempDir tmp;
    const std::string kept = tmp.Write("k", "same");
    const std::string temp = tmp.Sub(dedupe::TempName(0x5a));
    ASSERT_TRUE(testutil::HardLink(kept, temp));
    auto r = testutil::RunCommand({TWINFERRET_BIN, mode, "--yes", tmp.path()});
    EXPECT_EQ(r.status, 0) << mode << r.err;
    EXPECT_EQ(r.out, "Group 1 (4 bytes, 1 copy):\n  keep: " + kept + "\n  delete: " + temp +
                         "\n\nTotal reclaimable space: 0 bytes\n"
                         "1 succeeded, 0 failed, 0 bytes reclaimed\n")
        << mode;
    EXPECT_TRUE(r.err.ends_with("warning: " + kept + ": still holds the content of " + temp +
                                ", whose space was not reclaimed\n"))
        << mode << r.err;
    EXPECT_FALSE(platform::LinkStat(temp).has_value()) << mode;
    r = testutil::RunCommand({TWINFERRET_BIN, tmp.path()});
    EXPECT_EQ(r.out, "No duplicate files found.\n") << mode;
  }
}

// What a --link killed while a copy's name was missing leaves: the copy
// moved aside under a temporary name, and the link under one that records
// the copy's name. A report is true about it: the record is another name of
// the kept file and frees nothing, and the missing name is said, with how
// to get it back.
TEST(BinaryTest, AReportSaysANameARecordStandsForIsMissing) {
  TempDir tmp;
  const std::string kept = tmp.Write("k", "same!");
  const std::string record = tmp.Sub(dedupe::RecordName(0x5b, "c"));
  ASSERT_TRUE(testutil::HardLink(kept, record));
  const std::string moved = tmp.Write(dedupe::TempName(0x5c), "same!");
  auto r = testutil::RunCommand({TWINFERRET_BIN, tmp.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("\nTotal reclaimable space: 5 bytes\n")) << r.out;
  EXPECT_TRUE(r.err.ends_with("warning: " + tmp.Sub("c") +
                              " is missing: a run stopped while replacing it left its content as " +
                              record + "; --link gives the name back\n"))
      << r.err;
  // With the name back, nothing is said of it.
  r = testutil::RunCommand({TWINFERRET_BIN, "--link", "--yes", tmp.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(sameFile(kept, tmp.Sub("c")));
  r = testutil::RunCommand({TWINFERRET_BIN, tmp.path()});
  EXPECT_EQ(r.out, "No duplicate files found.\n");
}

// A leftover second name of the kept file, removed after the copy beside it
// was replaced by a link: the file's other names are the kept one and that
// new link, both in the tree, so none is counted as lying outside it.
TEST(BinaryTest, ALinkMadeThisRunIsNotCountedOutside) {
  TempDir tmp;
  const std::string kept = tmp.Write("k", "same");
  const std::string copy = tmp.Write("c", "same");
  const std::string temp = tmp.Sub(dedupe::TempName(0x5a));
  ASSERT_TRUE(testutil::HardLink(kept, temp));
  testutil::SetModTime(kept, 1000);
  testutil::SetModTime(copy, 2000);
  auto r = testutil::RunCommand({TWINFERRET_BIN, "--link", "--yes", tmp.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Group 1 (4 bytes, 2 copies):\n  keep: " + kept + "\n  hardlink: " + copy +
                       "\n  delete: " + temp +
                       "\n\nTotal reclaimable space: 4 bytes\n"
                       "2 succeeded, 0 failed, 4 bytes reclaimed\n");
  EXPECT_TRUE(normalize(r.err).ends_with("1 group found (T elapsed)\nwarning: " + kept +
                                         ": still holds the content of " + temp +
                                         ", whose space was not reclaimed\n"))
      << r.err;
  EXPECT_TRUE(sameFile(kept, copy));
}

}  // namespace
}  // namespace cli
