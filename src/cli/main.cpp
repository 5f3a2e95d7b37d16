#include "cli/run.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  return cli::Run(platform::Arguments(argc, argv), platform::StdIn(), platform::StdOut(),
                  platform::StdErr());
}
