// The clock watch. A step shows as a jump of wall minus monotonic between two ticks; a time
// daemon slewing the clock moves that difference by well under a millisecond a tick.
#include "extevents/clockwatch.h"

#include <cstdio>
#include <cstdlib>

#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/clock.h"

namespace {

struct ClockWatch {
  bool started;
  int64_t wallMinusMono;  // at the last tick
  int64_t nextLookMs;     // monotonic
  ClockSync sync;
  int64_t unsyncSinceMs;  // monotonic; 0 while synchronised
  bool unsyncLogged;
};
ClockWatch Watch;

void LogAll(const char* text) {
  for (int i = 0; i < LOGGER_COUNT; i++) {
    if (LoggerRecords(i)) EventLogFor(i, CHANNEL_ALL, text, EVENT_HOURFILE_ERROR);
  }
}

// "1 h 12 min", "12 min" or "40 s": a length as the operator reads it.
void LengthText(int64_t ms, char* out, size_t size) {
  int64_t s = ms / 1000;
  if (s >= 3600) snprintf(out, size, "%lld h %lld min", (long long)(s / 3600), (long long)(s / 60 % 60));
  else if (s >= 60) snprintf(out, size, "%lld min", (long long)(s / 60));
  else snprintf(out, size, "%lld s", (long long)s);
}

void SyncLook(int64_t mono) {
  ClockSyncRead(&Watch.sync);
  char text[EVENT_TEXT_SIZE], len[32];
  bool unsync = Watch.sync.known && !Watch.sync.synchronised;
  if (unsync) {
    if (Watch.unsyncSinceMs == 0) Watch.unsyncSinceMs = mono;
    if (!Watch.unsyncLogged && mono - Watch.unsyncSinceMs >= CLOCKWATCH_UNSYNC_MS) {
      LengthText(mono - Watch.unsyncSinceMs, len, sizeof len);
      snprintf(text, sizeof text, "Clock not synchronised for %s", len);
      LogAll(text);
      Watch.unsyncLogged = true;
    }
    return;
  }
  if (Watch.unsyncLogged) {
    LengthText(mono - Watch.unsyncSinceMs, len, sizeof len);
    snprintf(text, sizeof text, "Clock synchronised again after %s", len);
    LogAll(text);
  }
  Watch.unsyncSinceMs = 0;
  Watch.unsyncLogged = false;
}

}  // namespace

void ClockWatchTick() {
  int64_t mono = ClockMonoMs();
  int64_t diff = ClockNowUtcMs() - mono;
  if (Watch.started) {
    int64_t step = diff - Watch.wallMinusMono;
    if (llabs(step) > CLOCKWATCH_STEP_MS) {
      char text[EVENT_TEXT_SIZE];
      snprintf(text, sizeof text, "Clock stepped %s by %lld.%lld s", step > 0 ? "forward" : "back",
               llabs(step) / 1000, llabs(step) % 1000 / 100);
      LogAll(text);
    }
  }
  Watch.wallMinusMono = diff;
  if (!Watch.started || mono >= Watch.nextLookMs) {
    SyncLook(mono);
    Watch.nextLookMs = mono + CLOCKWATCH_LOOK_MS;
  }
  Watch.started = true;
}

void ClockWatchState(bool* known, bool* synchronised) {
  if (known) *known = Watch.sync.known;
  if (synchronised) *synchronised = Watch.sync.synchronised;
}

void ClockWatchReset() { Watch = ClockWatch{}; }
