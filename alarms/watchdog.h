// The logger's health as the service manager hears it: READY=1 once the first buffer is
// stored, WATCHDOG=1 each second while the tick runs and the input delivers, and STATUS= with
// a one-line state whenever that line changes. Decisions only; the sending is handed in.
#pragma once
#include <cstdint>

enum : int64_t { WATCHDOG_PING_MS = 1000 };
enum { WATCHDOG_STATUS_CHARS = 192 };

// What the tick knows of logger 0 now.
struct WatchdogInput {
  bool stored;         // a buffer of its input has been stored since the start
  bool delivering;     // its input delivers (no stall)
  const char* status;  // the one-line state, such as "recording 20261218_14.PCM, 2740 h left"
};

struct WatchdogState {
  bool ready;                         // READY=1 sent
  int64_t pingMs;                     // when the last WATCHDOG=1 went; 0 none yet
  char status[WATCHDOG_STATUS_CHARS]; // the last STATUS= sent
};

// One tick at nowMs (ClockMonoMs): sends through send() what is due, in the order READY,
// STATUS, WATCHDOG. Cannot fail (a send that fails is tried again at the next due time).
void WatchdogStep(WatchdogState* w, int64_t nowMs, const WatchdogInput& in,
                  int (*send)(const char* text));
