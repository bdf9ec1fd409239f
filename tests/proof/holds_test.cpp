// Holds: a span kept from the purge with its events, logged when added and released, gone
// with the next purge once released.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "proof/hold.h"

using namespace e2e;

namespace {

TEST(Holds, FileReadsBackAndCoversItsLoggerAndSpan) {
  TempDir dir;
  std::string path = dir.path + HOLD_FILE;
  std::vector<Hold> holds(2);
  holds[0] = Hold{1, -1, TimeMake(TimeDayOfDate(2026, 7, 3), 10 * 3600000), TimeMake(TimeDayOfDate(2026, 7, 3), 11 * 3600000),
                  0, TimeMake(TimeDayOfDate(2026, 7, 4), 0), "Complaint 117: an ad at 10:30"};
  holds[1] = holds[0];
  holds[1].id = 2;
  holds[1].logger = 3;
  holds[1].untilDay = TimeDayOfDate(2026, 8, 1);
  snprintf(holds[1].reason, sizeof holds[1].reason, "court notice");
  ASSERT_EQ(HoldsWrite(path.c_str(), holds), 0);
  std::vector<Hold> back;
  ASSERT_EQ(HoldsRead(path.c_str(), &back), 0);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(HoldsFormat(back), HoldsFormat(holds));
  EXPECT_STREQ(back[0].reason, "Complaint 117: an ad at 10:30");
  int32_t aug = TimeDayOfDate(2026, 8, 1), sep = TimeDayOfDate(2026, 9, 1);
  TimeStamp h10 = holds[0].from, h11 = holds[0].to;
  struct Case {
    int logger;
    TimeStamp from, to;
    int32_t today;
    int id;  // the hold that covers it; 0 none
  } cases[] = {
      {0, h10, h11, aug, 1},
      {3, h10, h11, sep, 1},  // hold 2 has lapsed, hold 1 is every logger's
      {0, h11, TimeAdd(h11, TimeMake(0, 3600000)), aug, 0},  // touching is not covering
      {0, TimeDiff(h10, TimeMake(0, 1)), h10, aug, 0},
  };
  for (const Case& c : cases) {
    const Hold* h = HoldCovering(back, c.logger, c.from, c.to, c.today);
    EXPECT_EQ(h ? h->id : 0, c.id);
  }
  back.erase(back.begin());
  EXPECT_EQ(HoldCovering(back, 0, h10, h11, aug), nullptr) << "hold 2 is logger 3's";
  std::ofstream(path, std::ios::app) << "HOLD x\n";
  EXPECT_EQ(HoldsRead(path.c_str(), &back), 2);
  EXPECT_EQ(back.size(), 2u) << "the holds before a damaged line are read";
}

TEST(Holds, AFileReplacedByOneOfTheSameSizeAndTimeIsReadAgain) {
  TempDir dir;
  std::string path = dir.path + HOLD_FILE, next = dir.path + "next.holds";
  Hold h{1, -1, TimeMake(TimeDayOfDate(2026, 7, 3), 10 * 3600000), TimeMake(TimeDayOfDate(2026, 7, 3), 11 * 3600000),
         0, TimeMake(TimeDayOfDate(2026, 7, 4), 0), "Complaint 117"};
  ASSERT_EQ(HoldsWrite(path.c_str(), {h}), 0);
  HoldsWatch(path.c_str());
  ASSERT_EQ(HoldsKnown().size(), 1u);
  EXPECT_EQ(HoldsKnown()[0].id, 1);
  h.id = 2;  // the same length of text, written as the tool writes: a new file renamed over it
  ASSERT_EQ(HoldsWrite(next.c_str(), {h}), 0);
  ASSERT_EQ(std::filesystem::file_size(next), std::filesystem::file_size(path));
  std::filesystem::last_write_time(next, std::filesystem::last_write_time(path));
  std::filesystem::rename(next, path);
  HoldsWatch(path.c_str());
  ASSERT_EQ(HoldsKnown().size(), 1u);
  EXPECT_EQ(HoldsKnown()[0].id, 2) << "the replaced file went unseen";
  std::filesystem::remove(path);
  HoldsWatch(path.c_str());  // nothing held for the tests that follow
  EXPECT_TRUE(HoldsKnown().empty());
}

TEST(Holds, AHeldSpanOutlivesThePurgeUntilReleased) {
  TempDir dir;
  std::string wav = dir.path + "prog.wav", store = dir.path + "store/", staging = dir.path + "staging/";
  ASSERT_TRUE(ProgrammeWavWrite(wav, CYCLE_SECONDS));
  std::filesystem::create_directory(store);
  std::filesystem::create_directory(staging);
  ConfigWrite(dir.path, {store}, "PCM LOG", 0, 2);  // two hours kept
  const std::string tool = std::string(KV_TOOL_PATH) + "/kestrivon-tool";
  int rc = -1;
  std::string out = ShellRun("'" + tool + "' hold add '2026-07-03 10:30:00' '2026-07-03 10:40:00' --reason 'Complaint 117'"
                             " --config '" + staging + "kestrivon.cfg'", &rc);
  ASSERT_EQ(rc, 0) << out;
  // The tool's hold reaches the running logger half a minute in.
  std::string steps = dir.path + "steps.txt";
  std::ofstream(steps) << "30 rename " << staging << HOLD_FILE << " " << dir.path << HOLD_FILE << "\n";
  RunResult r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2026-07-03 10:20:00",
                                     "--sim-seconds", std::to_string(2 * 3600 + 45 * 60), "--sim-input", wav},
                          {"KESTRIVON_TEST_FS_STEPS=" + steps});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  // At 13:00 the purge took every hour up to 11: the 10 hour is held.
  EXPECT_TRUE(std::filesystem::exists(store + "20260703_10.PCM")) << r.console;
  EXPECT_FALSE(std::filesystem::exists(store + "20260703_11.PCM"));
  EXPECT_NE(r.console.find("Purge kept 1 hour files of <" + store + "> under a hold, from 20260703_10.PCM"),
            std::string::npos) << r.console;
  std::vector<LoggedEvent> log = EventLogRead(dir.path + "kestrivon.dat");
  int64_t base = SecondsOf(2026, 7, 3, 10, 20, 0);
  int held = 0, unheld = 0;
  for (const LoggedEvent& e : log) {
    int64_t at = e.seconds - base;
    if (at >= 600 && at < 1200) held++;
    if (at < 600 || (at >= 1200 && at < 2400)) unheld++;  // 11:00 is the cutoff of the 13:00 purge
  }
  // The event of the hold is itself older than HSTY by then: the console has it.
  EXPECT_EQ(CountOf(r.console, "Hold 1 added: 07-03 10:30:00-10:40:00"), 1) << r.console;
  EXPECT_GT(held, 5) << "the held span's events were trimmed";
  EXPECT_EQ(unheld, 0) << "events older than HSTY outside the hold stayed";

  // Released while running: logged, and the next purge (14:00) takes the hour.
  std::ofstream(steps, std::ios::trunc) << "10 remove " << dir.path << HOLD_FILE << "\n";
  r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2026-07-03 13:10:00", "--sim-seconds",
                           "3600", "--sim-input", wav},
                {"KESTRIVON_TEST_FS_STEPS=" + steps});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_FALSE(std::filesystem::exists(store + "20260703_10.PCM")) << r.console;
  log = EventLogRead(dir.path + "kestrivon.dat");
  int released = 0;
  for (const LoggedEvent& e : log) released += e.text == "Hold 1 released: 07-03 10:30:00-10:40:00";
  EXPECT_EQ(released, 1);
}

}  // namespace
