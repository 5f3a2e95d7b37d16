#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/io/writer.h"
#include "platform/system/error.h"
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

}  // namespace
}  // namespace platform
