#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/fs/file.h"
#include "test_util.h"

namespace platform {
namespace {

TEST(FileTest, OpenReadRefusesWhatIsNotARegularFile) {
  testutil::TempDir tmp;
  const std::string fifo = tmp.Sub("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string dir = tmp.Mkdir("dir");

  // A FIFO without a writer would block a plain open; the guard turns a
  // hang into a failure instead of a stuck test run.
  alarm(60);
  for (const std::string& path : {fifo, dir}) {
    auto f = File::OpenRead(path);
    ASSERT_FALSE(f.has_value()) << path;
    EXPECT_EQ(f.error().Message(), "open " + path + ": not a regular file");
  }
  alarm(0);
}

}  // namespace
}  // namespace platform
