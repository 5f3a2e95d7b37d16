#include <atomic>
#include <new>

#include "platform/system/process.h"
#include "platform/system/win32.h"

// After <windows.h>, which it needs.
#include <shellapi.h>

namespace platform {
namespace {

Handle stdHandle(DWORD which) { return reinterpret_cast<Handle>(::GetStdHandle(which)); }

// The console's own output code page while ours is UTF-8; 0 when there is
// nothing to restore.
std::atomic<UINT> savedCodePage{0};

// A console with an open line, if one shows our output: the cursor of the
// first of our output streams that is a console.
bool consoleLineOpen(HANDLE& console) {
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    console = ::GetStdHandle(which);
    if (::GetConsoleScreenBufferInfo(console, &info)) {
      return info.dwCursorPosition.X != 0;
    }
  }
  return false;
}

// The first handler of every console event, called last: Ctrl-C or
// Ctrl-Break that nothing else caught (at the prompt, say) ends the
// process through the system's handler, as it ends any console program;
// before that, the line it cut short is ended and the console gets its
// code page back.
BOOL WINAPI onEnding(DWORD type) {
  HANDLE console = nullptr;
  if ((type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) && consoleLineOpen(console)) {
    DWORD written = 0;
    (void)::WriteFile(console, "\n", 1, &written, nullptr);
  }
  win32::RestoreConsoleCodePage();
  return FALSE;
}

// While the process runs, a console shows our UTF-8 output as UTF-8; its
// own code page comes back on every way out: at exit, in the handler of a
// console event that ends the process, and before every ExitProcess (which
// skips static destructors).
class ConsoleUtf8 {
 public:
  ConsoleUtf8() {
    DWORD mode = 0;
    if (::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
        ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode)) {
      savedCodePage.store(::GetConsoleOutputCP());
      (void)::SetConsoleCtrlHandler(onEnding, TRUE);
      (void)::SetConsoleOutputCP(CP_UTF8);
    }
  }
  ~ConsoleUtf8() { win32::RestoreConsoleCodePage(); }
  ConsoleUtf8(const ConsoleUtf8&) = delete;
  ConsoleUtf8& operator=(const ConsoleUtf8&) = delete;
};

void useUtf8Console() { static ConsoleUtf8 console; }

// Allocates nothing: it runs because memory ran out. The process ends
// without running exit handlers, which other threads may still need.
[[noreturn]] void outOfMemory() {
  static constexpr char kLine[] = "error: out of memory\n";
  DWORD written = 0;
  (void)::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), kLine, sizeof kLine - 1, &written, nullptr);
  win32::RestoreConsoleCodePage();
  (void)::TerminateProcess(::GetCurrentProcess(), 1);
  ::ExitProcess(1);
}

}  // namespace

namespace win32 {

void RestoreConsoleCodePage() {
  const UINT saved = savedCodePage.exchange(0);
  if (saved != 0) {
    (void)::SetConsoleOutputCP(saved);
  }
}

}  // namespace win32

std::vector<std::string> Arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (wide == nullptr) {
    return argc < 1 ? std::vector<std::string>() : std::vector<std::string>(argv + 1, argv + argc);
  }
  std::vector<std::string> args;
  for (int i = 1; i < n; ++i) {
    args.push_back(win32::Narrow(wide[i]));
  }
  (void)::LocalFree(wide);
  return args;
}

Reader& StdIn() {
  static HandleReader in(stdHandle(STD_INPUT_HANDLE));
  return in;
}

Writer& StdOut() {
  useUtf8Console();
  static HandleWriter out(stdHandle(STD_OUTPUT_HANDLE), "stdout");
  return out;
}

Writer& StdErr() {
  useUtf8Console();
  static HandleWriter err(stdHandle(STD_ERROR_HANDLE), "stderr");
  return err;
}

void ExitOnOutOfMemory() { std::set_new_handler(outOfMemory); }

}  // namespace platform
