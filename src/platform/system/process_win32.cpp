#include <new>

#include "platform/system/process.h"
#include "platform/system/win32.h"

// After <windows.h>, which it needs.
#include <shellapi.h>

namespace platform {
namespace {

Handle stdHandle(DWORD which) { return reinterpret_cast<Handle>(::GetStdHandle(which)); }

// While the process runs, a console shows our UTF-8 output as UTF-8; its
// own code page comes back at exit.
class ConsoleUtf8 {
 public:
  ConsoleUtf8() {
    DWORD mode = 0;
    if (::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
        ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode)) {
      saved_ = ::GetConsoleOutputCP();
      (void)::SetConsoleOutputCP(CP_UTF8);
    }
  }
  ~ConsoleUtf8() {
    if (saved_ != 0) {
      (void)::SetConsoleOutputCP(saved_);
    }
  }
  ConsoleUtf8(const ConsoleUtf8&) = delete;
  ConsoleUtf8& operator=(const ConsoleUtf8&) = delete;

 private:
  UINT saved_ = 0;
};

void useUtf8Console() { static ConsoleUtf8 console; }

// Allocates nothing: it runs because memory ran out. The process ends
// without running exit handlers, which other threads may still need.
[[noreturn]] void outOfMemory() {
  static constexpr char kLine[] = "error: out of memory\n";
  DWORD written = 0;
  (void)::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), kLine, sizeof kLine - 1, &written, nullptr);
  (void)::TerminateProcess(::GetCurrentProcess(), 1);
  ::ExitProcess(1);
}

}  // namespace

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
