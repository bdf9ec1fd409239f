// Finding a recorded hour again, for playback and exports: by the naming rule in the logger's
// folders, and else at the path the hour's marker in the event log recorded (an hour stored
// in a folder the logger no longer has, or under another name).
#pragma once
#include <vector>

#include "audio/hourfile.h"
#include "model/timestamp.h"

enum { HOURFIND_HOURS = 26 };  // hours one lookup table covers (a day and its edges)

// The paths the hour markers of a logger's events name, for consecutive hours from first.
// Taken on the main thread (the event list is its own), then read by any thread.
struct HourMarks {
  TimeStamp first;  // start of the first hour
  int hours;
  char path[HOURFIND_HOURS][HOURFILE_PATH_CHARS];  // empty: no marker names a file for it
};

// Fills marks for up to HOURFIND_HOURS hours from the hour holding from, from the newest
// marker of each hour that names one of that hour's files, in logger's list. Main thread.
// Cannot fail.
void HourMarksTake(int logger, TimeStamp from, int hours, HourMarks* marks);
// The same from a list (newest first) that the caller may read, such as a copy of its own.
struct EventList;
void HourMarksTakeFrom(const EventList* list, TimeStamp from, int hours, HourMarks* marks);
// The same from records of any store, in steps: HourMarksBegin, then HourMarksNote for each
// record newest first until it returns false (the rest are older than the first hour).
void HourMarksBegin(TimeStamp from, int hours, HourMarks* marks);
bool HourMarksNote(HourMarks* marks, uint8_t type, TimeStamp time, const char* text);

// Which pass of a repeated hour the events of a list are, read newest first: the event log
// keeps local times, and the hour marker of a second pass names its "b" file; the events of
// that hour from the marker on (newer than it) are of the second pass, the older ones of the
// first. Every other event is of pass 1.
struct EventRecord;
struct EventPasses {
  std::vector<TimeStamp> hours;  // hours whose second pass has a marker in the list
  std::vector<bool> reached;     // its marker was passed (older events are the first pass's)
};
// Finds the second passes' markers of list. Cannot fail.
void EventPassesTake(const EventList* list, EventPasses* p);
// The pass of e; each event of the list in turn, newest first. Cannot fail.
int EventPassOf(EventPasses* p, const EventRecord* e);
// The same for an event given by its type, time and text.
int EventPassFor(EventPasses* p, uint8_t type, TimeStamp time, const char* text);
// The pass of e, an event of list, without reading the whole list: only a local time the clock
// repeats can be of pass 2, and then the hour's markers follow among the older events, within the
// hour. Cannot fail.
int EventPassAt(const EventList* list, const EventRecord* e);
// The newest event of list shown by filter at or before t in pass, searched from start as
// EventListFindAtOrBeforeFrom does; in a repeated hour's first pass the second pass's events
// (newer, of the same local times) are passed over. Null when there is none.
EventRecord* EventFindAtOrBeforePass(const EventList* list, const EventRecord* start, TimeStamp t, int pass,
                                     uint8_t filter);
// The local hour of a marker (an event of type and text) that names a second pass's "b" file,
// stored or not; false for any other event.
bool HourMarkerSecondPass(uint8_t type, const char* text, TimeStamp* hour);

// How many clock hours lengthMs from start touches (0 for none), at most HOURFIND_HOURS.
int HourMarksSpan(TimeStamp start, int64_t lengthMs);

// Opens the hour file of the hour holding t for reading into hf: the first of the logger's
// folders that takes part and has it by name, else the file at the path marks gives for that
// hour (marks may be null; they name first passes only). pass 2 looks for the "b" file of a
// repeated hour's second pass. An empty folder entry is never tried. 0 with hf open; 1 when
// none opened (hf->path the last path tried). A logger past 0-7 (a station of the archive
// view) has no folders: only the fallback below is asked, with that number. Each file opened
// is named on the console unless quiet (a look that plays or copies nothing).
int HourFileFind(int logger, TimeStamp t, const HourMarks* marks, HourFile* hf, int pass = 1, bool quiet = false);

// Where an hour no folder holds any more is looked for last: fn(logger, name, out, size) puts
// the path of a local copy of the hour file named name ("YYYYMMDD_HH.PCM") into out and returns
// 0, or returns 1 (none, or not yet). Any thread may call it. Its copies' paths begin with
// folder. Null: none (the default). Before other threads look. Cannot fail.
void HourFindFallbackSet(int (*fn)(int logger, const char* name, char* out, size_t size), const char* folder);
// Whether path is one of the fallback's copies (an hour that came from elsewhere, the archive).
// Cannot fail.
bool HourFileFromElsewhere(const char* path);
// The fallback tells that a copy it did not have before is here now (a fetch ended); the count
// of such arrivals lets playback that reached a missing hour try it again. Any thread.
void HourFindArrived();
uint32_t HourFindArrivals();
