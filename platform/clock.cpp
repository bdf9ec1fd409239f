// The wall clock (local time, 10 ms steps) and the virtual clock that simulated runs advance.
// Virtual time is plain local calendar time counted in milliseconds: no zone, no DST jumps.
#include "platform/clock.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {
std::atomic<bool> clockVirtual{false};
std::atomic<int64_t> clockVirtualMs{0};  // local ms since 1970-01-01 00:00 of the virtual clock
}  // namespace

/*=== calendar arithmetic ===*/

static bool ClockIsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

static int ClockDaysInMonth(int y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && ClockIsLeap(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (valid for any year).
static int64_t ClockDaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

static void ClockCivilFromDays(int64_t z, int* y, int* m, int* d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

static bool ClockFieldsValid(const ClockLocal& t) {
  return t.year >= 1900 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.monthDay >= 1 &&
         t.monthDay <= ClockDaysInMonth(t.year, t.month) && t.hour >= 0 && t.hour <= 23 &&
         t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59 &&
         t.millisecond >= 0 && t.millisecond <= 999;
}

/*=== clocks ===*/

void ClockNowLocal(ClockLocal* out) {
  if (!out) return;
  if (clockVirtual.load()) {
    int64_t ms = clockVirtualMs.load();
    int64_t days = ms >= 0 ? ms / 86400000 : (ms - 86399999) / 86400000;
    int64_t msOfDay = ms - days * 86400000;
    ClockCivilFromDays(days, &out->year, &out->month, &out->monthDay);
    out->hour = static_cast<int>(msOfDay / 3600000);
    out->minute = static_cast<int>(msOfDay / 60000 % 60);
    out->second = static_cast<int>(msOfDay / 1000 % 60);
    out->millisecond = static_cast<int>(msOfDay % 1000 / 10 * 10);
    return;
  }
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm lt;
  localtime_r(&ts.tv_sec, &lt);
  out->year = lt.tm_year + 1900;
  out->month = lt.tm_mon + 1;
  out->monthDay = lt.tm_mday;
  out->hour = lt.tm_hour;
  out->minute = lt.tm_min;
  // A leap second shows as the last tick of the minute rather than as second 60.
  out->second = lt.tm_sec > 59 ? 59 : lt.tm_sec;
  out->millisecond = static_cast<int>(ts.tv_nsec / 10000000) * 10;
}

int64_t ClockMonoMs() {
  if (clockVirtual.load()) return clockVirtualMs.load();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t ClockRealMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int ClockSetVirtual(const ClockLocal& start) {
  if (!ClockFieldsValid(start)) return 1;
  int64_t days = ClockDaysFromCivil(start.year, start.month, start.monthDay);
  int64_t ms = days * 86400000 + start.hour * 3600000LL + start.minute * 60000LL +
               start.second * 1000LL + start.millisecond / 10 * 10;
  clockVirtualMs.store(ms);
  clockVirtual.store(true);
  return 0;
}

int ClockParseLocal(const char* text, ClockLocal* out) {
  if (!text || !out) return 1;
  // Exactly "YYYY-MM-DD HH:MM:SS", then perhaps "." and one to three digits of the second:
  // digits where digits belong, nothing before or after.
  static const char shape[] = "dddd-dd-dd dd:dd:dd.ddd";
  const size_t whole = 19, n = strlen(text);
  if (n != whole && (n < whole + 2 || n > sizeof shape - 1)) return 1;
  for (size_t i = 0; i < n; i++) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return 1;
  }
  auto num = [text](int at, int count) {
    int v = 0;
    for (int i = 0; i < count; i++) v = v * 10 + (text[at + i] - '0');
    return v;
  };
  int ms = 0;
  for (size_t i = whole + 1, scale = 100; i < n; i++, scale /= 10) ms += (text[i] - '0') * int(scale);
  ClockLocal t{num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2), ms};
  if (!ClockFieldsValid(t)) return 1;
  *out = t;
  return 0;
}

int ClockParseSeconds(const char* s, int64_t* ms) {
  if (!s || !ms) return 1;
  int64_t whole = 0;
  int digits = 0;
  for (; *s >= '0' && *s <= '9'; s++, digits++) {
    if (digits >= 9) return 1;
    whole = whole * 10 + (*s - '0');
  }
  if (digits == 0) return 1;
  int64_t frac = 0, scale = 100;
  if (*s == '.') {
    s++;
    if (!(*s >= '0' && *s <= '9')) return 1;
    for (; *s >= '0' && *s <= '9'; s++) {
      if (scale == 0) return 1;  // finer than a millisecond
      frac += (*s - '0') * scale;
      scale /= 10;
    }
  }
  if (*s) return 1;
  *ms = whole * 1000 + frac;
  return 0;
}

bool ClockIsVirtual() { return clockVirtual.load(); }

void ClockAdvanceTo(int64_t monoMs) {
  if (!clockVirtual.load()) return;
  int64_t cur = clockVirtualMs.load();
  while (monoMs > cur && !clockVirtualMs.compare_exchange_weak(cur, monoMs)) {
  }
}

void ClockSetReal() { clockVirtual.store(false); }
