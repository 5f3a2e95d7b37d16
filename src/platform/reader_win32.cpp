#include <algorithm>
#include <cstring>

#include "platform/reader.h"
#include "platform/win32.h"

namespace platform {
namespace {

HANDLE asHandle(Handle h) { return reinterpret_cast<HANDLE>(h); }

constexpr size_t kMaxRead = 1u << 30;

}  // namespace

std::expected<size_t, Error> HandleReader::Read(char* buf, size_t n) {
  DWORD got = 0;
  if (!::ReadFile(asHandle(handle_), buf, static_cast<DWORD>(std::min(n, kMaxRead)), &got,
                  nullptr)) {
    const DWORD err = ::GetLastError();
    // The writer of a pipe has gone: the end of the input.
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) {
      return 0;
    }
    return std::unexpected(OsError("read", static_cast<int>(err)));
  }
  return static_cast<size_t>(got);
}

std::string HandleReader::ReadLine() {
  // Only a file on disk can be repositioned; a pipe or the console cannot
  // give back what was read past the line, so those go byte by byte.
  const HANDLE h = asHandle(handle_);
  LARGE_INTEGER start{};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::SetFilePointerEx(h, {}, &start, FILE_CURRENT)) {
    return Reader::ReadLine();
  }
  constexpr size_t kPiece = 64 * 1024;
  std::string line;
  for (;;) {
    const size_t have = line.size();
    line.resize(have + kPiece);
    DWORD got = 0;
    if (!::ReadFile(h, line.data() + have, static_cast<DWORD>(kPiece), &got, nullptr) || got == 0) {
      line.resize(have);
      break;
    }
    const auto* feed = static_cast<const char*>(memchr(line.data() + have, '\n', got));
    const size_t take = feed != nullptr ? static_cast<size_t>(feed - (line.data() + have)) + 1
                                        : static_cast<size_t>(got);
    line.resize(have + take);
    if (feed != nullptr) {
      break;
    }
  }
  // Should this fail, the position stays after what was read: nothing
  // before it is read twice.
  LARGE_INTEGER after;
  after.QuadPart = start.QuadPart + static_cast<LONGLONG>(line.size());
  (void)::SetFilePointerEx(h, after, nullptr, FILE_BEGIN);
  return line;
}

}  // namespace platform
