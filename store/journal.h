// The event journal: every event a recording logger logs is appended to NAME.journal beside its
// event log NAME and flushed to disk by a worker thread before the alarms and the web are told
// of it (VIEW_EVENT_KEPT); at start the events the log on disk lacks are folded back into the
// list, and a save of the log that holds them drops them from the journal. Not the log's
// layout (store/eventlog.h) nor its saves (store/eventsave.h).
#pragma once
#include <cstddef>
#include <cstdint>

struct EventList;
struct EventRecord;

/*=== main thread ===*/

// Becomes the keeper of logged events and starts the worker. Before the first event is logged.
// Cannot fail.
void JournalStart();
// Reads logger's journal (its logFileName and ".journal"), adds at the tail of its list, newest
// first, every event in it that the event log on disk does not hold, and opens the journal for
// this run's events (a torn last line from a crash is cut off). Before the log is loaded, so its
// older events follow. The count added; -1 when the logger has no usable name (no journal).
int JournalFold(int logger);
// The tick's part: VIEW_EVENT_KEPT for every event the journal now holds, oldest first. Under
// the virtual clock it first waits for the worker, so a simulation runs the same each time.
// Cannot fail.
void JournalTick();
// Waits until the worker has written everything handed to it, then tells the views of every
// event still waiting (shutdown). Cannot fail.
void JournalFlush();
// Whether the record with that serial in logger's list still waits for the journal (a view's
// first copy of the list leaves it out until its VIEW_EVENT_KEPT). Cannot fail.
bool JournalWaits(int logger, uint64_t serial);
// Whether any event of logger still waits for the journal (its VIEW_EVENT_KEPT is to come).
// Cannot fail.
bool JournalAnyWaiting(int logger);
// The number of the newest event handed to logger's journal: a save of the list taken now
// holds every event up to it. Cannot fail.
uint64_t JournalLastSeq(int logger);
// Flushes, closes every journal and forgets this run's state; no keeper any more (tests).
// Cannot fail.
void JournalStop();

/*=== without a running logger ===*/

// The fold alone: the events of the journal at journalPath that the log at logPath does not
// hold, added at the tail of list newest first; the first hour marker added becomes *marker if
// that is null. The count added (0 when there is no journal). Cannot fail.
int JournalFoldFile(EventList* list, EventRecord** marker, const char* logPath,
                    const char* journalPath);

/*=== the event log's save worker ===*/

// The hash of a log's bytes, as a save mark names them. Cannot fail.
uint64_t JournalHash(const char* data, size_t n);
// Before the log is replaced by n bytes of that hash holding every event of logger up to seq:
// writes that mark in the journal and waits until it is on disk, so a crash at any point lets
// the fold tell which events the log on disk holds. Cannot fail (a mark not written is said
// once on the console).
void JournalSaveMark(int logger, uint64_t seq, size_t n, uint64_t hash);
// The log at logPath now holds every event of logger up to seq: the worker rewrites the
// journal beside it with the later ones only (the one beside an old name goes). Cannot fail.
void JournalSaved(int logger, uint64_t seq, const char* logPath);
