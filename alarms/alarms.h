// The alarms as one view: every logged event goes to the HOOK command and the HURL webhook, and
// the tick keeps the service manager told of the logger's health. Main thread.
#pragma once
#include <cstdint>

enum : int64_t { ALARMS_SHUTDOWN_GRACE_MS = 5000 };  // hooks and webhook at shutdown

// Starts what the configuration asks for (HookCommand, HookKinds, WebhookUrl, WebhookKinds), opens the notify
// socket when the service manager gave one, and registers for the event notices. Run once,
// after the configuration is loaded. Cannot fail (each part that cannot start says so).
void AlarmsStart();
// The tick's part: the alarm of this tick's change handed on, a hook that cannot be started
// logged as an error event (once a reason), and READY, WATCHDOG and STATUS as logger 0's
// recording stands at nowMs. Cannot fail.
void AlarmsTick(int64_t nowMs);
// Stops taking events, tells the service manager it is stopping, and gives the hooks and the
// webhook up to ALARMS_SHUTDOWN_GRACE_MS more together. Cannot fail.
void AlarmsStop();
