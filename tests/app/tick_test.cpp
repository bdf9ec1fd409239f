// The periodic tick: new-hour detection and processing, the marker text, restart detection,
// the level slot and the order of the steps.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>

#include "audio/record.h"
#include "analysis/deadair.h"
#include "analysis/levels.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "model/snapshot.h"
#include "app/snapshottake.h"
#include "app/tick.h"
#include "audio/hourfile.h"
#include "audio/stream.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/msgqueue.h"
#include "store/config.h"
#include "store/eventsave.h"
#include "store/playback.h"

namespace {

int PlentyOfSpace(const char*, FileSysInfo* out) {
  out->freeUnits = 1 << 20;
  out->sectorsPerUnit = 8;
  out->bytesPerSector = 512;
  return 0;
}

class TickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv_tick_XXXXXX";
    root = std::string(mkdtemp(tmpl)) + "/";
    LoggerInitAll();
    RecordResetAll();
    ConsoleClear();
    LevelHistoryReset();
    DeadAirReset();
    HourStart = TimeStamp{0, 0};
    snprintf(Loggers[0].storagePaths[0], LOGGER_PATH_SIZE, "%s", root.c_str());
    snprintf(Loggers[0].logFileName, LOGGER_PATH_SIZE, "%skestrivon.dat", root.c_str());
    snprintf(RecordFormatName, sizeof RecordFormatName, "PCM LOG");
    RecordSampleRate = 32000;
    snprintf(LoggerAudio[0].hourFile.formatName, HOURFILE_FORMAT_CHARS, "PCM LOG");
    LoggerAudio[0].hourFile.sampleRate = 32000;
    FileSetSysInfoHook(PlentyOfSpace);
    TickSetTimerId(7);
    LoggerAudio[0].recorder.peak = StreamPeak{16384, 16384};
    // Every input has delivered a buffer: the detectors judge what the tests set.
    for (LoggerAudioState& a : LoggerAudio) a.recorder.bufferMs = 1;
  }
  void TearDown() override {
    EventLogSaveWait();  // a save on the worker writes into the folder removed below
    HourFileClose(&LoggerAudio[0].hourFile);
    while (EventRecord* e = EventListHead(&Loggers[0].events)) {
      EventRemove(e);
      EventRecordFree(e);
    }
    CurrentHourMarker = SelectedDayEvent = HighlightedEvent = nullptr;
    LoggerAudio[0].recorder.peak = StreamPeak{0, 0};
    FileSetSysInfoHook(nullptr);
    ClockSetReal();
    std::filesystem::remove_all(root);
  }
  void Tick(uint32_t id = 7) {
    Msg m{};
    m.type = MSG_TIMER;
    m.timerId = id;
    TimerTick(&m);
  }
  int Markers() {
    int n = 0;
    for (EventRecord* e = EventListHead(&Loggers[0].events); e; e = EventNext(e)) {
      n += e->type == 0;
    }
    return n;
  }
  std::string root;
};

TEST_F(TickTest, FirstTickInMidHourRotatesAndLogsTheMarker) {
  ClockSetVirtual(ClockLocal{2008, 7, 4, 14, 3, 7, 0});
  Tick();
  EXPECT_EQ(HourStart.ms, 14 * 3600000);
  ASSERT_NE(CurrentHourMarker, nullptr);
  EXPECT_EQ(std::string(CurrentHourMarker->text),
            ("- - NEW Hour - - " + root + "20080704_14.PCM").substr(0, 63));
  EXPECT_EQ(CurrentHourMarker->channels, 15);
  EXPECT_EQ(HighlightedEvent, CurrentHourMarker);
  EXPECT_TRUE(std::filesystem::exists(root + "20080704_14.PCM"));
  EventLogSaveWait();  // the worker writes it
  EXPECT_TRUE(std::filesystem::exists(root + "kestrivon.dat"));  // saved at every new hour
  // The first tick also judged the levels: the programme was restored on all three.
  EXPECT_EQ(DeadAirStateGet()->programPresent, 7);
}

TEST_F(TickTest, NewHourOnlyOnceTheHourHasPassed) {
  ClockSetVirtual(ClockLocal{2008, 7, 4, 14, 0, 0, 0});
  int64_t t0 = ClockMonoMs();
  Tick();
  ASSERT_EQ(Markers(), 1);
  ClockAdvanceTo(t0 + 3599990);  // 14:59:59.99
  Tick();
  EXPECT_EQ(Markers(), 1);
  ClockAdvanceTo(t0 + 3600050);  // 15:00:00.05
  Tick();
  EXPECT_EQ(Markers(), 2);
  EXPECT_EQ(HourStart.ms, 15 * 3600000);
  EXPECT_TRUE(std::filesystem::exists(root + "20080704_15.PCM"));
}

TEST_F(TickTest, NewHourAcrossMidnight) {
  ClockSetVirtual(ClockLocal{2008, 7, 4, 23, 0, 0, 0});
  int64_t t0 = ClockMonoMs();
  Tick();
  ClockAdvanceTo(t0 + 3600050);  // 00:00:00.05 of the next day
  Tick();
  EXPECT_EQ(Markers(), 2);
  EXPECT_EQ(HourStart.ms, 0);
  EXPECT_TRUE(std::filesystem::exists(root + "20080705_00.PCM"));
}

TEST_F(TickTest, OtherTimersRunNoTickSteps) {
  ClockSetVirtual(ClockLocal{2008, 7, 4, 14, 3, 0, 0});
  Tick(8);
  EXPECT_EQ(Markers(), 0);
  EXPECT_EQ(DeadAirStateGet()->programPresent, 0);
}

TEST_F(TickTest, RestartWithinTheHourLogsTheRestartEvent) {
  ClockSetVirtual(ClockLocal{2008, 7, 4, 14, 0, 5, 0});
  Tick();
  EventRecord* marker = CurrentHourMarker;
  ASSERT_NE(marker, nullptr);
  // The program starts again within the same hour: HourStart is zero again.
  HourFileClose(&LoggerAudio[0].hourFile);
  HourStart = TimeStamp{0, 0};
  ClockAdvanceTo(ClockMonoMs() + 10000);
  Tick();
  EXPECT_EQ(CurrentHourMarker, marker);
  EventRecord* head = EventListHead(&Loggers[0].events);
  EXPECT_STREQ(head->text, " - - Restart - -");
  EXPECT_EQ(head->type, 10);
  EXPECT_EQ(Markers(), 1);
}

TEST_F(TickTest, NoFolderGivesTheErrorAndTheHoursOwnMarker) {
  ClockSetVirtual(ClockLocal{2008, 7, 4, 14, 0, 0, 0});
  Tick();
  Loggers[0].storagePaths[0][0] = '\0';
  ClockAdvanceTo(ClockMonoMs() + 3600000);
  Tick();
  // No file for the new hour, and none of the old one's: the marker names the new hour and
  // says it was not stored.
  EventRecord* head = EventListHead(&Loggers[0].events);
  EXPECT_STREQ(head->text, "- - NEW Hour - - 20080704_15.PCM NOT STORED");
  EXPECT_STREQ(EventNext(head)->text, " --- NEW Hour FILE ERROR---");
  EXPECT_EQ(Markers(), 2);
  EXPECT_EQ(LoggerAudio[0].hourFile.file, nullptr);
}

// A storage folder too long for the marker: the folder is shortened in its middle, the file
// name stays whole, so every hour gets its own marker and a restart is still recognised.
TEST_F(TickTest, LongFolderIsShortenedAndTheFileNameKept) {
  std::string deep = root + std::string(60, 'p') + "/";
  std::filesystem::create_directory(deep);
  snprintf(Loggers[0].storagePaths[0], LOGGER_PATH_SIZE, "%s", deep.c_str());
  ClockSetVirtual(ClockLocal{2008, 7, 4, 14, 0, 0, 0});
  int64_t t0 = ClockMonoMs();
  Tick();
  ASSERT_NE(CurrentHourMarker, nullptr);
  EventRecord* first = CurrentHourMarker;
  std::string text = first->text;
  EXPECT_EQ(text.size(), 63u);
  EXPECT_EQ(text.rfind("- - NEW Hour - - " + root.substr(0, 10), 0), 0u) << text;
  EXPECT_NE(text.find("..."), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 16), "/20080704_14.PCM") << text;
  ClockAdvanceTo(t0 + 3600050);
  Tick();
  EXPECT_NE(CurrentHourMarker, first) << "the 15 o'clock hour has a marker of its own";
  EXPECT_EQ(Markers(), 2);
  std::string second = CurrentHourMarker->text;
  EXPECT_EQ(second.substr(second.size() - 16), "/20080704_15.PCM") << second;
  // Started again in the same hour: the marker made by the same rule matches.
  HourFileClose(&LoggerAudio[0].hourFile);
  HourStart = TimeStamp{0, 0};
  ClockAdvanceTo(t0 + 3700000);
  Tick();
  EXPECT_STREQ(EventListHead(&Loggers[0].events)->text, " - - Restart - -");
  EXPECT_EQ(Markers(), 2);
}

// The meters follow the logger the window shows; detection stays on logger 0's input.
TEST_F(TickTest, MetersShowTheShownLoggerDetectionJudgesLoggerZero) {
  ClockSetVirtual(ClockLocal{2008, 7, 4, 14, 0, 0, 0});
  LoggerAudio[0].recorder.peak = StreamPeak{0, 0};
  LoggerAudio[1].recorder.peak = StreamPeak{32768, 32768};
  CurrentLogger = 1;
  int64_t t0 = ClockMonoMs();
  for (int i = 0; i < 100; i++) {  // ten seconds, twice the dead-air time
    ClockAdvanceTo(t0 + 100 * i);
    Tick();
  }
  int l = 0, r = 0;
  LevelDisplayGet(&l, &r);
  EXPECT_EQ(l, LevelFromPeak(32768));
  EXPECT_EQ(TickShownPeak().left, 32768);
  bool deadAir = false;
  for (EventRecord* e = EventListHead(&Loggers[0].events); e; e = EventNext(e))
    deadAir |= strcmp(e->text, "S: Dead-Air Detected Stereo") == 0;
  EXPECT_TRUE(deadAir) << "logger 1's tone is not logger 0's programme";
  CurrentLogger = 0;
  EXPECT_EQ(TickShownPeak().left, 0);
}

// New events reach the event log file within a minute, with at most one save a minute.
TEST_F(TickTest, NewEventsAreSavedWithinAMinuteAndAtMostOnceAMinute) {
  ClockSetVirtual(ClockLocal{2008, 7, 4, 14, 0, 0, 0});
  int64_t t0 = ClockMonoMs();
  auto saved = [this](const char* text) {
    EventLogSaveWait();
    std::ifstream f(root + "kestrivon.dat");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str().find(text) != std::string::npos;
  };
  auto runTo = [&](int64_t ms) {  // ticks every 100 ms up to t0 + ms
    for (int64_t t = ClockMonoMs() - t0 + 100; t <= ms; t += 100) {
      ClockAdvanceTo(t0 + t);
      Tick();
    }
  };
  Tick();  // the hour's marker, saved at once
  ASSERT_TRUE(saved("- - NEW Hour - - "));
  runTo(10000);
  EventLog(15, "first event", 9);
  runTo(59900);
  EXPECT_FALSE(saved("first event")) << "the hour's save was less than a minute ago";
  runTo(60100);
  EXPECT_TRUE(saved("first event")) << "saved within a minute of the event";
  runTo(65000);
  EventLog(15, "second event", 9);
  runTo(120000 - 100);
  EXPECT_FALSE(saved("second event")) << "at most one save a minute";
  runTo(120100);
  EXPECT_TRUE(saved("second event"));
  // Nothing new, nothing written: the file stays as it is.
  std::filesystem::remove(root + "kestrivon.dat");
  runTo(300000);
  EventLogSaveWait();
  EXPECT_FALSE(std::filesystem::exists(root + "kestrivon.dat"));
}

TEST_F(TickTest, SlotIsStoredBeforeThisTicksLevelsAreGathered) {
  ClockSetVirtual(ClockLocal{2008, 7, 4, 14, 0, 0, 0});
  int64_t t0 = ClockMonoMs();
  LoggerAudio[0].recorder.peak = StreamPeak{8704, 600};  // levels -5 and -17
  Tick();
  ClockAdvanceTo(t0 + 100);
  Tick();
  LoggerAudio[0].recorder.peak = StreamPeak{32768, 32768};  // level 6, counted towards slot 2
  ClockAdvanceTo(t0 + 15000);
  Tick();
  LevelHistory* h = EventLevels(CurrentHourMarker);
  EXPECT_EQ(h->leftMax[1], 0);  // the start state of the accumulators counts
  EXPECT_EQ(h->leftMin[1], -5);
  EXPECT_EQ(h->rightMin[1], -17);
  EXPECT_EQ((uint8_t)h->leftMax[0], 128);
  ClockAdvanceTo(t0 + 30000);
  Tick();
  EXPECT_EQ(h->leftMax[2], 6);
}

// While playing, each tick moves the highlight onto the newest shown event at or before the
// position; while paused the position stands still, so the highlight does too.
TEST_F(TickTest, HighlightFollowsThePlayPositionAndStopsWhilePaused) {
  ClockSetVirtual(ClockLocal{2008, 7, 4, 14, 0, 0, 0});
  Tick();
  TimeStamp now = TimeNow();
  // Events a minute earlier: left at 13:00:10, right at 13:00:20, left at 13:00:30.
  struct {
    int second;
    uint8_t mask;
  } rows[] = {{10, 2}, {20, 4}, {30, 2}};
  EventRecord* made[3];
  for (int i = 0; i < 3; i++) {
    EventRecord* r = EventRecordAlloc(false);
    r->time = TimeMake(now.day, 13 * 3600000 + rows[i].second * 1000);
    r->channels = rows[i].mask;
    r->type = 1;
    EventListAddHead(&Loggers[0].events, r);
    made[i] = r;
  }
  EventFilter = 2;  // left events only
  Playing = true;
  Paused = false;
  PlayBase = TimeMake(now.day, 13 * 3600000 + 5000);
  PlayStartClock = PlayLastTick = ClockMonoMs();
  int64_t t0 = ClockMonoMs();
  ClockAdvanceTo(t0 + 12000);  // position 13:00:17
  Tick();
  EXPECT_EQ(HighlightedEvent, made[0]);
  ClockAdvanceTo(t0 + 20000);  // 13:00:25: the right-channel event is hidden
  Tick();
  EXPECT_EQ(HighlightedEvent, made[0]);
  Paused = true;
  PlayLastTick = ClockMonoMs();
  for (int k = 1; k <= 100; k++) {  // 10 s of ticks paused
    ClockAdvanceTo(t0 + 20000 + k * 100);
    Tick();
  }
  EXPECT_EQ(HighlightedEvent, made[0]);
  Paused = false;
  ClockAdvanceTo(t0 + 36000);  // 13:00:31 after the 10 s pause
  Tick();
  EXPECT_EQ(HighlightedEvent, made[2]);
  Playing = false;
}

}  // namespace

/*=== the snapshot ===*/

TEST_F(TickTest, TheTickPublishesWhatEachLoggerShows) {
  ClockSetVirtual(ClockLocal{2008, 7, 4, 14, 3, 7, 0});
  int64_t t0 = ClockMonoMs();
  SnapshotTakeReset();
  snprintf(Loggers[0].channelNames[CHANNEL_NAME_LEFT], LOGGER_NAME_SIZE, "Studio A");
  snprintf(Loggers[2].storagePaths[1], LOGGER_PATH_SIZE, "%s", root.c_str());
  uint64_t before = SnapshotSequence();
  Tick();  // the rotation opens the hour file and logs its marker
  ClockAdvanceTo(t0 + 2000);
  EventLog(CHANNEL_EXTERNAL, "door", EVENT_EXTERNAL);
  ClockAdvanceTo(t0 + 5000);
  for (int i = 0; i < 3; i++) Tick();  // free space is asked one logger a tick: 0, 1, 2
  auto s = std::make_unique<Snapshot>();
  SnapshotRead(s.get());
  EXPECT_EQ(s->sequence, before + 4);
  EXPECT_EQ(s->clock.ms, TimeNow().ms);
  EXPECT_EQ(s->currentLogger, 0);

  const SnapshotLogger& a = s->loggers[0];
  EXPECT_EQ(std::string(a.hourFile), root + "20080704_14.PCM");
  EXPECT_STREQ(a.formatName, "PCM LOG");
  EXPECT_EQ(a.sampleRate, 32000u);
  EXPECT_EQ(a.levelLeft, LevelFromPeak(16384));
  EXPECT_EQ(a.levelRight, LevelFromPeak(16384));
  EXPECT_TRUE(a.detected);
  EXPECT_EQ(a.deadAir, 0) << "programme present on all three";
  EXPECT_STREQ(a.channelNames[CHANNEL_NAME_LEFT], "Studio A");
  EXPECT_FALSE(a.recording) << "no input device in this test";
  EXPECT_EQ(a.writeErrors, 0u);
  // Newest first: the door, what the first tick logged after its hour marker, the marker.
  ASSERT_GE(a.eventCount, 3);
  const SnapshotEvent& marker = a.events[a.eventCount - 1];
  EXPECT_STREQ(a.events[0].text, "door");
  EXPECT_EQ(a.events[0].type, EVENT_EXTERNAL);
  EXPECT_EQ(a.events[0].channels, CHANNEL_EXTERNAL);
  EXPECT_EQ(a.events[0].lengthMs, 3000) << "the newest lasts until the snapshot";
  EXPECT_EQ(a.events[1].lengthMs, 2000) << "an older one until the next";
  EXPECT_EQ(a.events[2].lengthMs, 0) << "logged in the same tick";
  EXPECT_EQ(marker.type, EVENT_NEW_HOUR);
  EXPECT_EQ(std::string(marker.text), ("- - NEW Hour - - " + root + "20080704_14.PCM").substr(0, 63));
  EXPECT_FALSE(a.playback.playing);

  const uint64_t freeBytes = uint64_t(1 << 20) * 8 * 512;  // PlentyOfSpace
  struct FolderCase {
    int logger, folder;
    const char* path;  // null: takes no part
  } folders[] = {{0, 0, root.c_str()}, {0, 1, nullptr}, {2, 1, root.c_str()}, {2, 0, nullptr}};
  for (const FolderCase& c : folders) {
    SCOPED_TRACE(testing::Message() << "logger " << c.logger << " folder " << c.folder);
    const SnapshotFolder& f = s->loggers[c.logger].folders[c.folder];
    EXPECT_STREQ(f.path, c.path ? c.path : "");
    EXPECT_EQ(f.known, c.path != nullptr);
    EXPECT_EQ(f.freeBytes, c.path ? freeBytes : 0);
    int32_t hours = KBytesPerHour > 0 ? int32_t(freeBytes / 1024 / uint32_t(KBytesPerHour)) : -1;
    if (c.path) {
      EXPECT_EQ(f.hoursLeft, hours);
    }
  }
  EXPECT_FALSE(s->loggers[1].detected);
  EXPECT_EQ(s->loggers[1].eventCount, 0);
}

// A recording logger's own detectors are what its snapshot row says, not logger 0's.
TEST_F(TickTest, TheSnapshotCarriesEachRecordingLoggersOwnDeadAir) {
  Loggers[3].recording = true;
  Tick();
  DeadAirStateOf(3)->programPresent = 0;  // every channel of logger 3 dead
  SnapshotTake();
  auto s = std::make_unique<Snapshot>();
  SnapshotRead(s.get());
  EXPECT_TRUE(s->loggers[3].detected);
  EXPECT_NE(s->loggers[3].deadAir, 0);
  EXPECT_EQ(s->loggers[0].deadAir, 0) << "logger 0's programme is present";
  EXPECT_FALSE(s->loggers[2].detected);
}

// Two loggers recording into folders of one volume: each folder's hours count both.
TEST_F(TickTest, TheSnapshotsHoursLeftCountEveryLoggerOnTheVolume) {
  ClockSetVirtual(ClockLocal{2008, 7, 4, 14, 3, 7, 0});
  SnapshotTakeReset();
  std::string second = root + "second/";
  std::filesystem::create_directory(second);
  Loggers[1].recording = true;
  snprintf(Loggers[1].storagePaths[0], LOGGER_PATH_SIZE, "%s", second.c_str());
  snprintf(LoggerAudio[1].hourFile.formatName, HOURFILE_FORMAT_CHARS, "PCM LOG");
  LoggerAudio[1].hourFile.sampleRate = 32000;
  for (int i = 0; i < 3; i++) Tick();  // the rotation opens both files; free space of 0, then 1
  ASSERT_NE(LoggerAudio[1].hourFile.file, nullptr);
  auto s = std::make_unique<Snapshot>();
  SnapshotRead(s.get());
  const uint64_t freeKB = uint64_t(1 << 20) * 8 * 512 / 1024;  // PlentyOfSpace
  ASSERT_GT(KBytesPerHour, 0);
  for (int logger : {0, 1}) {
    SCOPED_TRACE(logger);
    EXPECT_TRUE(s->loggers[logger].folders[0].known);
    EXPECT_EQ(s->loggers[logger].folders[0].hoursLeft, int32_t(freeKB / (2 * uint32_t(KBytesPerHour))));
  }
  HourFileClose(&LoggerAudio[1].hourFile);
}

// A view on another thread reads while the tick runs: every copy it gets is one whole
// snapshot, never a mix of two ticks' (run under the sanitizers, or by hand under TSan).
TEST_F(TickTest, ASnapshotReadWhileTheTickRunsIsWhole) {
  ClockSetVirtual(ClockLocal{2008, 7, 4, 14, 0, 0, 0});
  int64_t t0 = ClockMonoMs();
  const int32_t start = TimeNow().ms;
  SnapshotTakeReset();
  Tick();
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, bad{0};
  std::thread reader([&] {
    auto s = std::make_unique<Snapshot>();
    uint64_t last = 0;
    while (!done.load()) {
      SnapshotRead(s.get());
      reads++;
      if (s->sequence < last) bad++;
      last = s->sequence;
      const SnapshotLogger& a = s->loggers[0];
      if (a.eventCount < 0 || a.eventCount > SNAPSHOT_EVENTS) {
        bad++;
        continue;
      }
      for (int k = 0; k < a.eventCount; k++) {
        const SnapshotEvent& e = a.events[k];
        int i = -1;
        // Each "ev N" was logged at N tenths after the start: its time tells a torn copy.
        if (sscanf(e.text, "ev %d", &i) == 1 && e.time.ms != start + i * 100) bad++;
        if (TimeLess(s->clock, e.time)) bad++;
        if (k > 0 && TimeLess(a.events[k - 1].time, e.time)) bad++;
      }
    }
  });
  for (int i = 1; i <= 600 || reads.load() < 20; i++) {
    ClockAdvanceTo(t0 + int64_t(i) * 100);
    if (i % 5 == 0) {
      char text[16];
      snprintf(text, sizeof text, "ev %d", i);
      EventLog(CHANNEL_EXTERNAL, text, EVENT_EXTERNAL);
    }
    Tick();
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  auto last = std::make_unique<Snapshot>();
  SnapshotRead(last.get());
  EXPECT_EQ(last->loggers[0].eventCount, SNAPSHOT_EVENTS);
}
