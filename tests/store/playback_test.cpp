// Playback control on the virtual clock with the simulated output's timeline: every start,
// skip, seek, pause and stop is checked frame by frame against the hour files it should play.
#include "store/playback.h"

#include <fstream>
#include <vector>

#include "model/eventlist.h"
#include "audio/devices.h"
#include "audio/hourfile.h"
#include "audio/stream.h"
#include "platform/msgqueue.h"
#include "platform/sound/sound.h"
#include "store/hourstore.h"
#include "store_fixture.h"
#include "support/sound_util.h"

namespace {

constexpr int RATE = 32000;
constexpr int FPMS = RATE / 1000;  // frames a millisecond

// The programme of one hour file: left counts frames, right names the file and the stretch of
// 30,000 frames, so every frame of every file is told apart.
int Tag(int monthDay, int hour) { return (monthDay * 24 + hour) % 32; }
void Frame(int tag, int64_t f, int16_t* l, int16_t* r) {
  *l = int16_t(f % 30000);
  *r = int16_t(tag * 1000 + (f / 30000) % 1000);
}

class PlaybackTest : public StoreTest {
 public:
  void SetUp() override {
    StoreTest::SetUp();
    ClockLocal t{2026, 7, 5, 12, 0, 0, 0};
    ASSERT_EQ(ClockSetVirtual(t), 0);
    MsgQueueReset();
    std::filesystem::create_directory(dir / "a");
    std::filesystem::create_directory(dir / "b");
    SetText(Loggers[0].storagePaths[0], (Path("a") + "/").c_str());  // never holds a file
    SetText(Loggers[0].storagePaths[1], (Path("b") + "/").c_str());
    std::string in = Path("in.wav");
    ASSERT_TRUE(TestWavWrite(in, 2, RATE, std::vector<int16_t>(64, 0)));
    ASSERT_EQ(SoundSimConfigure(in.c_str(), Path("out.wav").c_str(), false), 0);
    SoundDeviceScan();
    start = ClockMonoMs();
    EventFilter = 15;
    Playing = Paused = false;
    tick = MsgEventSchedule(start + 100, TickEvent, this);
  }
  void TearDown() override {
    if (Playing) PlayStop();
    Paused = false;
    SoundSimReset();
    MsgQueueReset();
    StoreTest::TearDown();
  }

  // The tick's part in playback: the position stands still while paused.
  static void TickEvent(void* user, int64_t due) {
    auto* t = static_cast<PlaybackTest*>(user);
    if (Paused) PlayPauseTick();
    PlayFollowTick();
    t->tick = MsgEventSchedule(due + 100, TickEvent, t);
  }

  // A "PCM 16Bit" hour file in folder b holding the programme over [fromS, toS) seconds of the
  // hour; the rest of the hour reads as silence (a sparse file, so a whole hour costs nothing).
  void MakeHour(int monthDay, int hour, int fromS, int toS) {
    char name[32];
    HourFileNameOf(TimeFromCalendar(CalendarTime{{}, 0, 0, 0, int8_t(hour), int8_t(monthDay), 7, 2026, 0}),
                   name, sizeof name);
    HourFile hf{};
    hf.flags = HOURFILE_WRITE;
    snprintf(hf.formatName, sizeof hf.formatName, "PCM 16Bit");
    hf.sampleRate = RATE;
    hf.channels = 2;
    hf.bitsPerSample = 16;
    snprintf(hf.path, sizeof hf.path, "%s", (Path("b") + "/" + name).c_str());
    if (!std::filesystem::exists(hf.path)) {
      ASSERT_EQ(HourFileCreate(&hf), 0);
      HourFileClose(&hf);
    }
    std::vector<int16_t> pcm;
    for (int64_t f = int64_t(fromS) * RATE; f < int64_t(toS) * RATE; f++) {
      int16_t l, r;
      Frame(Tag(monthDay, hour), f, &l, &r);
      pcm.push_back(l);
      pcm.push_back(r);
    }
    std::fstream out(hf.path, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(std::streamoff(44 + int64_t(fromS) * RATE * 4));
    out.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
    ASSERT_TRUE(bool(out));
  }

  static TimeStamp At(int monthDay, int hour, int minute, int second, int ms = 0) {
    return TimeFromCalendar(CalendarTime{{}, int16_t(ms), int8_t(second), int8_t(minute), int8_t(hour),
                                         int8_t(monthDay), 7, 2026, 0});
  }

  // Runs the message loop up to ms after the start of the run, as the dispatcher does: device
  // messages to the stream, and when the output has closed after a move into another hour,
  // playback starts again at PlayBase.
  void RunTo(int64_t ms) {
    TestPump([&](const Msg& m) {
      if (m.type != MSG_DEVICE) return false;
      StreamOnDeviceMessage(m);
      if (m.sysMsg == SOUND_MSG_OUT_CLOSE && restartOnClose) {
        restartOnClose = false;
        PlayStart(PlayBase);
      }
      return false;
    }, start + ms - ClockMonoMs());
    ASSERT_EQ(ClockMonoMs(), start + ms);
  }

  std::vector<int16_t>& Timeline() {
    if (timeline.empty()) {
      SoundSimFinish();
      timeline = TestWavRead(Path("out.wav"));
    }
    return timeline;
  }
  // Whether the timeline over [fromMs, toMs) of the run holds the file of (monthDay, hour) from
  // offsetMs of its hour on; mutedLeft: the left channel must be silent instead.
  ::testing::AssertionResult Heard(int64_t fromMs, int64_t toMs, int monthDay, int hour, int64_t offsetMs,
                                   bool mutedLeft = false) {
    std::vector<int16_t>& w = Timeline();
    int tag = Tag(monthDay, hour);
    for (int64_t k = fromMs * FPMS; k < toMs * FPMS; k++) {
      if (size_t(2 * k + 1) >= w.size()) return ::testing::AssertionFailure() << "timeline ends at " << k;
      int16_t l, r;
      Frame(tag, offsetMs * FPMS + (k - fromMs * FPMS), &l, &r);
      if (mutedLeft) l = 0;
      if (w[size_t(2 * k)] != l || w[size_t(2 * k + 1)] != r)
        return ::testing::AssertionFailure() << "frame " << k << " of the run: heard (" << w[size_t(2 * k)] << ", "
                                             << w[size_t(2 * k + 1)] << "), expected (" << l << ", " << r << ")";
    }
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult Silent(int64_t fromMs, int64_t toMs) {
    std::vector<int16_t>& w = Timeline();
    for (int64_t k = fromMs * FPMS; k < toMs * FPMS; k++) {
      if (size_t(2 * k + 1) >= w.size()) return ::testing::AssertionFailure() << "timeline ends at " << k;
      if (w[size_t(2 * k)] != 0 || w[size_t(2 * k + 1)] != 0)
        return ::testing::AssertionFailure() << "frame " << k << " of the run is not silent";
    }
    return ::testing::AssertionSuccess();
  }
  TimeStamp Position() {
    TimeStamp p{-1, -1};
    EXPECT_TRUE(PlayPosition(&p));
    return p;
  }

  int64_t start = 0;
  uint64_t tick = 0;
  bool restartOnClose = false;
  std::vector<int16_t> timeline;
};

bool operator==(TimeStamp a, TimeStamp b) { return a.day == b.day && a.ms == b.ms; }

TEST_F(PlaybackTest, StartPlaysTheMomentFromTheFirstFolderThatHasIt) {
  MakeHour(5, 10, 700, 760);
  ASSERT_EQ(PlayStart(At(5, 10, 12, 0)), 0);
  EXPECT_TRUE(Playing);
  EXPECT_TRUE(ConsoleHas("Opening <" + Path("a") + "/20260705_10.PCM>"));
  EXPECT_TRUE(ConsoleHas("Opening <" + Path("b") + "/20260705_10.PCM>"));
  EXPECT_TRUE(ConsoleHas("Play <" + Path("b") + "/20260705_10.PCM>"));
  EXPECT_STREQ(PlayFileGet()->formatName, "PCM 16Bit");
  RunTo(2500);
  EXPECT_TRUE(Position() == At(5, 10, 12, 2, 500));
  EXPECT_TRUE(Heard(0, 2500, 5, 10, 720000));
}

// The storage folder was changed since the hour was recorded: the hour's marker in the event
// list names where it went, and playback finds it there. A marker of another hour does not
// count for this one.
TEST_F(PlaybackTest, AnHourInAFolderNoLongerSetIsFoundByItsMarker) {
  MakeHour(5, 10, 700, 760);
  SetText(Loggers[0].storagePaths[1], "");
  auto mark = [](TimeStamp t, const std::string& path) {
    EventRecord* r = EventRecordAlloc(true);
    ASSERT_NE(r, nullptr);
    r->type = EVENT_NEW_HOUR;
    r->time = t;
    SetText(r->text, ("- - NEW Hour - - " + path).c_str());
    EventListAddTail(LoggerEvents(0), r);
  };
  ASSERT_LT(Path("b").size() + 33, size_t(EVENT_TEXT_SIZE)) << "the marker would not hold the path";
  mark(At(5, 11, 0, 0), Path("b") + "/20260705_10.PCM");  // names hour 10 but is hour 11's
  ASSERT_EQ(PlayStart(At(5, 10, 12, 0)), 0);
  EXPECT_EQ(PlayFileGet()->file, nullptr);
  PlayStop();
  mark(At(5, 10, 20, 0), Path("b") + "/20260705_10.PCM");
  ASSERT_EQ(PlayStart(At(5, 10, 12, 0)), 0);
  EXPECT_TRUE(ConsoleHas("Play <" + Path("b") + "/20260705_10.PCM>"));
  RunTo(1000);
  EXPECT_TRUE(Heard(0, 1000, 5, 10, 720000));
}

// The recording joins a folder written without its trailing slash to the file name with one '/':
// playback finds the file there too.
TEST_F(PlaybackTest, FolderWithoutATrailingSlashIsFound) {
  MakeHour(5, 10, 700, 760);
  SetText(Loggers[0].storagePaths[1], Path("b").c_str());
  ASSERT_EQ(PlayStart(At(5, 10, 12, 0)), 0);
  EXPECT_TRUE(ConsoleHas("Play <" + Path("b") + "/20260705_10.PCM>"));
  EXPECT_STREQ(PlayFileGet()->formatName, "PCM 16Bit");
  RunTo(1000);
  EXPECT_TRUE(Heard(0, 1000, 5, 10, 720000));
}

// 10:59:55 plus 10 s lies in the next hour: the file of hour 11 goes under the open device at
// 5,000 ms (here 10:59:57 + 10 s = 11:00:07).
TEST_F(PlaybackTest, SkipForwardAcrossTheHourReopensTheNextFile) {
  MakeHour(5, 10, 3590, 3600);
  MakeHour(5, 11, 0, 20);
  ASSERT_EQ(PlayStart(At(5, 10, 59, 55)), 0);
  RunTo(2000);
  const AudioStream* before = PlayStreamGet();
  EXPECT_NE(before->device, nullptr);
  PlaySkip(10000);
  EXPECT_TRUE(Playing) << "the next file goes under the open device";
  EXPECT_EQ(PlayStreamGet()->device, before->device);
  RunTo(5000);
  EXPECT_TRUE(Position() == At(5, 11, 0, 10));
  EXPECT_TRUE(Heard(0, 2000, 5, 10, 3595000));
  EXPECT_TRUE(Heard(2000, 5000, 5, 11, 7000));
}

// Played past the end of its file, an hour goes on into the next hour's file (and past midnight
// into the next day's) at its first frame, not a frame lost or doubled; without a next file
// it stays silent while the position runs on.
void PlayPastTheHour(PlaybackTest* t, int day, int hour, int nextDay, int nextHour, bool nextExists) {
  t->MakeHour(day, hour, 3590, 3600);
  if (nextExists) t->MakeHour(nextDay, nextHour, 0, 20);
  ASSERT_EQ(PlayStart(PlaybackTest::At(day, hour, 59, 55)), 0);
  t->RunTo(10000);
  EXPECT_TRUE(t->Position() == PlaybackTest::At(nextDay, nextHour, 0, 5));
  char name[32];
  HourFileNameOf(PlaybackTest::At(nextExists ? nextDay : day, nextExists ? nextHour : hour, 0, 0), name, sizeof name);
  EXPECT_STREQ(PlayFileGet()->path + strlen(PlayFileGet()->path) - strlen(name), name);
  EXPECT_TRUE(t->Heard(0, 5000, day, hour, 3595000));
  if (nextExists)
    EXPECT_TRUE(t->Heard(5000, 10000, nextDay, nextHour, 0));
  else
    EXPECT_TRUE(t->Silent(5000, 10000));
}
TEST_F(PlaybackTest, PlayingPastTheHourGoesOnInTheNextHoursFile) { PlayPastTheHour(this, 5, 10, 5, 11, true); }
TEST_F(PlaybackTest, PlayingPastMidnightGoesOnInTheNextDaysFile) { PlayPastTheHour(this, 4, 23, 5, 0, true); }
TEST_F(PlaybackTest, PlayingPastTheHourWithoutANextFileIsSilent) { PlayPastTheHour(this, 5, 8, 5, 9, false); }

// After playback ran on into hour 11, a skip moves within the file of hour 11, the hour heard.
TEST_F(PlaybackTest, SkipAfterTheHourEndsStaysInTheHourHeard) {
  MakeHour(5, 10, 3590, 3600);
  MakeHour(5, 11, 0, 60);
  ASSERT_EQ(PlayStart(At(5, 10, 59, 55)), 0);
  RunTo(25000);
  PlaySkip(10000);
  EXPECT_TRUE(Position() == At(5, 11, 0, 30));
  RunTo(27000);
  EXPECT_TRUE(Heard(5000, 25000, 5, 11, 0));
  EXPECT_TRUE(Heard(25000, 27000, 5, 11, 30000));
}

// 00:00:03 on 5 July less 10 s is 23:59:53 on 4 July: another day, so the 4 July hour 23 file.
TEST_F(PlaybackTest, SkipBackAcrossMidnightReopensTheDayBefore) {
  MakeHour(5, 0, 0, 20);
  MakeHour(4, 23, 3580, 3600);
  ASSERT_EQ(PlayStart(At(5, 0, 0, 3)), 0);
  RunTo(500);
  PlaySkip(-10000);
  restartOnClose = true;
  RunTo(3000);
  EXPECT_TRUE(Position() == At(4, 23, 59, 56));
  EXPECT_TRUE(Heard(0, 500, 5, 0, 3000));
  EXPECT_TRUE(Heard(500, 3000, 4, 23, 3593500));
}

// Day 0 and 1,800,000 ms while playing 10:12: 10:30 in the same file, no reopening.
TEST_F(PlaybackTest, SeekWithinTheHourStaysInTheFile) {
  MakeHour(5, 10, 700, 740);
  MakeHour(5, 10, 1790, 1830);  // the same file, a second stretch
  ASSERT_EQ(PlayStart(At(5, 10, 12, 0)), 0);
  RunTo(1000);
  const void* device = PlayStreamGet()->device;
  PlaySeek(0, 1800000);
  EXPECT_TRUE(Playing);
  EXPECT_EQ(PlayStreamGet()->device, device);
  RunTo(3000);
  EXPECT_TRUE(Position() == At(5, 10, 30, 2));
  EXPECT_TRUE(Heard(0, 1000, 5, 10, 720000));
  EXPECT_TRUE(Heard(1000, 3000, 5, 10, 1800000));
}

// An event of 3 July 10:40 clicked while playing 5 July 10:12: the same clock hour of another
// day, so the 3 July file.
TEST_F(PlaybackTest, SeekToAnotherDaySameHourReopens) {
  MakeHour(5, 10, 700, 740);
  MakeHour(3, 10, 2390, 2420);
  ASSERT_EQ(PlayStart(At(5, 10, 12, 0)), 0);
  RunTo(1000);
  TimeStamp event = At(3, 10, 40, 0);
  PlaySeek(event.day, event.ms);
  restartOnClose = true;
  RunTo(2500);
  EXPECT_TRUE(Heard(0, 1000, 5, 10, 720000));
  EXPECT_TRUE(Heard(1000, 2500, 3, 10, 2400000));
}

// A pause of 30 s: the position stands still, the timeline is silent for those 30 s and goes on
// at the very frame where it stopped.
TEST_F(PlaybackTest, PauseThirtySecondsAndResumeAtTheSameMoment) {
  MakeHour(5, 10, 700, 760);
  ASSERT_EQ(PlayStart(At(5, 10, 12, 0)), 0);
  RunTo(1230);
  PlayPause(1);
  TimeStamp paused = Position();
  RunTo(31230);
  // The tick holds it still; between ticks it moves until the next one.
  EXPECT_LT(TimeToMs(TimeDiff(Position(), paused)), 100);
  PlayPause(0);
  EXPECT_TRUE(Position() == paused) << "no jump at the resume";
  RunTo(33000);
  EXPECT_TRUE(Heard(0, 1230, 5, 10, 720000));
  EXPECT_TRUE(Silent(1230, 31230));
  EXPECT_TRUE(Heard(31230, 33000, 5, 10, 721230));
}

// Only right-channel events shown: the left channel is muted from the first sample on.
TEST_F(PlaybackTest, FilterMutesTheLeftChannelFromTheFirstSample) {
  MakeHour(5, 10, 700, 760);
  EventFilter = 4;
  ASSERT_EQ(PlayStart(At(5, 10, 12, 0)), 0);
  EXPECT_EQ(PlayStreamGet()->volumeLeft, -128);
  EXPECT_EQ(PlayStreamGet()->volumeRight, 50);
  RunTo(1000);
  EventFilter = 15;  // both shown again: heard from this moment
  PlayVolumeUpdate();
  RunTo(2000);
  EXPECT_TRUE(Heard(0, 1000, 5, 10, 720000, true));
  EXPECT_TRUE(Heard(1000, 2000, 5, 10, 721000));
}

TEST_F(PlaybackTest, PlayWhilePlayingStops) {
  MakeHour(5, 10, 700, 760);
  ASSERT_EQ(PlayStart(At(5, 10, 12, 0)), 0);
  RunTo(1000);
  EXPECT_EQ(PlayStart(At(5, 10, 13, 0)), 0);
  EXPECT_FALSE(Playing);
  EXPECT_EQ(PlayStreamGet()->device, nullptr);
  TimeStamp p;
  EXPECT_FALSE(PlayPosition(&p));
  RunTo(2000);
  EXPECT_TRUE(Heard(0, 1000, 5, 10, 720000));
  EXPECT_TRUE(Silent(1000, 2000));
}

// A stop leaves the pause button down: the next start is only cued until it is released.
TEST_F(PlaybackTest, StopWhilePausedThenPlayIsCuedUntilResume) {
  MakeHour(5, 10, 700, 760);
  ASSERT_EQ(PlayStart(At(5, 10, 12, 0)), 0);
  RunTo(500);
  PlayPause(1);
  RunTo(1000);
  PlayStop();
  EXPECT_TRUE(Paused);
  RunTo(1500);
  ASSERT_EQ(PlayStart(At(5, 10, 12, 30)), 0);
  EXPECT_TRUE(Playing);
  EXPECT_TRUE(PlayStreamGet()->flags & STREAM_CUED);
  EXPECT_FALSE(PlayStreamGet()->flags & STREAM_RUNNING);
  RunTo(4000);
  EXPECT_TRUE(Position() == At(5, 10, 12, 30));
  PlayPause(0);
  RunTo(5000);
  EXPECT_TRUE(Heard(0, 500, 5, 10, 720000));
  EXPECT_TRUE(Silent(500, 4000));
  EXPECT_TRUE(Heard(4000, 5000, 5, 10, 750000));
}

// No folder has the hour: playback is on and silent, its position runs with the clock; a skip
// from there back into a recorded hour starts again at once, as no device will report closing.
TEST_F(PlaybackTest, HourWithoutAFilePlaysSilenceAndASkipLeavesIt) {
  MakeHour(5, 10, 3590, 3600);
  ASSERT_EQ(PlayStart(At(5, 11, 0, 4)), 0);
  EXPECT_TRUE(Playing);
  EXPECT_EQ(PlayFileGet()->file, nullptr);
  RunTo(1000);
  EXPECT_TRUE(Position() == At(5, 11, 0, 5));
  PlaySkip(-10000);
  EXPECT_TRUE(Playing) << "started again without waiting for a close";
  RunTo(3000);
  EXPECT_TRUE(Silent(0, 1000));
  EXPECT_TRUE(Heard(1000, 3000, 5, 10, 3595000));
}

TEST_F(PlaybackTest, NothingHappensWhenNotPlaying) {
  PlaySeek(0, 1000);
  PlaySkip(10000);
  TimeStamp p{7, 7};
  EXPECT_FALSE(PlayPosition(&p));
  EXPECT_EQ(p.day, 7);
  EXPECT_FALSE(Playing);
}

// The pause button pressed or released while stopped is the state the next start finds: down,
// it is cued; released (after a stop while paused), it plays with its position running.
TEST_F(PlaybackTest, PauseWhileStoppedFollowsTheButton) {
  MakeHour(5, 10, 700, 760);
  PlayPause(1);
  EXPECT_TRUE(Paused);
  ASSERT_EQ(PlayStart(At(5, 10, 12, 0)), 0);
  EXPECT_TRUE(PlayStreamGet()->flags & STREAM_CUED);
  RunTo(1000);
  EXPECT_TRUE(Position() == At(5, 10, 12, 0));
  PlayStop();
  PlayPause(0);
  EXPECT_FALSE(Paused);
  ASSERT_EQ(PlayStart(At(5, 10, 12, 30)), 0);
  RunTo(2000);
  EXPECT_TRUE(Position() == At(5, 10, 12, 31));
  EXPECT_TRUE(Silent(0, 1000));
  EXPECT_TRUE(Heard(1000, 2000, 5, 10, 750000));
}

}  // namespace
