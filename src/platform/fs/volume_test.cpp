#include "platform/fs/volume.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// What each file system is told to do by its type alone: the abilities the
// actions ask about, and whether a file keeps its identity. A type we do not
// know tells nothing, so the system's own answers decide there.
TEST(VolumeOfType, FactsByType) {
  constexpr Fact kY = Fact::kYes;
  constexpr Fact kN = Fact::kNo;
  constexpr Fact kU = Fact::kUnknown;
  const struct {
    const char* type;
    Fact links, noReplace, exchange, lastingIds;
    int64_t linkLimit;
  } cases[] = {
      {"ext4", kY, kY, kY, kY, 0},       {"tmpfs", kY, kY, kY, kY, 0},
      {"vfat", kN, kY, kU, kN, 0},       {"exfat", kN, kY, kN, kN, 0},
      {"ntfs3", kY, kY, kN, kY, 1024},   {"fuse.fusefat", kN, kN, kN, kN, 0},
      {"fuse.exfat", kN, kN, kN, kN, 0}, {"fuse.ntfs", kY, kN, kN, kY, 1024},
      {"fuse.sshfs", kU, kU, kU, kN, 0}, {"NTFS", kY, kY, kN, kY, 0},
      {"ReFS", kU, kY, kN, kY, 0},       {"FAT32", kN, kY, kN, kN, 0},
      {"exFAT", kN, kY, kN, kN, 0},      {"fuse", kU, kU, kU, kU, 0},
      {"unknown", kU, kU, kU, kU, 0},    {"zfs", kU, kU, kU, kU, 0},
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
