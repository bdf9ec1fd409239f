// The program's only source of time: the local wall clock, or a virtual clock that a test or
// the simulated run sets and advances. Nothing else in the program reads the system time.
#pragma once
#include <cstdint>
#include <string>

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
// UTC milliseconds under the virtual clock. Timers and scheduled events run on it. Cannot fail.
int64_t ClockMonoMs();

// Milliseconds of CLOCK_MONOTONIC, under the virtual clock too: for waiting on what runs in
// real time whatever the program's clock says (helper programs, the network). Cannot fail.
int64_t ClockRealMs();

// Switches to the virtual clock, starting at the given local time (the first pass of a repeated
// hour). 0 on success, 1 for a field out of range, 2 for a time the zone skips (clock unchanged).
int ClockSetVirtual(const ClockLocal& start);

// Switches to the virtual clock, starting at utcMs (milliseconds since 1970 UTC). Cannot fail.
void ClockSetVirtualUtc(int64_t utcMs);

// UTC milliseconds since 1970 now (virtual time when the virtual clock runs). Cannot fail.
int64_t ClockNowUtcMs();

// Local time of utcMs by the zone's rules (TZ), and the zone's offset east of UTC in seconds then;
// either output may be null. Cannot fail.
void ClockLocalFromUtc(int64_t utcMs, ClockLocal* out, int* offsetS);

// The instant of local time t by the zone's rules: its first pass when the hour is repeated
// (*passes is then 2; 1 otherwise). 0 on success, 1 for a field out of range, 2 for a local time
// the zone skips (outputs unchanged on failure); either output may be null.
int ClockUtcFromLocal(const ClockLocal& t, int64_t* utcMs, int* passes);

// Parses "YYYY-MM-DD HH:MM:SS" (perhaps with a fraction of the second, ".d" to ".ddd"), local by
// the zone's rules or followed by "Z" or an offset ("+01:00"), into UTC milliseconds; *passes as ClockUtcFromLocal gives (1 with an offset).
// 0 on success, 1 on a malformed text, 2 for a local time the zone skips (outputs unchanged).
int ClockParseInstant(const char* text, int64_t* utcMs, int* passes);

// The zone's name at utcMs by its rules ("BST", "GMT"; "+0530" where the rules give none) into
// out (at most size - 1 characters). Cannot fail.
void ClockZoneName(int64_t utcMs, char* out, size_t size);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" of utcMs: how a time leaves the program in UTC. Cannot fail.
std::string ClockUtcText(int64_t utcMs);

// Parses "YYYY-MM-DD HH:MM:SS" into out. 0 on success, 1 on a malformed text (out unchanged).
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

// The kernel's view of the wall clock: whether it is kept synchronised (NTP or PTP through the
// kernel's discipline) and its estimated error.
struct ClockSync {
  bool known;          // the kernel answered (or the virtual clock's stand-in)
  bool synchronised;   // not marked unsynchronised
  int64_t estErrorUs;  // the kernel's estimated error, microseconds; 0 unknown
};

// Reads the synchronisation state (adjtimex, read only; the virtual clock gives what
// ClockSetVirtualSync set, synchronised at first). Cannot fail: unknown on an error.
void ClockSyncRead(ClockSync* out);

// The virtual clock's stand-in for the kernel's state (tests). Cannot fail.
void ClockSetVirtualSync(bool synchronised);

// Steps the virtual wall clock by ms (either way) while the monotonic clock runs on, as an
// operator or a time daemon setting the clock does (tests; ignored under the real clock).
void ClockStepVirtual(int64_t ms);
