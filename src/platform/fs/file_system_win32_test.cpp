#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/file_system.h"
#include "platform/system/win32.h"
#include "test_util.h"

namespace platform {
namespace {

// The count is that of the processors the process may run on, not of the
// machine: pinned to one of them, the process counts one.
TEST(ProcessorCountTest, FollowsTheAffinityMask) {
  const HANDLE self = ::GetCurrentProcess();
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  ASSERT_TRUE(::GetProcessAffinityMask(self, &process, &system));
  EXPECT_EQ(ProcessorCount(), std::popcount(static_cast<uint64_t>(process)));
  const DWORD_PTR highest = DWORD_PTR{1} << (std::bit_width(static_cast<uint64_t>(process)) - 1);
  for (const DWORD_PTR one : {process & (~process + 1), highest}) {
    if (!::SetProcessAffinityMask(self, one)) {
      GTEST_SKIP() << "cannot change the processor affinity here";
    }
    const int64_t n = ProcessorCount();
    ::SetProcessAffinityMask(self, process);
    EXPECT_EQ(n, 1) << "mask " << one;
  }
}

// Handles whose name ends in "\junction" answer as a junction does: a
// reparse point with the tag IO_REPARSE_TAG_MOUNT_POINT, a name surrogate
// ("Reparse Point Tags", learn.microsoft.com), which junctions and folders
// where a disk is mounted both carry.
bool namedJunction(HANDLE h) {
  std::vector<char> buf(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buf.data());
  return ::GetFileInformationByHandleEx(h, FileNameInfo, info, static_cast<DWORD>(buf.size())) &&
         std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t))
             .ends_with(L"\\junction");
}

BOOL WINAPI junctionInfo(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info) {
  if (!::GetFileInformationByHandle(h, info)) {
    return FALSE;
  }
  if (namedJunction(h)) {
    info->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  }
  return TRUE;
}

BOOL WINAPI junctionTag(HANDLE h, FILE_INFO_BY_HANDLE_CLASS cls, LPVOID info, DWORD size) {
  if (cls == FileAttributeTagInfo && namedJunction(h)) {
    auto* tag = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(info);
    tag->FileAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    tag->ReparseTag = 0xA0000003;
    return TRUE;
  }
  return ::GetFileInformationByHandleEx(h, cls, info, size);
}

// A junction (or a folder where a disk is mounted) is a link: as a root it
// is not entered. Written with a trailing separator it names the directory
// it leads to, as "link/" does on Linux, where lstat follows it.
TEST(LinkStatWin32, TrailingSeparatorNamesWhatAJunctionLeadsTo) {
  testutil::TempDir dir;
  dir.Write("junction/f.txt", "x");
  const std::string junction = dir.Sub("junction");
  win32::Calls calls;
  calls.getFileInformationByHandle = junctionInfo;
  calls.getFileInformationByHandleEx = junctionTag;
  win32::CallsFor seam(calls);
  struct Case {
    std::string path;
    FileType type;
  };
  const Case cases[] = {
      {junction, FileType::kSymlink},
      {junction + "\\", FileType::kDirectory},
      {junction + "/", FileType::kDirectory},
      {dir.path() + "\\", FileType::kDirectory},
  };
  for (const Case& c : cases) {
    auto st = LinkStat(c.path);
    ASSERT_TRUE(st.has_value()) << c.path << ": " << st.error().Message();
    EXPECT_EQ(st->Type, c.type) << c.path;
  }
}

}  // namespace
}  // namespace platform
