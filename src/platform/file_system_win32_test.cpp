#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "platform/file_system.h"
#include "platform/win32.h"
#include "test_util.h"

namespace platform {
namespace {

using win32::ApiPath;
using win32::Calls;
using win32::CallsFor;
using win32::TestableCalls;

// Whether the replaced calls refuse even a file that is not read-only.
bool refuseAlways = false;

bool readOnly(const std::wstring& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) != 0;
}

// As Windows does and Wine does not: no replacing or deleting a read-only file.
BOOL WINAPI windowsMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (refuseAlways || readOnly(to)) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return ::MoveFileExW(from, to, flags);
}

BOOL WINAPI windowsDelete(LPCWSTR path) {
  if (refuseAlways || readOnly(path)) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return ::DeleteFileW(path);
}

// A read-only target has its attribute cleared for the one call, and put
// back when the call is refused all the same.
TEST(FileSystemWin32, ReadOnlyTargetsOfRenameAndRemove) {
  Calls calls;
  calls.moveFileEx = windowsMove;
  calls.deleteFile = windowsDelete;
  CallsFor seam(calls);
  const std::string denied = OsMessage(ERROR_ACCESS_DENIED);
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse);
    refuseAlways = refuse;
    testutil::TempDir dir;
    const std::string from = dir.Write("from", "new");
    const std::string to = dir.Write("to", "old");
    const std::string gone = dir.Write("gone", "x");
    for (const std::string& p : {to, gone}) {
      ASSERT_TRUE(::SetFileAttributesW(ApiPath(p).c_str(), FILE_ATTRIBUTE_READONLY));
    }
    auto renamed = Rename(from, to);
    auto removed = Remove(gone);
    if (!refuse) {
      EXPECT_TRUE(renamed.has_value()) << renamed.error().Message();
      EXPECT_TRUE(removed.has_value()) << removed.error().Message();
      EXPECT_EQ(testutil::ReadFile(to), "new");
      EXPECT_FALSE(LinkStat(gone).has_value());
    } else {
      ASSERT_FALSE(renamed.has_value());
      EXPECT_EQ(renamed.error().Message(), "rename " + from + " " + to + ": " + denied);
      ASSERT_FALSE(removed.has_value());
      EXPECT_EQ(removed.error().Message(), "remove " + gone + ": " + denied);
      EXPECT_EQ(testutil::ReadFile(to), "old");
      EXPECT_TRUE(readOnly(ApiPath(to)));
      EXPECT_TRUE(readOnly(ApiPath(gone)));
    }
  }
  refuseAlways = false;
}

// The limit of NTFS (1,023 names a file), which Wine does not have.
TEST(FileSystemWin32, LinkLimitIsReported) {
  Calls calls;
  calls.createHardLink = [](LPCWSTR, LPCWSTR, LPSECURITY_ATTRIBUTES) -> BOOL {
    ::SetLastError(ERROR_TOO_MANY_LINKS);
    return FALSE;
  };
  CallsFor seam(calls);
  testutil::TempDir dir;
  const std::string file = dir.Write("file", "x");
  const std::string link = dir.Sub("link");
  auto linked = Link(file, link);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().Kind(), ErrorKind::kTooManyLinks);
  EXPECT_EQ(linked.error().Message(),
            "link " + file + " " + link + ": " + OsMessage(ERROR_TOO_MANY_LINKS));
  EXPECT_FALSE(LinkStat(link).has_value());
}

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

}  // namespace
}  // namespace platform
