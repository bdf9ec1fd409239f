// The web server's own copy of every logger's events, so that its threads never walk the live
// lists: taken whole once at start on the main thread, then fed by the engine's notices (a new
// event, a stored level-history slot), each handed over through a short lock. Not a view of
// its own: the server registers it.
#pragma once
#include <cstdint>

#include "model/eventlist.h"

// A local calendar day as the page names it.
struct WebDay {
  int year, month, day;
};
// The local day of t. Any thread.
WebDay WebDayOf(TimeStamp t);
// True when a and b are the same day.
bool WebDaySame(const WebDay& a, const WebDay& b);
// The copy's day index: each run of consecutive records of one day, newest record and count;
// walking count records older from newest stays inside the run.
struct WebDayRun {
  WebDay day;
  EventRecord* newest;
  int count;
};

/*=== main thread ===*/

// Copies every logger's list into the copy (replacing what it held) and the channel names;
// records that still wait for the journal come later, with their VIEW_EVENT_KEPT.
// 0 done; 1 memory ran out (the copy is then empty). Main thread.
int WebEventCopyInit();
// A record just logged into logger's list; cutoff is now minus the storage time, so an hour
// marker trims the copy as the engine trimmed the list before logging it. Main thread; takes
// only the hand-over lock. Cannot fail (out of memory the record is left out).
void WebEventCopyLogged(int logger, const EventRecord* r, TimeStamp cutoff);
// The level history of the hour marker newest in logger's list changed. Main thread; takes
// only the hand-over lock. Cannot fail.
void WebEventCopyLevels(int logger, const EventRecord* marker);
// Frees the copy and whatever waits for hand-over. Cannot fail.
void WebEventCopyFree();

/*=== the archive view ===*/

enum { WEB_STATIONS_MAX = 4096 };  // stations of an archive the copy takes

// Makes station's copy (0 to WEB_STATIONS_MAX - 1, any number of them) from list, whose
// records it takes (list is left empty), replacing the one it had; from the first call on
// the copy holds the archive view's stations instead of the loggers. Any thread but a reader's.
// Cannot fail.
void WebEventCopyStationSet(int station, EventList* list, const char (*channelNames)[32]);
// Frees the stations' copies; the copy holds the loggers again (a server started anew takes
// them). The loggers' copies come and go with the server, the stations' with the view.
// Cannot fail.
void WebEventCopyStationsFree();

/*=== web threads ===*/

// Runs read on logger's copy (list newest first, channel names as the configuration had them,
// the day index oldest run first, so that a day is reached without walking the others) under
// the copy's lock, after taking over what the main thread handed in. A logger outside
// 0-7 gets an empty list (in the archive view: a station it has no copy of). Cannot fail.
struct WebEventView {
  const EventList* list;
  const char (*channelNames)[32];
  const WebDayRun* days;
  int dayCount;
};
// Runs read as WebEventCopyRead does on the event log file at path, read into a copy of its own
// (channel names as the station's copy has them); an empty list when it cannot be read. The
// archive view's older days. Cannot fail.
void WebEventCopyReadFile(int station, const char* path, void (*read)(const WebEventView& view, void* user),
                          void* user);
// How many events of type (0-15) logger has logged since the server started. Any thread.
uint64_t WebEventCopyLoggedCount(int logger, int type);
void WebEventCopyRead(int logger, void (*read)(const WebEventView& view, void* user), void* user);
