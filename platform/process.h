// Process-level services the start-up needs: the working directory, the stop signals, the
// scheduling priority, and starting a helper program (the help viewer) without waiting for it.
// Nothing here knows about the logger.
#pragma once

// Changes the working directory (where the configuration and event log live). 0 on success,
// 1 on failure (directory unchanged).
int ProcessSetWorkDir(const char* dir);

// Routes SIGINT and SIGTERM to a MSG_QUIT message, so the main loop shuts down in order.
// 0 on success, 1 when a handler could not be installed.
int ProcessCatchStopSignals();

// Starts argv[0] (looked up on PATH) with the arguments argv[1..] up to a null, as a separate
// process without a shell that is not waited for (it is reaped in the background). 0 when it
// started, 1 when it could not be started.
int ProcessStartDetached(const char* const argv[]);

// Raises the process priority (nice -10) when the system allows it; otherwise leaves it as it
// is, silently. Cannot fail.
void ProcessRaisePriority();
