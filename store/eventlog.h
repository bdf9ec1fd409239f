// The event log file: logger 0's events, each hour marker with its level history, kept
// across restarts as text. Writes the current layout (VERSION 2.0); reads it and the two
// older layouts. Not the tab-separated export.
#pragma once
#include <string>

#include "store/eventsave.h"

// Reads the file named by logger's logFileName (index limited to 0-7) into that logger's
// list, appending in file order; the first hour marker read becomes that logger's hour
// marker if it has none. 0 loaded; 1 no usable name or the file cannot be opened (list unchanged): a
// regular file of that name that cannot be read is renamed to NAME.unreadable, so the next
// save cannot replace it; a folder or special file of that name is left alone (console line).
int EventLogLoad(int logger);
// Whether name may become an event log's name: not the configuration file, not an hour file's
// name, not a folder (a storage folder) or special file; an existing regular file or a new
// name. 0 when it may; 1 with the reason in why (at least 64 bytes) when it may not.
int EventLogNameCheck(const char* name, char* why, int whySize);
// The same from the file at path, whatever logger's logFileName says.
int EventLogLoadFile(int logger, const char* path);
struct EventList;
struct EventRecord;
// The same into list (appended in file order; *hourMarker set to the first marker read when
// null), a list of no logger's: the archive view's copies of archived event logs.
int EventLogLoadList(EventList* list, EventRecord** hourMarker, const char* path);

struct LevelHistory;

// Appends the text of logger 0's list, exactly as a save writes it, to out. Cannot fail.
void EventLogFormat(std::string* out);
// Appends the event line of one record alone ("EVNT ...", line feed included). Cannot fail.
void EventLogLineFormat(std::string* out, const EventRecord* r);
// A record of the event line at p (after its "EVNT" keyword; version 0, 1 or 2 of the file's
// layouts), in no list; null when memory is out.
EventRecord* EventLogLineParse(const char* p, int version);
// Appends the text of one record: its event line and, for an hour marker, the history levels
// (the no-data history when levels is null). Cannot fail.
void EventLogRecordFormat(std::string* out, const EventRecord* r, const LevelHistory* levels);
// Rewrites the file at path safely from logger 0's list, on the calling thread. 0 saved; 1
// the write failed (old file kept, console line printed).
int EventLogSaveTo(const char* path);

// The running logger's saves (the worker thread, the minute and hourly saves) are in
// store/eventsave.h.
