#include "cli/run.h"
#include "platform/system/process.h"
#include "platform/system/signals.h"

int main(int argc, char** argv) {
  // A closed output pipe is a write error like any other.
  platform::IgnoreBrokenPipe();
  // Running out of memory ends the run with an error line, never an abort.
  platform::ExitOnOutOfMemory();
  const int status = cli::Run(platform::Arguments(argc, argv), platform::StdIn(),
                              platform::StdOut(), platform::StdErr());
  // A run stopped by a request ends as the request would have ended it, so
  // that a calling shell loop or script stops too.
  platform::EndIfStopRequested();
  return status;
}
