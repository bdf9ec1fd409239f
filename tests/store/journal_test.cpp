// The event journal: what a crash leaves in it is folded back once, a save empties it, a torn
// or damaged line is passed over, and an event log that cannot be saved keeps its events there.
#include "store/journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/eventlist.h"
#include "model/notify.h"
#include "store/eventlog.h"
#include "store_fixture.h"

namespace {

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

class JournalTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ClockSetVirtual(ClockLocal{2026, 7, 3, 10, 0, 0, 0});
    SetText(Loggers[0].logFileName, Path("k.dat").c_str());
    kept.clear();
    view = ViewRegister(
        [](const ViewNotice& n, void* user) {
          if (n.kind == VIEW_EVENT_KEPT) static_cast<JournalTest*>(user)->kept.push_back(n.event->text);
        },
        this);
    JournalStart();
  }
  void TearDown() override {
    JournalStop();
    ViewUnregister(view);
    StoreTest::TearDown();
  }
  // Logs one event a second later than the last.
  void Log(const char* text, uint8_t type = EVENT_EXTERNAL) {
    ClockAdvanceTo(ClockMonoMs() + 1000);
    EventLog(type == EVENT_NEW_HOUR ? CHANNEL_ALL : CHANNEL_EXTERNAL, text, type);
  }
  // What a new start has after the fold and the load: the texts, newest first.
  std::vector<std::string> Restart(int* folded = nullptr) {
    JournalStop();  // as the crash leaves the files: the journal flushed, no save since
    ResetState();
    SetText(Loggers[0].logFileName, Path("k.dat").c_str());
    JournalStart();
    int n = JournalFold(0);
    if (folded) *folded = n;
    EventLogLoad(0);
    std::vector<std::string> texts;
    for (EventRecord* r = EventListHead(&Loggers[0].events); r; r = EventNext(r)) texts.push_back(r->text);
    return texts;
  }
  std::vector<std::string> kept;
  int view = -1;
};

TEST_F(JournalTest, EventsOfACrashBeforeTheSaveAreFoldedBackOnceInOrder) {
  ASSERT_EQ(JournalFold(0), 0);
  Log("10");
  Log("Line A");
  Log("Line B");
  JournalTick();  // the virtual clock waits for the worker: all three are on disk and told
  EXPECT_EQ(kept, (std::vector<std::string>{"10", "Line A", "Line B"}));
  TimeStamp lineB = EventListHead(&Loggers[0].events)->time;
  int folded = 0;
  EXPECT_EQ(Restart(&folded), (std::vector<std::string>{"Line B", "Line A", "10"}));
  EXPECT_EQ(folded, 3);
  EventRecord* head = EventListHead(&Loggers[0].events);
  EXPECT_EQ(head->time.day, lineB.day);
  EXPECT_EQ(head->time.ms, lineB.ms) << "to the millisecond";
  // Not saved yet, a second crash folds the same events again, still once each.
  EXPECT_EQ(Restart(), (std::vector<std::string>{"Line B", "Line A", "10"}));
}

TEST_F(JournalTest, EachRecordingLoggerHasAJournalOfItsOwn) {
  auto setUp = [this] {
    Loggers[2].recording = true;
    SetText(Loggers[2].logFileName, Path("k2.dat").c_str());
  };
  setUp();
  JournalFold(0);
  JournalFold(2);
  Log("Line A");
  ClockAdvanceTo(ClockMonoMs() + 1000);
  EventLogFor(2, CHANNEL_EXTERNAL, "REC2 line", EVENT_EXTERNAL);
  JournalFlush();
  EXPECT_EQ(CountOf(Read("k.dat.journal"), "Line A"), 1);
  EXPECT_EQ(CountOf(Read("k2.dat.journal"), "REC2 line"), 1);
  EXPECT_EQ(CountOf(Read("k.dat.journal") + Read("k2.dat.journal"), "EVNT"), 2);
  EXPECT_EQ(Restart(), (std::vector<std::string>{"Line A"}));
  setUp();
  JournalFold(2);
  ASSERT_NE(EventListHead(&Loggers[2].events), nullptr);
  EXPECT_STREQ(EventListHead(&Loggers[2].events)->text, "REC2 line");
}

TEST_F(JournalTest, HourMarkerFoldedBackBecomesTheLoggersMarker) {
  JournalFold(0);
  Log(" - - NEW Hour - - 20260703_10.PCM", EVENT_NEW_HOUR);
  Log("Line A");
  Restart();
  ASSERT_NE(Loggers[0].hourMarker, nullptr);
  EXPECT_STREQ(Loggers[0].hourMarker->text, " - - NEW Hour - - 20260703_10.PCM");
  // Its history was never saved: nothing measured.
  EXPECT_EQ(EventLevels(Loggers[0].hourMarker)->leftMax[0], LEVEL_NODATA_MAX);
}

TEST_F(JournalTest, ASaveEmptiesTheJournalAndTheRestartFoldsNothing) {
  JournalFold(0);
  Log("Line A");
  Log("Line B");
  ASSERT_EQ(EventLogSave(), 0);
  JournalFlush();  // the rewrite after the save
  EXPECT_EQ(Read("k.dat.journal"), "");
  Log("Line C");  // after the save: in the journal only
  int folded = -1;
  EXPECT_EQ(Restart(&folded), (std::vector<std::string>{"Line C", "Line B", "Line A"}));
  EXPECT_EQ(folded, 1);
}

TEST_F(JournalTest, ACrashAroundTheSavesRenameLosesNoneAndDoublesNone) {
  // The save's mark is on disk; the crash comes before or after the new log took the name,
  // and before the journal was rewritten.
  for (bool renamed : {true, false}) {
    SCOPED_TRACE(renamed ? "log renamed" : "crash before the rename");
    JournalStop();
    ResetState();
    std::filesystem::remove(Path("k.dat"));
    std::filesystem::remove(Path("k.dat.journal"));
    SetText(Loggers[0].logFileName, Path("k.dat").c_str());
    JournalStart();
    JournalFold(0);
    Log("Line A");
    Log("Line B");
    ASSERT_EQ(EventLogSaveTo(Path("saved.dat").c_str()), 0);
    std::string bytes = Read("saved.dat");
    JournalSaveMark(0, JournalLastSeq(0), bytes.size(), JournalHash(bytes.data(), bytes.size()));
    if (renamed) std::filesystem::rename(Path("saved.dat"), Path("k.dat"));
    Log("Line C");
    EXPECT_EQ(Restart(), (std::vector<std::string>{"Line C", "Line B", "Line A"}));
  }
}

TEST_F(JournalTest, ATornOrDamagedLineIsPassedOverAndTheTornTailCut) {
  JournalFold(0);
  Log("Line A");
  Log("Line B");
  JournalFlush();
  std::string whole = Read("k.dat.journal");
  size_t second = whole.find('\n') + 1;
  std::string damaged = whole;
  damaged[second + whole.substr(second).find("Line B") + 5] = 'X';  // its check no longer fits
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> back;
  } cases[] = {
      {"a torn last line", whole + whole.substr(second, 20), {"Line B", "Line A"}},
      {"a damaged line", damaged, {"Line A"}},
      {"zeros from a lost write", whole + std::string(64, '\0') + "\n", {"Line B", "Line A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JournalStop();
    Write("k.dat.journal", c.bytes);
    EXPECT_EQ(Restart(), c.back);
    // This run's events follow on a line of their own and come back too.
    Log("Line C");
    std::vector<std::string> next = c.back;
    next.insert(next.begin(), "Line C");
    EXPECT_EQ(Restart(), next);
    JournalStop();
  }
}

TEST_F(JournalTest, ALogThatCannotBeSavedSaysSoOnceKeepsItsEventsAndResumes) {
  std::filesystem::create_directory(Path("k.dat"));  // the name taken by a folder
  JournalFold(0);
  EventLogLoad(0);
  Log("Line A");
  EXPECT_EQ(EventLogSave(), 1);
  ConsoleClear();
  auto errors = [] {
    int n = 0;
    for (EventRecord* r = EventListHead(&Loggers[0].events); r; r = EventNext(r))
      n += std::string(r->text) == " --- Event LOG SAVE ERROR ---";
    return n;
  };
  // Fifteen minutes of tries, an event now and then.
  for (int minute = 0; minute < 15; minute++) {
    EventLogSaveIfDue();
    EventLogSaveWait();
    EventLogSaveIfDue();  // the outcome is told on the tick after the save
    if (minute % 5 == 0) Log("Line B");
    ClockAdvanceTo(ClockMonoMs() + 60000);
  }
  EXPECT_EQ(errors(), 1);
  EXPECT_EQ(ConsoleLineCount(), 1 + 1 + 3) << "one line for the failure, one for its event, three events";
  EXPECT_TRUE(ConsoleHas("cannot be saved: its events are kept in <"));
  JournalTick();
  EXPECT_EQ(kept.back(), "Line B");

  // The name free again: the next minute's save takes it and says so.
  std::filesystem::remove(Path("k.dat"));
  EventLogSaveIfDue();
  EventLogSaveWait();
  EventLogSaveIfDue();
  EXPECT_TRUE(ConsoleHas("saved again"));
  EXPECT_EQ(EventListHead(&Loggers[0].events)->text, std::string(" --- Event LOG Saved Again ---"));
  std::string saved = Read("k.dat");
  EXPECT_EQ(CountOf(saved, "Line B"), 3);
  EXPECT_EQ(CountOf(saved, "Event LOG SAVE ERROR"), 1);
  // The restart holds every event once: the saved ones and the one logged after the save.
  std::vector<std::string> back = Restart();
  EXPECT_EQ(back.front(), " --- Event LOG Saved Again ---");
  EXPECT_EQ(back.size(), 6u);
}

}  // namespace
