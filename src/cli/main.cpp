#include <unistd.h>

#include <string>
#include <vector>

#include "cli/run.h"
#include "platform/reader.h"
#include "platform/writer.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  platform::FdReader in(STDIN_FILENO);
  platform::FdWriter out(STDOUT_FILENO, "/dev/stdout");
  platform::FdWriter err(STDERR_FILENO, "/dev/stderr");
  return cli::Run(args, in, out, err);
}
