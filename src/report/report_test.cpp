#include "report/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dedupe/temp_name.h"
#include "test_util.h"

namespace report {
namespace {

using testutil::CaptureWriter;
using testutil::FailingWriter;

dedupe::Group makeDedupeGroup(int64_t size, std::vector<std::string> paths) {
  dedupe::Group g;
  g.Size = size;
  int64_t t = 1;
  for (auto& p : paths) {
    g.Files.push_back(dedupe::FileInfo{std::move(p), size, t++});
  }
  return g;
}

TEST(Plural, OnlyOneIsSingular) {
  EXPECT_EQ(Plural(1, "byte", "bytes"), "byte");
  EXPECT_EQ(Plural(0, "byte", "bytes"), "bytes");
  EXPECT_EQ(Plural(2, "byte", "bytes"), "bytes");
  EXPECT_EQ(Plural(-1, "byte", "bytes"), "bytes");
}

TEST(FromDedupeGroup, KeepsFirstAndListsTheRestInOrder) {
  Group g = FromDedupeGroup(makeDedupeGroup(7, {"k", "b", "a", "c"}));
  EXPECT_EQ(g.Size, 7);
  EXPECT_EQ(g.Kept, "k");
  EXPECT_EQ(g.Dupes, (std::vector<std::string>{"b", "a", "c"}));
}

TEST(FromDedupeGroup, OneFileGivesEmptyDupes) {
  Group g = FromDedupeGroup(makeDedupeGroup(3, {"only"}));
  EXPECT_EQ(g.Kept, "only");
  EXPECT_TRUE(g.Dupes.empty());
}

TEST(FromDedupeGroup, NoFilesGivesEmptyGroupInsteadOfCrashing) {
  Group g = FromDedupeGroup(makeDedupeGroup(3, {}));
  EXPECT_EQ(g.Size, 3);
  EXPECT_EQ(g.Kept, "");
  EXPECT_TRUE(g.Dupes.empty());
}

TEST(WriteGroupText, HeaderWordsFollowTheCounts) {
  struct Case {
    int64_t index;
    Group g;
    std::string want;
  };
  const Case kCases[] = {
      {1, {1, "a", {"b"}}, "Group 1 (1 byte, 1 copy):\n"},
      {2, {0, "a", {"b", "c", "d"}}, "Group 2 (0 bytes, 3 copies):\n"},
      {17, {4096, "a", {"b", "c"}}, "Group 17 (4096 bytes, 2 copies):\n"},
      {3, {5, "a", {}}, "Group 3 (5 bytes, 0 copies):\n"},
  };
  for (const Case& c : kCases) {
    CaptureWriter w;
    ASSERT_TRUE(WriteGroupText(w, c.index, c.g, ""));
    ASSERT_EQ(w.writes.size(), 1u);
    EXPECT_EQ(w.writes[0].substr(0, w.writes[0].find('\n') + 1), c.want) << "index " << c.index;
  }
}

TEST(WriteGroupText, OneWritePerBlockWithLabel) {
  const Group g{12, "/r/keep", {"/r/x", "/r/y z"}};
  struct Case {
    std::string label;
    std::string word;
  };
  const Case kCases[] = {{"", "copy"}, {"delete", "delete"}, {"hardlink", "hardlink"}};
  for (const Case& c : kCases) {
    CaptureWriter w;
    ASSERT_TRUE(WriteGroupText(w, 4, g, c.label));
    const std::string dupe = "  " + c.word + ": ";
    const std::vector<std::string> want = {"Group 4 (12 bytes, 2 copies):\n  keep: /r/keep\n" +
                                           dupe + "/r/x\n" + dupe + "/r/y z\n"};
    EXPECT_EQ(w.writes, want) << "label '" << c.label << "'";
  }
}

// Both actions remove a temporary name an interrupted run left, so the
// plan says so; a report-only run lists it as a copy like any other.
TEST(WriteGroupText, LeftoverTemporaryNamesAreLabelledDelete) {
  const std::string temp = "/r/" + dedupe::TempName(7);
  const Group g{4, "/r/keep", {"/r/x", temp}};
  struct Case {
    std::string label;
    std::string word;
    std::string tempWord;
  };
  const Case kCases[] = {
      {"", "copy", "copy"}, {"delete", "delete", "delete"}, {"hardlink", "hardlink", "delete"}};
  for (const Case& c : kCases) {
    CaptureWriter w;
    ASSERT_TRUE(WriteGroupText(w, 1, g, c.label));
    const std::vector<std::string> want = {"Group 1 (4 bytes, 2 copies):\n  keep: /r/keep\n  " +
                                           c.word + ": /r/x\n  " + c.tempWord + ": " + temp + "\n"};
    EXPECT_EQ(w.writes, want) << "label '" << c.label << "'";
  }
}

TEST(WriteGroupText, PathsAreWrittenUnescaped) {
  CaptureWriter w;
  ASSERT_TRUE(WriteGroupText(w, 1, {1, "a\\b&<c>", {"d\"e"}}, ""));
  EXPECT_EQ(w.Text(), "Group 1 (1 byte, 1 copy):\n  keep: a\\b&<c>\n  copy: d\"e\n");
}

TEST(WriteGroupText, AFailedWriteIsReturned) {
  FailingWriter w(0);
  auto st = WriteGroupText(w, 1, {3, "k", {"a", "b", "c"}}, "delete");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "write test: failed");
  EXPECT_EQ(w.attempts, 1);
  EXPECT_TRUE(w.writes.empty());
}

TEST(WriteGroupJSON, CompactOneLine) {
  struct Case {
    const char* name;
    Group g;
    std::string want;
  };
  const Case kCases[] = {
      {"plain",
       {10, "/a/k", {"/a/d1", "/a/d2"}},
       "{\"size\":10,\"kept\":\"/a/k\",\"dupes\":[\"/a/d1\",\"/a/d2\"]}\n"},
      {"no dupes", {0, "k", {}}, "{\"size\":0,\"kept\":\"k\",\"dupes\":[]}\n"},
      {"escapes",
       {5, "C:\\dir\\keep", {"C:\\a&b.txt", "line\nbreak"}},
       "{\"size\":5,\"kept\":\"C:\\\\dir\\\\keep\",\"dupes\":[\"C:\\\\a\\u0026b.txt\","
       "\"line\\nbreak\"]}\n"},
      {"negative size", {-1, "", {""}}, "{\"size\":-1,\"kept\":\"\",\"dupes\":[\"\"]}\n"},
  };
  for (const Case& c : kCases) {
    CaptureWriter w;
    ASSERT_TRUE(WriteGroupJSON(w, c.g)) << c.name;
    ASSERT_EQ(w.writes.size(), 1u) << c.name;
    EXPECT_EQ(w.writes[0], c.want) << c.name;
    EXPECT_EQ(w.writes[0].find('\n'), w.writes[0].size() - 1) << c.name;
  }
}

TEST(WriteGroupJSON, ReturnsWriteError) {
  FailingWriter w(0);
  auto st = WriteGroupJSON(w, {1, "a", {"b"}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "write test: failed");
}

TEST(WriteTotalsText, Forms) {
  struct Case {
    const char* name;
    Totals t;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {"nothing found", {0, 0, 0}, {"No duplicate files found.\n"}},
      {"nothing found, bytes ignored", {0, 99, 0}, {"No duplicate files found.\n"}},
      {"nothing found, one skipped",
       {0, 0, 1},
       {"No duplicate files found.\n",
        "Warning: 1 file could not be read and was skipped (see stderr for details).\n"}},
      {"two groups, two skipped",
       {2, 30, 2},
       {"\nTotal reclaimable space: 30 bytes\n",
        "Warning: 2 files could not be read and were skipped (see stderr for details).\n"}},
      {"one byte", {1, 1, 0}, {"\nTotal reclaimable space: 1 byte\n"}},
      {"zero bytes", {1, 0, 0}, {"\nTotal reclaimable space: 0 bytes\n"}},
  };
  for (const Case& c : kCases) {
    CaptureWriter w;
    ASSERT_TRUE(WriteTotalsText(w, c.t)) << c.name;
    EXPECT_EQ(w.writes, c.want) << c.name;
  }
}

TEST(WriteTotalsText, FailedFirstLineSkipsWarning) {
  FailingWriter w(0);
  auto st = WriteTotalsText(w, {2, 30, 5});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "write test: failed");
  EXPECT_EQ(w.attempts, 1);
}

TEST(WriteTotalsText, FailedWarningLineIsReturned) {
  FailingWriter w(1);
  auto st = WriteTotalsText(w, {0, 0, 3});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "write test: failed");
  EXPECT_EQ(w.attempts, 2);
}

TEST(WriteTotalsJSON, WrappedUnderSummary) {
  CaptureWriter w;
  ASSERT_TRUE(WriteTotalsJSON(w, {0, 0, 0}));
  ASSERT_TRUE(WriteTotalsJSON(w, {3, 4096, 2}));
  const std::vector<std::string> want = {
      "{\"summary\":{\"groups\":0,\"total_bytes\":0,\"skipped_count\":0}}\n",
      "{\"summary\":{\"groups\":3,\"total_bytes\":4096,\"skipped_count\":2}}\n",
  };
  EXPECT_EQ(w.writes, want);

  FailingWriter f(0);
  EXPECT_FALSE(WriteTotalsJSON(f, {}));
}

TEST(WriteSummaryText, Forms) {
  CaptureWriter w;
  ASSERT_TRUE(WriteSummaryText(w, {3, 1, 1}));
  ASSERT_TRUE(WriteSummaryText(w, {3, 1, 0}));
  ASSERT_TRUE(WriteSummaryText(w, {0, 2, 123456789012}));
  const std::vector<std::string> want = {
      "3 succeeded, 1 failed, 1 byte reclaimed\n",
      "3 succeeded, 1 failed, 0 bytes reclaimed\n",
      "0 succeeded, 2 failed, 123456789012 bytes reclaimed\n",
  };
  EXPECT_EQ(w.writes, want);

  FailingWriter f(0);
  EXPECT_FALSE(WriteSummaryText(f, {}));
}

TEST(WriteSummaryJSON, IndentedDocumentInOneWrite) {
  CaptureWriter w;
  ASSERT_TRUE(WriteSummaryJSON(w, {0, 0, 0}));
  ASSERT_TRUE(WriteSummaryJSON(w, {3, 1, 1}));
  const std::vector<std::string> want = {
      "{\n  \"succeeded\": 0,\n  \"failed\": 0,\n  \"freed_bytes\": 0\n}\n",
      "{\n  \"succeeded\": 3,\n  \"failed\": 1,\n  \"freed_bytes\": 1\n}\n",
  };
  EXPECT_EQ(w.writes, want);
}

TEST(WriteSummaryJSON, ReturnsWriteError) {
  FailingWriter w(0);
  auto st = WriteSummaryJSON(w, {1, 2, 3});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "write test: failed");
  EXPECT_EQ(w.attempts, 1);
}

}  // namespace
}  // namespace report
