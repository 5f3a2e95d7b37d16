#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "hasher/digest.h"
#include "hasher/digest_test_util.h"
#include "hasher/reading.h"
#include "platform/fs/dir_cache.h"
#include "platform/fs/file_system.h"
#include "test_util.h"

namespace hasher {
namespace {

constexpr const char* kXxhsum = "/usr/bin/xxhsum";

// The XXH64 digest that the xxhsum tool computes for `path`.
uint64_t xxhsum(const std::string& path) {
  auto r = testutil::RunCommand({kXxhsum, "-H1", path});
  EXPECT_EQ(r.status, 0) << r.err;
  return std::stoull(r.out.substr(0, 16), nullptr, 16);
}

class DigestPosixTest : public ::testing::Test {
 protected:
  testutil::TempDir dir_;
  const ReadBuffer buffer_;
};

TEST_F(DigestPosixTest, DigestsMatchXxhsum) {
  if (::access(kXxhsum, X_OK) != 0) {
    GTEST_SKIP() << "xxhsum is not installed";
  }
  // Both ways of opening a file read the same bytes (digest_test.cpp).
  for (const DigestRow& row : digestRows()) {
    SCOPED_TRACE("size " + std::to_string(row.size));
    const std::string content = pattern(static_cast<size_t>(row.size));
    const std::string path = dir_.Write("f" + std::to_string(row.size), content);
    const uint64_t full = xxhsum(path);
    const uint64_t wantSample =
        row.offsets.empty() ? full : xxhsum(dir_.Write("chunks", joinChunks(content, row.offsets)));
    auto f = FullHash(path, buffer_.Span());
    ASSERT_TRUE(f) << f.error().Message();
    EXPECT_EQ(f->Hash, full);
    auto s = SampleHash(path, row.size, buffer_.Span());
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(s->Hash, wantSample);
  }
}

TEST_F(DigestPosixTest, HugeSparseFileIsSampled) {
  // ext4 refuses such sizes; tmpfs keeps them sparse.
  const std::string path = "/dev/shm/twinferret_sparse_" + std::to_string(::getpid());
  const int64_t size = (int64_t{1} << 62) + 12345;
  {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      GTEST_SKIP() << "no /dev/shm";
    }
    const bool sized = ::ftruncate(fd, size) == 0;
    ::close(fd);
    if (!sized) {
      ::unlink(path.c_str());
      GTEST_SKIP() << "cannot make a sparse file that large";
    }
  }
  auto s = SampleHash(path, size, buffer_.Span());
  ::unlink(path.c_str());
  ASSERT_TRUE(s) << s.error().Message();
  const std::string zeros = dir_.Write("zeros", std::string(kSampleThreshold, '\0'));
  EXPECT_EQ(s->Hash, FullHash(zeros, buffer_.Span()).value().Hash);
}

TEST_F(DigestPosixTest, PipeIsRefusedWithoutWaitingForAWriter) {
  const std::string fifo = dir_.Sub("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  struct Row {
    std::string path;
    std::string want;
  };
  const std::vector<Row> rows = {
      // Nobody writes to the pipe: opening it must neither hang nor succeed.
      {fifo, "open " + fifo + ": not a regular file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    for (int64_t size : {int64_t{100}, int64_t{1000000}}) {
      auto s = std::async(std::launch::async, [&] {
        const ReadBuffer own;
        return SampleHash(row.path, size, own.Span());
      });
      if (s.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Let a reader blocked on the pipe go, so the test reports instead of hanging.
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        ADD_FAILURE() << "SampleHash did not return";
        s.wait();
        if (fd >= 0) {
          ::close(fd);
        }
        continue;
      }
      auto r = s.get();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), row.want);
    }
    auto f = FullHash(row.path, buffer_.Span());
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().Message(), row.want);
  }
}

TEST_F(DigestPosixTest, UnreadableFileReturnsTheOpenError) {
  const std::string path = dir_.Write("locked", "secret");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  auto got = testutil::RunUnprivileged([&] {
    auto s = SampleHash(path, 6, buffer_.Span());
    auto f = FullHash(path, buffer_.Span());
    return (s ? std::string("ok") : s.error().Message()) + "|" +
           (f ? std::string("ok") : f.error().Message());
  });
  if (!got) {
    GTEST_SKIP() << "cannot drop privileges";
  }
  const std::string want = "open " + path + ": Permission denied";
  EXPECT_EQ(*got, want + "|" + want);
}

}  // namespace
}  // namespace hasher
