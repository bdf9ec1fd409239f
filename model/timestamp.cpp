// Time stamps: normal form, arithmetic and the calendar of the logger (no century rule).
#include "model/timestamp.h"

#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"

// Converts between calendar fields and a day number with milliseconds, and adds, subtracts and
// compares such pairs. The arithmetic ends in TimeNormalize, and comparisons start with it, so
// differently split pairs for one instant compare equal. TimeDayOfDate and TimeToCalendar share a
// calendar of four-year cycles of 1461 days. TimeNow and TimeParseShown both collect fields first
// and then go through TimeDayOfDate to get the day.
static const int32_t kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

TimeStamp TimeNormalize(int32_t day, int32_t ms) {
  // The two carry loops of the normal form come down to one truncating division.
  int64_t d = static_cast<int64_t>(day) + ms / TIME_MS_PER_DAY;
  int32_t m = ms % TIME_MS_PER_DAY;
  // Opposite signs are resolved by moving one day across: (-1, 1000) becomes (0, -86399000), and
  // (1, -1000) becomes (0, 86399000). The instant stays the same.
  if (d < 0 && m > 0) {
    d += 1;
    m -= TIME_MS_PER_DAY;
  } else if (m < 0 && d > 0) {
    d -= 1;
    m += TIME_MS_PER_DAY;
  }
  return TimeStamp{static_cast<int32_t>(d), m};
}

TimeStamp TimeMake(int32_t day, int32_t ms) { return TimeNormalize(day, ms); }

TimeStamp TimeAdd(TimeStamp a, TimeStamp b) {
  // Summed in 64 bits because inputs need not be normalised. Whole days move to day before
  // narrowing: 50000000 + 50000000 ms gives one day and 13600000 ms.
  int64_t ms = static_cast<int64_t>(a.ms) + b.ms;
  int64_t day = static_cast<int64_t>(a.day) + b.day + ms / TIME_MS_PER_DAY;
  return TimeNormalize(static_cast<int32_t>(day), static_cast<int32_t>(ms % TIME_MS_PER_DAY));
}

TimeStamp TimeDiff(TimeStamp a, TimeStamp b) {
  int64_t ms = static_cast<int64_t>(a.ms) - b.ms;
  int64_t day = static_cast<int64_t>(a.day) - b.day + ms / TIME_MS_PER_DAY;
  return TimeNormalize(static_cast<int32_t>(day), static_cast<int32_t>(ms % TIME_MS_PER_DAY));
}

bool TimeLess(TimeStamp a, TimeStamp b) {
  // Without this, {0, 90000000} would sort before {1, 3600000} although they are the same instant.
  a = TimeNormalize(a.day, a.ms);
  b = TimeNormalize(b.day, b.ms);
  return a.day < b.day || (a.day == b.day && a.ms < b.ms);
}

bool TimeGreater(TimeStamp a, TimeStamp b) { return TimeLess(b, a); }

int32_t TimeToMs(TimeStamp t) {
  // Wraps beyond 24 days, as the 32-bit result always has.
  return static_cast<int32_t>(static_cast<int64_t>(t.day) * TIME_MS_PER_DAY + t.ms);
}

bool TimeAtLeastMs(TimeStamp t, int32_t n) { return !TimeLess(t, TimeStamp{0, n}); }

int32_t TimeDayOfDate(int32_t year, int32_t month, int32_t monthDay) {
  // (year + 3) / 4 counts the leap days of earlier years, year 0 being a leap year: year 1 starts
  // at 365 + 1 = 366, year 4 at 1460 + 1 = 1461.
  int64_t day = 365LL * year + (static_cast<int64_t>(year) + 3) / 4 + (monthDay - 1);
  if (month >= 2 && month <= 12) {
    day += kDaysBefore[month - 1];
    // The table is for a common year, so dates after February in a leap year need the extra day.
    if (month > 2 && year % 4 == 0) day += 1;
  }
  return static_cast<int32_t>(day);
}

CalendarTime TimeToCalendar(TimeStamp t) {
  CalendarTime c{};
  c.time = t;
  // Day 365 gives 1460 / 1461 = 0, still the leap year 0; day 366 gives 1464 / 1461 = 1. The next
  // line then subtracts the start of that year, as TimeDayOfDate computes it.
  int64_t year = static_cast<int64_t>(t.day) * 4 / 1461;
  int64_t dayOfYear = t.day - 365 * year - (year + 3) / 4;
  static const int kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int m = 0;
  while (m < 11) {
    int length = (m == 1 && year % 4 == 0) ? 29 : kLength[m];
    if (length > dayOfYear) break;
    dayOfYear -= length;
    m += 1;
  }
  c.year = static_cast<int16_t>(year);
  c.month = static_cast<int8_t>(m + 1);
  c.monthDay = static_cast<int8_t>(dayOfYear + 1);
  // Counted from day 2, which gives 0. Day 730500, 2000-01-01, gives 730498 % 7 = 6, a Saturday.
  c.weekday = static_cast<uint8_t>(std::abs((static_cast<int64_t>(t.day) - 2) % 7));
  c.hour = static_cast<int8_t>(t.ms / TIME_MS_PER_HOUR);
  c.minute = static_cast<int8_t>((t.ms % TIME_MS_PER_HOUR) / 60000);
  c.second = static_cast<int8_t>((t.ms % 60000) / 1000);
  c.millisecond = static_cast<int16_t>(t.ms % 1000);
  return c;
}

TimeStamp TimeFromCalendar(const CalendarTime& c) {
  int32_t ms = c.hour * TIME_MS_PER_HOUR + c.minute * 60000 + c.second * 1000 + c.millisecond;
  return TimeMake(TimeDayOfDate(c.year, c.month, c.monthDay), ms);
}

CalendarTime TimeToCalendarShown(TimeStamp t) {
  TimeStamp shown = t;
  // The time of day is clamped on its own, without a carry, so the date stays put. A day outside
  // the range then replaces the whole stamp with the nearest limit.
  if (shown.ms < 0) shown.ms = 0;
  if (shown.ms >= TIME_MS_PER_DAY) shown.ms = TIME_MS_PER_DAY - 1;
  if (shown.day < 0) shown = TimeStamp{0, 0};
  if (shown.day > TIME_SHOWN_DAY_MAX) shown = TimeStamp{TIME_SHOWN_DAY_MAX, TIME_MS_PER_DAY - 1};
  return TimeToCalendar(shown);
}

TimeStamp TimeNow() {
  // If midnight passes between the two reads, the second one has hour 0, and that triggers a third
  // read to refresh the date.
  ClockLocal date, now;
  ClockNowLocal(&date);
  ClockNowLocal(&now);
  // Just after midnight the first read may still hold yesterday's date.
  if (now.hour == 0) ClockNowLocal(&date);
  int32_t ms = now.hour * TIME_MS_PER_HOUR + now.minute * 60000 + now.second * 1000 +
               now.millisecond;
  return TimeMake(TimeDayOfDate(date.year, date.month, date.monthDay), ms);
}

// Reads 1 to max digits at *p (no sign, no blank) and moves *p past them; false when none.
static bool TimeDigits(const char** p, int max, int* out) {
  int n = 0, v = 0;
  for (; n < max && **p >= '0' && **p <= '9'; n++, (*p)++) v = v * 10 + (**p - '0');
  *out = v;
  return n > 0;
}

static bool TimeExpect(const char** p, char c) { return **p == c ? ((*p)++, true) : false; }

// month must be 1-12, as it indexes the table. The century rule applies here, so 1900-02-29 is
// refused.
static int TimeDaysInMonth(int year, int month) {
  static const int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : DAYS[month - 1];
}

// The clock's fields of t and back (the clock keeps milliseconds in tens).
static ClockLocal TimeClockOf(TimeStamp t) {
  CalendarTime c = TimeToCalendar(t);
  return ClockLocal{c.year, c.month, c.monthDay, c.hour, c.minute, c.second, c.millisecond};
}

static TimeStamp TimeOfClock(const ClockLocal& l, int msExact) {
  CalendarTime c = {};
  c.year = int16_t(l.year), c.month = int8_t(l.month), c.monthDay = int8_t(l.monthDay);
  c.hour = int8_t(l.hour), c.minute = int8_t(l.minute), c.second = int8_t(l.second);
  c.millisecond = int16_t(msExact);
  return TimeFromCalendar(c);
}

TimeStamp TimeOfUtc(int64_t utcMs, int* pass) {
  ClockLocal l;
  ClockLocalFromUtc(utcMs, &l, nullptr);
  int64_t ms = utcMs % 1000;
  TimeStamp t = TimeOfClock(l, int(ms < 0 ? ms + 1000 : ms));
  if (pass) {
    int64_t first = utcMs;
    int passes = 1;
    // The second run lies at least half an hour after the first: a minute tells them apart.
    *pass = ClockUtcFromLocal(l, &first, &passes) == 0 && passes == 2 && utcMs - first > 60000 ? 2 : 1;
  }
  return t;
}

int TimeUtcOf(TimeStamp t, int pass, int64_t* utcMs) {
  int64_t first = 0;
  int passes = 1;
  ClockLocal l = TimeClockOf(t);
  l.millisecond -= l.millisecond % 10;  // the clock's fields keep tens; the rest is added below
  int rc = ClockUtcFromLocal(l, &first, &passes);
  if (rc != 0) return rc;
  int64_t at = first;
  if (pass == 2 && passes == 2) {
    // The clock went back by the difference of the offsets before and after the change.
    int before = 0, after = 0;
    ClockLocalFromUtc(first, nullptr, &before);
    ClockLocalFromUtc(first + 3 * int64_t(TIME_MS_PER_HOUR), nullptr, &after);
    if (before > after) at = first + int64_t(before - after) * 1000;
  }
  *utcMs = at + (t.ms % 10 + 10) % 10;  // the clock's fields keep tens of milliseconds
  return 0;
}

bool TimeRepeated(TimeStamp t) {
  int64_t first = 0, second = 0;
  return TimeUtcOf(t, 1, &first) == 0 && TimeUtcOf(t, 2, &second) == 0 && first != second;
}

int64_t TimeSpanUtcMs(TimeStamp a, int passA, TimeStamp b, int passB) {
  int64_t ua = 0, ub = 0;
  if (TimeUtcOf(a, passA, &ua) == 0 && TimeUtcOf(b, passB, &ub) == 0) return ub - ua;
  return (int64_t(b.day) - a.day) * TIME_MS_PER_DAY + (int64_t(b.ms) - a.ms);
}

TimeStamp TimeNowPass(int* pass) {
  // Ten milliseconds, as the clock shows time everywhere else.
  int64_t utc = ClockNowUtcMs();
  utc -= ((utc % 10) + 10) % 10;
  return TimeOfUtc(utc, pass);
}

// The hour holding the instant stepMs from the start of local hour (in pass): one hour on, or
// a millisecond back for the hour before. Its pass in *outPass.
static TimeStamp TimeHourStep(TimeStamp hour, int pass, int64_t stepMs, int* outPass) {
  int64_t utc = 0;
  TimeStamp h = TimeMake(hour.day, hour.ms - hour.ms % TIME_MS_PER_HOUR);
  if (TimeUtcOf(h, pass, &utc) != 0) {
    // No instant of its own (an hour the zone skips, or fields out of range): by the calendar.
    if (outPass) *outPass = 1;
    return TimeAdd(h, TimeMake(0, stepMs > 0 ? TIME_MS_PER_HOUR : -TIME_MS_PER_HOUR));
  }
  TimeStamp t = TimeOfUtc(utc + stepMs, outPass);
  return TimeMake(t.day, t.ms - t.ms % TIME_MS_PER_HOUR);
}

TimeStamp TimeNextHour(TimeStamp hour, int pass, int* nextPass) {
  return TimeHourStep(hour, pass, TIME_MS_PER_HOUR, nextPass);
}

TimeStamp TimePrevHour(TimeStamp hour, int pass, int* prevPass) { return TimeHourStep(hour, pass, -1, prevPass); }

// "Z" or "+HH:MM" / "-HH:MM" at p: the offset east of UTC in minutes. False for anything else.
static bool TimeOffsetRead(const char** p, int* minutes) {
  if (**p == 'Z') {
    ++*p;
    *minutes = 0;
    return true;
  }
  int sign = **p == '+' ? 1 : **p == '-' ? -1 : 0;
  int h = 0, m = 0;
  if (sign == 0) return false;
  ++*p;
  // Two digits each, as the offset is always written.
  const char* at = *p;
  if (!TimeDigits(p, 2, &h) || *p - at != 2 || !TimeExpect(p, ':')) return false;
  at = *p;
  if (!TimeDigits(p, 2, &m) || *p - at != 2 || h > 23 || m > 59) return false;
  *minutes = sign * (h * 60 + m);
  return true;
}

int TimeParseShown(const char* text, TimeStamp* out, char* why, size_t whySize, int* pass) {
  int y, mo, d, h, mi, s, ms = 0;
  const char* p = text;
  if (why && whySize) why[0] = '\0';
  if (!TimeDigits(&p, 4, &y) || !TimeExpect(&p, '-') || !TimeDigits(&p, 2, &mo) ||
      !TimeExpect(&p, '-') || !TimeDigits(&p, 2, &d) || !TimeExpect(&p, ' ') ||
      !TimeDigits(&p, 2, &h) || !TimeExpect(&p, ':') || !TimeDigits(&p, 2, &mi) ||
      !TimeExpect(&p, ':') || !TimeDigits(&p, 2, &s))
    return 1;
  if (TimeExpect(&p, '.')) {
    const char* at = p;
    if (!TimeDigits(&p, 3, &ms)) return 1;
    for (long digits = p - at; digits < 3; digits++) ms *= 10;
  }
  int offsetMin = 0;
  bool offset = *p != '\0';
  if (offset && !TimeOffsetRead(&p, &offsetMin)) return 1;
  if (*p) return 1;
  // Out of range is refused, never carried: 02-30 would otherwise silently be another day.
  const char* bad = mo < 1 || mo > 12                             ? "month"
                    : d < 1 || d > TimeDaysInMonth(y, mo)         ? "day"
                    : h > 23                                      ? "hour"
                    : mi > 59                                     ? "minute"
                    : s > 59                                      ? "second"
                                                                  : nullptr;
  if (bad) {
    if (why && whySize) snprintf(why, whySize, "%s: the %s is out of range", text, bad);
    return 2;
  }
  CalendarTime c = {};
  c.year = int16_t(y), c.month = int8_t(mo), c.monthDay = int8_t(d);
  c.hour = int8_t(h), c.minute = int8_t(mi), c.second = int8_t(s), c.millisecond = int16_t(ms);
  TimeStamp local = TimeFromCalendar(c);
  int run = 1;
  if (offset) {
    // The fields taken as UTC, less the offset: the instant, then shown as the zone's local
    // time. The calendar counts days as the Gregorian one does from 1901 to 2099.
    int64_t epochDays = int64_t(TimeDayOfDate(y, mo, d)) - TimeDayOfDate(1970, 1, 1);
    int64_t naive = epochDays * TIME_MS_PER_DAY + int64_t(local.ms) - int64_t(offsetMin) * 60000;
    local = TimeOfUtc(naive, &run);
  } else {
    int64_t first = 0;
    int passes = 1;
    if (ClockUtcFromLocal(TimeClockOf(local), &first, &passes) == 2) {
      if (why && whySize)
        snprintf(why, whySize, "%s does not exist in the local zone (the clock goes forward over it): give the time with its offset", text);
      return 3;
    }
    if (passes == 2 && why && whySize)
      snprintf(why, whySize, "%s is in the hour the clock repeats: taken as its first pass (give an offset for the other)", text);
  }
  *out = local;
  if (pass) *pass = run;
  return 0;
}
