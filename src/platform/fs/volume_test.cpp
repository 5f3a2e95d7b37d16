#include "platform/fs/volume.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// What each file system is told to do by its type alone: the abilities the
// actions ask about, and whether a file keeps its identity. A type we do not
// know tells nothing, so the system's own answers decide there.
TEST(VolumeOfType, FactsByType) {
  constexpr Fact Y = Fact::kYes;
  constexpr Fact N = Fact::kNo;
  constexpr Fact U = Fact::kUnknown;
  const struct {
    const char* type;
    Fact links, noReplace, exchange, lastingIds;
    int64_t linkLimit;
  } cases[] = {
      {"ext4", Y, Y, Y, Y, 0},       {"tmpfs", Y, Y, Y, Y, 0},
      {"vfat", N, Y, U, N, 0},       {"exfat", N, Y, N, N, 0},
      {"ntfs3", Y, Y, N, Y, 1024},   {"fuse.fusefat", N, N, N, N, 0},
      {"fuse.exfat", N, N, N, N, 0}, {"fuse.ntfs", Y, N, N, Y, 1024},
      {"fuse.sshfs", U, U, U, N, 0}, {"NTFS", Y, Y, N, Y, 0},
      {"ReFS", U, Y, N, Y, 0},       {"FAT32", N, Y, N, N, 0},
      {"exFAT", N, Y, N, N, 0},      {"fuse", U, U, U, U, 0},
      {"unknown", U, U, U, U, 0},    {"zfs", U, U, U, U, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const Volume v = VolumeOfType(c.type);
    EXPECT_EQ(v.Type, c.type);
    EXPECT_EQ(v.HardLinks, c.links);
    EXPECT_EQ(v.RenameNoReplace, c.noReplace);
    EXPECT_EQ(v.Exchange, c.exchange);
    EXPECT_EQ(v.LastingIds, c.lastingIds);
    EXPECT_EQ(v.LinkLimit, c.linkLimit);
  }
}

}  // namespace
}  // namespace platform
