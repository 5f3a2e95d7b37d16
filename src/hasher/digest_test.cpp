/*
 * Tests the whole-file digest and the five-chunk sample digest against XXH64 values computed in
 * memory from generated content. A typical test writes files into the fixture's temporary
 * directory, digests them by path with a lent read buffer, and compares hashes, file status or
 * error text. Some tests pass a recorded size that differs from the size on disk, because that
 * argument, not the current length, decides between sampling and reading whole. The last two check
 * that batched and concurrent calls give what single calls give.
 */
#include "hasher/digest.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hasher/digest_test_util.h"
#include "hasher/reading.h"
#include "test_util.h"

namespace hasher {
namespace {

// XXH64 of no bytes with seed 0, written as a literal so the empty-file test does not depend on a
// hash computed at run time.
constexpr uint64_t kEmptyDigest = 0xef46db3751d8e999;

// Cuts a file on disk to size bytes. ASSERT_FALSE returns only from this helper, so after a failed
// resize the calling test continues with the file uncut.
void truncateTo(const std::string& path, int64_t size) {
  std::error_code ec;
  std::filesystem::resize_file(testutil::U8(path), static_cast<uintmax_t>(size), ec);
  ASSERT_FALSE(ec) << path << ": " << ec.message();
}

class DigestTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so file names may repeat between tests.
  testutil::TempDir dir_;
  const ReadBuffer buffer_;
};

// What is read must be exactly the bytes of the file, or of its five
// sample chunks (the xxhsum tool agrees: digest_posix_test.cpp).
TEST_F(DigestTest, DigestsMatchXxh64OfTheBytes) {
  for (const DigestRow& row : digestRows()) {
    SCOPED_TRACE("size " + std::to_string(row.size));
    const std::string content = pattern(static_cast<size_t>(row.size));
    const std::string path = dir_.Write("f" + std::to_string(row.size), content);
    const uint64_t full = XXH64(content.data(), content.size(), 0);

    // A row without offsets is digested whole, so both digests must then be equal.
    uint64_t wantSample = full;
    if (!row.offsets.empty()) {
      const std::string chunks = joinChunks(content, row.offsets);
      // The chunks are hashed as one continuous stream, in offset order: five times 65536 bytes,
      // however large the file is.
      wantSample = XXH64(chunks.data(), chunks.size(), 0);
    }
    // Opened by path, and through a directory cache as the search opens them;
    // both report the status read when the file was opened.
    auto st = platform::Stat(path);
    ASSERT_TRUE(st);
    platform::DirCache cache;
    // The null pointer needs the cast so that both list elements have one type.
    for (platform::DirCache* dirs : {static_cast<platform::DirCache*>(nullptr), &cache}) {
      SCOPED_TRACE(dirs != nullptr ? "through the cache" : "by path");
      auto f = FullHash(path, buffer_.Span(), dirs);
      ASSERT_TRUE(f) << f.error().Message();
      EXPECT_EQ(f->Hash, full);
      auto s = SampleHash(path, row.size, buffer_.Span(), dirs);
      ASSERT_TRUE(s) << s.error().Message();
      EXPECT_EQ(s->Hash, wantSample);
      for (const Digested* d : {&*s, &*f}) {
        EXPECT_TRUE(platform::SameFile(d->Status, *st));
        EXPECT_EQ(d->Status.ModTime, st->ModTime);
        EXPECT_EQ(d->Status.Size, row.size);
      }
    }
  }
}

TEST_F(DigestTest, EmptyFileHasDigestOfEmptyInput) {
  const std::string path = dir_.Write("empty", "");
  auto s = SampleHash(path, 0, buffer_.Span());
  auto f = FullHash(path, buffer_.Span());
  ASSERT_TRUE(s);
  ASSERT_TRUE(f);
  EXPECT_EQ(s->Hash, kEmptyDigest);
  EXPECT_EQ(f->Hash, kEmptyDigest);
}

TEST_F(DigestTest, ByteBetweenFourthAndFifthChunkIsNotSampled) {
  std::string content = pattern(327681);
  const std::string a = dir_.Write("a", content);
  // With 327681 bytes the last chunk starts at 327681 - 65536 = 262145, while the fourth covers
  // 196608 to 262143. Byte 262144 is therefore the only one in no chunk.
  content[262144] ^= 0x5a;
  const std::string b = dir_.Write("b", content);
  EXPECT_EQ(SampleHash(a, 327681, buffer_.Span()).value().Hash,
            SampleHash(b, 327681, buffer_.Span()).value().Hash);
  EXPECT_NE(FullHash(a, buffer_.Span()).value().Hash, FullHash(b, buffer_.Span()).value().Hash);
}

TEST_F(DigestTest, FilesDifferingOutsideTheChunksShareTheSample) {
  std::string content = pattern(1000000);
  const std::string a = dir_.Write("a", content);
  // Between the first two chunks, and between the last two.
  content[100000] ^= 1;
  // The last chunk starts at 1000000 - 65536 = 934464, so this is the byte just before it.
  content[934463] ^= 1;
  const std::string b = dir_.Write("b", content);
  EXPECT_EQ(SampleHash(a, 1000000, buffer_.Span()).value().Hash,
            SampleHash(b, 1000000, buffer_.Span()).value().Hash);
  EXPECT_NE(FullHash(a, buffer_.Span()).value().Hash, FullHash(b, buffer_.Span()).value().Hash);

  // The two earlier changes are still in content, but they do not affect the sample, so this byte
  // alone must change it.
  content[934464] ^= 1;  // first byte of the last chunk
  const std::string c = dir_.Write("c", content);
  EXPECT_NE(SampleHash(a, 1000000, buffer_.Span()).value().Hash,
            SampleHash(c, 1000000, buffer_.Span()).value().Hash);
}

TEST_F(DigestTest, ShrunkFileFailsWithEndOfFile) {
  // Chunks of a 1,000,000-byte file start at 0, 233616, 467232, 700848 and
  // 934464.
  struct Row {
    int64_t newSize;
    const char* want;
  };
  // The text depends on where the first short chunk ends. No byte at all gives "EOF", as at
  // 233616, exactly where the second chunk starts; a partial chunk gives "unexpected EOF", as at
  // 500000, where the third chunk gets 500000 - 467232 = 32768 of its 65536 bytes.
  const Row rows[] = {
      {0, "EOF"},
      {30000, "unexpected EOF"},
      {65536, "EOF"},  // first chunk full, second starts past the end
      {233616, "EOF"},
      {233617, "unexpected EOF"},
      {500000, "unexpected EOF"},
      {934464, "EOF"},
      {999999, "unexpected EOF"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("shrunk to " + std::to_string(row.newSize));
    // The file is rewritten at full length for each row, since the previous row left it cut.
    const std::string path = dir_.Write("shrunk", pattern(1000000));
    truncateTo(path, row.newSize);
    auto s = SampleHash(path, 1000000, buffer_.Span());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), row.want);
  }
}

TEST_F(DigestTest, GrownFileIsSampledAsRecorded) {
  const std::string content = pattern(1000000);
  const std::string path = dir_.Write("grown", content);
  const uint64_t before = SampleHash(path, 1000000, buffer_.Span()).value().Hash;
  // Offsets must come from the recorded size: taken from the new length of 1005000, the last chunk
  // would start at 939464 instead of 934464 and the digest would change.
  dir_.Write("grown", content + pattern(5000, 2));
  EXPECT_EQ(SampleHash(path, 1000000, buffer_.Span()).value().Hash, before);
}

TEST_F(DigestTest, SmallRecordedSizeDigestsCurrentContent) {
  struct Row {
    int64_t recorded;
    size_t actual;
  };
  // No recorded size here exceeds 327680, so the file is read whole to its present end, whether it
  // shrank, grew past the threshold or was recorded as -1.
  const Row rows[] = {
      {500, 1000},      {1000, 10},  {0, 4096},     {-1, 4096},
      {327680, 400000}, {327680, 0}, {100, 327680}, {327680, 1000000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("recorded " + std::to_string(row.recorded) + ", actual " +
                 std::to_string(row.actual));
    const std::string path = dir_.Write("changed", pattern(row.actual, 3));
    auto s = SampleHash(path, row.recorded, buffer_.Span());
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(s->Hash, FullHash(path, buffer_.Span()).value().Hash);
  }
}

TEST_F(DigestTest, UnopenablePathsReturnTheOpenError) {
  const std::string missing = dir_.Sub("missing");
  const std::string subdir = dir_.Mkdir("subdir");
  struct Row {
    std::string path;
    std::string want;
  };
  const std::vector<Row> rows = {
      {missing, "open " + missing + ": " + testutil::NotFoundText()},
      {subdir, "open " + subdir + ": not a regular file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    // One size on each side of the sampling threshold, so both ways of reading must report the
    // same open error.
    for (int64_t size : {int64_t{100}, int64_t{1000000}}) {
      auto s = SampleHash(row.path, size, buffer_.Span());
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Message(), row.want);
    }
    auto f = FullHash(row.path, buffer_.Span());
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().Message(), row.want);
  }
}

// Files digested together give what one SampleHash each gives: digest,
// status, or the same error text, whether the system read them in batches
// or one by one, small files and large ones (sampled, not read whole) mixed.
TEST_F(DigestTest, SampleHashesAgreeWithSampleHash) {
  std::vector<std::string> paths = {
      dir_.Write("same", pattern(1000)),
      dir_.Write("shrunk", pattern(10)),
      dir_.Write("oneMore", pattern(1001)),
      dir_.Write("grown", pattern(5000)),
      dir_.Write("empty", ""),
      dir_.Sub("missing"),
      dir_.Mkdir("subdir"),
      dir_.Write("large", pattern(400000)),
      dir_.Write("largeShrunk", pattern(100000)),
  };
  // Parallel to paths: sizes[i] is the size recorded for paths[i], deliberately wrong for some.
  // For largeShrunk the second chunk starts at (400000 - 65536) / 4 = 83616, so only 16384 bytes
  // of it remain in the 100000-byte file.
  std::vector<int64_t> sizes = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 400000, 400000};
  for (int i = 0; i < 200; ++i) {
    // Every seventh file lies above 327680 bytes and is sampled, which scatters large files among
    // the small ones.
    const int64_t size = i % 7 == 0 ? 330000 + i : 1000 + i;
    paths.push_back(dir_.Write("many/" + std::to_string(i),
                               pattern(static_cast<size_t>(size), static_cast<uint32_t>(i))));
    sizes.push_back(size);
  }
  platform::DirCache cache;
  // One outcome per path, sized beforehand because SampleHashes receives it as the place to write
  // to.
  std::vector<std::expected<Digested, platform::Error>> out(paths.size());
  SampleHashes(paths, sizes, cache, buffer_.Span(), out);
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    auto want = SampleHash(paths[i], sizes[i], buffer_.Span(), &cache);
    // Must stop the test on a difference, as the lines below read the error or the value of both.
    ASSERT_EQ(out[i].has_value(), want.has_value());
    if (!want) {
      EXPECT_EQ(out[i].error().Message(), want.error().Message());
      continue;
    }
    EXPECT_EQ(out[i]->Hash, want->Hash);
    EXPECT_TRUE(platform::SameFile(out[i]->Status, want->Status));
    EXPECT_EQ(out[i]->Status.ModTime, want->Status.ModTime);
  }
}

TEST_F(DigestTest, ConcurrentCallsAgree) {
  std::vector<std::pair<std::string, int64_t>> files;
  // Two sizes that are read whole and two that are sampled, with the threshold between 327680 and
  // 327681.
  for (int64_t size : {int64_t{10}, int64_t{327680}, int64_t{327681}, int64_t{2000000}}) {
    files.emplace_back(dir_.Write("c" + std::to_string(size), pattern(static_cast<size_t>(size))),
                       size);
  }
  std::vector<uint64_t> wantSample, wantFull;
  for (const auto& [path, size] : files) {
    wantSample.push_back(SampleHash(path, size, buffer_.Span()).value().Hash);
    wantFull.push_back(FullHash(path, buffer_.Span()).value().Hash);
  }
  // The threads share one directory cache, as the search's workers do.
  platform::DirCache cache;
  // An error becomes 0, so a failed call in a thread counts as a mismatch against a nonzero
  // expected digest.
  const auto hashOf = [](const std::expected<Digested, platform::Error>& d) {
    return d ? d->Hash : 0;
  };
  std::vector<std::thread> threads;
  // Each thread increments only its own element, so no lock is needed; the counts are read after
  // the joins.
  std::vector<int> mismatches(6, 0);
  for (size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      // Calls running at the same time must not read into one buffer, so the fixture's is not used
      // here.
      const ReadBuffer own;
      for (int round = 0; round < 5; ++round) {
        for (size_t i = 0; i < files.size(); ++i) {
          // Thread t starts at file t % 4, so the threads work on different files as well as on
          // the same ones.
          const auto& [path, size] = files[(i + t) % files.size()];
          const size_t k = (i + t) % files.size();
          if (hashOf(SampleHash(path, size, own.Span(), &cache)) != wantSample[k] ||
              hashOf(FullHash(path, own.Span(), &cache)) != wantFull[k]) {
            ++mismatches[t];
          }
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (size_t t = 0; t < mismatches.size(); ++t) {
    EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  }
}

}  // namespace
}  // namespace hasher
