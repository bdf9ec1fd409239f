// The watch on each recording logger's input device: missing at the start or lost while
// recording (an unplugged card, a stream gone) becomes one error event in words, and its
// return another; each new title a stream input delivers becomes an event of its own kind.
// Main thread only.
#pragma once
#include <cstdint>

// What the watch tells, one text per row of its table.
enum RecordWatchText : int {
  RECWATCH_NO_DEVICE = 0,  // "REC%d: no input device: %s"
  RECWATCH_BACK,           // "REC%d: input device back"
  RECWATCH_TEXTS,
};

enum : int32_t {
  RECWATCH_RETRY_MS = 5000,  // a missing device is looked for again this often
};

// Whether logger records into hour files (and is watched). Cannot fail.
bool RecordLoggerRecords(int logger);
// Composes the text of row `which` for logger (reason: the words for "%s", may be null) into
// out. Cannot fail.
void RecordWatchCompose(int which, int logger, const char* reason, char* out, int size);
// Forgets what was reported (a fresh start, tests). Cannot fail.
void RecordWatchReset();
// Looks at every recording logger's input at monotonic time nowMs: a device missing or lost
// is reported once, a missing one is opened again every RECWATCH_RETRY_MS (the hour file then
// padded to the moment), and its return is reported. Run by the tick; cannot fail.
void RecordWatchTick(int64_t nowMs);
