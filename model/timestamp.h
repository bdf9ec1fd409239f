// Time stamps of the logger: local wall-clock time as a day number and milliseconds of the
// day, also used for durations, with their arithmetic and the calendar conversion.
#pragma once
#include <cstddef>
#include <cstdint>

// day: days since day 0 of a calendar where every year divisible by 4 is a leap year.
// ms: milliseconds since local midnight; in normal form |ms| < 86,400,000 and ms never has
// the opposite sign of a non-zero day.
struct TimeStamp {
  int32_t day;
  int32_t ms;
};

// The broken-down form of one TimeStamp.
struct CalendarTime {
  TimeStamp time;
  int16_t millisecond;  // 0-999
  int8_t second;
  int8_t minute;
  int8_t hour;
  int8_t monthDay;      // 1-31
  int8_t month;         // 1-12
  int16_t year;         // full year
  uint8_t weekday;      // 0 = Sunday ... 6 = Saturday
};

enum : int32_t {
  TIME_MS_PER_DAY = 86400000,
  TIME_MS_PER_HOUR = 3600000,
  TIME_SHOWN_DAY_MAX = 3652499,  // 9999-12-31, the last day a four-digit year can show
};

// The current local time at 10 ms resolution, read so that a midnight passing between the
// date and the time of day cannot pair the old date with the new time. Cannot fail.
TimeStamp TimeNow();

// Normal form of the pair (day, ms). Pure; cannot fail.
TimeStamp TimeNormalize(int32_t day, int32_t ms);
// Same as TimeNormalize: a time stamp or duration from a day count and a millisecond count.
TimeStamp TimeMake(int32_t day, int32_t ms);
// Normal form of a + b, and of a - b. Pure; cannot fail.
TimeStamp TimeAdd(TimeStamp a, TimeStamp b);
TimeStamp TimeDiff(TimeStamp a, TimeStamp b);
// Both normalised, then compared by day, then by ms. Pure; cannot fail.
bool TimeLess(TimeStamp a, TimeStamp b);
bool TimeGreater(TimeStamp a, TimeStamp b);
// day * 86,400,000 + ms as a signed 32-bit value: meaningful only for spans under 24 days
// (longer spans wrap). Cannot fail.
int32_t TimeToMs(TimeStamp t);
// True when t is not less than the duration (0 days, n ms). Cannot fail.
bool TimeAtLeastMs(TimeStamp t, int32_t n);

// Day number of a date: a month outside 2-12 adds nothing. Pure; cannot fail.
int32_t TimeDayOfDate(int32_t year, int32_t month, int32_t monthDay);
// The calendar fields of t, converted exactly as the stamp holds it (a negative time of day
// gives negative fields). Pure; cannot fail.
CalendarTime TimeToCalendar(TimeStamp t);
// The TimeStamp of the calendar fields year, month, monthDay, hour, minute, second and
// millisecond (time and weekday are ignored). Pure; cannot fail.
TimeStamp TimeFromCalendar(const CalendarTime& c);

// The calendar fields to show or write for an event time: a time of day made negative by
// back-dating reads as 00:00:00.000 of the same day, and the day is kept within the years
// 0000-9999, so no field is ever negative and the date keeps four digits. Everything that
// prints an event time (console, event log file, views, export) uses this. Cannot fail.
CalendarTime TimeToCalendarShown(TimeStamp t);
// The time stamp of "YYYY-MM-DD HH:MM:SS" with an optional fraction of up to three digits
// (".5" is 500 ms), as the tools and the web access take times: digits only, no sign or blank
// in a field; then optionally "Z" or an offset east of UTC ("+01:00", "-05:00"), which names
// the instant (out is then its local time by the zone's rules, *pass its run). 0 done; 1 the
// text is not of that form; 2 a field is out of its range (the month's own days, leap years
// counted); 3 a local time without offset that the zone skips. The reason goes to why when
// given; on success why holds a note for the console when a local time without offset lies in
// the repeated hour (taken as its first pass), else "". out and pass unchanged on failure.
int TimeParseShown(const char* text, TimeStamp* out, char* why = nullptr, size_t whySize = 0,
                   int* pass = nullptr);

/*=== the zone's clock changes ===*/

// Which run of a local time: 1, or 2 in the second run of the hour the zone repeats when its
// clock goes back (the first run is the earlier instant). Every other local time has pass 1.
// The local time of utcMs by the zone's rules (TZ) and its pass (may be null). Cannot fail.
TimeStamp TimeOfUtc(int64_t utcMs, int* pass);
// The UTC milliseconds of local time t in pass (a pass the time does not have gives its first).
// 0 done; 1 a field out of range; 2 a local time the zone skips (utcMs unchanged on failure).
int TimeUtcOf(TimeStamp t, int pass, int64_t* utcMs);
// True when the local time t lies in the hour the zone repeats (it has two passes). Cannot fail.
bool TimeRepeated(TimeStamp t);
// Real milliseconds from a (in passA) to b (in passB), the clock's changes counted; the
// calendar's difference when either names no instant. Cannot fail.
int64_t TimeSpanUtcMs(TimeStamp a, int passA, TimeStamp b, int passB);
// The local time now and its pass (may be null), from one reading of the clock. Cannot fail.
TimeStamp TimeNowPass(int* pass);
// The hour of the recording that follows the one beginning at local hour (in pass): an hour the
// zone skips is passed over, the repeated hour's second pass follows its first. Its pass in
// *nextPass. Cannot fail.
TimeStamp TimeNextHour(TimeStamp hour, int pass, int* nextPass);
// The hour of the recording before the one beginning at local hour (in pass), its pass in
// *prevPass: the first pass before the second, the hour before a skipped one. Cannot fail.
TimeStamp TimePrevHour(TimeStamp hour, int pass, int* prevPass);
