#include "cli/console.h"

#include <gtest/gtest.h>

#include "cli/answer.h"
#include "test_util.h"

namespace cli {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(FormatElapsedTest, RoundsHalfUpAndSpellsUnits) {
  struct Case {
    std::chrono::nanoseconds in;
    const char* want;
  } cases[] = {
      {milliseconds(0), "0s"},         {milliseconds(400), "0s"},
      {milliseconds(490), "0s"},       {milliseconds(500), "1s"},
      {milliseconds(5200), "5s"},      {seconds(59), "59s"},
      {milliseconds(59500), "1m0s"},   {seconds(90), "1m30s"},
      {seconds(12 * 60 + 5), "12m5s"}, {milliseconds(3599500), "1h0m0s"},
      {seconds(3600), "1h0m0s"},       {seconds(25 * 3600 + 3 * 60 + 9), "25h3m9s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatElapsed(c.in), c.want) << c.in.count() << "ns";
  }
}

TEST(ProgressLineTest, OnlyFilesAndGroupsTakeThePluralForm) {
  EXPECT_EQ(
      ProgressLine({12, 4, 8, 1, milliseconds(5200)}),
      "progress: 12 files scanned, 4 candidates, 8 hashes done, 1 group found (5s elapsed)\n");
  EXPECT_EQ(ProgressLine({1, 1, 1, 0, milliseconds(0)}),
            "progress: 1 file scanned, 1 candidates, 1 hashes done, 0 groups found (0s elapsed)\n");
  EXPECT_EQ(
      ProgressLine({2, 2, 4, 1, seconds(90)}),
      "progress: 2 files scanned, 2 candidates, 4 hashes done, 1 group found (1m30s elapsed)\n");
}

dedupe::Group makeGroup(int64_t size, std::vector<std::string> paths) {
  dedupe::Group g;
  g.Size = size;
  for (auto& p : paths) {
    g.Files.push_back({p, size, 0});
  }
  return g;
}

TEST(ConsoleTest, NumbersGroupsInCallOrderAndUsesTheLabel) {
  testutil::CaptureWriter out, err;
  Console c(out, err, false, "delete");
  c.OnGroup(makeGroup(3, {"k", "d"}));
  c.OnGroup(makeGroup(1, {"a", "b", "c"}));
  EXPECT_EQ(out.Text(),
            "Group 1 (3 bytes, 1 copy):\n  keep: k\n  delete: d\n"
            "Group 2 (1 byte, 2 copies):\n  keep: a\n  delete: b\n  delete: c\n");
  EXPECT_EQ(err.Text(), "");
}

TEST(ConsoleTest, JsonGroupsAreSingleLinesWithoutNumbers) {
  testutil::CaptureWriter out, err;
  Console c(out, err, true, "");
  c.OnGroup(makeGroup(5, {"a", "b"}));
  c.OnProgress({2, 2, 4, 1, milliseconds(100)});
  ASSERT_EQ(out.writes.size(), 1u);
  EXPECT_EQ(out.writes[0], "{\"size\":5,\"kept\":\"a\",\"dupes\":[\"b\"]}\n");
  EXPECT_EQ(err.Text(),
            "progress: 2 files scanned, 2 candidates, 4 hashes done, 1 group found (0s elapsed)\n");
}

TEST(ConsoleTest, WriteFailuresAreIgnoredAndNumberingGoesOn) {
  testutil::FailingWriter out;
  testutil::CaptureWriter err;
  Console c(out, err, false, "");
  c.OnGroup(makeGroup(1, {"a", "b"}));
  testutil::FailingWriter err2;
  Console c2(out, err2, false, "");
  c2.OnProgress({});
  EXPECT_EQ(out.attempts, 1);  // the block stops at its first failed line
  EXPECT_EQ(err2.attempts, 1);
}

TEST(AnswerTest, OnlyYInEitherCaseWithSurroundingWhiteSpaceProceeds) {
  struct Case {
    const char* in;
    bool want;
  } cases[] = {
      {"y\n", true},    {"Y\n", true},      {"  y\t\n", true},
      {"y\r\n", true},  {"y", true},        {"\xc2\xa0y\xe3\x80\x80\n", true},
      {"yes\n", false}, {"n\n", false},     {"N\n", false},
      {"\n", false},    {"", false},        {"yy\n", false},
      {"y y\n", false}, {"\xffy\n", false}, {"y\xe3\x80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsYes(c.in), c.want) << '"' << c.in << '"';
    // The same answer when the bytes arrive one at a time.
    Answer a;
    for (const char* b = c.in; *b != 0 && a.Feed(std::string_view(b, 1)); ++b) {
    }
    EXPECT_EQ(a.Yes(), c.want) << '"' << c.in << '"';
  }
  // A line longer than the bound is refused, whatever it holds.
  EXPECT_TRUE(IsYes("y" + std::string(kMaxAnswerBytes - 2, ' ') + "\n"));
  EXPECT_FALSE(IsYes("y" + std::string(kMaxAnswerBytes, ' ') + "\n"));
  // Decided as soon as a byte refuses it, or the line ends.
  Answer a;
  EXPECT_TRUE(a.Feed(" y "));
  EXPECT_FALSE(a.Feed("\n"));
  EXPECT_TRUE(a.Yes());
  Answer b;
  EXPECT_FALSE(b.Feed(" n"));
  EXPECT_FALSE(b.Feed("\n"));
  EXPECT_FALSE(b.Yes());
}

}  // namespace
}  // namespace cli
