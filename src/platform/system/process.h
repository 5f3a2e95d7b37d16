#pragma once

#include <string>
#include <vector>

#include "platform/io/reader.h"
#include "platform/io/writer.h"

namespace platform {

// The command-line arguments as UTF-8, without the program name. `argc` and
// `argv` are main's; on Windows the arguments are read in UTF-16 from the
// system instead, so names outside the code page arrive intact.
std::vector<std::string> Arguments(int argc, char** argv);

// The process's standard streams, read and written without buffering of our
// own. Output goes out as raw bytes (no line-end or code-page translation).
// Error texts name the stream ("write /dev/stdout: ..." on POSIX systems,
// "write stdout: ..." on Windows). Live for the whole process.
Reader& StdIn();
Writer& StdOut();
Writer& StdErr();

// From here on, an allocation the system refuses ends the process at once,
// on whichever thread it happens: "error: out of memory" and a line feed on
// standard error, exit status 1. Nothing unwinds, so no half-built result
// is used and no thread is left waiting; what is on disk is what an
// interrupted run leaves (an action's temporary name at worst, which the
// next run recognises).
void ExitOnOutOfMemory();

}  // namespace platform
