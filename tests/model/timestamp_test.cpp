// Time stamps: normal form, arithmetic, the calendar and the shown form of event times.
#include "model/timestamp.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace {

// Checks the time stamp functions, which hold a moment as a day number and milliseconds, against
// fixed tables. Normalising comes first, because addition, difference and comparison all depend on
// its carry and sign rules. The calendar tests then turn dates into stamps and back, and the
// parser test builds its expected stamps with TimeFromCalendar, which the calendar table has
// already pinned. Most tests are pure calculation; the one for TimeNow sets the process-wide
// virtual clock and hands back the real one at its end.
struct PairCase {
  int32_t day, ms;
  int32_t wantDay, wantMs;
};

TEST(TimeNormalize, Table) {
  // Whole days move from ms into day, then day and ms are given the same sign. For (-1, 1000) the
  // day becomes 0 and the time 1000 - 86400000 = -86399000. The last row starts from the smallest
  // 32-bit value: 24 whole days come off, which leaves 5 - 24 = -19 and -73883648, both negative
  // already.
  static const PairCase cases[] = {
      {-1, 1000, 0, -86399000},
      {2, -1, 1, 86399999},
      {0, 0, 0, 0},
      {0, 86400000, 1, 0},
      {0, 86399999, 0, 86399999},
      {3, 2 * 86400000 + 5, 5, 5},
      {0, -86400000, -1, 0},
      {0, -1, 0, -1},            // day 0 keeps a negative time: a negative duration
      {-2, -5, -2, -5},
      {1, -86400001, 0, -1},     // carry, then the time takes the day's sign
      {-1, 86400001, 0, 1},
      {5, -2147483647 - 1, -19, -73883648},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.day << ", " << c.ms << ")");
    TimeStamp t = TimeNormalize(c.day, c.ms);
    EXPECT_EQ(t.day, c.wantDay);
    EXPECT_EQ(t.ms, c.wantMs);
    // TimeMake has to apply the same normal form, so it is held to the same expected values.
    TimeStamp m = TimeMake(c.day, c.ms);
    EXPECT_EQ(m.day, c.wantDay);
    EXPECT_EQ(m.ms, c.wantMs);
  }
}

TEST(TimeArithmetic, DiffAddAndCompare) {
  // The raw difference is (1, -1000); borrowing the day gives (0, 86399000).
  TimeStamp d = TimeDiff({5, 1000}, {4, 2000});
  EXPECT_EQ(d.day, 0);
  EXPECT_EQ(d.ms, 86399000);
  // The limit is inclusive: 3599999 ms falls short of an hour and 3600000 ms meets it.
  EXPECT_TRUE(TimeAtLeastMs(d, 3600000));
  EXPECT_FALSE(TimeAtLeastMs({0, 3599999}, 3600000));
  EXPECT_TRUE(TimeAtLeastMs({0, 3600000}, 3600000));

  // The times add up to 87000000 ms, one day more than fits, so the day goes up and 600000 ms
  // stay.
  TimeStamp s = TimeAdd({733607, 86000000}, {0, 1000000});
  EXPECT_EQ(s.day, 733608);
  EXPECT_EQ(s.ms, 600000);
  TimeStamp back = TimeDiff(TimeStamp{733607, 1000}, TimeStamp{35, 0});
  EXPECT_EQ(back.day, 733572);
  EXPECT_EQ(back.ms, 1000);

  // A back-dated time just after midnight still sorts before the same day's later events and
  // after the previous day.
  EXPECT_TRUE(TimeLess({733607, -1500}, {733607, 0}));
  // In normal form the left side is (733606, 86398500), which is still later than 86000000 on that
  // day.
  EXPECT_TRUE(TimeGreater({733607, -1500}, {733606, 86000000}));
  EXPECT_FALSE(TimeLess({733607, 10}, {733607, 10}));
  EXPECT_FALSE(TimeGreater({733607, 10}, {733607, 10}));
  // Comparisons normalise first: (1, 86400000) is day 2.
  EXPECT_TRUE(TimeLess({1, 86399999}, {1, 86400000}));
  // The left side becomes (2, 0) and the right side (1, 86399999), so comparing the raw day fields
  // would give the wrong order.
  EXPECT_TRUE(TimeGreater({1, 86400000}, {2, -1}));
}

TEST(TimeToMs, KeepsItsRange) {
  EXPECT_EQ(TimeToMs({0, 1234}), 1234);
  EXPECT_EQ(TimeToMs({1, 1}), 86400001);
  EXPECT_EQ(TimeToMs({-1, 0}), -86400000);
  // 24 days are the most whole days a signed 32-bit count of milliseconds holds, its limit being
  // 2147483647; 25 days would need 2160000000.
  EXPECT_EQ(TimeToMs({24, 0}), 2073600000);
  // 25 days no longer fit: the 32-bit result wraps as it always has.
  EXPECT_LT(TimeToMs({25, 0}), 0);
}

// The date and time fields of c, each against its expected value.
void ExpectFields(const CalendarTime& c, int year, int month, int monthDay, int hour, int minute,
                  int second, int millisecond) {
  EXPECT_EQ(c.year, year);
  EXPECT_EQ(c.month, month);
  EXPECT_EQ(c.monthDay, monthDay);
  EXPECT_EQ(c.hour, hour);
  EXPECT_EQ(c.minute, minute);
  EXPECT_EQ(c.second, second);
  EXPECT_EQ(c.millisecond, millisecond);
}

// The fields are plain int so that the table needs no casts; the test narrows them when it fills a
// CalendarTime.
struct CalendarCase {
  int year, month, monthDay, hour, minute, second, millisecond;
  int32_t day;
  int weekday;
};

TEST(TimeCalendar, Table) {
  // Neighbouring rows pin the edges: 29 February and 1 March 2008 are days 733481 and 733482, and
  // New Year 2008 steps from 733421 to 733422. In the weekday column 5 is a Friday, as 4 July 2008
  // was.
  static const CalendarCase cases[] = {
      {2008, 7, 4, 0, 0, 0, 0, 733607, 5},
      {2008, 7, 4, 10, 15, 30, 250, 733607, 5},
      {2008, 2, 29, 23, 59, 59, 999, 733481, 5},
      {2008, 3, 1, 0, 0, 0, 0, 733482, 6},
      {2007, 12, 31, 12, 0, 0, 0, 733421, 1},
      {2008, 1, 1, 0, 0, 0, 0, 733422, 2},
      {2100, 2, 29, 0, 0, 0, 0, 767084, 1},  // no century rule: 2100 is a leap year here
      {2100, 3, 1, 0, 0, 0, 0, 767085, 2},
      {0, 1, 1, 0, 0, 0, 0, 0, 2},
      {9999, 12, 31, 23, 59, 59, 999, TIME_SHOWN_DAY_MAX, 2},
  };
  for (const CalendarCase& k : cases) {
    SCOPED_TRACE(testing::Message() << k.year << "-" << k.month << "-" << k.monthDay);
    // The weekday stays 0 here, yet the day number must come out right, so TimeFromCalendar has to
    // work from the date fields.
    CalendarTime in{};
    in.year = static_cast<int16_t>(k.year);
    in.month = static_cast<int8_t>(k.month);
    in.monthDay = static_cast<int8_t>(k.monthDay);
    in.hour = static_cast<int8_t>(k.hour);
    in.minute = static_cast<int8_t>(k.minute);
    in.second = static_cast<int8_t>(k.second);
    in.millisecond = static_cast<int16_t>(k.millisecond);
    TimeStamp t = TimeFromCalendar(in);
    EXPECT_EQ(t.day, k.day);
    // For 10:15:30.250 this is 36000000 + 900000 + 30000 + 250 = 36930250.
    EXPECT_EQ(t.ms, k.hour * 3600000 + k.minute * 60000 + k.second * 1000 + k.millisecond);
    CalendarTime c = TimeToCalendar(t);
    ExpectFields(c, k.year, k.month, k.monthDay, k.hour, k.minute, k.second, k.millisecond);
    EXPECT_EQ(c.weekday, k.weekday);
    EXPECT_EQ(c.time.day, t.day);
  }
}

TEST(TimeCalendar, InvertsEveryDayOfFourCenturies) {
  // With a leap day every fourth year these 400 years hold 146100 days. The assertions are fatal,
  // so a broken conversion reports one day and not thousands.
  for (int32_t day = TimeDayOfDate(1900, 1, 1); day < TimeDayOfDate(2300, 1, 1); day++) {
    CalendarTime c = TimeToCalendar({day, 0});
    // The month is an 8-bit field and would print as a character without the cast.
    ASSERT_EQ(TimeFromCalendar(c).day, day) << c.year << "-" << int(c.month);
    ASSERT_GE(c.monthDay, 1);
    ASSERT_LE(c.monthDay, 31);
  }
}

TEST(TimeCalendar, MonthOutsideTwoToTwelveAddsNothing) {
  EXPECT_EQ(TimeDayOfDate(2008, 0, 1), TimeDayOfDate(2008, 1, 1));
  EXPECT_EQ(TimeDayOfDate(2008, 13, 1), TimeDayOfDate(2008, 1, 1));
  // The distance between the firsts of two months is the length of February, so the pair shows the
  // leap day present in 2008 and absent in 2009.
  EXPECT_EQ(TimeDayOfDate(2008, 3, 1) - TimeDayOfDate(2008, 2, 1), 29);
  EXPECT_EQ(TimeDayOfDate(2009, 3, 1) - TimeDayOfDate(2009, 2, 1), 28);
}

struct ShownCase {
  TimeStamp t;
  int year, month, monthDay, hour, minute, second, millisecond;
};

TEST(TimeCalendarShown, NoFieldIsEverNegative) {
  // A negative time is raised to 00:00 of its own day: -300000 does not become 23:55 of the day
  // before. Days outside the shown range stop at its first or last moment.
  static const ShownCase cases[] = {
      {{733607, -1500}, 2008, 7, 4, 0, 0, 0, 0},   // back-dated past midnight: same day, 00:00
      {{733607, -300000}, 2008, 7, 4, 0, 0, 0, 0},
      {{733607, 36000000}, 2008, 7, 4, 10, 0, 0, 0},
      {{733607, 86399999}, 2008, 7, 4, 23, 59, 59, 999},
      {{-5, 1000}, 0, 1, 1, 0, 0, 0, 0},
      {{TIME_SHOWN_DAY_MAX + 40, 0}, 9999, 12, 31, 23, 59, 59, 999},
  };
  for (const ShownCase& k : cases) {
    SCOPED_TRACE(testing::Message() << "(" << k.t.day << ", " << k.t.ms << ")");
    ExpectFields(TimeToCalendarShown(k.t), k.year, k.month, k.monthDay, k.hour, k.minute,
                 k.second, k.millisecond);
  }
  // The plain conversion still shows what the stamp holds.
  EXPECT_EQ(TimeToCalendar({733607, -1500}).second, -1);
}

// The one reader of times typed by people (the tool's arguments, the web's queries): a field
// out of its range is refused, never carried into the next day or hour.
TEST(TimeParseShown, TakesOnlyTimesThatExist) {
  // rc 1 means the text does not have the expected form, rc 2 that it does but names a time that
  // does not exist. A minus sign or a blank inside a field is therefore 1, while hour 24 is 2. A
  // fraction has one to three digits and is read as a decimal, so ".5" is 500 ms.
  struct Case {
    const char* text;
    int rc;
    int at[7];  // year, month, day, hour, minute, second, ms when rc is 0
  } cases[] = {
      {"2026-07-04 10:20:30", 0, {2026, 7, 4, 10, 20, 30, 0}},
      {"2026-07-04 10:20:30.5", 0, {2026, 7, 4, 10, 20, 30, 500}},
      {"2024-02-29 23:59:59.999", 0, {2024, 2, 29, 23, 59, 59, 999}},
      {"2026-02-29 00:00:00", 2, {}},
      {"2026-02-30 10:00:00", 2, {}},
      {"2026-04-31 10:00:00", 2, {}},
      {"2026-13-01 10:00:00", 2, {}},
      {"2026-07-04 24:00:00", 2, {}},
      {"2026-07-04 10:60:00", 2, {}},
      {"2026-07-04 10:-5:00", 1, {}},
      {"2026-07-04 10: 5:00", 1, {}},
      {"2026-07-04 10:20:30.", 1, {}},
      {"2026-07-04 10:20:30.1234", 1, {}},
      {"2026-07-04", 1, {}},
      {"", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A value that no row can produce, so a write to the output on failure would show.
    TimeStamp t = {-7, -7};
    char why[96] = "";
    EXPECT_EQ(TimeParseShown(c.text, &t, why, sizeof why), c.rc);
    if (c.rc == 0) {
      CalendarTime want = {};
      want.year = int16_t(c.at[0]), want.month = int8_t(c.at[1]), want.monthDay = int8_t(c.at[2]);
      want.hour = int8_t(c.at[3]), want.minute = int8_t(c.at[4]), want.second = int8_t(c.at[5]);
      want.millisecond = int16_t(c.at[6]);
      EXPECT_EQ(t.day, TimeFromCalendar(want).day);
      EXPECT_EQ(t.ms, TimeFromCalendar(want).ms);
    } else {
      EXPECT_EQ(t.day, -7) << "unchanged on failure";
      if (c.rc == 2) {
        EXPECT_NE(std::string(why).find("out of range"), std::string::npos) << why;
      }
    }
  }
}

TEST(TimeNow, ReadsTheClock) {
  // A set virtual clock stands still until it is advanced, which is what lets the stamp be
  // compared exactly.
  ASSERT_EQ(ClockSetVirtual(ClockLocal{2008, 7, 4, 10, 15, 30, 250}), 0);
  TimeStamp t = TimeNow();
  EXPECT_EQ(t.day, 733607);
  EXPECT_EQ(t.ms, 10 * 3600000 + 15 * 60000 + 30 * 1000 + 250);
  // Midnight is the edge where the day goes up by one and the time starts again at 0.
  ASSERT_EQ(ClockSetVirtual(ClockLocal{2008, 7, 5, 0, 0, 0, 0}), 0);
  t = TimeNow();
  EXPECT_EQ(t.day, 733608);
  EXPECT_EQ(t.ms, 0);
  ClockSetReal();
}

}  // namespace

// In London, typed times name instants: with an offset or "Z" each pass of the repeated hour of
// 31 October 2027 is its own, a local time in it without offset is the first pass (with a note),
// and the local time skipped on 28 March 2027 is refused; the recorded hours follow each other
// through both changes.
TEST(TimeParseShown, TimesWithTheirOffsetInLondon) {
  const char* old = getenv("TZ");
  std::string oldTz = old ? old : "";
  setenv("TZ", "Europe/London", 1);
  tzset();
  struct Case {
    const char* text;
    int rc;
    int hour, minute, pass;  // local time of 31 October (28 March for the spring cases)
    const char* utc;         // the instant
    bool note;
  } cases[] = {
      {"2027-10-31 01:30:00+01:00", 0, 1, 30, 1, "2027-10-31T00:30:00.000Z", false},
      {"2027-10-31 01:30:00+00:00", 0, 1, 30, 2, "2027-10-31T01:30:00.000Z", false},
      {"2027-10-31 01:30:00Z", 0, 1, 30, 2, "2027-10-31T01:30:00.000Z", false},
      {"2027-10-31 01:30:00.005+00:00", 0, 1, 30, 2, "2027-10-31T01:30:00.005Z", false},  // to the millisecond
      {"2027-10-31 01:30:00.123", 0, 1, 30, 1, "2027-10-31T00:30:00.123Z", true},
      {"2027-10-31 00:30:00Z", 0, 1, 30, 1, "2027-10-31T00:30:00.000Z", false},
      {"2027-10-31 06:30:00-05:00", 0, 11, 30, 1, "2027-10-31T11:30:00.000Z", false},
      {"2027-10-31 01:30:00", 0, 1, 30, 1, "2027-10-31T00:30:00.000Z", true},
      {"2027-10-31 02:30:00", 0, 2, 30, 1, "2027-10-31T02:30:00.000Z", false},
      {"2027-03-28 01:30:00", 3, 0, 0, 0, nullptr, false},
      {"2027-03-28 01:30:00Z", 0, 2, 30, 1, "2027-03-28T01:30:00.000Z", false},
      {"2027-10-31 01:30:00+1:00", 1, 0, 0, 0, nullptr, false},
      {"2027-10-31 01:30:00 Z", 1, 0, 0, 0, nullptr, false},
      {"2027-10-31 01:30:00+24:00", 1, 0, 0, 0, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TimeStamp t = {-7, -7};
    int pass = -1;
    char why[200] = "x";
    ASSERT_EQ(TimeParseShown(c.text, &t, why, sizeof why, &pass), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(t.day, -7) << "unchanged on failure";
      if (c.rc == 3) EXPECT_NE(std::string(why).find("does not exist in the local zone"), std::string::npos) << why;
      continue;
    }
    CalendarTime k = TimeToCalendar(t);
    EXPECT_EQ(k.hour, c.hour);
    EXPECT_EQ(k.minute, c.minute);
    EXPECT_EQ(pass, c.pass);
    int64_t utc = 0;
    ASSERT_EQ(TimeUtcOf(t, pass, &utc), 0);
    EXPECT_EQ(ClockUtcText(utc), c.utc);
    EXPECT_EQ(std::string(why).find("taken as its first pass") != std::string::npos, c.note) << why;
  }
  // The recorded hours, by UTC: 00 and both passes of 01 in autumn; 00 then 02 in spring.
  int pass = 1;
  TimeStamp h = TimeMake(TimeDayOfDate(2027, 10, 31), 0);
  std::vector<std::pair<int, int>> autumn;
  for (int i = 0; i < 4; i++, h = TimeNextHour(h, pass, &pass)) autumn.push_back({TimeToCalendar(h).hour, pass});
  EXPECT_EQ(autumn, (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {1, 2}, {2, 1}}));
  EXPECT_EQ(TimeToCalendar(TimeNextHour(TimeMake(TimeDayOfDate(2027, 3, 28), 0), 1, &pass)).hour, 2);
  // And back: each hour's predecessor as recorded.
  std::vector<std::pair<int, int>> back;
  h = TimeMake(TimeDayOfDate(2027, 10, 31), 2 * 3600000), pass = 1;
  for (int i = 0; i < 3; i++) h = TimePrevHour(h, pass, &pass), back.push_back({TimeToCalendar(h).hour, pass});
  EXPECT_EQ(back, (std::vector<std::pair<int, int>>{{1, 2}, {1, 1}, {0, 1}}));
  EXPECT_EQ(TimeToCalendar(TimePrevHour(TimeMake(TimeDayOfDate(2027, 3, 28), 2 * 3600000), 1, &pass)).hour, 0);
  EXPECT_EQ(TimeSpanUtcMs(TimeMake(TimeDayOfDate(2027, 10, 31), 5400000), 1,
                          TimeMake(TimeDayOfDate(2027, 10, 31), 5400000), 2), 3600000);
  EXPECT_EQ(TimeSpanUtcMs(TimeMake(TimeDayOfDate(2027, 7, 5), 5400001), 1, TimeMake(TimeDayOfDate(2027, 7, 5), 5400019), 1),
            18);
  if (old) setenv("TZ", oldTz.c_str(), 1); else unsetenv("TZ");
  tzset();
}
