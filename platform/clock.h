// The program's only source of time: the local wall clock, or a virtual clock that a test or
// the simulated run sets and advances. Nothing else in the program reads the system time.
#pragma once
#include <cstdint>

// Broken-down local time, as the wall clock of the studio shows it.
struct ClockLocal {
  int year;         // full year, e.g. 2008
  int month;        // 1-12
  int monthDay;     // 1-31
  int hour;         // 0-23
  int minute;       // 0-59
  int second;       // 0-59
  int millisecond;  // 0-999, a multiple of 10
};

// Local time now at 10 ms resolution (virtual time when the virtual clock runs). Cannot fail.
void ClockNowLocal(ClockLocal* out);

// Milliseconds on a clock that never jumps: CLOCK_MONOTONIC under the real clock, virtual
// local milliseconds under the virtual clock. Timers and scheduled events run on it. Cannot fail.
int64_t ClockMonoMs();

// Milliseconds of CLOCK_MONOTONIC, under the virtual clock too: for waiting on what runs in
// real time whatever the program's clock says (helper programs, the network). Cannot fail.
int64_t ClockRealMs();

// Switches to the virtual clock, starting at the given local time. 0 on success, 1 for a
// field out of range (clock left unchanged).
int ClockSetVirtual(const ClockLocal& start);

// Parses "YYYY-MM-DD HH:MM:SS", or with a fraction of the second ".d" to ".ddd", into out. 0 on
// success, 1 on a malformed text (out unchanged).
int ClockParseLocal(const char* text, ClockLocal* out);

// Parses "SECONDS" of a script line (digits, optionally a point and up to three decimals) into
// milliseconds. 0 on success, 1 on a malformed text (ms unchanged).
int ClockParseSeconds(const char* text, int64_t* ms);

// True while the virtual clock runs. Cannot fail.
bool ClockIsVirtual();

// Moves the virtual clock forward to monoMs (never backwards; ignored under the real clock).
void ClockAdvanceTo(int64_t monoMs);

// Back to the real wall clock (tests). Cannot fail.
void ClockSetReal();
