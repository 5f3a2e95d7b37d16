#include <gtest/gtest.h>

#include "platform/io/reader.h"
#include "test_util.h"

namespace platform {
namespace {

TEST(ReadLineTest, ReadsUpToAndIncludingTheFirstLineFeed) {
  struct Case {
    std::string in, first, second;
  } cases[] = {
      {"y\nrest\n", "y\n", "rest\n"},
      {"y", "y", ""},
      {"", "", ""},
      {"\r\n\n", "\r\n", "\n"},
  };
  for (const auto& c : cases) {
    testutil::StringReader r(c.in);
    EXPECT_EQ(ReadLine(r), c.first) << c.in;
    EXPECT_EQ(ReadLine(r), c.second) << c.in;
  }
}

class BrokenReader : public Reader {
 public:
  std::expected<size_t, Error> Read(char* buf, size_t) override {
    if (calls_++ == 0) {
      buf[0] = 'y';
      return 1;
    }
    return std::unexpected(Error("read: broken"));
  }

 private:
  int calls_ = 0;
};

TEST(ReadLineTest, AReadErrorEndsTheLineWithWhatWasRead) {
  BrokenReader r;
  EXPECT_EQ(ReadLine(r), "y");
}

TEST(HandleReaderTest, AFileIsReadInPiecesButNothingPastTheLineIsConsumed) {
  testutil::TempDir tmp;
  const std::string longLine = std::string(3 << 20, 'y') + "\n";
  struct Case {
    std::string in;
    int64_t skip;  // bytes read by someone else before
    std::string line;
  } cases[] = {
      {"y\nrest\n", 0, "y\n"},
      {"y\r\nrest\n", 0, "y\r\n"},
      {"xx y\nrest", 3, "y\n"},
      {"y", 0, "y"},
      {"", 0, ""},
      {"\n\n", 0, "\n"},
      {longLine + "after\n", 0, longLine},
      {std::string(65536, 'a') + "\nafter", 0, std::string(65536, 'a') + "\n"},
      {std::string(65535, 'a') + "\nafter", 0, std::string(65535, 'a') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("input of " + std::to_string(c.in.size()) + " bytes");
    testutil::OsHandle h = testutil::OpenForReading(tmp.Write("answer", c.in), c.skip);
    ASSERT_TRUE(h.valid());
    HandleReader r(h.get());
    EXPECT_EQ(r.ReadLine(SIZE_MAX), c.line);
    EXPECT_EQ(testutil::Position(h), c.skip + static_cast<int64_t>(c.line.size()));
    EXPECT_EQ(testutil::ReadRest(h), c.in.substr(static_cast<size_t>(c.skip) + c.line.size()));
  }
}

TEST(HandleReaderTest, APipeIsReadByteByByteAndKeepsTheRest) {
  for (const std::string in : {"y\nrest\n", "\r\n", "no line feed", ""}) {
    SCOPED_TRACE(in);
    testutil::OsHandle h = testutil::PipeHolding(in);
    ASSERT_TRUE(h.valid());
    HandleReader r(h.get());
    const std::string line = r.ReadLine(SIZE_MAX);
    EXPECT_EQ(line,
              in.substr(0, in.find('\n') == std::string::npos ? in.size() : in.find('\n') + 1));
    EXPECT_EQ(testutil::ReadRest(h), in.substr(line.size()));
  }
}

}  // namespace
}  // namespace platform
