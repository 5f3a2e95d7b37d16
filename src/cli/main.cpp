#include "cli/run.h"
#include "platform/process.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  // A closed output pipe is a write error like any other.
  platform::IgnoreBrokenPipe();
  // Running out of memory ends the run with an error line, never an abort.
  platform::ExitOnOutOfMemory();
  return cli::Run(platform::Arguments(argc, argv), platform::StdIn(), platform::StdOut(),
                  platform::StdErr());
}
