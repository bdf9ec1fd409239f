// End to end: the built logger runs headless under the virtual clock with its serial port
// replaced by a line script, and the external events it logs are read back from the event log.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

// Checks how scripted serial line changes and stereo dead air show in a logger run. SetUp puts a
// programme file and a config in a temporary folder; each test then hands a line script to Run and
// judges the exit code, the console text or the event log. Run uses the wav as it stands at the
// call, so a test may overwrite it first.
class E2ESerialLines : public ::testing::Test {
 protected:
  void SetUp() override {
    wav = dir.path + "prog.wav";
    ASSERT_TRUE(ProgrammeWavWrite(wav, 10));
    std::string store = dir.path + "store/";
    std::filesystem::create_directory(store);
    ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0);  // no COMM line: the port is "COM1"
  }
  RunResult Run(const std::string& script, int seconds) {
    std::ofstream(dir.path + "lines.txt") << script;
    return LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock",
                                "2026-07-03 10:00:00", "--sim-seconds", std::to_string(seconds),
                                "--sim-input", wav, "--sim-lines", dir.path + "lines.txt"});
  }
  TempDir dir;
  std::string wav;
};

}  // namespace

TEST_F(E2ESerialLines, ScriptedLineChangesBecomeExternalEvents) {
  RunResult r = Run("# a tally contact\n5.05 CTS HIGH\n8.05 CTS LOW\n12.05 DCD HIGH\n", 20);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  std::vector<LoggedEvent> log = EventLogRead(dir.path + "kestrivon.dat");
  std::vector<std::string> external;
  // Must equal the --sim-clock start in Run, so the differences are seconds into the run: the
  // change scripted at 5.05 reads as 5.
  int64_t base = SecondsOf(2026, 7, 3, 10, 0, 0);
  // The log reads back newest first, so the reverse walk gives the order of happening.
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->mask != 8) continue;
    EXPECT_EQ(it->type(), 7) << it->text;
    external.push_back(std::to_string(it->seconds - base) + " " + it->text);
  }
  EXPECT_EQ(external, (std::vector<std::string>{"0 E: COM1 External Active",
                                                "5 E: COM1 CTS line HIGH",
                                                "8 E: COM1 CTS line LOW",
                                                "12 E: COM1 CARRIER line HIGH"}))
      << r.console;
}

TEST_F(E2ESerialLines, BadScriptStopsTheStartWithTheLineNumber) {
  RunResult r = Run("5.05 CTS HIGH\n8.05 CTS SIDEWAYS\n", 5);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.console.find("lines.txt line 2: unknown state \"SIDEWAYS\""), std::string::npos)
      << r.console;
  EXPECT_FALSE(FileExists(dir.path + "kestrivon.dat")) << "the logger did not start";
}

TEST_F(E2ESerialLines, DtrAlarmFollowsStereoDeadAir) {
  // The programme is silent on both channels from 30 s to 65 s of its cycle.
  ASSERT_TRUE(ProgrammeWavWrite(wav, 80));
  // 80 s takes in the silent stretch once, with programme before and after it.
  RunResult r = Run("# no contacts\n", 80);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  std::vector<std::string> order;
  for (size_t p = 0; p != std::string::npos;) {
    size_t dead = r.console.find("S: Dead-Air Detected Stereo", p);
    size_t back = r.console.find("S: Program Restored Stereo", p);
    size_t on = r.console.find("Simulated DTR on", p);
    size_t off = r.console.find("Simulated DTR off", p);
    // npos is the largest size_t, so a text not found loses to a found one, and the minimum is
    // npos only when none of the four is left.
    size_t next = std::min({dead, back, on, off});
    if (next == std::string::npos) break;
    order.push_back(next == dead ? "dead" : next == back ? "restored" : next == on ? "on" : "off");
    // One past the start of this match, so the next round cannot find it again.
    p = next + 1;
  }
  EXPECT_EQ(order, (std::vector<std::string>{"restored", "off", "dead", "on", "restored", "off"}))
      << r.console;
}
