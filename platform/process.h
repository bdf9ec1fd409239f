// Other programs and the process itself: starting a helper program (the help viewer) without a
// shell and without waiting for it, and raising the logger's scheduling priority where allowed.
#pragma once

// Starts argv[0] (looked up on PATH) with the arguments argv[1..] up to a null, as a separate
// process that is not waited for (it is reaped in the background). 0 when it started, 1 when it
// could not be started.
int ProcessStartDetached(const char* const argv[]);

// Raises the process priority (nice -10) when the system allows it; otherwise leaves it as it
// is, silently. Cannot fail.
void ProcessRaisePriority();
