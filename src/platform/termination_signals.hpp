#pragma once

// SIGTERM and SIGHUP (a session logout, `kill`, a service manager) ask the
// window to end as a close answered "Exit" ends it. The first such signal sets
// a flag and makes a pipe readable, so that a thread waiting on it can wake the
// frame loop; a second one, while that exit runs, ends the process at once.

namespace narvo::platform {

// Installs the handlers (once; later calls do nothing).
void catch_termination_signals();
// True once a termination signal arrived.
bool termination_requested();
// A descriptor that becomes readable once a termination signal arrived
// (-1 before catch_termination_signals); it is never read from here.
int termination_wake_fd();

}  // namespace narvo::platform
