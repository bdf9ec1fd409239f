// The stall watch of the recording inputs, run by the tick.
#include "audio/stall.h"

#include <cstdio>

#include "model/eventlist.h"
#include "model/logger.h"

namespace {

struct RecordStall {
  bool stalled;
  int64_t watchFromMs;  // when the running stream was first seen: the start before any buffer
  int64_t lastMs;       // the last buffer before the stall
};
RecordStall Stalls[LOGGER_COUNT];

}  // namespace

bool RecordStallCheck(int logger, const AudioStream* s, int64_t nowMs) {
  if (logger < 0 || logger >= LOGGER_COUNT) return false;
  RecordStall& st = Stalls[logger];
  if (!s || !s->device || !(s->flags & STREAM_RUNNING) || SoundInputLost(s->device) < 0) {
    // A device missing or lost is the device watch's to tell; a stall counts anew after it.
    st = RecordStall{};
    return false;
  }
  if (st.watchFromMs == 0) st.watchFromMs = nowMs;
  int64_t last = s->bufferMs > st.watchFromMs ? s->bufferMs : st.watchFromMs;
  char text[EVENT_TEXT_SIZE];
  if (!st.stalled && nowMs - last >= RECORD_STALL_MS) {
    st.stalled = true;
    st.lastMs = last;
    snprintf(text, sizeof text, "REC%d: no audio for %d s", logger, (int)(RECORD_STALL_MS / 1000));
    EventLogFor(logger, CHANNEL_ALL, text, EVENT_HOURFILE_ERROR);
  } else if (st.stalled && s->bufferMs > st.lastMs) {
    st.stalled = false;
    snprintf(text, sizeof text, "REC%d: audio back after %d s", logger,
             (int)((s->bufferMs - st.lastMs + 500) / 1000));
    EventLogFor(logger, CHANNEL_ALL, text, EVENT_HOURFILE_ERROR);
  }
  return st.stalled;
}

bool RecordStalled(int logger) {
  return logger >= 0 && logger < LOGGER_COUNT && Stalls[logger].stalled;
}

void RecordStallReset() {
  for (RecordStall& st : Stalls) st = RecordStall{};
}
