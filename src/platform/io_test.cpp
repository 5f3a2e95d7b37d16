#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/error.h"
#include "platform/reader.h"
#include "platform/writer.h"
#include "test_util.h"

namespace platform {
namespace {

TEST(ErrorTest, WrapKeepsTheCauseReachable) {
  Error cause = OsError("stat /x", ENOENT);
  Error e = Error::Wrap("scan /x: ", cause);
  EXPECT_EQ(e.Message(), "scan /x: stat /x: No such file or directory");
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Message(), "stat /x: No such file or directory");
  EXPECT_EQ(e.Code(), ENOENT);
  EXPECT_EQ(Error("plain").Cause(), nullptr);
}

TEST(FdWriterTest, DeliversLargeRecordsWhole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string big(1 << 20, 'x');
  big.back() = '\n';
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
      got.append(buf, static_cast<size_t>(n));
    }
  });
  FdWriter w(fds[1], "pipe");
  EXPECT_TRUE(w.Write(big).has_value());
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(got, big);
}

TEST(FdWriterTest, ReturnsTheFirstErrorWithTheStreamName) {
  int fd = open("/dev/full", O_WRONLY);
  if (fd < 0) {
    GTEST_SKIP() << "no /dev/full";
  }
  FdWriter w(fd, "/dev/stdout");
  auto st = w.Write("line\n");
  close(fd);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "write /dev/stdout: No space left on device");
}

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
