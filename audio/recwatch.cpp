// The input watch: one state per logger, one table of texts, so the wording stays the same
// wherever a device goes missing.
#include "audio/recwatch.h"

#include <cstdio>
#include <cstring>

#include "audio/record.h"
#include "audio/stream.h"
#include "model/eventlist.h"
#include "model/timestamp.h"
#include "platform/console.h"
#include "platform/sound/sound.h"

namespace {

const char* const RECWATCH_FORMATS[RECWATCH_TEXTS] = {
    "REC%d: no input device: %s",
    "REC%d: input device back",
};

enum : uint8_t { RECWATCH_EVENT_MASK = 15, RECWATCH_EVENT_TYPE = 8 };
enum : uint32_t { RECWATCH_MS_PER_HOUR = 3600000 };

struct RecordWatchState {
  bool reported;   // the device is missing and that was told
  int64_t dueMs;   // next attempt to open a missing device
  SoundDev* titled;      // the device whose titles were followed
  uint32_t titleSerial;  // the last of its titles logged
};
RecordWatchState Watch[LOGGER_COUNT];

void RecordWatchTell(int which, int logger, const char* reason) {
  char text[EVENT_TEXT_SIZE];
  RecordWatchCompose(which, logger, reason, text, sizeof text);
  EventLogFor(logger, RECWATCH_EVENT_MASK, text, RECWATCH_EVENT_TYPE);  // into its own list
  Printf("%s\n", text);
}

// A device whose backend words its own loss and return (a stream: "stream lost: ...") is told
// in those words; a card in the table's.
void RecordWatchTellDevice(int which, int logger, SoundDev* d, const char* reason) {
  char words[EVENT_TEXT_SIZE];
  if (SoundInputLostWords(d, which == RECWATCH_BACK, words, sizeof words) != 0) {
    RecordWatchTell(which, logger, reason);
    return;
  }
  char text[EVENT_TEXT_SIZE + 8];
  snprintf(text, sizeof text, "REC%d: %s", logger, words);
  EventLogFor(logger, RECWATCH_EVENT_MASK, text, RECWATCH_EVENT_TYPE);
  Printf("%s\n", text);
}

// Each new title of logger's input becomes an event with the title as its text.
void RecordWatchTitles(int logger, SoundDev* d, RecordWatchState* w) {
  char title[256];
  uint32_t serial = 0;
  if (SoundInputTitle(d, title, sizeof title, &serial) != 0) return;
  if (w->titled != d) w->titled = d, w->titleSerial = 0;
  if (serial == w->titleSerial) return;
  w->titleSerial = serial;
  if (title[0]) EventLogFor(logger, CHANNEL_TITLE, title, EVENT_STREAM_TITLE);
}

const char RECWATCH_MISSING_REASON[] = "none enabled under that name";

// Opens logger's stream again; on success the recording goes on at its moment of the hour.
bool RecordWatchReopen(int logger) {
  AudioStream* s = RecordStream(logger);
  if (StreamOpen(s) != 0) return false;
  StreamRecord(s);
  StreamSetVolume(s, s->volumeLeft, s->volumeRight);
  HourFile* hf = RecordFile(logger);
  if (hf->file) StreamSeekRecord(s, uint32_t(TimeNow().ms) % RECWATCH_MS_PER_HOUR);
  return true;
}

}  // namespace

bool RecordLoggerRecords(int logger) { return LoggerRecords(logger); }

void RecordWatchCompose(int which, int logger, const char* reason, char* out, int size) {
  if (size <= 0) return;
  if (which < 0 || which >= RECWATCH_TEXTS) {
    out[0] = '\0';
    return;
  }
  // The formats are the table's own; the reason is only ever an argument.
  snprintf(out, size_t(size), RECWATCH_FORMATS[which], logger, reason ? reason : "");
}

void RecordWatchReset() { memset(Watch, 0, sizeof Watch); }

void RecordWatchTick(int64_t nowMs) {
  for (int i = 0; i < LOGGER_COUNT; i++) {
    if (!RecordLoggerRecords(i)) continue;
    AudioStream* s = RecordStream(i);
    RecordWatchState& w = Watch[i];
    if (!s->device) {
      if (!w.reported) {
        RecordWatchTell(RECWATCH_NO_DEVICE, i, RECWATCH_MISSING_REASON);
        Printf("The inputs and their names: kestrivon-tool devices; CARD lines in kestrivon.cfg enable them\n");
        w.reported = true;
        w.dueMs = nowMs + RECWATCH_RETRY_MS;
      } else if (nowMs >= w.dueMs) {
        w.dueMs = nowMs + RECWATCH_RETRY_MS;
        if (RecordWatchReopen(i)) {
          RecordWatchTell(RECWATCH_BACK, i, nullptr);
          w.reported = false;
        }
      }
      continue;
    }
    int lost = SoundInputLost(s->device);
    if (lost < 0 && !w.reported) {
      RecordWatchTellDevice(RECWATCH_NO_DEVICE, i, s->device, strerror(-lost));
      w.reported = true;
    } else if (lost == 0 && w.reported) {
      RecordWatchTellDevice(RECWATCH_BACK, i, s->device, nullptr);
      w.reported = false;
    }
    RecordWatchTitles(i, s->device, &w);
  }
}
