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
  EXPECT_EQ(e.Kind(), ErrorKind::kNotFound);
  EXPECT_EQ(Error("plain").Cause(), nullptr);
  EXPECT_EQ(Error("plain").Kind(), ErrorKind::kOther);
}

TEST(ErrorTest, KindFollowsTheOsCode) {
  const std::pair<int, ErrorKind> rows[] = {
      {ENOENT, ErrorKind::kNotFound},         {EACCES, ErrorKind::kAccessDenied},
      {EPERM, ErrorKind::kAccessDenied},      {EEXIST, ErrorKind::kExists},
      {ENOTDIR, ErrorKind::kNotADirectory},   {ENAMETOOLONG, ErrorKind::kNameTooLong},
      {EXDEV, ErrorKind::kCrossDevice},       {EMLINK, ErrorKind::kTooManyLinks},
      {EINTR, ErrorKind::kInterrupted},       {EMFILE, ErrorKind::kTooManyOpenFiles},
      {ENFILE, ErrorKind::kTooManyOpenFiles}, {EIO, ErrorKind::kOther},
  };
  for (const auto& [code, kind] : rows) {
    Error e = OsError("op", code);
    EXPECT_EQ(e.Kind(), kind) << code;
    EXPECT_EQ(e.Message(), "op: " + OsMessage(code)) << code;
  }
}

TEST(HandleWriterTest, DeliversLargeRecordsWhole) {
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
  HandleWriter w(fds[1], "pipe");
  EXPECT_TRUE(w.Write(big).has_value());
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(got, big);
}

TEST(HandleWriterTest, ReturnsTheFirstErrorWithTheStreamName) {
  int fd = open("/dev/full", O_WRONLY);
  if (fd < 0) {
    GTEST_SKIP() << "no /dev/full";
  }
  HandleWriter w(fd, "/dev/stdout");
  auto st = w.Write("line\n");
  close(fd);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "write /dev/stdout: No space left on device");
}

// What is left of the input after one ReadLine through an HandleReader, read by
// a second, independent reader of the same stream.
struct LineAndRest {
  std::string line, rest;
};

std::string readAll(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

TEST(HandleReaderTest, AFileIsReadInPiecesButNothingPastTheLineIsConsumed) {
  testutil::TempDir tmp;
  const std::string longLine = std::string(3 << 20, 'y') + "\n";
  struct Case {
    std::string in;
    off_t skip;  // bytes read by someone else before
    std::string line;
  } cases[] = {
      {"y\nrest\n", 0, "y\n"},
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
    const std::string path = tmp.Write("answer", c.in);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, c.skip, SEEK_SET), c.skip);
    HandleReader r(fd);
    EXPECT_EQ(r.ReadLine(SIZE_MAX), c.line);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), c.skip + static_cast<off_t>(c.line.size()));
    EXPECT_EQ(readAll(fd), c.in.substr(c.skip + c.line.size()));
    close(fd);
  }
}

TEST(HandleReaderTest, APipeIsReadByteByByteAndKeepsTheRest) {
  for (const std::string in : {"y\nrest\n", "\r\n", "no line feed", ""}) {
    SCOPED_TRACE(in);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], in.data(), in.size()), static_cast<ssize_t>(in.size()));
    close(fds[1]);
    HandleReader r(fds[0]);
    const std::string line = r.ReadLine(SIZE_MAX);
    EXPECT_EQ(line,
              in.substr(0, in.find('\n') == std::string::npos ? in.size() : in.find('\n') + 1));
    EXPECT_EQ(readAll(fds[0]), in.substr(line.size()));
    close(fds[0]);
  }
}

}  // namespace
}  // namespace platform
