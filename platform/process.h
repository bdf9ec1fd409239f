// Process-level services the start-up needs: the working directory and the stop signals.
// Nothing here knows about the logger.
#pragma once

// Changes the working directory (where the configuration and event log live). 0 on success,
// 1 on failure (directory unchanged).
int ProcessSetWorkDir(const char* dir);

// Routes SIGINT and SIGTERM to a MSG_QUIT message, so the main loop shuts down in order.
// 0 on success, 1 when a handler could not be installed.
int ProcessCatchStopSignals();
