// The web server's own copy of every logger's events, so that its threads never walk the live
// lists: taken whole once at start on the main thread, then fed by the engine's notices (a new
// event, a stored level-history slot), each handed over through a short lock. It is kept in
// compact day runs (time, codes, text; a level history only for hour markers), not as records,
// and keeps each closed day's /api/events answers. Not a view of its own: the server registers it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/eventlist.h"
#include "store/hourfind.h"

// A local calendar day as the page names it.
struct WebDay {
  int year, month, day;
};
// The local day of t. Any thread.
WebDay WebDayOf(TimeStamp t);
// True when a and b are the same day.
bool WebDaySame(const WebDay& a, const WebDay& b);

// One event of the copy: what the answers print of a record.
struct WebEvent {
  TimeStamp time;
  uint32_t text;     // where its text begins in its run's texts
  uint8_t type;
  uint8_t channels;
  uint8_t codes;     // colour << 4 | codeHigh, 4 bits each as the code word keeps them
  uint8_t low;       // codeLow in bits 0-3; WEB_EVENT_MARKER: the hour-marker shape
};
enum : uint8_t { WEB_EVENT_MARKER = 0x80 };

// The level history of the hour marker at events[event] of a run.
struct WebMarkerLevels {
  uint32_t event;
  LevelHistory levels;
};

// The copy's day index, which is also its storage: each run of consecutive records of one
// local day, as the list had them. Read through the functions below.
struct WebDayRun {
  WebDay day{};
  std::vector<WebEvent> events;        // oldest first (the list's order reversed)
  std::string texts;                   // the events' texts, each with its terminator
  std::vector<WebMarkerLevels> levels;  // by event, for every hour marker of the run
  TimeStamp oldest{};                  // the earliest time of the run (the trim's shortcut)
  uint32_t recent[4] = {};             // the last texts added: an event with one of them shares it
  int recentCount = 0;
};
// Records in run. Cannot fail.
inline int WebRunCount(const WebDayRun& run) { return int(run.events.size()); }
// The n-th newest event of run (0 = its newest, up to WebRunCount - 1). Cannot fail.
inline const WebEvent& WebRunEvent(const WebDayRun& run, int n) {
  return run.events[run.events.size() - 1 - size_t(n)];
}
// e's text (an event of run). Cannot fail.
inline const char* WebEventText(const WebDayRun& run, const WebEvent& e) { return run.texts.c_str() + e.text; }
// The level history of e when it is an hour marker of run; null otherwise. Cannot fail.
const LevelHistory* WebEventLevels(const WebDayRun& run, const WebEvent& e);
// The packed code word of e, as EventCodeWord has it for its record. Cannot fail.
inline uint16_t WebEventCodeWord(const WebEvent& e) {
  return uint16_t((e.codes & 0xF0) << 8 | (e.codes & 0x0F) << 8 | (e.type & 0xF) << 4 | (e.low & 0xF));
}

/*=== main thread ===*/

// Copies every logger's list into the copy (replacing what it held) and the channel names;
// records that still wait for the journal come later, with their VIEW_EVENT_KEPT.
// 0 done; 1 memory ran out (the copy is then empty). Main thread.
int WebEventCopyInit();
// A record just logged into logger's list; cutoff is now minus the storage time, so an hour
// marker trims the copy as the engine trimmed the list before logging it (the spans the holds
// keep from the purge stay). Main thread; takes only the hand-over lock. Cannot fail (out of
// memory the record is left out).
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

// Runs read on logger's copy (channel names as the configuration had them, the day runs oldest
// first, so that a day is reached without walking the others) under the copy's lock, after
// taking over what the main thread handed in. A logger outside 0-7 gets no runs (in the
// archive view: a station it has no copy of). Cannot fail.
struct WebEventView {
  uint64_t copy;           // which copy this is, for the kept answers (0: one of a moment)
  uint64_t epoch, added;   // its changes so far (see WebDayAnswerKeep)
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

// The /api/events answers kept for closed days. Inside a read only (under the copy's lock).
// The answer kept for (day, filter) when nothing it was made from has changed since; null
// otherwise. Cannot fail.
std::shared_ptr<const std::string> WebDayAnswerFind(const WebEventView& v, WebDay day, uint8_t filter);
// Keeps text as that answer. newest: it read the copy's newest record (the day's run is the
// newest, or a length ran up to the head), so any record added makes it stale; else only a
// new run or a trim does. The oldest kept answers give way beyond WEB_ANSWERS_KEPT or
// WEB_ANSWER_BYTES. Cannot fail (out of memory nothing is kept).
void WebDayAnswerKeep(const WebEventView& v, WebDay day, uint8_t filter, bool newest,
                      std::shared_ptr<const std::string> text);
enum { WEB_ANSWERS_KEPT = 64 };
// The hour marks (store/hourfind.h) from the view's hour markers, as HourMarksTakeFrom takes
// them from a list. Cannot fail.
void WebHourMarksTake(const WebEventView& v, TimeStamp from, int hours, HourMarks* marks);
enum : int64_t { WEB_ANSWER_BYTES = 32 << 20 };
