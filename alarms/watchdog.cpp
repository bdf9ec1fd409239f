// Health decisions of the tick.
#include "alarms/watchdog.h"

#include <cstdio>
#include <cstring>

#include "store/textfile.h"

void WatchdogStep(WatchdogState* w, int64_t nowMs, const WatchdogInput& in,
                  int (*send)(const char* text)) {
  if (!w->ready && in.stored) {
    // Up means recording: the first buffer is on its way into the hour file.
    w->ready = send("READY=1") == 0;
  }
  const char* status = in.status ? in.status : "";
  if (strcmp(status, w->status) != 0) {
    char line[WATCHDOG_STATUS_CHARS + 8];
    snprintf(line, sizeof line, "STATUS=%s", status);
    if (send(line) == 0) TextCopy(w->status, sizeof w->status, status);
  }
  // A deaf logger is as good as a hung one: no ping, and the manager restarts it in time.
  if (!w->ready || !in.delivering) return;
  if (w->pingMs != 0 && nowMs - w->pingMs < WATCHDOG_PING_MS) return;
  if (send("WATCHDOG=1") == 0) w->pingMs = nowMs;
}
