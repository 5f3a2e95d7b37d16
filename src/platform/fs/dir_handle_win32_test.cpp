#include <gtest/gtest.h>

#include <string>

#include "platform/fs/dir_handle.h"
#include "platform/fs/file_system.h"
#include "platform/system/win32.h"
#include "test_util.h"

namespace platform {
namespace {

bool sameFile(const std::string& a, const std::string& b) {
  auto sa = Stat(a);
  auto sb = Stat(b);
  return sa && sb && SameFile(*sa, *sb);
}

// Where a network share refuses a directory handle for a new link's name,
// the link names its directory's full path instead: it lands in that very
// directory under the name asked for and never replaces one, whatever the
// path is like (beyond 260 characters, outside ASCII).
TEST(DirHandleWin32, LinksNamedByPathLandWhereAsked) {
  testutil::TempDir dir;
  const std::string kept = dir.Write("from/kept", "linked");
  auto from = DirHandle::Open(dir.Sub("from"));
  ASSERT_TRUE(from.has_value());
  auto file = (*from)->OpenFile("kept", Access::kRandom, Purpose::kRead);
  ASSERT_TRUE(file.has_value());
  const std::string deep =
      std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(100, 'f');
  for (const std::string& rel : {std::string("to"), std::string("t\xc3\xa9l\xc3\xa9"), deep}) {
    SCOPED_TRACE(rel);
    const std::string to = dir.Mkdir(rel);
    auto opened = DirHandle::Open(to, DirHandle::Lookup::kBeneath, DirHandle::LinkNaming::kByPath);
    ASSERT_TRUE(opened.has_value()) << opened.error().Message();
    const DirHandle& d = **opened;
    auto linked = d.LinkFile(*file, "new");
    ASSERT_TRUE(linked.has_value()) << linked.error().Message();
    ASSERT_EQ(*linked, Done::kDone);
    EXPECT_TRUE(sameFile(kept, to + "\\new"));
    auto taken = d.LinkFile(*file, "new");
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().Kind(), ErrorKind::kExists) << taken.error().Message();
    ASSERT_EQ(d.Link("new", "second"), Done::kDone);
    EXPECT_TRUE(sameFile(kept, to + "\\second"));
  }
  EXPECT_EQ(testutil::ReadFile(kept), "linked");
}

// A file another program holds open, sharing its deletion: with the
// deletion with POSIX semantics (NTFS, Windows 10 1809 on) its name goes at
// once; without it (FAT, shares, Wine) the removal is pending, and the name
// stays, as the same file or as one that cannot be opened, until that
// program closes it.
TEST(DirHandleWin32, RemovalWaitsForAnotherProgramsHandle) {
  testutil::TempDir dir;
  const std::string held = dir.Write("held", "held");
  auto opened = DirHandle::Open(dir.path());
  ASSERT_TRUE(opened.has_value());
  const DirHandle& d = **opened;
  const auto before = d.EntryStatus("held");
  ASSERT_TRUE(before.has_value());
  {
    win32::UniqueHandle holder(::CreateFileW(win32::ApiPath(held).c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.valid());
    auto removed = d.Remove("held");
    ASSERT_TRUE(removed.has_value()) << removed.error().Message();
    ASSERT_NE(*removed, Done::kUnsupported);
    auto now = d.EntryStatus("held");
    if (*removed == Done::kDone) {
      ASSERT_FALSE(now.has_value());
      EXPECT_EQ(now.error().Kind(), ErrorKind::kNotFound);
    } else if (now) {
      EXPECT_TRUE(SameFile(*now, *before));
    } else {
      EXPECT_EQ(now.error().Kind(), ErrorKind::kRemovalPending) << now.error().Message();
    }
  }
  auto gone = d.EntryStatus("held");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().Kind(), ErrorKind::kNotFound);
}

}  // namespace
}  // namespace platform
