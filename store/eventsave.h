// The running logger's event log saves: the main thread takes a snapshot of a logger's list
// (copies of what changed since the last save, the kept text of the rest) and a worker thread
// formats, writes and replaces the file. Not the file's layout (store/eventlog.h).
#pragma once
#include <cstdint>

// Takes the snapshot of logger's list and hands it to the worker, which rewrites the file
// named by that logger's logFileName with the same bytes a full format gives. 0 handed over;
// -1 no usable name or logger outside 0-7 (nothing done).
int EventLogSaveStartFor(int logger);
// EventLogSaveStartFor every recording logger. 0 when at least one was handed over, else -1.
int EventLogSaveStart();
// Waits until every save handed over is on disk (or failed). The result of the last one: 0
// saved, 1 the write failed (old file kept, console line printed); -1 when none was made.
int EventLogSaveWait();
// A save that the caller waits for (shutdown): EventLogSaveStart, then EventLogSaveWait. 0
// saved; -1 no usable name (nothing done); 1 the write failed.
int EventLogSave();
// The tick's save, for each recording logger: when an event was logged since its last save (or
// that save failed) and that save is a minute old or more, starts one (the file is rewritten at
// most once a minute; the journal keeps the events meanwhile). A save that fails is told once
// by an error event, and the first that works again by another. 0 started; -1 nothing done
// (none due, or no usable name).
int EventLogSaveIfDue();
// While held, the worker starts no save (tests: what the file holds while a save waits).
// Cannot fail.
void EventLogSaveHold(bool hold);
// Saves started and records copied for them since the program started (benchmarks). Cannot
// fail.
void EventLogSaveCounts(uint64_t* saves, uint64_t* recordsCopied);
