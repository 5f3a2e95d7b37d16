#include "platform/system/win32.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/text/path.h"
#include "platform/text/utf16.h"

namespace platform::win32 {
namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 116'444'736'000'000'000;

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// A system string of unknown length: calls `get(buffer, size)` until the
// buffer is big enough. Empty on failure.
template <typename Get>
std::wstring systemString(Get get) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = get(buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      return {};
    }
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(n);
  }
}

// The directory a relative path starts from: the current directory, or for
// "C:x" the current directory of that drive.
std::string baseFor(std::string_view volume) {
  if (volume.size() == 2) {
    std::wstring drive = Wide(volume);
    return Narrow(systemString(
        [&](wchar_t* b, DWORD n) { return ::GetFullPathNameW(drive.c_str(), n, b, nullptr); }));
  }
  return Narrow(systemString([](wchar_t* b, DWORD n) { return ::GetCurrentDirectoryW(n, b); }));
}

}  // namespace

std::wstring Wide(std::string_view utf8) {
  std::u16string u = ToUtf16(utf8);
  return std::wstring(u.begin(), u.end());
}

std::string Narrow(std::wstring_view wide) {
  return FromUtf16(std::u16string(wide.begin(), wide.end()));
}

std::wstring ApiPath(const std::string& path) {
  constexpr PathStyle kWin = PathStyle::kWindows;
  const auto sep = [](char c) { return IsSeparator(c, kWin); };
  if (path.size() >= 4 && sep(path[0]) && sep(path[1]) && (path[2] == '?' || path[2] == '.') &&
      sep(path[3])) {
    return Wide(path);
  }
  std::string_view volume = VolumeName(path, kWin);
  std::string abs;
  if (volume.size() > 2 || (volume.size() == 2 && path.size() > 2 && sep(path[2]))) {
    abs = Clean(path, kWin);  // "\\server\share\..." or "C:\..."
  } else {
    std::string base = baseFor(volume);
    std::string_view rest = std::string_view(path).substr(volume.size());
    if (!rest.empty() && sep(rest.front())) {
      // "\x": the root of the current directory's volume.
      abs = Clean(std::string(VolumeName(base, kWin)) + std::string(rest), kWin);
    } else {
      abs = Join(base, rest, kWin);
    }
  }
  if (startsWith(abs, "\\\\?\\") || startsWith(abs, "\\\\.\\")) {
    return Wide(abs);
  }
  if (startsWith(abs, "\\\\")) {
    return L"\\\\?\\UNC\\" + Wide(std::string_view(abs).substr(2));
  }
  return L"\\\\?\\" + Wide(abs);
}

Error LastError(const std::string& context) {
  return OsError(context, static_cast<int>(::GetLastError()));
}

int64_t UnixNanos(const FILETIME& ft) {
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  return (ticks - kEpochDelta) * 100;
}

Calls& TestableCalls() {
  static Calls calls;
  return calls;
}

const Calls& CallsInUse() { return TestableCalls(); }

}  // namespace platform::win32
