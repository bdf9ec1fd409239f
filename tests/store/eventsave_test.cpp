// The event log saves on the worker: the bytes of a full format, the list as it was when the
// save was taken, and only what changed copied and formatted again.
#include "store/eventsave.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "store/eventlog.h"
#include "store/store_fixture.h"

namespace {

class EventSaveTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    SetText(Loggers[0].logFileName, Path("k.dat").c_str());
    ClockSetVirtual(ClockLocal{2008, 7, 1, 0, 0, 30, 0});
  }
  void TearDown() override {
    EventLogSaveHold(false);
    EventLogSaveWait();
    StoreTest::TearDown();
  }
  static std::string Formatted() {
    std::string s;
    EventLogFormat(&s);
    return s;
  }
  static uint64_t Copied() {
    uint64_t n = 0;
    EventLogSaveCounts(nullptr, &n);
    return n;
  }
  // An hour as the tick logs it: the marker at its start, then events through the hour.
  static void Hour(int events) {
    char text[EVENT_TEXT_SIZE];
    ClockLocal t;
    ClockNowLocal(&t);
    snprintf(text, sizeof text, "- - NEW Hour - - /rec/%02d_%02d.PCM", t.monthDay, t.hour);
    EventLog(CHANNEL_ALL, text, EVENT_NEW_HOUR);
    for (int i = 0; i < events; i++) {
      ClockAdvanceTo(ClockMonoMs() + 3600000 / (events + 1));
      EventLog(CHANNEL_LEFT, i % 2 ? "L: Voice" : "L: Music", EVENT_VOICE_MUSIC);
    }
    ClockAdvanceTo((ClockMonoMs() / 3600000 + 1) * 3600000 + 30);
  }
  static void FillSlot(int slot, int level) {
    LevelHistory* h = EventLevels(CurrentHourMarker);
    ASSERT_NE(h, nullptr);
    h->leftMax[slot] = h->rightMax[slot] = static_cast<int8_t>(level);
    h->leftMin[slot] = h->rightMin[slot] = static_cast<int8_t>(level - 20);
  }
};

// Saves between every kind of change, each compared with a full format of the list as it
// stood when the save was taken.
TEST_F(EventSaveTest, EverySaveWritesTheBytesOfAFullFormat) {
  std::mt19937 rng(18);
  StorageTime = TimeMake(1, 0);
  for (int step = 0; step < 120; step++) {
    switch (rng() % 6) {
      case 0: Hour(static_cast<int>(rng() % 5)); break;
      case 1: EventLog(CHANNEL_RIGHT, "R: Program Restored Right Channel", EVENT_RESTORED); break;
      case 2: FillSlot(static_cast<int>(rng() % LEVEL_SLOTS), static_cast<int>(rng() % 40) - 30); break;
      case 3: EventLog(CHANNEL_LEFT, "L: Dead-Air Detected Left Channel", EVENT_DEAD_AIR_LEFT); break;
      case 4: EventListTrim(); break;
      default: ClockAdvanceTo(ClockMonoMs() + static_cast<int64_t>(rng() % 7200000)); break;
    }
    if (!CurrentHourMarker) Hour(0);
    std::string want = Formatted();
    ASSERT_EQ(EventLogSave(), 0) << "step " << step;
    ASSERT_EQ(Read("k.dat"), want) << "step " << step;
  }
  EXPECT_FALSE(TempLeft());
}

TEST_F(EventSaveTest, TheFileHoldsTheListAsItWasWhenTheSaveWasTaken) {
  Hour(3);
  ASSERT_EQ(EventLogSave(), 0);
  std::string before = Read("k.dat");
  Hour(2);
  std::string taken = Formatted();
  EventLogSaveHold(true);
  ASSERT_EQ(EventLogSaveStart(), 0);
  // The caller goes on while the worker waits: the list changes, the file does not yet.
  EventLog(CHANNEL_EXTERNAL, "E: after the save was taken", EVENT_EXTERNAL);
  FillSlot(5, -3);
  StorageTime = TimeMake(0, 2 * 3600000);
  EventListTrim();
  EXPECT_EQ(Read("k.dat"), before);
  EventLogSaveHold(false);
  EXPECT_EQ(EventLogSaveWait(), 0);
  EXPECT_EQ(Read("k.dat"), taken);
}

TEST_F(EventSaveTest, ASaveCopiesOnlyThePiecesThatChanged) {
  for (int h = 0; h < 30; h++) Hour(6);  // into a second day
  // The newest records down to the marker of the hour that was open at the last save: what
  // is new, and the hour whose history was still filling then.
  auto downTo = [](const EventRecord* marker) {
    uint64_t n = 0;
    for (EventRecord* r = EventListHead(&Loggers[0].events); r; r = EventNext(r)) {
      n++;
      if (r == marker) break;
    }
    return n;
  };
  uint64_t c0 = Copied();
  ASSERT_EQ(EventLogSave(), 0);
  EXPECT_EQ(Copied() - c0, static_cast<uint64_t>(EventListCountBefore(&Loggers[0].events, nullptr)))
      << "the first save knows nothing yet";
  struct Step {
    const char* what;
    void (*change)();
  } steps[] = {
      {"nothing new", [] {}},
      {"one event", [] { EventLog(CHANNEL_LEFT, "L: Voice", EVENT_VOICE_MUSIC); }},
      {"a slot of the open hour", [] { FillSlot(3, -7); }},
      {"a new hour", [] { Hour(2); }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const EventRecord* open = CurrentHourMarker;
    s.change();
    uint64_t before = Copied();
    std::string want = Formatted();
    ASSERT_EQ(EventLogSave(), 0);
    EXPECT_EQ(Read("k.dat"), want);
    // The closed hours and days are taken as known.
    EXPECT_EQ(Copied() - before, downTo(open));
  }
  // Midnight closes the day: its closed hours stay known; the hour that was open when the
  // last save was taken and the new day's first hour are the only copies.
  for (ClockLocal t{}; ClockNowLocal(&t), t.hour != 23;) Hour(1);
  EventLog(CHANNEL_ALL, "- - NEW Hour - - /rec/23.PCM", EVENT_NEW_HOUR);
  EventRecord* lastOfDay = CurrentHourMarker;
  ASSERT_EQ(EventLogSave(), 0);
  ClockAdvanceTo((ClockMonoMs() / 3600000 + 1) * 3600000 + 30);
  Hour(1);
  uint64_t before = Copied();
  ASSERT_EQ(EventLogSave(), 0);
  EXPECT_EQ(Copied() - before, downTo(lastOfDay));
  EXPECT_EQ(Read("k.dat"), Formatted());
}

// The closed hours are read back from the file the last save wrote: whatever is done to the
// file between saves, the next save still writes the list's bytes.
TEST_F(EventSaveTest, AFileChangedFromOutsideBetweenSavesIsWrittenWholeAgain) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    void (*change)(const std::string& path);
  } cases[] = {
      {"replaced by another file", [](const std::string& path) {
         std::ofstream(path + ".new") << "VERSION 2.0\n";
         fs::rename(path + ".new", path);
       }},
      {"cut short in place", [](const std::string& path) { fs::resize_file(path, 100); }},
      {"written over in place", [](const std::string& path) {
         std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(static_cast<std::streamoff>(fs::file_size(path) / 2));
         f << "XXXX";
         f.close();
         fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
       }},
      {"removed", [](const std::string& path) { fs::remove(path); }},
  };
  for (int h = 0; h < 26; h++) Hour(4);  // into a second day
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(EventLogSave(), 0);
    c.change(Path("k.dat"));
    EventLog(CHANNEL_LEFT, "L: Voice", EVENT_VOICE_MUSIC);
    ASSERT_EQ(EventLogSave(), 0);
    EXPECT_EQ(Read("k.dat"), Formatted());
  }
}

TEST_F(EventSaveTest, NoUsableNameSavesNothing) {
  Hour(1);
  SetText(Loggers[0].logFileName, " k.dat");
  EXPECT_EQ(EventLogSaveStart(), -1);
  EXPECT_EQ(EventLogSave(), -1);
  EXPECT_FALSE(Exists("k.dat"));
}

}  // namespace
