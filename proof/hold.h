// Holds: spans of a logger's record kept from the purge (a complaint, a court's notice) until
// released or until their date. They live in "kestrivon.holds" beside the configuration, which
// kestrivon-tool writes whole and atomically and the logger reads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "model/timestamp.h"

extern const char HOLD_FILE[];  // "kestrivon.holds"

enum { HOLD_REASON_CHARS = 200 };

struct Hold {
  int id;                             // 1, 2, ...: never used twice in one file
  int logger;                         // 0-7, or -1 for every logger
  TimeStamp from, to;                 // the span held, local time as the events carry it
  int32_t untilDay;                   // TimeStamp day after which the hold lapses; 0: until released
  TimeStamp added;
  char reason[HOLD_REASON_CHARS];
};

// Reads the holds at path. 0 on success (no file: none); 1 unreadable; 2 a line that is not a
// hold's (out holds those before it).
int HoldsRead(const char* path, std::vector<Hold>* out);
// The file's text. Cannot fail.
std::string HoldsFormat(const std::vector<Hold>& holds);
// Replaces the file at path with the holds, atomically. 0, or 1 (the old file kept).
int HoldsWrite(const char* path, const std::vector<Hold>& holds);
// Whether h still holds on day today (TimeStamp day). Cannot fail.
bool HoldActive(const Hold& h, int32_t today);
// The active hold that covers any of logger's record from `from` to `to` (exclusive), or null.
const Hold* HoldCovering(const std::vector<Hold>& holds, int logger, TimeStamp from, TimeStamp to, int32_t today);
// "2026-07-03 10:00:00" of t. Cannot fail.
std::string HoldTimeText(TimeStamp t);

// The holds the logger keeps to: read again from path by HoldsWatch when the file changed.
// Main thread. Logs an event for each hold added or released since the last look; the first look
// logs none. Cannot fail.
void HoldsWatch(const char* path);
// The logger's holds as last read (main thread). Cannot fail.
const std::vector<Hold>& HoldsKnown();
// Whether the purge must keep logger's hour beginning at hourStart, or its event at t. Cannot fail.
bool HoldsKeepHour(int logger, TimeStamp hourStart);
bool HoldsKeepEvent(int logger, TimeStamp t);
