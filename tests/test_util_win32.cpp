/*
 * Implements the same test helpers with Win32 calls. Paths come in as narrow strings and are
 * converted right before each call, and the chain helpers lengthen and shorten one full path
 * instead of changing directory. RunCommand builds a quoted command line, gives the child
 * inheritable pipe ends and serves the three streams on separate threads. Helpers with no
 * counterpart here answer false or nullopt, so callers must be ready for that.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "platform/system/win32.h"
#include "platform/text/path.h"
// After <windows.h>, which it needs.
#include <tlhelp32.h>

#include "test_util.h"

namespace testutil {

namespace fs = std::filesystem;
using platform::win32::ApiPath;
using platform::win32::Narrow;
using platform::win32::UniqueHandle;
using platform::win32::Wide;

TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  // A result above MAX_PATH is the size that would have been needed, and the buffer then holds no
  // usable path.
  if (n == 0 || n > MAX_PATH) {
    abort();
  }
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string p = Narrow(std::wstring_view(base, n)) + "twinferret-test-" + std::to_string(rd());
    // Creation fails if the name is taken, so success means that the directory is new; otherwise
    // the next round draws another number. The temp path already ends in a backslash, so none is
    // added.
    if (::CreateDirectoryW(ApiPath(p).c_str(), nullptr)) {
      path_ = p;
      return;
    }
  }
  abort();
}

TempDir::~TempDir() {
  // Read-only files would stop the removal.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(U8(path_), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    (void)::SetFileAttributesW(ApiPath(Narrow(it->path().wstring())).c_str(),
                               FILE_ATTRIBUTE_NORMAL);
  }
  fs::remove_all(U8(path_), ec);
}

std::string TempDir::Sub(std::string_view rel) const {
  std::string p = path_ + "\\" + std::string(rel);
  // Turns all slashes of the joined path around: Sub("a/b") gives path_ followed by \a\b.
  for (char& c : p) {
    if (c == '/') {
      c = '\\';
    }
  }
  return p;
}

Chdir::Chdir(const std::string& dir) {
  wchar_t buf[32768];
  DWORD n = ::GetCurrentDirectoryW(32768, buf);
  EXPECT_GT(n, 0u);
  // On success n leaves out the terminator, so it is exactly the length of the path.
  savedPath_ = Narrow(std::wstring_view(buf, n));
  EXPECT_TRUE(::SetCurrentDirectoryW(Wide(dir).c_str())) << dir;
}

Chdir::~Chdir() { EXPECT_TRUE(::SetCurrentDirectoryW(Wide(savedPath_).c_str())); }

namespace {

// CREATE_ALWAYS empties an existing file, so the file ends up holding just this byte.
bool writeOneByte(const std::wstring& file) {
  UniqueHandle h(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD done = 0;
  return h.valid() && ::WriteFile(h.get(), "x", 1, &done, nullptr) && done == 1;
}

}  // namespace

void MakeChain(const std::string& dir, int levels) {
  std::wstring at = ApiPath(dir);
  for (int i = 0; i <= levels; ++i) {
    ASSERT_TRUE(writeOneByte(at + L"\\f"));
    // The deepest level gets a file but no further directory.
    if (i == levels) {
      break;
    }
    at += L"\\d";
    ASSERT_TRUE(::CreateDirectoryW(at.c_str(), nullptr));
  }
}

void RemoveChain(const std::string& dir) {
  std::wstring at = ApiPath(dir);
  size_t depth = 0;
  // Finds the depth by probing. From here on `at` is the starting path followed by `depth` times
  // "\d".
  while (::GetFileAttributesW((at + L"\\d").c_str()) != INVALID_FILE_ATTRIBUTES) {
    at += L"\\d";
    ++depth;
  }
  for (;;) {
    (void)::DeleteFileW((at + L"\\f").c_str());
    if (depth == 0) {
      break;
    }
    // The directory is empty by now: its "f" was just deleted and its "d" went in the round
    // before. At depth 0 the loop has already ended, so `dir` itself is kept.
    ASSERT_TRUE(::RemoveDirectoryW(at.c_str()));
    // Cuts off the two characters of "\d" to get the parent.
    at.resize(at.size() - 2);
    --depth;
  }
}

void SetModTime(const std::string& path, int64_t sec, int64_t nsec) {
  // Backup semantics are needed to open a directory, and the reparse flag opens a link itself
  // instead of its target. Asking only for attribute access with full sharing lets this work while
  // others have the file open.
  UniqueHandle h(::CreateFileW(ApiPath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // FILETIME counts steps of 100 nanoseconds. For sec 1 and nsec 250 the constant grows by
  // 10,000,000 + 2; the odd 50 nanoseconds are lost.
  const uint64_t ticks =
      static_cast<uint64_t>(sec * 10'000'000 + nsec / 100 + 116'444'736'000'000'000);
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  (void)::SetFileTime(h.get(), nullptr, &ft, &ft);
}

bool HardLink(const std::string& existing, const std::string& newPath) {
  // CreateHardLinkW takes the new name first, the reverse of this function's order.
  return ::CreateHardLinkW(ApiPath(newPath).c_str(), ApiPath(existing).c_str(), nullptr);
}

bool SymLink(const std::string& target, const std::string& link) {
  // Windows has separate kinds of links for files and directories, so the target's kind must be
  // known first. The target is looked up from the link's own directory; a missing one gets a file
  // link.
  const DWORD attrs =
      ::GetFileAttributesW(ApiPath(platform::Join(platform::Dir(link), target)).c_str());
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  }
  std::wstring t = Wide(target);
  for (wchar_t& c : t) {
    if (c == L'/') {
      c = L'\\';
    }
  }
  // The second call confirms that the link exists. It reads the link's own attributes, so a link
  // to a missing target passes as well.
  return ::CreateSymbolicLinkW(ApiPath(link).c_str(), t.c_str(), flags) &&
         ::GetFileAttributesW(ApiPath(link).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeFifo(const std::string&) { return false; }

std::string NotFoundText() { return platform::OsMessage(ERROR_FILE_NOT_FOUND); }

int TooManyLinksCode() { return ERROR_TOO_MANY_LINKS; }

// Windows refuses to open a directory as a file with "access denied".
std::string IsADirectoryText() { return platform::OsMessage(ERROR_ACCESS_DENIED); }

int64_t ThreadCount() {
  // A thread snapshot covers the whole system, whatever process ID is given, hence the comparison
  // of owners below.
  UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 t{};
  // Thread32First fails unless the size is filled in beforehand.
  t.dwSize = sizeof t;
  int64_t n = 0;
  const DWORD self = ::GetCurrentProcessId();
  for (bool ok = snap.valid() && ::Thread32First(snap.get(), &t); ok;
       ok = ::Thread32Next(snap.get(), &t)) {
    n += t.th32OwnerProcessID == self ? 1 : 0;
  }
  return n;
}

bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function and the one of Windows does not.
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool IsRoot() { return false; }

std::optional<std::string> RunUnprivileged(const std::function<std::string()>&) {
  return std::nullopt;
}

std::optional<std::string> RunWithoutRings(const std::function<std::string()>&) {
  return std::nullopt;
}

namespace {

// One argument quoted for CommandLineToArgvW and the C runtime.
std::wstring quoteArg(const std::wstring& arg) {
  // An empty argument must be quoted too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return arg;
  }
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are special only in front of a quote. One backslash before a quote becomes
    // three: two stand for the backslash and the third escapes the quote. Before other characters
    // the number stays as it was.
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::string drain(HANDLE h) {
  std::string s;
  char buf[65536];
  DWORD n = 0;
  // ReadFile fails once the last write end is closed and the pipe is empty, which is the normal
  // end here.
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
    s.append(buf, n);
  }
  return s;
}

// A pipe whose `childEnd` (0: read end, 1: write end) is inheritable.
bool makePipe(HANDLE ends[2], int childEnd) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!::CreatePipe(&ends[0], &ends[1], &sa, 0)) {
    return false;
  }
  // Both ends were created inheritable. Unless the parent's end is taken out, the child would hold
  // the write end of its own stdin and never see it end.
  return ::SetHandleInformation(ends[1 - childEnd], HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, std::string_view input,
                         const char* stdoutPath) {
  CommandResult r;
  HANDLE in[2], out[2], err[2];
  if (!makePipe(in, 0) || !makePipe(out, 1) || !makePipe(err, 1)) {
    return r;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // The file must already exist and isn't truncated. Its handle has to be inheritable for the
  // child to write to it.
  UniqueHandle file(stdoutPath == nullptr
                        ? INVALID_HANDLE_VALUE
                        : ::CreateFileW(ApiPath(stdoutPath).c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                        0, nullptr));
  HANDLE childOut = stdoutPath == nullptr ? out[1] : file.get();
  std::wstring cmd;
  for (const auto& a : argv) {
    cmd += (cmd.empty() ? L"" : L" ") + quoteArg(Wide(a));
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in[0];
  si.hStdOutput = childOut;
  si.hStdError = err[1];
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets cmd's own buffer. With no program
  // name given, the first quoted argument names the program.
  const bool started =
      ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // Needed before draining, since an open write end here would keep drain from ending. After a
  // failed start these were the last copies, so both drains return at once.
  for (HANDLE h : {in[0], out[1], err[1]}) {
    ::CloseHandle(h);
  }
  // Input, errors and output move at the same time; served one after another, a child blocked on a
  // full pipe would stall them all. After a failed start this thread just closes the pipe.
  std::thread feeder([&] {
    DWORD done = 0;
    size_t fed = 0;
    while (started && fed < input.size() &&
           ::WriteFile(in[1], input.data() + fed, static_cast<DWORD>(input.size() - fed), &done,
                       nullptr)) {
      fed += done;
    }
    ::CloseHandle(in[1]);
  });
  std::thread errReader([&] { r.err = drain(err[0]); });
  r.out = drain(out[0]);
  // errReader writes to r.err and both threads use local handles, so they must finish before the
  // handles are closed and r is returned.
  errReader.join();
  feeder.join();
  ::CloseHandle(out[0]);
  ::CloseHandle(err[0]);
  if (!started) {
    return r;
  }
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  if (::GetExitCodeProcess(pi.hProcess, &code)) {
    // Codes above the int range turn negative: 0xC0000005 is reported as -1073741819.
    r.status = static_cast<int>(code);
  }
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  return r;
}

namespace {

platform::Handle raw(HANDLE h) { return reinterpret_cast<platform::Handle>(h); }
HANDLE native(const OsHandle& h) { return reinterpret_cast<HANDLE>(h.get()); }

}  // namespace

OsHandle OpenForReading(const std::string& path, int64_t offset) {
  // Others may read the file meanwhile but can't open it for writing. Without backup semantics a
  // directory fails to open.
  HANDLE h = ::CreateFileW(ApiPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return OsHandle(platform::kNoHandle);
  }
  OsHandle file(raw(h));
  LARGE_INTEGER at{};
  at.QuadPart = offset;
  // A negative offset fails here, while one beyond the end is accepted and later reads find
  // nothing.
  if (!::SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) {
    return OsHandle(platform::kNoHandle);
  }
  return file;
}

OsHandle PipeHolding(std::string_view bytes) {
  HANDLE ends[2];
  if (!::CreatePipe(&ends[0], &ends[1], nullptr, 0)) {
    return OsHandle(platform::kNoHandle);
  }
  OsHandle readEnd(raw(ends[0]));
  DWORD done = 0;
  // As no one is reading yet, `bytes` has to fit into the pipe's buffer. Empty input skips the
  // write and gives a pipe that is at its end from the start.
  const bool written =
      bytes.empty() ||
      (::WriteFile(ends[1], bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
       done == bytes.size());
  ::CloseHandle(ends[1]);
  return written ? std::move(readEnd) : OsHandle(platform::kNoHandle);
}

int64_t Position(const OsHandle& h) {
  LARGE_INTEGER at{};
  // Moves by zero to learn the position; a failed call gives -1.
  return ::SetFilePointerEx(native(h), {}, &at, FILE_CURRENT) ? at.QuadPart : -1;
}

std::string ReadRest(const OsHandle& h) {
  std::string s;
  char buf[65536];
  DWORD n = 0;
  // Ends at a count of 0 for a file, or at a failed read for a pipe whose write end is closed.
  while (::ReadFile(native(h), buf, sizeof buf, &n, nullptr) && n > 0) {
    s.append(buf, n);
  }
  return s;
}

}  // namespace testutil
