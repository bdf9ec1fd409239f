// The machine's clock watched: steps of the wall clock and a clock left unsynchronised are error
// events of the record, at the moments they happened.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

TEST(ClockWatch, StepsAndALongUnsynchronisedClockAreErrorEvents) {
  TempDir dir;
  std::string wav = dir.path + "prog.wav";
  ASSERT_TRUE(ProgrammeWavWrite(wav, CYCLE_SECONDS));
  ConfigWrite(dir.path, {dir.path + "store/"}, "PCM LOG", 35, 0);
  std::filesystem::create_directory(dir.path + "store/");
  std::string script = dir.path + "steps.txt";
  std::ofstream(script) << "60 clock-step +2.5\n"
                           "120 clock-step -1.2\n"
                           "125 clock-step +0.3\n"  // a correction this small is no step
                           "180 clock-sync no\n"
                           "900 clock-sync yes\n";
  RunResult r = LoggerRun(dir.path,
                          {"--headless", "--dir", dir.path, "--sim-clock", "2026-07-03 10:20:00",
                           "--sim-seconds", "960", "--sim-input", wav},
                          {"KESTRIVON_TEST_FS_STEPS=" + script});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  std::vector<LoggedEvent> log = EventLogRead(dir.path + "kestrivon.dat");
  struct Want {
    const char* text;
    double at;  // seconds after 10:20:00 on the (stepped) wall clock
  } wants[] = {
      {"Clock stepped forward by 2.5 s", 62.5},
      {"Clock stepped back by 1.2 s", 121.3},
      {"Clock not synchronised for 10 min", 781.3 + 10},
      {"Clock synchronised again after 12 min", 901.6 + 10},
  };
  int64_t base = SecondsOf(2026, 7, 3, 10, 20, 0);
  for (const Want& w : wants) {
    SCOPED_TRACE(w.text);
    int found = 0;
    for (const LoggedEvent& e : log) {
      if (e.text != w.text) continue;
      found++;
      EXPECT_EQ(e.type(), 8) << "an error event";
      EXPECT_NEAR((double)(e.seconds - base), w.at, 11.0);
    }
    EXPECT_EQ(found, 1) << r.console;
  }
  for (const LoggedEvent& e : log) EXPECT_EQ(e.text.find("by 0.3 s"), std::string::npos) << e.text;
}

}  // namespace
