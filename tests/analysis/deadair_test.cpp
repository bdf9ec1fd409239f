// Dead-air state machines, the DTR alarm request and the voice/music classifier.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/deadair.h"
#include "analysis/levels.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/clock.h"
#include "platform/console.h"

// Frees what a test logged, so each test starts from an empty list and nothing leaks.
static void EventsFree() {
  while (EventRecord* e = EventListHead(&Loggers[0].events)) {
    EventRemove(e);
    EventRecordFree(e);
  }
  CurrentHourMarker = SelectedDayEvent = HighlightedEvent = nullptr;
}

class DeadAirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConsoleClear();
    ClockSetVirtual(ClockLocal{2008, 7, 4, 10, 0, 0, 0});
    EventListInit(&Loggers[0].events);
    EventsFree();
    DeadAirTime = 50;
    DeadAirLevel = -15;
    LevelHistoryReset();
    DeadAirReset();
    dtr.store(0);
    DeadAirAlarmBind(&dtr);
  }
  void TearDown() override {
    EventsFree();
    DeadAirAlarmBind(nullptr);
    ClockSetReal();
  }
  // Texts of the events logged since the last call, oldest first.
  std::vector<std::string> NewEvents() {
    std::vector<std::string> all;
    for (EventRecord* e = EventListHead(&Loggers[0].events); e != nullptr; e = EventNext(e)) {
      all.insert(all.begin(), e->text);
    }
    std::vector<std::string> fresh(all.begin() + (long)seen, all.end());
    seen = all.size();
    return fresh;
  }
  // Runs n ticks with the given levels; returns the tick (1-based) of the first event, or 0.
  int Ticks(int n, int levelL, int levelR) {
    size_t before = seen;
    int first = 0;
    for (int i = 1; i <= n; i++) {
      DeadAirTick(levelL, levelR);
      if (first == 0 && CountEvents() > before) first = i;
    }
    return first;
  }
  size_t CountEvents() {
    size_t n = 0;
    for (EventRecord* e = EventListHead(&Loggers[0].events); e != nullptr; e = EventNext(e)) n++;
    return n;
  }
  std::atomic<uint32_t> dtr{0};
  size_t seen = 0;
};

using Texts = std::vector<std::string>;

TEST_F(DeadAirTest, FirstTickRestoresEveryChannelAndDropsTheAlarm) {
  DeadAirTick(-128, -128);  // the hold starts at 0, so even silence reads as programme
  EXPECT_EQ(NewEvents(), (Texts{"L: Program Restored Left Channel",
                                "R: Program Restored Right Channel",
                                "S: Program Restored Stereo"}));
  EXPECT_EQ(dtr.load(), DTR_REQUEST_CHANGE);
  EXPECT_EQ(DeadAirStateGet()->programPresent, 7);
}

TEST_F(DeadAirTest, SilenceAfterSteadyProgrammeAndItsReturn) {
  Ticks(20, 3, 3);
  NewEvents();
  // The hold reaches -17 on the 10th silent tick; 50 quiet ticks follow; dead air on the 60th.
  EXPECT_EQ(Ticks(59, -128, -128), 0);
  EXPECT_EQ(DeadAirStateGet()->quietL, 50);
  dtr.store(0);
  EXPECT_EQ(Ticks(1, -128, -128), 1);
  EXPECT_EQ(NewEvents(), (Texts{"L: Dead-Air Detected Left Channel",
                                "R: Dead-Air Detected Right Channel",
                                "S: Dead-Air Detected Stereo"}));
  EXPECT_EQ(dtr.load(), DTR_REQUEST_CHANGE | DTR_REQUEST_ON);
  // The counter stays at 50 while quiet and must come down 50, 48, ... 0: restored on tick 26.
  EXPECT_EQ(Ticks(100, -128, -128), 0);
  EXPECT_EQ(Ticks(25, 3, 3), 0);
  EXPECT_EQ(DeadAirStateGet()->quietL, 0);
  dtr.store(DTR_REQUEST_ON);
  EXPECT_EQ(Ticks(1, 3, 3), 1);
  EXPECT_EQ(NewEvents(), (Texts{"L: Program Restored Left Channel",
                                "R: Program Restored Right Channel",
                                "S: Program Restored Stereo"}));
  EXPECT_EQ(dtr.load(), DTR_REQUEST_CHANGE);
}

TEST_F(DeadAirTest, DeadAirEventIsBackDatedByHalfTheDeadAirTime) {
  Ticks(20, 3, 3);
  NewEvents();
  Ticks(60, -128, -128);
  EventRecord* e = EventListHead(&Loggers[0].events);
  ASSERT_NE(e, nullptr);
  ASSERT_STREQ(e->text, "S: Dead-Air Detected Stereo");
  EXPECT_EQ(e->time.ms, 10 * 3600000 - 2500);
}

TEST_F(DeadAirTest, BurstsDuringSilenceOnlyCountDown) {
  Ticks(20, 3, 3);
  Ticks(10, -128, -128);  // the hold is below the threshold now: quiet 1
  NewEvents();
  // Nine quiet ticks, then one burst at the threshold: each burst only takes 2 off.
  for (int i = 0; i < 5; i++) {
    Ticks(9, -128, -128);
    Ticks(1, -15, -15);
  }
  EXPECT_EQ(DeadAirStateGet()->quietL, 1 + 5 * (9 - 2));
  EXPECT_EQ(DeadAirStateGet()->programPresent, 7);
  Ticks(200, -128, -128);
  Texts dead;
  for (const std::string& t : NewEvents()) {
    if (t.find("Dead-Air") != std::string::npos) dead.push_back(t);
  }
  EXPECT_EQ(dead, (Texts{"L: Dead-Air Detected Left Channel",
                         "R: Dead-Air Detected Right Channel", "S: Dead-Air Detected Stereo"}));
}

TEST_F(DeadAirTest, LevelZeroThresholdWithQuietInputLogsNothing) {
  DeadAirLevel = 0;
  EXPECT_EQ(Ticks(300, -10, -10), 0);
  EXPECT_EQ(DeadAirStateGet()->quietL, 50);
  EXPECT_EQ(DeadAirStateGet()->programPresent, 0);
  EXPECT_EQ(Ticks(30, 0, 0), 26);  // programme at level 0: the counter comes down first
}

TEST_F(DeadAirTest, OnlyLeftSilentLeavesStereoAndDtrAlone) {
  Ticks(20, 3, 3);
  NewEvents();
  dtr.store(0);
  Ticks(100, -128, 3);
  EXPECT_EQ(NewEvents(), (Texts{"L: Dead-Air Detected Left Channel"}));
  EXPECT_EQ(dtr.load(), 0u);
  EXPECT_EQ(DeadAirStateGet()->programPresent, DEADAIR_RIGHT | DEADAIR_STEREO);
}

TEST_F(DeadAirTest, AlarmWithoutPortAndWithChannelMasks) {
  DeadAirAlarmBind(nullptr);
  EXPECT_EQ(DeadAirAlarm(1, 1), -1);
  DeadAirAlarmBind(&dtr);
  EXPECT_EQ(DeadAirAlarm(2, 1), 0);
  EXPECT_EQ(DeadAirAlarm(4, 0), 0);
  EXPECT_EQ(dtr.load(), 0u);
  EXPECT_EQ(DeadAirAlarm(1, 1), 0);
  EXPECT_EQ(dtr.load(), DTR_REQUEST_CHANGE | DTR_REQUEST_ON);
  dtr.store(DTR_REQUEST_ON | 1);  // bits the monitor owns stay untouched
  EXPECT_EQ(DeadAirAlarm(1, 0), 0);
  EXPECT_EQ(dtr.load(), DTR_REQUEST_CHANGE | 1);
}

/*=== voice and music ===*/

TEST_F(DeadAirTest, SwingingLevelIsVoiceSteadyLevelIsMusic) {
  Ticks(1, 3, 3);
  NewEvents();
  // -17 and -5 alternating: spread 12 + 2 = 14, squared 196 per window.
  for (int i = 0; i < 12 * 16; i++) DeadAirTick(i % 2 ? -5 : -17, i % 2 ? -5 : -17);
  EXPECT_EQ(NewEvents(), (Texts{"L: Voice", "R: Voice", "S: Voice"}));
  EXPECT_EQ(VoiceMusicStateGet()->spreadL[5], 196);
  for (int i = 0; i < 12 * 16; i++) DeadAirTick(-8, -8);
  EXPECT_EQ(VoiceMusicStateGet()->spreadL[5], 1);  // steady -8: spread 1
  EXPECT_EQ(NewEvents(), (Texts{"L: Music", "R: Music", "S: Music"}));
}

TEST_F(DeadAirTest, WindowIsTwelveTicks) {
  VoiceMusicState* v = VoiceMusicStateGet();
  for (int i = 0; i < 11; i++) VoiceMusicTick(-5, -5);
  EXPECT_EQ(v->ringIndex, 0);
  VoiceMusicTick(-5, -5);
  EXPECT_EQ(v->ringIndex, 1);
  EXPECT_EQ(v->windowTicks, 0);
  EXPECT_EQ(v->minL, -5);
  EXPECT_EQ(v->maxL, -5);
}

// Rings filled so that the window about to close (steady level 0, spread 0) makes the averages
// come out as given; then one tick closes it.
static void CloseWindowWithAverages(int32_t avgL, int32_t avgR) {
  VoiceMusicState* v = VoiceMusicStateGet();
  v->ringIndex = 0;
  v->windowTicks = 11;
  v->minL = v->maxL = v->minR = v->maxR = 0;
  for (int i = 1; i < 16; i++) {
    v->spreadL[i] = avgL * 16 / 15 + (i <= avgL * 16 % 15 ? 1 : 0);
    v->spreadR[i] = avgR * 16 / 15 + (i <= avgR * 16 % 15 ? 1 : 0);
  }
  VoiceMusicTick(0, 0);
}

TEST_F(DeadAirTest, StereoValueFromBothAverages) {
  static const struct {
    int32_t avgL, avgR;
    bool voiceBefore;
    const char* stereoEvent;  // null: no stereo event
  } cases[] = {
      {150, 20, false, nullptr},   // s = 2 * 10 + 30 = 50
      {150, 20, true, nullptr},
      {20, 150, true, nullptr},
      {220, 0, true, "S: Music"},  // s = 30
      {300, 300, false, "S: Voice"},
      {120, 90, false, "S: Voice"},  // s = 60 + 45 = 105
      {70, 80, false, nullptr},
      {30, 40, true, "S: Music"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.avgL << " " << c.avgR);
    DeadAirStateGet()->programPresent = DEADAIR_STEREO;  // left and right classes stay out
    VoiceMusicStateGet()->voiceFlags = c.voiceBefore ? (int32_t)VOICE_STEREO : 0;
    NewEvents();
    CloseWindowWithAverages(c.avgL, c.avgR);
    Texts got = NewEvents();
    if (c.stereoEvent == nullptr) {
      EXPECT_TRUE(got.empty());
    } else {
      EXPECT_EQ(got, (Texts{c.stereoEvent}));
    }
  }
}

TEST_F(DeadAirTest, ChannelInDeadAirKeepsItsClass) {
  DeadAirStateGet()->programPresent = DEADAIR_RIGHT;
  CloseWindowWithAverages(300, 0);
  EXPECT_TRUE(NewEvents().empty());
  EXPECT_EQ(VoiceMusicStateGet()->voiceFlags, 0);
  DeadAirStateGet()->programPresent = DEADAIR_LEFT;
  CloseWindowWithAverages(300, 0);
  EXPECT_EQ(NewEvents(), (Texts{"L: Voice"}));
}
