#pragma once

namespace platform {

// Makes a write to a pipe or socket whose reader has gone fail with an
// error value (kind kOther, "Broken pipe") instead of ending the process.
// Call once, early in main.
void IgnoreBrokenPipe();

// From this call on, a first request to stop the process (SIGINT, SIGTERM
// or SIGHUP; on Windows a console's Ctrl-C or Ctrl-Break, or its closing)
// no longer ends it but is only recorded, so that the step in progress can
// be finished and the rest skipped. A second request ends the process at
// once, as it would have without this call. On Windows, when the console
// closes, the process ends as soon as the handler returns: the handler
// waits, for at most the few seconds Windows allows, until
// EndIfStopRequested is called. A logoff or a shutdown ends a program run
// from a console without asking it (only services are told of them).
// Clears any request recorded before. Call from the main thread.
//
// A POSIX signal that is ignored when this is called (as nohup ignores
// SIGHUP, and a shell SIGINT for a background job) stays ignored. On
// Windows a process started with Ctrl-C ignored gets no Ctrl-C event.
void CatchStopRequests();

// Whether a stop was requested since CatchStopRequests. Safe from any thread.
bool StopRequested();

// When a stop was requested since CatchStopRequests, ends the process as
// that request would have ended it uncaught, so the caller (a shell loop,
// a script) sees it: on POSIX systems the signal is raised again at its
// default action (a shell sees 128 + its number); on Windows the process
// ends with the status a console program gets from Ctrl-C
// (STATUS_CONTROL_C_EXIT). Otherwise returns at once. Call once all output
// has been written.
void EndIfStopRequested();

}  // namespace platform
