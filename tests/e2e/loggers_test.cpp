// End to end: loggers 0 and 1 both record (RECD 1), each from its own simulated input, across
// an hour change: each keeps its own hour files, time-aligned, and its own dead air in its own
// event log; a recording logger whose input is missing says so as its own event.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

const int YEAR = 2026, MONTH = 7, MDAY = 3;
const int SHIFT = 50;  // logger 1's programme runs this many seconds ahead of logger 0's

class E2ELoggers : public ::testing::Test {
 protected:
  TempDir dir;
  std::string store0 = dir.path + "store0/", store1 = dir.path + "store1/";

  void SetUp() override {
    std::filesystem::create_directory(store0);
    std::filesystem::create_directory(store1);
    ASSERT_TRUE(ProgrammeWavWrite(dir.path + "a.wav", CYCLE_SECONDS));
    ASSERT_TRUE(WavWrite(dir.path + "b.wav", CYCLE_SECONDS, [](int64_t i, int16_t* l, int16_t* r) {
      ProgrammeFrame(i + (int64_t)SHIFT * RATE, l, r);
    }));
    ConfigWrite(dir.path, {store0}, "PCM LOG", 35, 0);
    std::ofstream(dir.path + "kestrivon.cfg", std::ios::app)
        << "LOGR 1\nRECD 1\nCHNS {Two}\nAUDO {" << store1 << "}\n";
  }
  std::string HourPath(const std::string& folder, int hour) {
    char name[32];
    snprintf(name, sizeof name, "%04d%02d%02d_%02d.PCM", YEAR, MONTH, MDAY, hour);
    return folder + name;
  }
  RunResult Run(const std::string& inputs, int seconds, const std::vector<std::string>& env = {}) {
    return LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock",
                                "2026-07-03 10:58:30", "--sim-seconds", std::to_string(seconds),
                                "--sim-input", inputs}, env);
  }
};

// Whether log holds an event whose text begins with text, within tol seconds of `at` seconds
// after 10:58:30.
bool LoggedNear(const std::vector<LoggedEvent>& log, const std::string& text, double at, double tol) {
  int64_t base = SecondsOf(YEAR, MONTH, MDAY, 10, 58, 30);
  for (const LoggedEvent& e : log)
    if (e.text.rfind(text, 0) == 0 && std::fabs((double)(e.seconds - base) - at) <= tol) return true;
  return false;
}

TEST_F(E2ELoggers, TwoInputsKeepTheirOwnFilesAndDeadAirAcrossTheHour) {
  RunResult r = Run(dir.path + "a.wav," + dir.path + "b.wav", 180);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  // Each logger's own folder holds both hours, and the same hour is the same length in both.
  for (int hour : {10, 11}) {
    SCOPED_TRACE(hour);
    std::vector<uint8_t> f0 = FileBytes(HourPath(store0, hour)), f1 = FileBytes(HourPath(store1, hour));
    ASSERT_GT(f0.size(), 44u);
    EXPECT_NEAR((double)f0.size(), (double)f1.size(), RATE * 2 * 0.2);
    // Their own inputs: silent where their own programme is, at other moments.
    EXPECT_NE(f0, f1);
  }
  std::vector<LoggedEvent> log0 = EventLogRead(dir.path + "kestrivon.dat");
  std::vector<LoggedEvent> log1 = EventLogRead(dir.path + "kestrivon-1.dat");
  ASSERT_FALSE(log0.empty());
  ASSERT_FALSE(log1.empty());
  // Stereo dead air: logger 0 from its speech end (about 10:59:03), logger 1 50 s earlier in
  // its programme, so 70 s later in time (about 11:00:13): after the hour change.
  double dead0 = SPEECH_END + 5.9 - 2.5, dead1 = dead0 + CYCLE_SECONDS - SHIFT;
  EXPECT_TRUE(LoggedNear(log0, "S: Dead-Air Detected Stereo", dead0, 1.5));
  EXPECT_FALSE(LoggedNear(log0, "S: Dead-Air Detected Stereo", dead1, 5));
  EXPECT_TRUE(LoggedNear(log1, "S: Dead-Air Detected Stereo", dead1, 1.5));
  EXPECT_FALSE(LoggedNear(log1, "S: Dead-Air Detected Stereo", dead0, 5));
  // Each log has its own hour markers, naming its own folder's file.
  for (const auto& [log, store] : {std::pair{&log0, store0}, std::pair{&log1, store1}}) {
    int markers = 0;
    for (const LoggedEvent& e : *log)
      if (e.type() == 0) {
        markers++;
        EXPECT_NE(e.text.find(store.substr(store.size() - 7)), std::string::npos) << e.text;
      }
    EXPECT_EQ(markers, 2);
  }
  // A restart in the hour: logger 1 loads its own log and goes on with it.
  RunResult again = Run(dir.path + "a.wav," + dir.path + "b.wav", 30);
  ASSERT_EQ(again.exitCode, 0) << again.console;
  std::vector<LoggedEvent> after = EventLogRead(dir.path + "kestrivon-1.dat");
  EXPECT_GT(after.size(), log1.size());
  EXPECT_TRUE(LoggedNear(after, "S: Dead-Air Detected Stereo", dead1, 1.5));
}

TEST_F(E2ELoggers, MissingInputIsTheLoggersOwnEvent) {
  RunResult r = Run(dir.path + "a.wav", 20);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  std::vector<LoggedEvent> log1 = EventLogRead(dir.path + "kestrivon-1.dat");
  bool told = false;
  for (const LoggedEvent& e : log1) told |= e.text.find("REC1: no input device") != std::string::npos;
  EXPECT_TRUE(told) << r.console;
  for (const LoggedEvent& e : EventLogRead(dir.path + "kestrivon.dat"))
    EXPECT_EQ(e.text.find("REC1"), std::string::npos) << e.text;
}

// Logger 1's folder full: only logger 1 misses its hour file and says so in its own log.
TEST_F(E2ELoggers, FullDiskOnOneLoggersFolderStaysThatLoggers) {
  RunResult r = Run(dir.path + "a.wav," + dir.path + "b.wav", 130,
                    {"KESTRIVON_TEST_FREE_SPACE=" + store1 + "=0"});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_GT(FileBytes(HourPath(store0, 11)).size(), 44u + (size_t)RATE * 2 * 5);
  EXPECT_FALSE(FileExists(HourPath(store1, 10)) || FileExists(HourPath(store1, 11)));
  auto errors = [](const std::vector<LoggedEvent>& log) {
    int n = 0;
    for (const LoggedEvent& e : log) n += e.text.find("NEW Hour FILE ERROR") != std::string::npos;
    return n;
  };
  std::vector<LoggedEvent> log1 = EventLogRead(dir.path + "kestrivon-1.dat");
  EXPECT_EQ(errors(log1), 2) << r.console;  // 10:58 and 11:00
  EXPECT_TRUE(LoggedNear(log1, "S: Dead-Air Detected Stereo", SPEECH_END + 3.4 + CYCLE_SECONDS - SHIFT, 1.5));
  EXPECT_EQ(errors(EventLogRead(dir.path + "kestrivon.dat")), 0);
}

}  // namespace
