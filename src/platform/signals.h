#pragma once

namespace platform {

// Makes a write to a pipe or socket whose reader has gone fail with an
// error value (kind kOther, "Broken pipe") instead of ending the process.
// Call once, early in main.
void IgnoreBrokenPipe();

// From this call on, a request to stop the process (SIGINT, SIGTERM or
// SIGHUP; a console's Ctrl-C, Ctrl-Break or close on Windows) no longer ends
// it but is only recorded, so that work in progress can be finished and the
// rest skipped. Clears any request recorded before. Call from the main
// thread.
void CatchStopRequests();

// Whether a stop was requested since CatchStopRequests. Safe from any thread.
bool StopRequested();

}  // namespace platform
