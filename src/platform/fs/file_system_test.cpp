#include "platform/fs/file_system.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace platform {
namespace {

// Two statuses name one file when, and only when, both carry an identity and
// the identities are equal; nothing else in a status counts.
TEST(SameFileTest, IdentityCases) {
  const auto status = [](bool hasId, uint64_t device, uint64_t index) {
    FileStatus st;
    st.Type = FileType::kRegular;
    st.HasId = hasId;
    st.Id = {device, index};
    return st;
  };
  const auto high = [&status](uint64_t device, uint64_t index, uint64_t upper) {
    FileStatus st = status(true, device, index);
    st.Id.IndexHigh = upper;
    return st;
  };
  FileStatus other = status(true, 1, 2);
  other.Type = FileType::kDirectory;
  other.Size = 99;
  other.ModTime = 7;
  const struct {
    const char* what;
    FileStatus a, b;
    bool same;
  } cases[] = {
      {"equal identities", status(true, 1, 2), status(true, 1, 2), true},
      {"only the identity counts", status(true, 1, 2), other, true},
      {"other index", status(true, 1, 2), status(true, 1, 3), false},
      {"other device", status(true, 1, 2), status(true, 4, 2), false},
      {"device and index swapped", status(true, 1, 2), status(true, 2, 1), false},
      {"other upper half of a 128-bit index", status(true, 1, 2), high(1, 2, 5), false},
      {"equal 128-bit identities", high(1, 2, 5), high(1, 2, 5), true},
      {"first without identity", status(false, 1, 2), status(true, 1, 2), false},
      {"second without identity", status(true, 1, 2), status(false, 1, 2), false},
      {"neither with identity", status(false, 0, 0), status(false, 0, 0), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameFile(c.a, c.b), c.same) << c.what;
    EXPECT_EQ(SameFile(c.b, c.a), c.same) << c.what << ", reversed";
  }
}

}  // namespace
}  // namespace platform
