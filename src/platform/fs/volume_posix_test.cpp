#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/fs/dir_handle.h"
#include "platform/fs/volume.h"
#include "test_util.h"

namespace platform {
namespace {

// The disk the tests run on is one whose type is told (ext4, tmpfs, xfs,
// btrfs on every machine that runs them) and which has hard links.
TEST(VolumeOf, TheTestsDiskIsKnownByItsType) {
  testutil::TempDir dir;
  auto handle = DirHandle::Open(dir.path());
  ASSERT_TRUE(handle.has_value());
  const Volume& v = (*handle)->VolumeFacts();
  if (v.Type == "unknown" || v.Type.starts_with("fuse")) {
    GTEST_SKIP() << "the temporary folder is on a file system of type " << v.Type;
  }
  EXPECT_EQ(v, VolumeOfType(v.Type));
  EXPECT_EQ(v.HardLinks, Fact::kYes);
  EXPECT_EQ(v.LastingIds, Fact::kYes);
  // A directory beneath, on the same disk, is on the same volume.
  dir.Mkdir("sub");
  auto sub = (*handle)->OpenBeneath("sub", dir.Sub("sub"));
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ((*sub)->VolumeFacts(), v);
}

// Sets or clears the immutable flag of `path` (chattr +i); false where the
// file system or the process's rights refuse it.
bool setImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  (void)::close(fd);
  return done;
}

// On a file system known to have hard links, a link refused for one file
// (immutable: EPERM, what a file system without links answers too) is an
// error with the system's reason, never "the file system has no hard links".
TEST(VolumeOf, LinkRefusedWhereLinksExistIsAnError) {
  testutil::TempDir dir;
  const std::string path = dir.Write("f", "content");
  auto handle = DirHandle::Open(dir.path());
  ASSERT_TRUE(handle.has_value());
  if ((*handle)->VolumeFacts().HardLinks != Fact::kYes || !setImmutable(path, true)) {
    GTEST_SKIP() << "no immutable files here (needs root on ext4, xfs or btrfs)";
  }
  auto file = (*handle)->OpenFile("f", Access::kRandom, Purpose::kRead);
  const Step byName = (*handle)->Link("f", "g");
  const Step byFile = file ? (*handle)->LinkFile(*file, "h") : Step(Done::kDone);
  EXPECT_TRUE(setImmutable(path, false));
  ASSERT_TRUE(file.has_value());
  ASSERT_FALSE(byName.has_value());
  EXPECT_EQ(byName.error().Message(),
            "link " + path + " " + dir.Sub("g") + ": " + OsMessage(EPERM));
  ASSERT_FALSE(byFile.has_value());
  EXPECT_EQ(byFile.error().Message(),
            "link " + path + " " + dir.Sub("h") + ": " + OsMessage(EPERM));
}

}  // namespace
}  // namespace platform
