// Tests of the wall clock, the virtual clock and the time parser.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

// Each test runs in the zone it names (UTC unless it says otherwise) and gives back the one it found.
class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadTz = tz != nullptr;
    if (hadTz) oldTz = tz;
    UseZone("UTC");
  }
  void TearDown() override {
    ClockSetReal();
    if (hadTz) setenv("TZ", oldTz.c_str(), 1); else unsetenv("TZ");
    tzset();
  }
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  bool hadTz = false;
  std::string oldTz;
};

// Returns an AssertionResult and not a bool, so that a mismatch prints both times in full.
static ::testing::AssertionResult SameLocal(const ClockLocal& a, const ClockLocal& b) {
  if (a.year == b.year && a.month == b.month && a.monthDay == b.monthDay && a.hour == b.hour &&
      a.minute == b.minute && a.second == b.second && a.millisecond == b.millisecond)
    return ::testing::AssertionSuccess();
  char sa[64], sb[64];
  snprintf(sa, sizeof sa, "%04d-%02d-%02d %02d:%02d:%02d.%03d", a.year, a.month, a.monthDay,
           a.hour, a.minute, a.second, a.millisecond);
  snprintf(sb, sizeof sb, "%04d-%02d-%02d %02d:%02d:%02d.%03d", b.year, b.month, b.monthDay,
           b.hour, b.minute, b.second, b.millisecond);
  return ::testing::AssertionFailure() << "got " << sa << ", expected " << sb;
}

TEST_F(ClockTest, ParseLocal) {
  // The form is fixed: two digits a field, one blank between date and time, nothing after the
  // seconds. The century rule holds here, so 29 February exists in 2000 but not in 1900.
  struct Case {
    const char* text;
    int rc;
    ClockLocal t;
  } cases[] = {
      {"2008-12-12 10:20:30", 0, {2008, 12, 12, 10, 20, 30, 0}},
      {"2008-02-29 23:59:59", 0, {2008, 2, 29, 23, 59, 59, 0}},
      {"2000-02-29 00:00:00", 0, {2000, 2, 29, 0, 0, 0, 0}},
      {"2009-02-29 00:00:00", 1, {}},  // not a leap year
      {"1900-02-29 00:00:00", 1, {}},
      {"2008-04-31 00:00:00", 1, {}},
      {"2008-13-01 00:00:00", 1, {}},
      {"2008-00-01 00:00:00", 1, {}},
      {"2008-01-00 00:00:00", 1, {}},
      {"2008-01-01 24:00:00", 1, {}},
      {"2008-01-01 00:60:00", 1, {}},
      {"2008-01-01 00:00:60", 1, {}},
      {"2008-1-01 00:00:00", 1, {}},
      {"2008-01-01T00:00:00", 1, {}},
      {"2008-01-01 00:00:00 ", 1, {}},
      {"2008-01-01 00:00", 1, {}},
      {"2008-01-01 0a:00:00", 1, {}},
      {"+008-01-01 00:00:00", 1, {}},
      {"", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Seven different values, so that a field written before the text is refused would show up
    // against the copy.
    ClockLocal out = {1, 2, 3, 4, 5, 6, 7};
    ClockLocal before = out;
    ASSERT_EQ(ClockParseLocal(c.text, &out), c.rc);
    EXPECT_TRUE(SameLocal(out, c.rc == 0 ? c.t : before));
  }
  ClockLocal out{};
  EXPECT_EQ(ClockParseLocal(nullptr, &out), 1);
}

TEST_F(ClockTest, VirtualClockAdvancesAcrossCalendarEdges) {
  // The last two long rows show the 10 ms grain: 2008 has 366 days, so 366 days and 5 ms land on
  // New Year 2009 with the 5 ms dropped, and 15 ms read as 10.
  struct Case {
    ClockLocal start;
    int64_t advanceMs;
    ClockLocal expect;
  } cases[] = {
      {{2008, 12, 12, 10, 0, 0, 0}, 0, {2008, 12, 12, 10, 0, 0, 0}},
      {{2008, 12, 12, 10, 0, 0, 0}, 3600000, {2008, 12, 12, 11, 0, 0, 0}},
      {{2008, 12, 12, 23, 59, 59, 990}, 10, {2008, 12, 13, 0, 0, 0, 0}},
      {{2008, 12, 31, 23, 30, 0, 0}, 3600000, {2009, 1, 1, 0, 30, 0, 0}},
      {{2008, 2, 28, 23, 0, 0, 0}, 3600000, {2008, 2, 29, 0, 0, 0, 0}},
      {{2009, 2, 28, 23, 0, 0, 0}, 3600000, {2009, 3, 1, 0, 0, 0, 0}},
      {{2008, 3, 30, 1, 59, 0, 0}, 120000, {2008, 3, 30, 2, 1, 0, 0}},  // no summer-time jump
      {{2008, 1, 1, 0, 0, 0, 0}, 366LL * 86400000 + 5, {2009, 1, 1, 0, 0, 0, 0}},  // 10 ms steps
      {{2008, 1, 1, 0, 0, 0, 0}, 15, {2008, 1, 1, 0, 0, 0, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "advance " << c.advanceMs);
    ASSERT_EQ(ClockSetVirtual(c.start), 0);
    EXPECT_TRUE(ClockIsVirtual());
    // The target is an absolute reading of the monotonic clock, not a step, so the step is added
    // to the present reading.
    ClockAdvanceTo(ClockMonoMs() + c.advanceMs);
    ClockLocal now;
    ClockNowLocal(&now);
    EXPECT_TRUE(SameLocal(now, c.expect));
  }
}

TEST_F(ClockTest, VirtualClockNeverGoesBack) {
  ASSERT_EQ(ClockSetVirtual({2008, 12, 12, 10, 0, 0, 0}), 0);
  int64_t t0 = ClockMonoMs();
  ClockAdvanceTo(t0 + 500);
  // A target that has already passed is ignored, and the clock stays at t0 + 500.
  ClockAdvanceTo(t0 + 100);
  EXPECT_EQ(ClockMonoMs(), t0 + 500);
}

TEST_F(ClockTest, SetVirtualRejectsBadFieldsAndKeepsClock) {
  ASSERT_EQ(ClockSetVirtual({2008, 12, 12, 10, 0, 0, 0}), 0);
  int64_t t0 = ClockMonoMs();
  // One bad field a row: a day February lacks, hour 24, 1000 ms, a negative minute, and year 0.
  ClockLocal bad[] = {
      {2008, 2, 30, 0, 0, 0, 0}, {2008, 12, 12, 24, 0, 0, 0}, {2008, 12, 12, 0, 0, 0, 1000},
      {2008, 12, 12, 0, -1, 0, 0}, {0, 1, 1, 0, 0, 0, 0},
  };
  for (const ClockLocal& b : bad) {
    EXPECT_EQ(ClockSetVirtual(b), 1);
    // Equality is exact because virtual time does not pass by itself between the two readings.
    EXPECT_EQ(ClockMonoMs(), t0);
  }
  ClockSetReal();
  // The same refusal has to hold when the real clock is running, where there is no virtual time to
  // keep.
  EXPECT_EQ(ClockSetVirtual(bad[0]), 1);
  EXPECT_FALSE(ClockIsVirtual()) << "a rejected start leaves the real clock running";
}

TEST_F(ClockTest, RealClockMatchesSystemTime) {
  ClockSetReal();
  ClockAdvanceTo(1) /* ignored under the real clock */;
  time_t before = time(nullptr);
  ClockLocal now;
  ClockNowLocal(&now);
  time_t after = time(nullptr);
  // The real clock has the same 10 ms grain as the virtual one.
  EXPECT_EQ(now.millisecond % 10, 0);
  tm lt{};
  // A tm counts years from 1900 and months from 0.
  lt.tm_year = now.year - 1900;
  lt.tm_mon = now.month - 1;
  lt.tm_mday = now.monthDay;
  lt.tm_hour = now.hour;
  lt.tm_min = now.minute;
  lt.tm_sec = now.second;
  // A negative value makes mktime work out for itself whether summer time applies; 0 would put the
  // result an hour off in summer.
  lt.tm_isdst = -1;
  time_t t = mktime(&lt);
  // time() reads a coarse clock that may still show the previous second for a few ms after
  // the precise clock has passed it, so allow one second either side.
  EXPECT_GE(t, before - 1);
  EXPECT_LE(t, after + 1);
  int64_t m1 = ClockMonoMs(), m2 = ClockMonoMs();
  EXPECT_LE(m1, m2);
  // Had the earlier ClockAdvanceTo(1) taken effect, the reading could still be 1.
  EXPECT_GT(m1, 1);
}

// London's changes of 2027: 01:00 GMT on 28 March becomes 02:00 BST; 02:00 BST on 31 October
// becomes 01:00 GMT, so 01:xx is lived twice.
TEST_F(ClockTest, VirtualClockRunsThroughTheZonesChanges) {
  UseZone("Europe/London");
  struct Case {
    const char* start;
    int64_t advanceMs;
    ClockLocal expect;
    int offsetS;
  } cases[] = {
      {"2027-03-28 00:59:59", 1000, {2027, 3, 28, 2, 0, 0, 0}, 3600},
      {"2027-03-28 00:30:00", 3600000, {2027, 3, 28, 2, 30, 0, 0}, 3600},
      {"2027-10-31 01:59:59", 1000, {2027, 10, 31, 1, 0, 0, 0}, 0},  // the second pass begins
      {"2027-10-31 00:30:00", 2 * 3600000, {2027, 10, 31, 1, 30, 0, 0}, 0},
      {"2027-10-31 00:30:00", 3 * 3600000, {2027, 10, 31, 2, 30, 0, 0}, 0},
      {"2027-10-31 00:30:00Z", 0, {2027, 10, 31, 1, 30, 0, 0}, 3600},
      {"2027-10-31 01:30:00Z", 0, {2027, 10, 31, 1, 30, 0, 0}, 0},
      {"2027-10-31 01:30:00+00:00", 0, {2027, 10, 31, 1, 30, 0, 0}, 0},
      {"2027-10-31 02:30:00+02:00", 0, {2027, 10, 31, 1, 30, 0, 0}, 3600},
      {"2027-07-01 12:00:00-04:30", 0, {2027, 7, 1, 17, 30, 0, 0}, 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " + " << c.advanceMs);
    int64_t utc = 0;
    ASSERT_EQ(ClockParseInstant(c.start, &utc, nullptr), 0);
    ClockSetVirtualUtc(utc);
    ClockAdvanceTo(ClockMonoMs() + c.advanceMs);
    ClockLocal now;
    int off = -1;
    ClockNowLocal(&now);
    EXPECT_TRUE(SameLocal(now, c.expect));
    ClockLocalFromUtc(ClockNowUtcMs(), nullptr, &off);
    EXPECT_EQ(off, c.offsetS);
  }
}

TEST_F(ClockTest, LocalTimesTheZoneSkipsOrRepeats) {
  UseZone("Europe/London");
  struct Case {
    const char* text;
    int rc;
    int64_t utcMs;  // 2027-03-28 00:00:00 UTC is 1806192000 s; 2027-10-31 00:00:00 UTC is 1824940800 s
    int passes;
  } cases[] = {
      {"2027-03-28 00:59:59", 0, (1806192000LL + 3599) * 1000, 1},
      {"2027-03-28 01:00:00", 2, 0, 0},  // skipped
      {"2027-03-28 01:59:59", 2, 0, 0},
      {"2027-03-28 02:00:00", 0, (1806192000LL + 3600) * 1000, 1},
      {"2027-10-31 00:59:59", 0, (1824940800LL - 1) * 1000, 1},
      {"2027-10-31 01:00:00", 0, 1824940800LL * 1000, 2},  // first pass, BST
      {"2027-10-31 01:30:00", 0, (1824940800LL + 1800) * 1000, 2},
      {"2027-10-31 02:00:00", 0, (1824940800LL + 7200) * 1000, 1},
      {"2027-10-31 01:30:00Z", 0, (1824940800LL + 5400) * 1000, 1},  // second pass, by its offset
      {"2027-10-31 01:30:00+01:00", 0, (1824940800LL + 1800) * 1000, 1},
      {"2027-10-31 01:30:00+1:00", 1, 0, 0},
      {"2027-10-31 01:30:00+01:60", 1, 0, 0},
      {"2027-10-31 01:30:00 Z", 1, 0, 0},
      {"2027-10-31 01:30:00z", 1, 0, 0},
      {"2027-10-31 01:30", 1, 0, 0},
      {"2027-10-31 02:00:00.95", 0, (1824940800LL + 7200) * 1000 + 950, 1},
      {"2027-10-31 01:30:00.5Z", 0, (1824940800LL + 5400) * 1000 + 500, 1},
      {"2027-10-31 01:30:00.125+01:00", 0, (1824940800LL + 1800) * 1000 + 125, 1},
      {"2027-10-31 01:30:00.", 1, 0, 0},
      {"2027-10-31 01:30:00.1234", 1, 0, 0},
      {"2027-10-31 01:30:00,5", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t utc = 42;
    int passes = 7;
    ASSERT_EQ(ClockParseInstant(c.text, &utc, &passes), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(utc, 42) << "left unchanged on failure";
      continue;
    }
    EXPECT_EQ(utc, c.utcMs);
    EXPECT_EQ(passes, c.passes);
  }
  ClockSetReal();
  EXPECT_EQ(ClockSetVirtual({2027, 3, 28, 1, 30, 0, 0}), 2);
  EXPECT_FALSE(ClockIsVirtual()) << "a skipped start leaves the real clock running";
}
