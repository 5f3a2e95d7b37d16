#include <gtest/gtest.h>

#include <string>

#include "platform/io/writer.h"
#include "platform/system/win32.h"
#include "test_util.h"

namespace platform {
namespace {

using win32::ApiPath;
using win32::UniqueHandle;

Handle asHandle(HANDLE h) { return reinterpret_cast<Handle>(h); }

// Raw bytes, in one record however large, and the first failure named.
TEST(HandleWriterWin32, WritesRawBytesAndNamesTheStreamOnFailure) {
  testutil::TempDir tmp;
  const std::string path = tmp.Sub("out");
  const std::string record = "a\nb\r\n\xc3\xa9" + std::string(5 << 20, 'z') + "\n";
  {
    UniqueHandle h(
        ::CreateFileW(ApiPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(h.valid());
    HandleWriter w(asHandle(h.get()), "out");
    ASSERT_TRUE(w.Write(record).has_value());
  }
  EXPECT_EQ(testutil::ReadFile(path), record);

  // A handle open for reading only refuses the write.
  UniqueHandle h(::CreateFileW(ApiPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(h.valid());
  HandleWriter w(asHandle(h.get()), "stdout");
  auto st = w.Write("x\n");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "write stdout: " + OsMessage(ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace platform
