// The logged events: channel masks, event types, the packed code word, the two record shapes
// and the sentinel-node event list of a logger with its day index, with EventLog and
// EventListTrim. Main thread only. The screen side comes in through EventViewHooks.
#pragma once
#include <cstdint>

#include "model/timestamp.h"

// Channel mask: the sources of an event, also the display filter and the export filter.
enum : uint8_t {
  CHANNEL_STEREO = 0x01,
  CHANNEL_LEFT = 0x02,
  CHANNEL_RIGHT = 0x04,
  CHANNEL_EXTERNAL = 0x08,
  CHANNEL_ALL = 0x0F,   // hour marker, restart, hour-file error
  CHANNEL_ANY = 0xFF,   // what a mask of 0 is stored as
};

// Event types. Only the low 4 bits survive the event log file.
enum : uint8_t {
  EVENT_NEW_HOUR = 0,            // carries the level history of its hour
  EVENT_DEAD_AIR_LEFT = 1,
  EVENT_DEAD_AIR_RIGHT = 2,
  EVENT_DEAD_AIR_STEREO = 3,
  EVENT_RESTORED_LEFT_OLD = 4,   // only read from the oldest log layout
  EVENT_RESTORED = 5,            // left or right, by the mask
  EVENT_RESTORED_STEREO = 6,
  EVENT_EXTERNAL = 7,
  EVENT_HOURFILE_ERROR = 8,
  EVENT_VOICE_MUSIC = 9,
  EVENT_RESTART = 10,
};

enum {
  EVENT_TEXT_SIZE = 64,   // 63 characters and the terminator
  LEVEL_SLOTS = 240,      // one per 15 seconds of an hour
  LEVEL_ARRAYS = 4,
};

// No-data levels of a freshly logged hour marker (bytes 128 and 129).
enum : int8_t { LEVEL_NODATA_MAX = -128, LEVEL_NODATA_MIN = -127 };

// The level history of one hour. The arrays, in this order, are also indexed 0-3 by
// LevelHistoryArray: left maximum, left minimum, right maximum, right minimum.
struct LevelHistory {
  int8_t leftMax[LEVEL_SLOTS];
  int8_t leftMin[LEVEL_SLOTS];
  int8_t rightMax[LEVEL_SLOTS];
  int8_t rightMin[LEVEL_SLOTS];
};
inline int8_t* LevelHistoryArray(LevelHistory* h, int index) {
  switch (index) {
    case 0: return h->leftMax;
    case 1: return h->leftMin;
    case 2: return h->rightMax;
    default: return h->rightMin;
  }
}
inline const int8_t* LevelHistoryArray(const LevelHistory* h, int index) {
  return LevelHistoryArray(const_cast<LevelHistory*>(h), index);
}

// A list link. The list's two sentinels are bare links; every other link is an EventRecord.
struct EventNode {
  EventNode* next;  // towards the tail (older); null only in the tail sentinel
  EventNode* prev;  // towards the head (newer); null only in the head sentinel
};

enum : uint8_t { EVENT_SHAPE_ORDINARY = 0, EVENT_SHAPE_HOUR_MARKER = 1 };

struct EventList;

// A record's time, channels, type and text are set before it joins a list and stay as they
// are while it is in one: the day index and the saved text of closed hours rely on it. Only
// the level history of CurrentHourMarker changes in place.
struct EventRecord : EventNode {
  uint8_t type;
  uint8_t channels;
  uint8_t colour;    // display colour override, 0 = by type; only ever loaded from the file
  uint8_t codeHigh;  // 4-bit code kept from the file
  uint8_t shape;     // EVENT_SHAPE_*: fixed at allocation; only hour markers carry levels
  uint32_t codeLow;  // 4-bit code kept from the file
  TimeStamp time;
  char text[EVENT_TEXT_SIZE];
  EventList* owner;  // the list the record is in, or null
  uint64_t serial;   // set each time the record joins a list, never the same twice
};

struct EventHourMarker : EventRecord {
  LevelHistory levels;
};

// One day group of the index: a run of consecutive records with the same day.
struct EventDayGroup {
  EventRecord* first;  // the newest record of the run
  int32_t day;
  int32_t records;
  uint8_t channels;    // every channel bit of its records (and perhaps of removed ones)
};

enum { EVENTLIST_DAY_GROUPS_MAX = 512 };  // beyond this the list is walked instead

// How far a list strays from newest-first, on one ordering of times: no record nearer the head
// is older than a record nearer the tail by more than disorder.
struct EventKeySpan {
  int64_t newest, oldest, disorder;
};

// The header holds the two sentinels: an empty list has headNode.next == &tailNode and
// tailNode.prev == &headNode. &headNode is "the header" as a node. The rest is kept by the list
// operations so that counts and lookups need not walk the list; a zero header is an empty list.
struct EventList {
  EventNode headNode;
  EventNode tailNode;
  int32_t records;
  int32_t groupCount;  // day groups in groups[], oldest first
  bool groupsLost;     // more day groups than groups[] holds: lookups walk the list
  EventKeySpan byDay;      // day, then milliseconds (the playback search's order)
  EventKeySpan byInstant;  // the moment meant (the trim's order)
  EventDayGroup groups[EVENTLIST_DAY_GROUPS_MAX];
};

/*=== records ===*/

// A zero-filled record of the ordinary or the hour-marker shape; null when memory is out.
EventRecord* EventRecordAlloc(bool hourMarker);
// Frees a record that is in no list. Null is ignored.
void EventRecordFree(EventRecord* r);
// The level history of an hour-marker record; null for the ordinary shape. Cannot fail.
LevelHistory* EventLevels(EventRecord* r);
// Sets every maximum slot to 128 and every minimum slot to 129. Cannot fail.
void LevelHistorySetNoData(LevelHistory* h);
// The packed code word: bits 12-15 colour, 8-11 codeHigh, 4-7 type, 0-3 codeLow.
uint16_t EventCodeWord(const EventRecord* r);
// Unpacks a code word into colour, codeHigh, type and codeLow (4 bits each). Cannot fail.
void EventCodeUnpack(EventRecord* r, uint32_t word);

/*=== list operations ===*/

// Makes the list empty (its records, if any, are not freed). Cannot fail.
void EventListInit(EventList* list);
// Inserts r as the first / last node. Cannot fail.
void EventListAddHead(EventList* list, EventRecord* r);
void EventListAddTail(EventList* list, EventRecord* r);
// Unlinks r from its list without freeing it. Cannot fail.
void EventRemove(EventRecord* r);
// First (newest) and last (oldest) record; null when the list is empty.
EventRecord* EventListHead(const EventList* list);
EventRecord* EventListTailPred(const EventList* list);
// The next older / newer record; null at the end of the list.
EventRecord* EventNext(const EventRecord* r);
EventRecord* EventPrev(const EventRecord* r);
// True when node is the header of logger's list or one of its records (false for a logger
// index outside 0-7). Does not walk the list.
bool EventListContains(int logger, const void* node);
// True when r is one of list's records. Cannot fail.
bool EventListHolds(const EventList* list, const EventRecord* r);
// Day groups that begin before node; with null or a node not in the list, all day groups.
int EventListCountDays(const EventList* list, const EventRecord* node);
// Records before node; with null (or a node not in the list) all records.
int EventListCountBefore(const EventList* list, const EventRecord* node);
// Records from node on, within node's day, sharing a bit with filter; 0 when node is not in
// the list.
int EventListCountInDay(const EventList* list, const EventRecord* node, uint8_t filter);
// On CurrentLogger's list: the n-th (from 0) record of a day group that shares a bit with
// filter (0 = all); dayIndex -1 takes the group that SelectedDayEvent begins. Null if none.
EventRecord* EventListFindInDay(int dayIndex, int n, uint8_t filter);
// On CurrentLogger's list: the first record from the head sharing a bit with filter (0 =
// all) whose time is not later than (day, ms), an earlier day at any hour; null if none.
EventRecord* EventListFindAtOrBefore(int32_t day, int32_t ms, uint8_t filter);
// The same on list, searched from start (the current highlight, say) towards the head and on,
// so that it costs what lies between start and the answer; start null or not in the list
// searches from the head by the day index. The answer is always the one from the head.
EventRecord* EventListFindAtOrBeforeFrom(const EventList* list, const EventRecord* start,
                                         int32_t day, int32_t ms, uint8_t filter);

/*=== the day index ===*/

// Day groups of the list (the date list's rows). Does not walk the list.
int EventListDayCount(const EventList* list);
// The first (newest) record of the day group dayIndex rows from the head (0 = newest day);
// null when there is none. Does not walk the list.
EventRecord* EventListDayFirst(const EventList* list, int dayIndex);
// The first record of r's day group; null when r is not in the list. Walks r's day only.
EventRecord* EventListDayFirstOf(const EventList* list, const EventRecord* r);
// The row of r's day group from the head (0 = newest day); -1 when r is not in the list.
int EventListDayIndexOf(const EventList* list, const EventRecord* r);
// The newest day group whose day is not later than day: its first record, or null.
EventRecord* EventListDayAtOrBefore(const EventList* list, int32_t day);
// The records of the day group dayIndex rows from the head, and its last (oldest) record.
// 0 and null when there is no such group.
int EventListDayRecords(const EventList* list, int dayIndex, EventRecord** last);

/*=== logging and trimming ===*/

// Builds the event text prefix + middle + suffix into out (EVENT_TEXT_SIZE bytes). When it is
// longer than an event text holds, middle gives way in its own middle ("abc...xyz") so that
// prefix and suffix stay whole; only when they alone do not fit is the text cut at the end.
// The same parts always give the same text. Cannot fail.
void EventTextCompose(char* out, const char* prefix, const char* middle, const char* suffix);
// How many events EventLog has logged since the program started (wrapping); the event log
// file compares it to know whether anything is new since its last save. Cannot fail.
uint32_t EventLogCount();
// Logs an event into logger's list (hour markers, restart detection against that logger's
// marker, back-dating of dead air, console line, the window's follow-up when it shows that
// logger, then VIEW_EVENT_LOGGED with the record). Returns the new record; null when memory
// is out (nothing logged, no notice, a console line says so) or logger is outside 0-7.
EventRecord* EventLogFor(int logger, uint8_t mask, const char* text, uint8_t type);
// EventLogFor logger 0.
EventRecord* EventLog(uint8_t mask, const char* text, uint8_t type);
// EventLogFor with the event dated at (not earlier than the list's newest event). The same
// results.
EventRecord* EventLogAt(int logger, uint8_t mask, const char* text, uint8_t type, TimeStamp at);
// Logs "Logger stopped" (a restart event on every channel) into logger's list at an orderly
// stop: the lengths of the events before it end there. Cannot fail (out of memory: a console
// line, nothing logged).
void EventLogStopped(int logger);
// At a start, after logger's list was loaded: "Logger started after 1 h 12 min" when its newest
// event is the stop logged last time. When no stop ends the list (a crash, a power cut) and
// lastAlive (the last moment the recording is known to have run; {0,0} unknown) is later than
// its newest event, "Logger stopped" dated lastAlive first, then "Logger started after 1 h 12 min
// (not stopped in order)"; without that, "Logger started; its stop was not logged". Nothing for
// an empty list. Cannot fail (as EventLogStopped).
void EventLogStarted(int logger, TimeStamp lastAlive);
// "1 h 12 min", "12 min" or "45 s" for a span of ms into out. Cannot fail.
void EventSpanFormat(int64_t ms, char* out, size_t size);
// What keeps logged events on disk: called by EventLogFor after VIEW_EVENT_LOGGED; true when it
// took the event and sends VIEW_EVENT_KEPT itself once the event is on disk. Without a keeper,
// or when it returns false, VIEW_EVENT_KEPT follows at once. Main thread.
typedef bool (*EventKeeper)(int logger, const EventRecord* r);
// Installs the keeper (null: none). Cannot fail.
void EventKeeperSet(EventKeeper keeper);
// Frees every record of each recording logger not later than now minus StorageTime, except
// each list's head. Cannot fail.
void EventListTrim();
// The same on list with the cutoff given, without the views' follow-up; with logger 0-7 the
// records the keep function (if set) keeps for that logger stay. Cannot fail.
void EventListTrimTo(EventList* list, TimeStamp cutoff, int logger = -1);
// Whether the trim must keep logger's record at t (the holds): set once at start-up.
typedef bool (*EventKeepFn)(int logger, TimeStamp t);
void EventListSetTrimKeep(EventKeepFn keep);

/*=== the views' row counts ===*/

// Row bookkeeping of one list scroller: rows in total, first row shown, rows that fit.
struct ScrollRows {
  int32_t total;
  int32_t top;
  int32_t visible;  // set by the window; 0 while no window exists
};
extern ScrollRows EventViewRows;  // the event view: events of the selected day group
extern ScrollRows DateListRows;   // the date list: one row per day group

enum { EVENTVIEW_EVENT_ROWS = 0, EVENTVIEW_DATE_ROWS = 1 };

// What the window installs so that list changes reach the screen; every entry may be null.
struct EventViewHooks {
  void (*scrollerChanged)(int which);  // re-lay out and redraw one scroller (EVENTVIEW_*)
  void (*listsChanged)();              // redraw the date list, event columns, hour display
};
// Installs the hooks (null: none, as while no window exists). Cannot fail.
void EventViewSetHooks(const EventViewHooks* hooks);

// Recounts the event view's rows from SelectedDayEvent and EventFilter and keeps the top row
// within 0..total-visible. Cannot fail.
void EventRowsRefresh();
// The same for the date list, over the day groups of CurrentLogger's list. Cannot fail.
void DayRowsRefresh();
// Top row arithmetic shared by both: lowered to total - visible, then raised to 0.
void ScrollRowsClamp(ScrollRows* rows);
