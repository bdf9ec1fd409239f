// End to end: loggers 0 and 1 both record (RECD 1), each from its own simulated input, across
// an hour change: each keeps its own hour files, time-aligned, and its own dead air in its own
// event log; a recording logger whose input is missing says so as its own event. All eight
// loggers at once, each on its own tone; and the window shows and plays the logger chosen, and
// on a logger with no events keeps nothing of another logger's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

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

// Logger k's tone: a steady sine both channels, silent for TONE_GAP s from its own moment.
double ToneHz(int k) { return 300.0 + 150.0 * k; }
double GapStart(int k) { return 6.0 + 8.0 * k; }  // seconds into the run
const double TONE_GAP = 7.0;

bool ToneWavWrite(const std::string& path, int k, int seconds) {
  return WavWrite(path, seconds, [k](int64_t i, int16_t* l, int16_t* r) {
    double t = (double)i / RATE;
    bool quiet = t >= GapStart(k) && t < GapStart(k) + TONE_GAP;
    *l = *r = quiet ? 0 : (int16_t)std::lround(8000 * std::sin(2 * M_PI * ToneHz(k) * t));
  });
}

// Left channel of interleaved stereo from frame `from`, `frames` long: its frequency by zero
// crossings and its peak level.
struct Heard {
  double hz;
  int peak;
};
Heard HeardOf(const std::vector<int16_t>& s, size_t from, size_t frames) {
  Heard h{0, 0};
  int crossings = 0;
  for (size_t i = from + 1; i < from + frames && 2 * i < s.size(); i++) {
    h.peak = std::max(h.peak, std::abs((int)s[2 * i]));
    crossings += (s[2 * i - 2] < 0) != (s[2 * i] < 0);
  }
  h.hz = crossings / 2.0 / ((double)frames / RATE);
  return h;
}

// Eight loggers, eight tones, eight gaps at their own moments across 11:00 (30 s into the run).
TEST(E2ELoggersEight, EachKeepsItsOwnToneAndDeadAir) {
  TempDir dir;
  const int LOGGERS = 8, SECONDS = 80;
  std::string inputs, cfg;
  for (int k = 0; k < LOGGERS; k++) {
    std::string store = dir.path + "store" + std::to_string(k) + "/";
    std::filesystem::create_directory(store);
    std::string wav = dir.path + std::string(1, (char)('a' + k)) + ".wav";
    ASSERT_TRUE(ToneWavWrite(wav, k, SECONDS + 5));
    inputs += (k ? "," : "") + wav;
    if (k) cfg += "LOGR " + std::to_string(k) + "\nRECD 1\nCHNS {Two}\nAUDO {" + store + "}\n";
  }
  ConfigWrite(dir.path, {dir.path + "store0/"}, "PCM LOG", 35, 0);
  std::ofstream(dir.path + "kestrivon.cfg", std::ios::app) << cfg;
  RunResult r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2026-07-03 10:59:30",
                                     "--sim-seconds", std::to_string(SECONDS), "--sim-input", inputs});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  int64_t base = SecondsOf(2026, 7, 3, 10, 59, 30);
  for (int k = 0; k < LOGGERS; k++) {
    SCOPED_TRACE("logger " + std::to_string(k));
    std::string store = dir.path + "store" + std::to_string(k) + "/";
    // The 11 file from its start: the run's second 30 on, so the gap sits where the tone has it.
    std::string out = dir.path + "dec.wav";
    std::string cmd = std::string(KV_TOOL_PATH) + "/kestrivon-tool decode " + store +
                      "20260703_11.PCM " + out + " --from 0 --to 45000";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    std::vector<int16_t> s = WavSamples(out);
    ASSERT_GE(s.size(), (size_t)44 * RATE * 2);
    for (int sec = 0; sec < 44; sec++) {
      double t = 30.0 + sec;  // run time of this second's start
      double g = GapStart(k);
      if (t + 1 > g - 0.5 && t < g + 0.5) continue;                  // the gap's start
      if (t + 1 > g + TONE_GAP - 0.5 && t < g + TONE_GAP + 0.5) continue;  // its end
      Heard h = HeardOf(s, (size_t)sec * RATE, RATE);
      if (t >= g && t + 1 <= g + TONE_GAP) {
        EXPECT_EQ(h.peak, 0) << "second " << sec << " of the 11 file";
      } else {
        EXPECT_GT(h.peak, 6000) << "second " << sec;
        EXPECT_NEAR(h.hz, ToneHz(k), 3) << "second " << sec;
      }
    }
    // Its own dead air, at its own moment, and no other logger's.
    std::string log = dir.path + (k ? "kestrivon-" + std::to_string(k) + ".dat" : "kestrivon.dat");
    std::vector<double> deadAir;
    for (const LoggedEvent& e : EventLogRead(log))
      if (e.text.rfind("S: Dead-Air Detected Stereo", 0) == 0) deadAir.push_back((double)(e.seconds - base));
    ASSERT_EQ(deadAir.size(), 1u) << r.console;
    EXPECT_GE(deadAir[0], GapStart(k) - 1);
    EXPECT_LE(deadAir[0], GapStart(k) + TONE_GAP);
  }
}

// The window on two recording loggers: the operator picks logger 1 by its button, sees its
// events, plays, and hears logger 1's tone, not logger 0's.
TEST(E2ELoggersWindow, ChosenLoggerIsShownAndPlayed) {
  TempDir dir;
  std::string store1 = dir.path + "store1/";
  std::filesystem::create_directory(dir.path + "store0/");
  std::filesystem::create_directory(store1);
  ASSERT_TRUE(ToneWavWrite(dir.path + "a.wav", 0, 45));
  ASSERT_TRUE(ToneWavWrite(dir.path + "b.wav", 3, 45));
  ConfigWrite(dir.path, {dir.path + "store0/"}, "PCM LOG", 35, 0);
  std::ofstream(dir.path + "kestrivon.cfg", std::ios::app)
      << "LOGR 1\nRECD 1\nCHNS {Two}\nAUDO {" << store1 << "}\n";
  RunResult r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2026-07-03 10:59:30",
                                     "--sim-seconds", "40", "--sim-input", dir.path + "a.wav," + dir.path + "b.wav"});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  const size_t recorded = EventLogRead(dir.path + "kestrivon-1.dat").size();
  ASSERT_NE(recorded, EventLogRead(dir.path + "kestrivon.dat").size()) << "the lists must tell apart";
  // Down past the replay's own 12:00 events and the recording's stop to one of the recorded
  // hour, then play from it.
  std::string ops = "1 click 456 292\n1.1 state l1.txt\n";
  for (int i = 0; i < 9; i++) ops += "1.5 key down\n";
  std::ofstream(dir.path + "ops.txt") << ops << "1.6 state pick.txt\n2 key space\n2.05 state play.txt\n";
  r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2026-07-03 12:00:00",
                           "--sim-seconds", "10", "--sim-output", dir.path + "tl.wav", "--sim-ui", "ops.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  UiState l1 = UiStateRead(dir.path + "l1.txt");
  EXPECT_EQ(l1["logger"], "1");
  // Logger 1's list: its recorded events and the few the replay added at 12:00.
  EXPECT_GE(std::stoul(l1["eventtotal"]), recorded) << ReadText(dir.path + "l1.txt");
  EXPECT_LE(std::stoul(l1["eventtotal"]), EventLogRead(dir.path + "kestrivon-1.dat").size());
  std::string pick = UiStateRead(dir.path + "pick.txt")["highlight"];
  EXPECT_EQ(pick.rfind("2026-07-03 1", 0), 0u) << pick;
  EXPECT_EQ(pick.find("2026-07-03 12:"), std::string::npos) << pick;
  EXPECT_EQ(UiStateRead(dir.path + "play.txt")["playing"], "1") << ReadText(dir.path + "play.txt");
  std::vector<int16_t> tl = WavSamples(dir.path + "tl.wav");
  // Tenths of a second with a tone at both ends: logger 1's, never logger 0's.
  const size_t TENTH = RATE / 10, EDGE = RATE / 100;
  int ours = 0, theirs = 0;
  for (size_t at = 2 * RATE; at + TENTH <= tl.size() / 2; at += TENTH) {
    if (HeardOf(tl, at, EDGE).peak < 6000 || HeardOf(tl, at + TENTH - EDGE, EDGE).peak < 6000) continue;
    double hz = HeardOf(tl, at, TENTH).hz;
    ours += std::fabs(hz - ToneHz(3)) <= 15;
    theirs += std::fabs(hz - ToneHz(0)) <= 60;
  }
  EXPECT_EQ(theirs, 0);
  EXPECT_GE(ours, 20) << "logger 1's programme heard";
}

// The window on a logger that has logged nothing: no highlight and no day of logger 0's are
// left, so the mark keys and Space have nothing to act on; back on logger 0, its newest event
// is chosen again.
TEST(E2ELoggersWindow, AnEmptyLoggerLeavesNothingOfAnotherToMarkOrPlay) {
  TempDir dir;
  std::filesystem::create_directory(dir.path + "store0/");
  ASSERT_TRUE(ToneWavWrite(dir.path + "a.wav", 0, 10));
  ConfigWrite(dir.path, {dir.path + "store0/"}, "PCM LOG", 35, 0);
  // Logger 3's button, the keys on it, then logger 0's button.
  std::ofstream(dir.path + "ops.txt")
      << "1 state l0.txt\n1.1 click 496 292\n1.2 key f5\n1.3 key f6\n1.4 key space\n"
         "1.5 state l3.txt\n1.6 click 436 292\n1.7 state back.txt\n";
  RunResult r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock",
                                     "2026-07-03 12:00:00", "--sim-seconds", "3", "--sim-input",
                                     dir.path + "a.wav", "--sim-ui", "ops.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  UiState l0 = UiStateRead(dir.path + "l0.txt");
  ASSERT_EQ(l0["logger"], "0");
  ASSERT_NE(l0["highlight"], "none") << ReadText(dir.path + "l0.txt");
  UiState l3 = UiStateRead(dir.path + "l3.txt");
  EXPECT_EQ(l3["logger"], "3");
  EXPECT_EQ(l3["loggerbuttons"], "3");
  for (const char* name : {"highlight", "selectedday", "blockstart", "blockend"})
    EXPECT_EQ(l3[name], "none") << name << "\n" << ReadText(dir.path + "l3.txt");
  EXPECT_EQ(l3["playing"], "0");
  EXPECT_EQ(l3["eventtotal"], "0");
  EXPECT_EQ(l3["daytotal"], "0");
  UiState back = UiStateRead(dir.path + "back.txt");
  EXPECT_EQ(back["logger"], "0");
  EXPECT_EQ(back["highlight"], l0["selectedday"]) << ReadText(dir.path + "back.txt");
  EXPECT_EQ(back["selectedday"], l0["selectedday"]);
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
