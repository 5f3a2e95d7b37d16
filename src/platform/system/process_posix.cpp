/*
 * Supplies the arguments, the standard streams and the out-of-memory exit; each stream is a
 * function-local static, built on first use and shared by later callers.
 */
#include <unistd.h>

#include <new>

#include "platform/system/process.h"

namespace platform {
namespace {

// Allocates nothing: it runs because memory ran out.
[[noreturn]] void outOfMemory() {
  static constexpr char kLine[] = "error: out of memory\n";
  (void)!::write(STDERR_FILENO, kLine, sizeof kLine - 1);
  ::_exit(1);
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
  // With argc 0, argv + 1 would lie past argv + argc, an invalid range.
  if (argc < 1) {
    return {};
  }
  return std::vector<std::string>(argv + 1, argv + argc);
}

Reader& StdIn() {
  static HandleReader in(STDIN_FILENO);
  return in;
}

Writer& StdOut() {
  static HandleWriter out(STDOUT_FILENO, "/dev/stdout");
  return out;
}

Writer& StdErr() {
  static HandleWriter err(STDERR_FILENO, "/dev/stderr");
  return err;
}

void ExitOnOutOfMemory() { std::set_new_handler(outOfMemory); }

}  // namespace platform
