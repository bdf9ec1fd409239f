// The input watch: a recording logger's missing or lost input is one event in words, its
// return another; the other loggers say nothing.
#include "audio/recwatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/devices.h"
#include "audio/record.h"
#include "audio/stream.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/sound/sound.h"
#include "support/sound_util.h"

namespace {

constexpr int RATE = 32000;

class RecordWatchTest : public ::testing::Test {
 protected:
  TestTempDir dir;

  void SetUp() override {
    ASSERT_EQ(ClockSetVirtual(ClockLocal{2026, 12, 18, 10, 0, 0, 0}), 0);
    MsgQueueReset();
    ConsoleClear();
    LoggerInitAll();
    RecordResetAll();
    RecordWatchReset();
    std::string a = dir.File("a.wav");
    ASSERT_TRUE(TestWavWrite(a, 2, RATE, TestRamp(RATE, 2)));
    ASSERT_EQ(SoundSimConfigure(a.c_str(), nullptr, true), 0);
    SoundDevices = SoundDeviceTable{};
  }
  void TearDown() override {
    for (int i = 0; i < LOGGER_COUNT; i++) RecordClose(i);
    while (EventRecord* e = EventListHead(&Loggers[0].events)) {
      EventRemove(e);
      EventRecordFree(e);
    }
    CurrentHourMarker = SelectedDayEvent = HighlightedEvent = nullptr;
    SoundSimReset();
    SoundDevices = SoundDeviceTable{};
    MsgQueueReset();
    ClockSetReal();
  }
  // Runs ms of clock time, device messages to the streams, the watch at every 100 ms.
  void Run(int64_t ms) {
    for (int64_t t = 0; t < ms; t += 100) {
      int64_t next = ClockMonoMs() + 100;
      TestPump([](const Msg& m) {
        if (m.type == MSG_DEVICE) StreamOnDeviceMessage(m);
        return false;
      }, 100);
      ClockAdvanceTo(next);  // the clock moves on also when no device is there to move it
      RecordWatchTick(ClockMonoMs());
    }
  }
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    for (EventRecord* e = EventListHead(&Loggers[0].events); e; e = EventNext(e)) out.insert(out.begin(), e->text);
    return out;
  }
};

TEST_F(RecordWatchTest, AnInputLostWhileRecordingIsToldOnceAndItsReturnToo) {
  SoundDeviceScan();
  RecordStartAll(RATE, "PCM 16Bit");
  ASSERT_NE(RecordStream(0)->device, nullptr);
  Run(300);
  EXPECT_TRUE(Events().empty());
  ASSERT_EQ(SoundSimInputUnplug(0, true), 0);
  Run(1000);
  ASSERT_EQ(SoundSimInputUnplug(0, false), 0);
  Run(300);
  EXPECT_EQ(Events(), (std::vector<std::string>{"REC0: no input device: No such device", "REC0: input device back"}));
  for (int i = 0; i < ConsoleLineCount(); i++) EXPECT_EQ(std::string(ConsoleLine(i)).find("MMOpen"), std::string::npos);
}

TEST_F(RecordWatchTest, AMissingInputIsToldOnceAndLookedForAgainUntilItComes) {
  RecordStartAll(RATE, "PCM 16Bit");  // before the scan: no device has a name yet
  ASSERT_EQ(RecordStream(0)->device, nullptr);
  Run(RECWATCH_RETRY_MS * 2);
  EXPECT_EQ(Events(), (std::vector<std::string>{"REC0: no input device: none enabled under that name"}));
  SoundDeviceScan();
  Run(RECWATCH_RETRY_MS + 200);
  EXPECT_NE(RecordStream(0)->device, nullptr);
  EXPECT_EQ(Events().back(), "REC0: input device back");
  EXPECT_EQ(Events().size(), 2u);
  EXPECT_EQ(RecordStream(1)->device, nullptr);  // logger 1 does not record: not looked for
  for (int i = 0; i < ConsoleLineCount(); i++) {
    std::string line = ConsoleLine(i);
    EXPECT_EQ(line.find("MMOpen"), std::string::npos) << line;
    EXPECT_EQ(line.find("REC1"), std::string::npos) << line;
  }
}

TEST_F(RecordWatchTest, TheTextsComeFromOneTable) {
  char text[EVENT_TEXT_SIZE];
  RecordWatchCompose(RECWATCH_NO_DEVICE, 3, "%s%n", text, sizeof text);
  EXPECT_STREQ(text, "REC3: no input device: %s%n");  // a reason is never a format
  RecordWatchCompose(RECWATCH_BACK, 0, nullptr, text, sizeof text);
  EXPECT_STREQ(text, "REC0: input device back");
  RecordWatchCompose(RECWATCH_TEXTS, 0, nullptr, text, sizeof text);
  EXPECT_STREQ(text, "");
}

}  // namespace
