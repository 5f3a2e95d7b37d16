#include "platform/fs/file.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace platform {
namespace {

TEST(FileTest, OpenReadRefusesADirectory) {
  testutil::TempDir tmp;
  const std::string dir = tmp.Mkdir("dir");
  auto f = File::OpenRead(dir);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().Message(), "open " + dir + ": not a regular file");
}

TEST(FileTest, OpenReadMissingFile) {
  testutil::TempDir tmp;
  const std::string path = tmp.Sub("missing");
  auto f = File::OpenRead(path);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().Message(), "open " + path + ": " + testutil::NotFoundText());
  EXPECT_EQ(f.error().Kind(), ErrorKind::kNotFound);
}

}  // namespace
}  // namespace platform
