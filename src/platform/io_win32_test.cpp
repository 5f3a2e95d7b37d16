#include <gtest/gtest.h>

#include <string>

#include "platform/reader.h"
#include "platform/win32.h"
#include "platform/writer.h"
#include "test_util.h"

namespace platform {
namespace {

using win32::ApiPath;
using win32::UniqueHandle;

Handle asHandle(HANDLE h) { return reinterpret_cast<Handle>(h); }

std::string readAll(HANDLE h) {
  std::string s;
  char buf[65536];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
    s.append(buf, n);
  }
  return s;
}

int64_t position(HANDLE h) {
  LARGE_INTEGER at{};
  EXPECT_TRUE(::SetFilePointerEx(h, {}, &at, FILE_CURRENT));
  return at.QuadPart;
}

TEST(HandleReaderWin32, AFileIsReadInPiecesButNothingPastTheLineIsConsumed) {
  testutil::TempDir tmp;
  const std::string longLine = std::string(3 << 20, 'y') + "\n";
  struct Case {
    std::string in;
    int64_t skip;  // bytes read by someone else before
    std::string line;
  } cases[] = {
      {"y\r\nrest\n", 0, "y\r\n"},
      {"xx y\nrest", 3, "y\n"},
      {"y", 0, "y"},
      {"", 0, ""},
      {longLine + "after\n", 0, longLine},
      {std::string(65536, 'a') + "\nafter", 0, std::string(65536, 'a') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("input of " + std::to_string(c.in.size()) + " bytes");
    const std::string path = tmp.Write("answer", c.in);
    UniqueHandle h(::CreateFileW(ApiPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h.valid());
    LARGE_INTEGER skip{};
    skip.QuadPart = c.skip;
    ASSERT_TRUE(::SetFilePointerEx(h.get(), skip, nullptr, FILE_BEGIN));
    HandleReader r(asHandle(h.get()));
    EXPECT_EQ(r.ReadLine(SIZE_MAX), c.line);
    EXPECT_EQ(position(h.get()), c.skip + static_cast<int64_t>(c.line.size()));
    EXPECT_EQ(readAll(h.get()), c.in.substr(static_cast<size_t>(c.skip) + c.line.size()));
  }
}

TEST(HandleReaderWin32, APipeIsReadByteByByteAndKeepsTheRest) {
  for (const std::string in : {"y\nrest\n", "\r\n", "no line feed", ""}) {
    SCOPED_TRACE(in);
    HANDLE ends[2];
    ASSERT_TRUE(::CreatePipe(&ends[0], &ends[1], nullptr, 0));
    UniqueHandle readEnd(ends[0]);
    DWORD done = 0;
    ASSERT_TRUE(in.empty() ||
                ::WriteFile(ends[1], in.data(), static_cast<DWORD>(in.size()), &done, nullptr));
    ::CloseHandle(ends[1]);
    HandleReader r(asHandle(readEnd.get()));
    const std::string line = r.ReadLine(SIZE_MAX);
    EXPECT_EQ(line,
              in.substr(0, in.find('\n') == std::string::npos ? in.size() : in.find('\n') + 1));
    EXPECT_EQ(readAll(readEnd.get()), in.substr(line.size()));
  }
}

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
