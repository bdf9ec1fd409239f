// The wall clock (local time, 10 ms steps) and the virtual clock that simulated runs advance.
// Virtual time counts UTC milliseconds and is shown by the zone's rules (TZ), as the real one is,
// so a simulated run passes through the clock changes of its zone.
#include "platform/clock.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/timex.h>

namespace {
std::atomic<bool> clockVirtual{false};
std::atomic<int64_t> clockVirtualMs{0};  // UTC ms since 1970-01-01 00:00 of the virtual clock
std::atomic<int64_t> clockVirtualStepMs{0};  // the virtual wall clock's steps, added up
std::atomic<bool> clockVirtualSynced{true};
}  // namespace

/*=== calendar arithmetic ===*/

static bool ClockIsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

static int ClockDaysInMonth(int y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && ClockIsLeap(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (valid for any year).
static int64_t ClockDaysFromCivil(int64_t y, int m, int d) {
  // Years run from March here, so January and February count to the previous year and a leap day
  // comes last in its year.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Days before the month, counted from March: March gives 2 / 5 = 0, April (153 + 2) / 5 = 31.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The month is tested before the day because ClockDaysInMonth indexes its table with it.
static bool ClockFieldsValid(const ClockLocal& t) {
  return t.year >= 1900 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.monthDay >= 1 &&
         t.monthDay <= ClockDaysInMonth(t.year, t.month) && t.hour >= 0 && t.hour <= 23 &&
         t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59 &&
         t.millisecond >= 0 && t.millisecond <= 999;
}

/*=== zone rules ===*/

static int64_t ClockFloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : (a - b + 1) / b; }

void ClockLocalFromUtc(int64_t utcMs, ClockLocal* out, int* offsetS) {
  int64_t sec = ClockFloorDiv(utcMs, 1000);
  time_t t = static_cast<time_t>(sec);
  tm lt{};
  localtime_r(&t, &lt);
  if (out) {
    out->year = lt.tm_year + 1900;
    out->month = lt.tm_mon + 1;
    out->monthDay = lt.tm_mday;
    out->hour = lt.tm_hour;
    out->minute = lt.tm_min;
    // A leap second shows as the last tick of the minute rather than as second 60.
    out->second = lt.tm_sec > 59 ? 59 : lt.tm_sec;
    out->millisecond = static_cast<int>((utcMs - sec * 1000) / 10 * 10);
  }
  if (offsetS) *offsetS = static_cast<int>(lt.tm_gmtoff);
}

static int64_t ClockNaiveMs(const ClockLocal& t) {
  return ClockDaysFromCivil(t.year, t.month, t.monthDay) * 86400000 + t.hour * 3600000LL +
         t.minute * 60000LL + t.second * 1000LL + t.millisecond;
}

int ClockUtcFromLocal(const ClockLocal& t, int64_t* utcMs, int* passes) {
  if (!ClockFieldsValid(t)) return 1;
  int64_t naive = ClockNaiveMs(t);
  // Every offset the zone uses within a day of the reading is a candidate; a candidate holds when
  // the instant it gives reads back as the same local time. Two hold in a repeated hour, none in
  // a skipped one.
  int64_t found[3];
  int n = 0;
  const int64_t probes[] = {naive - 86400000LL, naive, naive + 86400000LL};
  for (int64_t probe : probes) {
    int off = 0;
    ClockLocalFromUtc(probe, nullptr, &off);
    int64_t cand = naive - off * 1000LL;
    ClockLocal back;
    int backOff = 0;
    ClockLocalFromUtc(cand, &back, &backOff);
    if (backOff != off || ClockNaiveMs(back) / 10 != naive / 10) continue;
    bool dup = false;
    for (int i = 0; i < n; i++) dup = dup || found[i] == cand;
    if (!dup) found[n++] = cand;
  }
  if (n == 0) return 2;
  int64_t first = found[0];
  for (int i = 1; i < n; i++) first = found[i] < first ? found[i] : first;
  if (utcMs) *utcMs = first;
  if (passes) *passes = n;
  return 0;
}

void ClockZoneName(int64_t utcMs, char* out, size_t size) {
  if (size == 0) return;
  time_t t = static_cast<time_t>(ClockFloorDiv(utcMs, 1000));
  tm lt{};
  localtime_r(&t, &lt);
  snprintf(out, size, "%s", lt.tm_zone ? lt.tm_zone : "");
}

std::string ClockUtcText(int64_t utcMs) {
  int64_t sec = ClockFloorDiv(utcMs, 1000);
  time_t t = static_cast<time_t>(sec);
  tm g{};
  gmtime_r(&t, &g);
  char b[40];
  snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", g.tm_year + 1900, g.tm_mon + 1, g.tm_mday, g.tm_hour,
           g.tm_min, g.tm_sec, int(utcMs - sec * 1000));
  return b;
}

/*=== clocks ===*/

void ClockNowLocal(ClockLocal* out) {
  if (!out) return;
  ClockLocalFromUtc(ClockNowUtcMs(), out, nullptr);
}

int64_t ClockNowUtcMs() {
  if (clockVirtual.load()) return clockVirtualMs.load() + clockVirtualStepMs.load();
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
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
  ClockLocal t = start;
  t.millisecond = t.millisecond / 10 * 10;
  int64_t utc = 0;
  int rc = ClockUtcFromLocal(t, &utc, nullptr);
  if (rc != 0) return rc;
  ClockSetVirtualUtc(utc);
  return 0;
}

void ClockSetVirtualUtc(int64_t utcMs) {
  clockVirtualMs.store(utcMs);
  clockVirtualStepMs.store(0);
  clockVirtualSynced.store(true);
  clockVirtual.store(true);
}

int ClockParseLocal(const char* text, ClockLocal* out) {
  if (!text || !out) return 1;
  // Exactly "YYYY-MM-DD HH:MM:SS": digits where digits belong, nothing before or after.
  static const char shape[] = "dddd-dd-dd dd:dd:dd";
  // The length is checked first, which keeps the loop below and num within the text.
  if (strlen(text) != sizeof shape - 1) return 1;
  for (size_t i = 0; i < sizeof shape - 1; i++) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return 1;
  }
  auto num = [text](int at, int n) {
    int v = 0;
    for (int i = 0; i < n; i++) v = v * 10 + (text[at + i] - '0');
    return v;
  };
  ClockLocal t{num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2), 0};
  if (!ClockFieldsValid(t)) return 1;
  *out = t;
  return 0;
}

int ClockParseInstant(const char* text, int64_t* utcMs, int* passes) {
  if (!text || !utcMs) return 1;
  static const int LOCAL_LEN = 19;  // "YYYY-MM-DD HH:MM:SS"
  size_t len = strlen(text);
  if (len < size_t(LOCAL_LEN)) return 1;
  char local[LOCAL_LEN + 1];
  memcpy(local, text, LOCAL_LEN);
  local[LOCAL_LEN] = 0;
  ClockLocal t;
  if (ClockParseLocal(local, &t) != 0) return 1;
  const char* zone = text + LOCAL_LEN;
  if (*zone == '.') {
    // A fraction of the second, one to three digits.
    int digits = 0;
    for (int scale = 100; zone[1] >= '0' && zone[1] <= '9'; zone++, digits++, scale /= 10) {
      if (digits == 3) return 1;
      t.millisecond += (zone[1] - '0') * scale;
    }
    if (digits == 0) return 1;
    zone++;
  }
  if (*zone == 0) return ClockUtcFromLocal(t, utcMs, passes);
  int offMin = 0;
  if (strcmp(zone, "Z") == 0) {
    offMin = 0;
  } else {
    // "+HH:MM" or "-HH:MM", as ISO 8601 writes an offset.
    if (strlen(zone) != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return 1;
    for (int i : {1, 2, 4, 5})
      if (zone[i] < '0' || zone[i] > '9') return 1;
    int hh = (zone[1] - '0') * 10 + (zone[2] - '0'), mm = (zone[4] - '0') * 10 + (zone[5] - '0');
    if (hh > 18 || mm > 59) return 1;
    offMin = (zone[0] == '-' ? -1 : 1) * (hh * 60 + mm);
  }
  *utcMs = ClockNaiveMs(t) - offMin * 60000LL;
  if (passes) *passes = 1;
  return 0;
}

int ClockParseSeconds(const char* s, int64_t* ms) {
  if (!s || !ms) return 1;
  int64_t whole = 0;
  int digits = 0;
  for (; *s >= '0' && *s <= '9'; s++, digits++) {
    // At most nine whole digits, leading zeros included.
    if (digits >= 9) return 1;
    whole = whole * 10 + (*s - '0');
  }
  if (digits == 0) return 1;
  // scale is the worth of the next digit: .25 adds 2 * 100 and 5 * 10. It reaches 0 after three
  // digits, so a fourth is refused even when it is a zero.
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
  // A failed exchange reloads cur and the test runs again, so if another thread has already moved
  // time further, this call leaves it there. Time never runs backwards here.
  while (monoMs > cur && !clockVirtualMs.compare_exchange_weak(cur, monoMs)) {
  }
}

// The counter keeps its value, but ClockMonoMs now reads the system's monotonic clock, whose
// origin differs, so its values from before and after the switch cannot be compared.
void ClockSetReal() { clockVirtual.store(false); }

/*=== synchronisation ===*/

void ClockSyncRead(ClockSync* out) {
  if (!out) return;
  if (clockVirtual.load()) {
    *out = ClockSync{true, clockVirtualSynced.load(), 0};
    return;
  }
  timex tx{};  // modes 0: read only, no privilege needed
  int state = adjtimex(&tx);
  if (state < 0) {
    *out = ClockSync{};
    return;
  }
  out->known = true;
  out->synchronised = state != TIME_ERROR && !(tx.status & STA_UNSYNC);
  out->estErrorUs = tx.esterror;
}

void ClockSetVirtualSync(bool synchronised) { clockVirtualSynced.store(synchronised); }

void ClockStepVirtual(int64_t ms) {
  if (clockVirtual.load()) clockVirtualStepMs.fetch_add(ms);
}
