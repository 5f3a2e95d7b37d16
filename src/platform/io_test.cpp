#include <gtest/gtest.h>

#include "platform/reader.h"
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

}  // namespace
}  // namespace platform
