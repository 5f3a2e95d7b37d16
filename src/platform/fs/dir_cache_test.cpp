#include "platform/fs/dir_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/fs/file_system.h"
#include "test_util.h"

namespace platform {
namespace {

// The cache must answer exactly as the path-based calls do, whether it holds
// the directory's handle or has to fall back to the full path.
TEST(DirCacheTest, AnswersAsThePathBasedCalls) {
  testutil::TempDir tmp;
  tmp.Write("a/f", "abc");
  tmp.Write("b/g", "de");
  // Where there are no named pipes, the path is just missing.
  testutil::MakeFifo(tmp.Sub("a/fifo"));
  const std::string paths[] = {tmp.Sub("a/f"),  tmp.Sub("b/g"),      tmp.Sub("a/missing"),
                               tmp.Sub("a"),    tmp.Sub("a/fifo"),   tmp.Sub("nodir/x"),
                               tmp.Sub("a/f/"), tmp.Sub("a/../b/g"), tmp.Sub("a/.")};
  for (size_t capacity : {size_t{1}, size_t{64}}) {
    DirCache cache(capacity);
    for (const std::string& p : paths) {
      for (int round = 0; round < 2; ++round) {  // the second round uses held handles
        auto want = File::OpenRead(p);
        auto got = cache.OpenRead(p);
        ASSERT_EQ(got.has_value(), want.has_value()) << p;
        if (got) {
          EXPECT_EQ(got->Path(), p);
          EXPECT_EQ(got->SizeAtOpen(), want->SizeAtOpen()) << p;
        } else {
          EXPECT_EQ(got.error().Message(), want.error().Message()) << p;
        }
      }
    }
  }
}

TEST(DirCacheTest, RelativePathsAndTopLevelFiles) {
  testutil::TempDir tmp;
  tmp.Write("top", "x");
  testutil::Chdir in(tmp.path());
  DirCache cache;
  for (const char* p : {"top", "./top"}) {
    auto f = cache.OpenRead(p);
    ASSERT_TRUE(f.has_value()) << p;
    EXPECT_EQ(f->SizeAtOpen(), 1);
  }
}

}  // namespace
}  // namespace platform
