// Meter levels and the level history slots.
#include <gtest/gtest.h>

#include <vector>

#include "analysis/deadair.h"
#include "analysis/levels.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "support/notice_log.h"

// Frees what a test logged, so each test starts from an empty list and nothing leaks.
static void EventsFree() {
  while (EventRecord* e = EventListHead(&Loggers[0].events)) {
    EventRemove(e);
    EventRecordFree(e);
  }
  CurrentHourMarker = SelectedDayEvent = HighlightedEvent = nullptr;
}

TEST(LevelFromPeak, ScaleBoundaries) {
  static const struct {
    int32_t peak;
    int level;
  } cases[] = {
      {0, -128},     {511, -128},   {512, -17},    {1023, -17},   {1024, -16},   {1535, -16},
      {1536, -15},   {2047, -15},   {2048, -14},   {3071, -13},   {3072, -12},   {4095, -11},
      {4096, -10},   {4608, -9},    {5631, -9},    {5632, -8},    {6656, -7},    {7680, -6},
      {8703, -6},    {8704, -5},    {9728, -4},    {11264, -3},   {12800, -2},   {14335, -2},
      {14336, -1},   {16383, -1},   {16384, 0},    {18432, 1},    {20000, 1},    {20480, 2},
      {23040, 3},    {25600, 4},    {28671, 4},    {28672, 5},    {32255, 5},    {32256, 6},
      {32768, 6},    {600, -17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peak);
    EXPECT_EQ(LevelFromPeak(c.peak), c.level);
  }
}

// A clock-driven fixture: virtual time at 10:00:00 of a fixed day, a fresh hour marker.
class LevelHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConsoleClear();
    ClockSetVirtual(ClockLocal{2008, 7, 4, 10, 0, 0, 0});
    startMono = ClockMonoMs();
    EventListInit(&Loggers[0].events);
    EventsFree();
    LevelHistoryReset();
    DeadAirReset();
    hourStart = TimeNow();
    EventLog(15, "- - NEW Hour - - test", 0);
    ASSERT_NE(CurrentHourMarker, nullptr);
    h = EventLevels(CurrentHourMarker);
    ASSERT_NE(h, nullptr);
  }
  void TearDown() override {
    EventsFree();
    ClockSetReal();
  }
  void At(int64_t ms) { ClockAdvanceTo(startMono + ms); }
  // One tick's share of the history: store first, then gather this tick's levels.
  int TickAt(int64_t ms, int levelL, int levelR) {
    At(ms);
    int stored = LevelHistoryStoreSlot(hourStart);
    LevelHistoryAccumulate(levelL, levelR);
    return stored;
  }
  int64_t startMono = 0;
  TimeStamp hourStart{};
  LevelHistory* h = nullptr;
};

TEST_F(LevelHistoryTest, SlotTakesExtremesOfEarlierTicksAndSlotZeroStaysEmpty) {
  LevelHistoryNewHour();
  // The accumulators start at 0 (not in their reset state), so level 0 counts in slot 1.
  EXPECT_EQ(TickAt(0, -10, -5), 0);
  EXPECT_EQ(TickAt(5000, -3, -8), 0);
  EXPECT_EQ(TickAt(15000, -17, -17), 1);  // slot 1 gets the two slot-0 ticks
  EXPECT_EQ(h->leftMax[1], 0);
  EXPECT_EQ(h->leftMin[1], -10);
  EXPECT_EQ(h->rightMax[1], 0);
  EXPECT_EQ(h->rightMin[1], -8);
  EXPECT_EQ((uint8_t)h->leftMax[0], 128);  // slot 0 of an hour is never written
  EXPECT_EQ((uint8_t)h->leftMin[0], 129);
  EXPECT_EQ(TickAt(29900, -5, -5), 0);
  EXPECT_EQ(TickAt(30000, -5, -5), 1);  // slot 2: the third tick and the one after it
  EXPECT_EQ(h->leftMax[2], -5);
  EXPECT_EQ(h->leftMin[2], -17);
  EXPECT_EQ(h->rightMin[2], -17);
}

TEST_F(LevelHistoryTest, SteadyLeftAndSilentRight) {
  LevelHistoryNewHour();
  TickAt(15000, -5, -128);  // slot 1 takes the start state; this tick counts for slot 2
  for (int64_t t = 15100; t < 30000; t += 100) TickAt(t, -5, -128);
  EXPECT_EQ(TickAt(30000, 0, 0), 1);
  EXPECT_EQ((uint8_t)h->leftMax[2], 0xFB);
  EXPECT_EQ((uint8_t)h->leftMin[2], 0xFB);
  EXPECT_EQ((uint8_t)h->rightMax[2], 0x80);
  EXPECT_EQ((uint8_t)h->rightMin[2], 0x80);
}

TEST_F(LevelHistoryTest, SlotLimitsAndNoMarker) {
  LevelHistoryNewHour();
  // A clock that jumped past the hour stores into the last slot.
  EXPECT_EQ(TickAt(2 * 3600000, -4, -4), 1);
  EXPECT_EQ(h->leftMin[239], 0);
  EXPECT_EQ(LevelAccumulatorsGet()->lastSlot, 480);
  EXPECT_EQ(TickAt(2 * 3600000 + 100, -4, -4), 0);  // same slot again: nothing
  LevelHistoryNewHour();
  // Negative elapsed time writes nothing.
  TimeStamp later = TimeAdd(hourStart, TimeMake(0, 3 * 3600000));
  EXPECT_EQ(LevelHistoryStoreSlot(later), 0);
  CurrentHourMarker = nullptr;
  EXPECT_EQ(TickAt(2 * 3600000 + 30000, 0, 0), 0);
}

TEST_F(LevelHistoryTest, ResetLowersMaximumAboveTheScale) {
  LevelHistoryNewHour();
  LevelAccumulators* a = LevelAccumulatorsGet();
  a->leftMax = 20;
  a->leftMin = 5;
  At(15000);
  ASSERT_EQ(LevelHistoryStoreSlot(hourStart), 1);
  EXPECT_EQ(a->leftMax, 12);
  EXPECT_EQ(a->leftMin, 13);  // reset state: the next level sets both
  LevelHistoryAccumulate(-9, -9);
  EXPECT_EQ(a->leftMax, -9);
  EXPECT_EQ(a->leftMin, -9);
}

TEST_F(LevelHistoryTest, TickJudgesTheRecordingAndShowsTheChosenPair) {
  // Left peaks at 20000 and right at 600 on the recording; playback silent but shown.
  LevelTick(StreamPeak{20000, 600}, StreamPeak{0, 32768});
  int l = 0, r = 0;
  LevelDisplayGet(&l, &r);
  EXPECT_EQ(l, -128);
  EXPECT_EQ(r, 6);
  LevelAccumulators* a = LevelAccumulatorsGet();
  EXPECT_EQ(a->leftMin, 0);  // the start state 0 widened by level 1
  EXPECT_EQ(a->leftMax, 1);
  EXPECT_EQ(a->rightMin, -17);
  EXPECT_EQ(DeadAirStateGet()->holdL, 1);
  EXPECT_EQ(DeadAirStateGet()->holdR, -2);  // held level falls by 2 from 0
  LevelRefresh(StreamPeak{16384, 512});
  LevelDisplayGet(&l, &r);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, -17);
}

// The module draws nothing: its views hear of each step by notice, for the logger shown.
TEST_F(LevelHistoryTest, EachStepTellsTheViews) {
  CurrentLogger = 3;
  LevelHistoryNewHour();
  struct Case {
    const char* step;
    void (*run)(TimeStamp hourStart);
    std::vector<int> kinds;
  } cases[] = {
      {"tick", [](TimeStamp) { LevelTick(StreamPeak{0, 0}, StreamPeak{16384, 0}); },
       {VIEW_LEVELS_MEASURED}},
      {"refresh", [](TimeStamp) { LevelRefresh(StreamPeak{16384, 0}); },
       {VIEW_LEVELS_REFRESH, VIEW_LEVELS_MEASURED}},
      {"slot stored", [](TimeStamp t) { ClockAdvanceTo(ClockMonoMs() + LEVEL_SLOT_MS);
                                        LevelHistoryStoreSlot(t); },
       {VIEW_HISTORY_SLOT}},
      {"same slot again", [](TimeStamp t) { LevelHistoryStoreSlot(t); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    NoticeLog log;
    c.run(hourStart);
    std::vector<int> kinds;  // what the detectors log on the way is the event list's to tell
    for (const NoticeSeen& s : log.seen) {
      if (s.kind == VIEW_EVENT_LOGGED || s.kind == VIEW_EVENT_KEPT) continue;
      kinds.push_back(s.kind);
      EXPECT_EQ(s.logger, s.kind == VIEW_HISTORY_SLOT ? 0 : 3) << "kind " << s.kind;
    }
    EXPECT_EQ(kinds, c.kinds);
  }
  CurrentLogger = 0;
}
