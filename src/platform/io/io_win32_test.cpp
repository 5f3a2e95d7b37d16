#include <gtest/gtest.h>

#include <string>

#include "platform/io/reader.h"
#include "platform/io/writer.h"
#include "platform/system/signals.h"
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

// How many reads the console has cut short so far, of abortsLeft more.
int aborts = 0;
int abortsLeft = 0;

// As a console read that Ctrl-C or Ctrl-Break cuts short: a success with
// nothing read and ERROR_OPERATION_ABORTED, while the event's handler runs
// on a thread of its own ("CTRL+C and CTRL+BREAK Signals" and
// "HandlerRoutine callback function", learn.microsoft.com).
BOOL WINAPI cutShort(HANDLE h, LPVOID buf, DWORD n, LPDWORD got, LPOVERLAPPED ov) {
  if (abortsLeft > 0) {
    --abortsLeft;
    ++aborts;
    *got = 0;
    ::SetLastError(ERROR_OPERATION_ABORTED);
    return TRUE;
  }
  return ::ReadFile(h, buf, n, got, ov);
}

// A read cut short is no end of the input (which would answer the prompt
// "no" while the handler ends the process): it is made again, and the
// handler decides. Only once a stop request is being caught does the read
// end, as interrupted.
TEST(HandleReaderWin32, ConsoleReadCutShortIsNoEndOfInput) {
  testutil::TempDir tmp;
  const std::string path = tmp.Write("answer", "y\n");
  UniqueHandle h(::CreateFileW(ApiPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(h.valid());
  win32::Calls calls;
  calls.readFile = cutShort;
  win32::CallsFor seam(calls);
  HandleReader in(asHandle(h.get()));
  char buf[8];
  aborts = 0;
  abortsLeft = 2;
  auto got = in.Read(buf, sizeof buf);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(std::string(buf, *got), "y\n");
  EXPECT_EQ(aborts, 2);

  CatchStopRequests();
  (void)win32::OnConsoleEvent(CTRL_C_EVENT);
  abortsLeft = 1;
  got = in.Read(buf, sizeof buf);
  CatchStopRequests();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Kind(), ErrorKind::kInterrupted);
}

}  // namespace
}  // namespace platform
