#include <unistd.h>

#include "platform/process.h"

namespace platform {

std::vector<std::string> Arguments(int argc, char** argv) {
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

}  // namespace platform
