// End to end: a programme recorded across 11:00 and across midnight in each stored format is
// played back by a scripted operator (--sim-ui) with the output timeline (--sim-output): start
// from an event, skip forward across 11:00, seek by a click in the hour display, mute a channel
// by the filter, pause 30 s, press play while playing, click an event of another day while
// playing, stop while paused and play again, skip forward and back across midnight. The timeline is compared, moment by moment, with the hour files as the
// tool decodes them: sample for sample in the PCM formats, within an MP3 frame and the
// decoder's delay in MP3.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

// The picture points of the window (y down) the script clicks.
const char* const CLICK_PLAY = "40 305";
const char* const CLICK_STOP = "85 305";
const char* const CLICK_PAUSE = "130 305";
const char* const CLICK_BACK = "175 305";
const char* const CLICK_FORWARD = "220 305";
const char* const CLICK_HOUR_15S = "13 362";  // one pixel into the hour display: 15 s
const char* const CLICK_LEFT = "336 292";
const char* const CLICK_STEREO = "376 292";
const char* const CLICK_ROW_0 = "300 54";  // the first row of the event view
const char* const CLICK_ROW_1 = "300 68";  // the second row
const char* const CLICK_DAY_1 = "100 68";  // the second row of the date list

// Milliseconds into its hour of a state file's time, and its day of month and hour.
int64_t MsInHour(const std::string& t) {
  return std::stoi(t.substr(14, 2)) * 60000 + std::stoi(t.substr(17, 2)) * 1000 + std::stoi(t.substr(20, 3));
}

// One stretch of the timeline: from..to (ms of the run) holds the hour file `hour` of day
// `mday` (in `pass`: 2 is the "b" file of a repeated hour) from `offsetMs` (and `offsetFrames`
// more) of its hour on, its left channel muted or not; hour -1 is silence.
struct Stretch {
  int64_t from, to;
  int mday, hour;
  int64_t offsetMs;
  bool leftMuted;
  int64_t offsetFrames = 0;
  int pass = 1;
};

struct FormatCase {
  const char* format;
  bool exact;  // PCM: sample for sample
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.format; }

class E2EPlayback : public ::testing::TestWithParam<FormatCase> {
 protected:
  void SetUp() override {
    store = dir.path + "store/";
    std::filesystem::create_directory(store);
    ConfigWrite(dir.path, {store}, GetParam().format, 35, 0);
    ASSERT_TRUE(WavWrite(dir.path + "prog.wav", 40, ChirpFrame));
  }
  RunResult Record(const std::string& clock) {
    return LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", clock,
                                "--sim-seconds", "40", "--sim-input", dir.path + "prog.wav"});
  }
  std::string HourPath(int mday, int hour, int pass = 1) {
    char name[32];
    snprintf(name, sizeof name, "%s%02d_%02d%s.PCM", month.c_str(), mday, hour, pass == 2 ? "b" : "");
    return store + name;
  }
  // The hour file decoded by the tool from fromMs to toMs of its hour.
  std::vector<int16_t> Decoded(int mday, int hour, int64_t fromMs, int64_t toMs, int pass = 1) {
    std::string out = dir.path + "dec.wav";
    std::string cmd = std::string(KV_TOOL_PATH) + "/kestrivon-tool decode " + HourPath(mday, hour, pass) +
                      " " + out + " --from " + std::to_string(fromMs) + " --to " + std::to_string(toMs);
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    return WavSamples(out);
  }
  // Checks one stretch of the timeline tl; a margin at each end is left out for MP3, whose
  // frames blur an edge.
  void Check(const std::vector<int16_t>& tl, const Stretch& s) {
    SCOPED_TRACE("stretch " + std::to_string(s.from) + "-" + std::to_string(s.to) + " ms");
    const size_t a = (size_t)s.from * 32, b = (size_t)s.to * 32;
    ASSERT_LE(2 * b, tl.size()) << "the timeline is shorter than the run";
    if (s.hour < 0) {
      size_t bad = 0;
      for (size_t k = a; k < b; k++) bad += tl[2 * k] != 0 || tl[2 * k + 1] != 0;
      EXPECT_EQ(bad, 0u) << "frames heard where nothing should be";
      return;
    }
    const int64_t margin = GetParam().exact ? 0 : 3000;  // frames
    const int64_t refFrom = std::max<int64_t>(0, s.offsetMs - 200);
    std::vector<int16_t> ref = Decoded(s.mday, s.hour, refFrom, s.offsetMs + (s.to - s.from) + 201, s.pass);
    const int64_t base = (s.offsetMs - refFrom) * 32 + s.offsetFrames;  // ref frame of its first frame
    ASSERT_GE((int64_t)ref.size() / 2, base + (int64_t)(b - a));
    if (GetParam().exact) {
      size_t bad = 0, first = SIZE_MAX;
      for (size_t k = a; k < b; k++) {
        int16_t l = s.leftMuted ? 0 : ref[2 * (base + (k - a))], r = ref[2 * (base + (k - a)) + 1];
        if (tl[2 * k] != l || tl[2 * k + 1] != r) {
          bad++;
          if (first == SIZE_MAX) first = k;
        }
      }
      EXPECT_EQ(bad, 0u) << "first differing frame " << first << " of the run";
      return;
    }
    // MP3: the lag of the right channel (always heard) against the decoded file, and the left
    // channel silent when muted.
    const int n = 3000, search = 1152 + 529 + 200;
    const size_t at = a + (size_t)margin;
    ASSERT_LT(at + n, b);
    int64_t bestLag = 0;
    double bestErr = -1, energy = 0;
    for (int j = 0; j < n; j++) energy += (double)tl[2 * (at + j) + 1] * tl[2 * (at + j) + 1];
    for (int64_t lag = -search; lag <= search; lag++) {
      double err = 0;
      for (int j = 0; j < n && (bestErr < 0 || err < bestErr); j++) {
        int64_t q = base + (int64_t)(at - a) + j + lag;
        double d = (double)tl[2 * (at + j) + 1] - ref[2 * q + 1];
        err += d * d;
      }
      if (bestErr < 0 || err < bestErr) bestErr = err, bestLag = lag;
    }
    EXPECT_GT(energy, 1e9) << "nothing heard";
    EXPECT_LT(bestErr, 0.05 * energy) << "the audio heard is not that of the file there (lag " << bestLag << ")";
    // Playback and decode keep one rule of MP3 time: they agree to the frame.
    EXPECT_LE(std::abs(bestLag), 1152) << "more than a frame off";
    if (s.leftMuted) {
      size_t loud = 0;
      for (size_t k = a; k < b; k++) loud += tl[2 * k] != 0;
      EXPECT_EQ(loud, 0u) << "the muted channel was heard";
    }
  }
  // No dead air is detected in the replay's own silence for ten minutes, so its event rows stay.
  void DeadAirLate() {
    std::string cfg = ReadText(dir.path + "kestrivon.cfg");
    size_t at = cfg.find("DAIR ");
    ASSERT_NE(at, std::string::npos);
    cfg.replace(at, cfg.find('\n', at) - at, "DAIR 600 -15");
    std::ofstream(dir.path + "kestrivon.cfg") << cfg;
  }
  TempDir dir;
  std::string store;
  std::string month = "202607";  // of the hour files' names
};

TEST_P(E2EPlayback, ScriptedOperatorAcrossHoursAndMidnight) {
  // 23:59:40 on 4 July to 00:00:20, then 10:59:40 to 11:00:20 on 5 July.
  RunResult r = Record("2026-07-04 23:59:40");
  ASSERT_EQ(r.exitCode, 0) << r.console;
  r = Record("2026-07-05 10:59:40");
  ASSERT_EQ(r.exitCode, 0) << r.console;
  for (auto [mday, hour] : {std::pair{4, 23}, {5, 0}, {5, 10}, {5, 11}}) ASSERT_TRUE(FileExists(HourPath(mday, hour)));
  // The newest events first: the replay's own marker at 12:00 and its start, the stop at
  // 11:00:20, the 11:00 marker, then the five events of 10:59:40 (the external line first), the
  // second run's start and the first run's stop, the 00:00 marker eighth below 11:00. Steps
  // of one moment run a millisecond apart, so those that must act together get moments apart:
  // "S" off first (left still shown by "L"), then "L" off mutes the left channel.
  std::string ops = std::string() +
      "1 key down\n1 key down\n1 key down\n1 key down\n1.5 state s_event.txt\n"
      "2 key space\n2.05 state s_start.txt\n"
      "14 click " + CLICK_FORWARD + "\n14.05 state s_forward.txt\n"
      "16 click " + CLICK_HOUR_15S + "\n16.05 state s_seek.txt\n"
      "16.4 click " + CLICK_STEREO + "\n16.5 click " + CLICK_LEFT + "\n"
      "17.5 click " + CLICK_PAUSE + "\n"
      "47.4 state s_paused.txt\n"
      "47.5 click " + CLICK_PAUSE + "\n47.55 state s_resumed.txt\n"
      "48.5 click " + CLICK_LEFT + "\n48.6 click " + CLICK_STEREO + "\n"
      "49.5 click " + CLICK_PLAY + "\n49.55 state s_playplay.txt\n"
      "52 key down\n52 key down\n52 key down\n52 key down\n52 key down\n52 key down\n52 key down\n"
      "52 key down\n52.5 state s_midnight.txt\n"
      "53 key space\n"
      // While 00:00 plays: 4 July in the date list, then its newest event, 23:59:40 (another
      // day and hour), clicked: playback goes on from there.
      "54 click " + CLICK_DAY_1 + "\n54.1 click " + CLICK_ROW_0 + "\n54.15 state s_click.txt\n"
      "55 click " + CLICK_PAUSE + "\n"
      "56 click " + CLICK_STOP + "\n"
      "57 click " + CLICK_PLAY + "\n59.9 state s_cued.txt\n"
      "60 click " + CLICK_PAUSE + "\n"
      "61 click " + CLICK_FORWARD + "\n62 click " + CLICK_FORWARD + "\n62.05 state s_forward2.txt\n"
      "63 click " + CLICK_BACK + "\n63.05 state s_back.txt\n";
  std::ofstream(dir.path + "ops.txt") << ops;
  r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2026-07-05 12:00:00",
                           "--sim-seconds", "66", "--sim-output", dir.path + "tl.wav", "--sim-ui", "ops.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.console;

  // What the operator saw: the event chosen, the positions after each step.
  UiState ev = UiStateRead(dir.path + "s_event.txt");
  ASSERT_NE(ev["highlight"].find("E: COM1 cannot be opened"), std::string::npos) << ev["highlight"];
  ASSERT_EQ(ev["highlight"].rfind("2026-07-05 10:59:40.", 0), 0u) << ev["highlight"];
  const int64_t eventMs = 3580000 + std::stoi(ev["highlight"].substr(20, 3));  // into hour 10
  UiState st = UiStateRead(dir.path + "s_start.txt");
  EXPECT_EQ(st["playing"], "1");
  UiState fw = UiStateRead(dir.path + "s_forward.txt");
  EXPECT_EQ(fw["playing"], "1") << "started again in the 11 file";
  EXPECT_EQ(fw["position"].rfind("2026-07-05 11:00:0", 0), 0u) << fw["position"];
  EXPECT_EQ(UiStateRead(dir.path + "s_seek.txt")["position"], "2026-07-05 11:00:15.050");
  // Paused at 11:00:16.500; between two ticks the shown position moves until the next one.
  std::string paused = UiStateRead(dir.path + "s_paused.txt")["position"];
  ASSERT_EQ(paused.rfind("2026-07-05 11:00:16.", 0), 0u) << paused;
  EXPECT_LE(std::stoi(paused.substr(20, 3)) - 500, 100) << paused;
  EXPECT_EQ(UiStateRead(dir.path + "s_resumed.txt")["position"], "2026-07-05 11:00:16.550");
  EXPECT_EQ(UiStateRead(dir.path + "s_playplay.txt")["playing"], "0") << "play while playing stops";
  UiState mid = UiStateRead(dir.path + "s_midnight.txt");
  ASSERT_EQ(mid["highlight"].rfind("2026-07-05 00:00:00.", 0), 0u) << mid["highlight"];
  const int64_t midnightMs = std::stoi(mid["highlight"].substr(20, 3));
  UiState click = UiStateRead(dir.path + "s_click.txt");
  const std::string clicked = click["highlight"];
  ASSERT_EQ(clicked.rfind("2026-07-04 23:59:40.", 0), 0u) << ReadText(dir.path + "s_click.txt");
  EXPECT_EQ(click["playing"], "1") << "the seek into the clicked event's hour starts again there";
  const int64_t clickedMs = MsInHour(clicked);
  UiState cued = UiStateRead(dir.path + "s_cued.txt");
  EXPECT_EQ(cued["playing"], "1");
  EXPECT_EQ(cued["paused"], "1");
  EXPECT_EQ(UiStateRead(dir.path + "s_forward2.txt")["position"].rfind("2026-07-05 00:00:0", 0), 0u)
      << "forward across midnight";
  UiState back = UiStateRead(dir.path + "s_back.txt");
  EXPECT_EQ(back["position"].rfind("2026-07-04 23:59:5", 0), 0u) << back["position"];

  // What the listener heard.
  std::vector<int16_t> tl = WavSamples(dir.path + "tl.wav");
  EXPECT_EQ(tl.size(), (size_t)66 * RATE * 2) << "one frame for every frame of the run";
  const Stretch stretches[] = {
      {0, 2000, 0, -1, 0, false},
      {2000, 14000, 5, 10, eventMs, false},                          // from the event
      {14000, 16000, 5, 11, eventMs + 12000 + 10000 - 3600000, false},  // skipped across 11:00
      {16000, 16500, 5, 11, 15000, false},                           // the click in the display
      {16500, 17500, 5, 11, 15500, true},                            // left muted by the filter
      {17500, 47500, 0, -1, 0, false},                               // 30 s paused
      {47500, 48500, 5, 11, 16500, true},                            // resumed at the same frame
      {48500, 49500, 5, 11, 17500, false},                           // heard again
      {49500, 53000, 0, -1, 0, false},                               // play while playing: stop
      {53000, 54100, 5, 0, midnightMs, false},                       // the 00:00 event
      {54100, 55000, 4, 23, clickedMs, false},                       // the clicked event
      {55000, 60000, 0, -1, 0, false},                               // paused, stopped, cued
      {60000, 61000, 4, 23, clickedMs, false},                       // released: from the cue
      {61000, 62000, 4, 23, clickedMs + 11000, false},               // 10 s on
      {62000, 63000, 5, 0, clickedMs + 22000 - 3600000, false},      // forward across midnight
      {63000, 66000, 4, 23, clickedMs + 13000, false},               // and back across it
  };
  for (const Stretch& s : stretches) Check(tl, s);
}

// Up while playing moves the highlight to the next newer event and playback follows it, also
// into another hour's file: from the 10:59:40 event to the 11:00 marker.
TEST_P(E2EPlayback, UpWhilePlayingFollowsTheHighlightIntoTheNextHour) {
  RunResult r = Record("2026-07-05 10:59:40");
  ASSERT_EQ(r.exitCode, 0) << r.console;
  // Below the replay's marker and start, the recording's stop and its 11:00 marker: then an
  // event of 10:59:40.
  std::ofstream(dir.path + "ops.txt") << "1 key down\n1 key down\n1 key down\n1 key down\n2 key space\n"
                                         "4 key up\n4.05 state s_up.txt\n";
  r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2026-07-05 12:00:00",
                           "--sim-seconds", "6", "--sim-output", dir.path + "tl.wav", "--sim-ui", "ops.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  UiState up = UiStateRead(dir.path + "s_up.txt");
  ASSERT_EQ(up["highlight"].rfind("2026-07-05 11:00:00.", 0), 0u) << up["highlight"];
  EXPECT_EQ(up["playing"], "1") << "started again in the 11 file";
  EXPECT_EQ(up["playsource"], "disk");
  std::vector<int16_t> tl = WavSamples(dir.path + "tl.wav");
  Check(tl, Stretch{0, 2000, 0, -1, 0, false});
  Check(tl, Stretch{4000, 6000, 5, 11, MsInHour(up["highlight"]), false});
}

// The pause button and the state agree through stops: released while stopped, the next start
// plays; pressed while stopped, the next start is cued until it is released. A double click on
// an event while playing goes on playing from that event.
TEST_P(E2EPlayback, PauseAcrossStopsAndDoubleClickWhilePlaying) {
  RunResult r = Record("2026-07-05 10:59:40");
  ASSERT_EQ(r.exitCode, 0) << r.console;
  DeadAirLate();
  std::ofstream(dir.path + "ops.txt") << std::string() +
      // The replay runs the next day, so 5 July's rows are the recording's alone: the top one
      // is its stop at 11:00:20, the next the 11:00 marker, then an event of 10:59:40.
      "1 click " + CLICK_DAY_1 + "\n1.5 key down\n1.5 key down\n2 key space\n2.05 state s_a.txt\n"
      "4 click " + CLICK_ROW_1 + " double\n4.05 state s_d.txt\n"
      "6 click " + CLICK_PAUSE + "\n7 click " + CLICK_STOP + "\n8 click " + CLICK_PAUSE + "\n"
      "9 key space\n9.05 state s_b.txt\n"
      "11 click " + CLICK_STOP + "\n12 click " + CLICK_PAUSE + "\n"
      "13 key space\n13.05 state s_c.txt\n14 click " + CLICK_PAUSE + "\n";
  r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2026-07-06 00:00:00",
                           "--sim-seconds", "16", "--sim-output", dir.path + "tl.wav", "--sim-ui", "ops.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  UiState a = UiStateRead(dir.path + "s_a.txt"), b = UiStateRead(dir.path + "s_b.txt");
  UiState c = UiStateRead(dir.path + "s_c.txt"), d = UiStateRead(dir.path + "s_d.txt");
  ASSERT_EQ(a["position"].rfind("2026-07-05 10:59:40.", 0), 0u) << a["position"];
  EXPECT_EQ(d["playing"], "1") << "the double click stopped playback";
  ASSERT_EQ(d["highlight"].rfind("2026-07-05 11:00:00.", 0), 0u) << d["highlight"];
  EXPECT_EQ(MsInHour(d["position"]) - MsInHour(d["highlight"]), 50) << "played on from the event";
  EXPECT_EQ(b["playing"] + b["paused"], "10") << "released while stopped: the start plays";
  EXPECT_EQ(c["playing"] + c["paused"], "11") << "pressed while stopped: the start is cued";
  auto hour = [](UiState& st) { return std::stoi(st["position"].substr(11, 2)); };
  std::vector<int16_t> tl = WavSamples(dir.path + "tl.wav");
  const Stretch stretches[] = {
      {0, 2000, 0, -1, 0, false},
      {2000, 4000, 5, 10, MsInHour(a["position"]) - 50, false},  // the states come 50 ms in
      {4000, 6000, 5, 11, MsInHour(d["highlight"]), false},  // the double-clicked event
      {6000, 9000, 0, -1, 0, false},                          // paused, stopped, released
      {9000, 11000, 5, hour(b), MsInHour(b["position"]) - 50, false},
      {11000, 14000, 0, -1, 0, false},                        // stopped, pressed, cued
      {14000, 16000, 5, hour(c), MsInHour(c["position"]), false},  // cued: the position stood
  };
  for (const Stretch& s : stretches) Check(tl, s);
}

// Played past 11:00, playback goes on in the 11 file at its first frame, and what follows works
// on the hour heard: a skip forward and a click in the hour display (which shows hour 11) stay
// in the 11 file. Then 4 July is chosen in the date list: its newest event is highlighted, and
// Space plays it on past midnight into the 5 July 00 file, the view following onto 5 July.
TEST_P(E2EPlayback, PlayingOnIntoTheNextHourAndDayAndWorkingOnTheHourHeard) {
  RunResult r = Record("2026-07-04 23:59:40");
  ASSERT_EQ(r.exitCode, 0) << r.console;
  r = Record("2026-07-05 10:59:40");
  ASSERT_EQ(r.exitCode, 0) << r.console;
  DeadAirLate();
  std::ofstream(dir.path + "ops.txt") << std::string() +
      "1 key down\n1 key down\n1 key down\n1 key down\n2 key space\n2.05 state s_start.txt\n"
      "25.5 state s_on.txt\n"
      "26 click " + CLICK_FORWARD + "\n26.05 state s_forward.txt\n"
      "28 click " + CLICK_HOUR_15S + "\n28.05 state s_click.txt\n"
      "30 key space\n31 click " + CLICK_DAY_1 + "\n31.05 state s_day.txt\n"
      "32 key space\n32.05 state s_yesterday.txt\n54 state s_midnight.txt\n";
  r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2026-07-05 12:00:00",
                           "--sim-seconds", "56", "--sim-output", dir.path + "tl.wav", "--sim-ui", "ops.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  UiState start = UiStateRead(dir.path + "s_start.txt"), on = UiStateRead(dir.path + "s_on.txt");
  UiState fw = UiStateRead(dir.path + "s_forward.txt"), click = UiStateRead(dir.path + "s_click.txt");
  UiState day = UiStateRead(dir.path + "s_day.txt"), yd = UiStateRead(dir.path + "s_yesterday.txt");
  UiState mid = UiStateRead(dir.path + "s_midnight.txt");
  ASSERT_EQ(start["position"].rfind("2026-07-05 10:59:40.", 0), 0u) << start["position"];
  const int64_t startMs = MsInHour(start["position"]) - 50;  // the state comes 50 ms in
  // The run frame where each file's end is heard: the next file's first frame follows it.
  auto endFrame = [&](int64_t runMs, int mday, int hour, int64_t fromMs) {
    return runMs * 32 + (int64_t)Decoded(mday, hour, fromMs, 3600000).size() / 2;
  };
  const int64_t hourEnd = endFrame(2000, 5, 10, startMs);
  EXPECT_EQ(on["highlight"].rfind("2026-07-05 11:00:00.", 0), 0u) << on["highlight"];
  EXPECT_EQ(on["format"], GetParam().format) << "FORM names the file played";
  EXPECT_EQ(fw["position"].rfind("2026-07-05 11:00:", 0), 0u) << fw["position"];
  const int64_t forwardMs = MsInHour(fw["position"]) - 50;
  EXPECT_EQ(click["position"], "2026-07-05 11:00:15.050") << "within the hour shown, 11";
  ASSERT_EQ(day["highlight"].rfind("2026-07-04 23:59:40.", 0), 0u) << "the chosen day's newest event";
  EXPECT_EQ(day["hourdisplay"], std::to_string(MsInHour(day["highlight"]) + 23 * 3600000));
  ASSERT_EQ(yd["position"].rfind("2026-07-04 23:59:40.", 0), 0u) << "Space played the chosen day";
  const int64_t ydMs = MsInHour(yd["position"]) - 50;
  const int64_t midnight = endFrame(32000, 4, 23, ydMs);
  EXPECT_EQ(mid["position"].rfind("2026-07-05 00:00:", 0), 0u) << mid["position"];
  EXPECT_EQ(mid["highlight"].rfind("2026-07-05 00:00:00.", 0), 0u) << mid["highlight"];
  EXPECT_EQ(mid["selectedday"].rfind("2026-07-05 ", 0), 0u) << "the view follows onto 5 July";

  std::vector<int16_t> tl = WavSamples(dir.path + "tl.wav");
  const Stretch stretches[] = {
      {0, 2000, 0, -1, 0, false},
      {2000, hourEnd / 32, 5, 10, startMs, false},
      {(hourEnd + 31) / 32, 26000, 5, 11, 0, false, (hourEnd + 31) / 32 * 32 - hourEnd},  // no gap
      {26000, 28000, 5, 11, forwardMs, false},
      {28000, 30000, 5, 11, 15000, false},
      {30000, 32000, 0, -1, 0, false},
      {32000, midnight / 32, 4, 23, ydMs, false},
      {(midnight + 31) / 32, 56000, 5, 0, 0, false, (midnight + 31) / 32 * 32 - midnight},  // next day
  };
  for (const Stretch& s : stretches) Check(tl, s);
}

// The clock goes back at 02:00 BST (Europe/London, 31 October 2027): 01:00-02:00 local runs
// twice, recorded into _01 and _01b. Played from the first pass, playback runs on into the
// second; skips cross the change either way; an event of the second pass, played by Space, by a
// double click or by a click while playing, plays that pass; the hour display names the zone.
// A block marked by F5 in the first pass and F6 in the second is saved (F7) as the real time
// between them: the first pass's end, then the second pass's start.
TEST_P(E2EPlayback, TheRepeatedHourPlaysInBothPasses) {
  month = "202710";
  const std::vector<std::string> london = {"TZ=Europe/London"};
  // 01:59:40-02:00:00 BST, then 01:00:00-01:00:20 GMT.
  RunResult r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2027-10-31 00:59:40Z",
                                     "--sim-seconds", "40", "--sim-input", dir.path + "prog.wav"},
                          london);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  ASSERT_TRUE(FileExists(HourPath(31, 1, 2)));
  DeadAirLate();
  // 31 October's rows (the replay runs the next day): the stop at 01:00:20 GMT, the second
  // pass's marker at 01:00:00 GMT, then the first pass's events of 01:59:40 BST.
  std::ofstream(dir.path + "ops.txt") << std::string() +
      "1 click " + CLICK_DAY_1 + "\n1.5 key down\n1.5 key down\n"
      "2 key space\n2.05 state s_start.txt\n24 state s_on.txt\n25 click " + CLICK_STOP + "\n"
      "26 click " + CLICK_DAY_1 + "\n26.5 key down\n26.5 key down\n27 key space\n"
      "28 click " + CLICK_FORWARD + "\n29 click " + CLICK_FORWARD + "\n29.05 state s_forward.txt\n"
      "31 click " + CLICK_STOP + "\n"
      "32 click " + CLICK_DAY_1 + "\n32.5 key down\n33 key space\n33.05 state s_second.txt\n"
      "35 click " + CLICK_STOP + "\n36 click " + CLICK_ROW_1 + " double\n36.05 state s_double.txt\n"
      "37 click " + CLICK_HOUR_15S + "\n37.05 state s_hour.txt\n"
      "38 click " + CLICK_ROW_1 + "\n39 click " + CLICK_BACK + "\n39.05 state s_back.txt\n"
      "40 key f5\n50 key f6\n50.05 state s_marks.txt\n50.5 click " + CLICK_STOP + "\n51 answer clip\n51 key f7\n";
  r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2027-11-01 00:00:00",
                           "--sim-seconds", "53", "--sim-output", dir.path + "tl.wav", "--sim-ui", "ops.txt"},
                london);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  UiState start = UiStateRead(dir.path + "s_start.txt"), on = UiStateRead(dir.path + "s_on.txt");
  UiState fw = UiStateRead(dir.path + "s_forward.txt"), second = UiStateRead(dir.path + "s_second.txt");
  UiState dbl = UiStateRead(dir.path + "s_double.txt"), hour = UiStateRead(dir.path + "s_hour.txt");
  UiState back = UiStateRead(dir.path + "s_back.txt");
  ASSERT_EQ(start["position"].rfind("2027-10-31 01:59:40.", 0), 0u) << start["position"];
  EXPECT_EQ(start["positionpass"], "1");
  EXPECT_NE(start["hourtext"].find(" BST"), std::string::npos) << start["hourtext"];
  const int64_t eventMs = MsInHour(start["position"]) - 50;  // the state comes 50 ms in
  // Played on past 02:00 BST: the second pass, its marker highlighted.
  EXPECT_EQ(on["position"].rfind("2027-10-31 01:00:02.", 0), 0u) << on["position"];
  EXPECT_EQ(on["positionpass"], "2");
  EXPECT_EQ(on["hourtext"].rfind("01:00:0", 0), 0u) << on["hourtext"];
  EXPECT_NE(on["hourtext"].find(" GMT"), std::string::npos) << on["hourtext"];
  EXPECT_NE(on["highlight"].find("20271031_01b.PCM"), std::string::npos) << on["highlight"];
  EXPECT_EQ(fw["position"].rfind("2027-10-31 01:00:02.", 0), 0u) << "skipped into the second pass " << fw["position"];
  EXPECT_EQ(fw["positionpass"], "2");
  EXPECT_EQ(fw["playing"], "1");
  ASSERT_NE(second["highlight"].find("20271031_01b.PCM"), std::string::npos) << second["highlight"];
  const int64_t markerMs = MsInHour(second["highlight"]);
  EXPECT_EQ(second["positionpass"], "2") << "Space on a second-pass event";
  EXPECT_EQ(dbl["positionpass"], "2") << "a double click on a second-pass row";
  EXPECT_EQ(dbl["playing"], "1");
  EXPECT_EQ(hour["position"], "2027-10-31 01:00:15.050") << "a click in the hour display of the second pass";
  EXPECT_EQ(hour["positionpass"], "2");
  EXPECT_EQ(back["position"].rfind("2027-10-31 01:59:51.", 0), 0u) << "back into the first pass " << back["position"];
  EXPECT_EQ(back["positionpass"], "1");
  EXPECT_NE(back["hourtext"].find(" BST"), std::string::npos) << back["hourtext"];
  EXPECT_EQ(back["highlight"].rfind("2027-10-31 01:59:40.", 0), 0u) << "the highlight follows into the first pass "
                                                                      << back["highlight"];

  // What the listener heard: _01 is the first pass (31 October, hour 1), _01b the second.
  std::vector<int16_t> tl = WavSamples(dir.path + "tl.wav");
  const int64_t toChange = 3600000 - eventMs;  // run time from the event to 02:00 BST
  const Stretch stretches[] = {
      {0, 2000, 0, -1, 0, false},
      {2000, 2000 + toChange - 200, 31, 1, eventMs, false},                 // from the first pass's event
      {2000 + toChange + 200, 25000, 31, 1, 200, false, 0, 2},              // on into the second pass
      {25000, 27000, 0, -1, 0, false},                                      // stopped
      {27000, 28000, 31, 1, eventMs, false},
      {28000, 29000, 31, 1, eventMs + 11000, false},                        // 10 s on
      {29000, 31000, 31, 1, eventMs + 22000 - 3600000, false, 0, 2},        // skipped across the change
      {31000, 33000, 0, -1, 0, false},
      {33000, 35000, 31, 1, markerMs, false, 0, 2},                         // Space on the second pass's marker
      {35000, 36000, 0, -1, 0, false},
      {36000, 37000, 31, 1, markerMs, false, 0, 2},                         // double click on its row
      {37000, 38000, 31, 1, 15000, false, 0, 2},                            // the hour display's 15 s
      {38000, 39000, 31, 1, markerMs, false, 0, 2},                         // a click on its row while playing
      {39000, 41000, 31, 1, markerMs + 1000 - 10000 + 3600000, false},      // skipped back into the first pass
  };
  for (const Stretch& s : stretches) Check(tl, s);

  // The block: from F5 in the first pass to F6 in the second, 10 s of real time.
  UiState marks = UiStateRead(dir.path + "s_marks.txt");
  ASSERT_EQ(marks["blockstart"].rfind("2027-10-31 01:59:5", 0), 0u) << marks["blockstart"];
  ASSERT_EQ(marks["blockend"].rfind("2027-10-31 01:00:0", 0), 0u) << marks["blockend"];
  const int64_t startMs = MsInHour(marks["blockstart"]), endMs = MsInHour(marks["blockend"]);
  const int64_t firstPart = 3600000 - startMs, lengthMs = firstPart + endMs;
  EXPECT_NEAR((double)lengthMs, 10000.0, 200.0);
  std::string clip = dir.path + "clip.wav";
  if (!GetParam().exact) {
    std::string cmd = std::string(KV_TOOL_PATH) + "/kestrivon-tool decode " + dir.path + "clip.mp3 " + clip;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd << "\n" << r.console;
  }
  std::vector<int16_t> block = WavSamples(clip);
  if (GetParam().exact) {
    EXPECT_EQ(block.size(), (size_t)lengthMs * 32 * 2) << r.console;
  }
  const int64_t edge = GetParam().exact ? 0 : 200;  // MP3 frames blur the joint
  Check(block, Stretch{0, firstPart - edge, 31, 1, startMs, false});
  Check(block, Stretch{firstPart + edge, lengthMs, 31, 1, edge, false, 0, 2});
}

// Without an output device (no --sim-output) Space says in words that none could be opened and
// why, and playback does not pretend to run: "PLAY" stays up, no position runs.
TEST_P(E2EPlayback, WithoutAnOutputDevicePlaybackSaysWhyAndDoesNotRun) {
  RunResult r = Record("2026-07-05 10:59:40");
  ASSERT_EQ(r.exitCode, 0) << r.console;
  std::ofstream(dir.path + "ops.txt") << "1 key down\n1 key down\n2 key space\n2.5 state s.txt\n";
  r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2026-07-05 12:00:00",
                           "--sim-seconds", "3", "--sim-ui", "ops.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  UiState st = UiStateRead(dir.path + "s.txt");
  EXPECT_EQ(st["playing"], "0");
  EXPECT_EQ(st["position"], "none");
  EXPECT_EQ(CountOf(r.console, "Playback: no output device could be opened: "), 1) << r.console;
}

// The recordings' folder setting changed, with empty entries beside the new one: a file of the
// hour's name in the working folder is never played or exported, the hour is found where its
// marker says it went.
TEST_P(E2EPlayback, AStrayFileOfTheHoursNameInTheWorkingFolderIsNeverUsed) {
  RunResult r = Record("2026-07-05 10:20:00");
  ASSERT_EQ(r.exitCode, 0) << r.console;
  // The stray: an hour file of that name and format holding a steady tone.
  std::string other = dir.path + "other/";
  std::filesystem::create_directories(other + "store/");
  ConfigWrite(other, {other + "store/"}, GetParam().format, 35, 0);
  ASSERT_TRUE(WavWrite(other + "tone.wav", 40, [](int64_t i, int16_t* left, int16_t* right) {
    *left = *right = (int16_t)std::lround(12000 * std::sin(2 * M_PI * 1000.0 * (double)i / RATE));
  }));
  r = LoggerRun(other, {"--headless", "--dir", other, "--sim-clock", "2026-07-05 10:20:00",
                        "--sim-seconds", "40", "--sim-input", other + "tone.wav"});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  std::filesystem::rename(other + "store/20260705_10.PCM", dir.path + "20260705_10.PCM");
  std::filesystem::create_directories(dir.path + "after/");
  ConfigWrite(dir.path, {dir.path + "after/", "", "", ""}, GetParam().format, 35, 0);
  DeadAirLate();

  std::string block = dir.path + "block.wav";
  // Run in the working folder, as an operator there would.
  std::string cmd = "cd " + dir.path + " && " + KV_TOOL_PATH + "/kestrivon-tool export-audio --config " +
                    "kestrivon.cfg '2026-07-05 10:20:05' '2026-07-05 10:20:15' " + block + " 2>tool.txt";
  ASSERT_EQ(system(cmd.c_str()), 0) << ReadText(dir.path + "tool.txt");
  if (!GetParam().exact) {
    // An MP3 block is written as MP3: heard as the tool plays an MP3 file.
    cmd = std::string(KV_TOOL_PATH) + "/kestrivon-tool decode " + block + ".mp3 " + block;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  }
  {
    SCOPED_TRACE("export");
    Check(WavSamples(block), Stretch{0, 10000, 5, 10, 1205000, false});
  }

  // Below the replay's marker and start and the recording's stop: an event of 10:20.
  std::ofstream(dir.path + "ops.txt") << "1 key down\n1 key down\n1 key down\n2 key space\n2.05 state s.txt\n";
  r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2026-07-05 12:00:00",
                           "--sim-seconds", "6", "--sim-output", dir.path + "tl.wav", "--sim-ui", "ops.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_EQ(CountOf(r.console, "Opening <20260705_10.PCM>"), 0) << r.console;
  UiState st = UiStateRead(dir.path + "s.txt");
  ASSERT_EQ(st["position"].rfind("2026-07-05 10:20:", 0), 0u) << st["position"];
  SCOPED_TRACE("playback");
  Check(WavSamples(dir.path + "tl.wav"), Stretch{2000, 6000, 5, 10, MsInHour(st["position"]) - 50, false});
}

INSTANTIATE_TEST_SUITE_P(Formats, E2EPlayback,
                         ::testing::Values(FormatCase{"PCM 16Bit", true}, FormatCase{"PCM LOG", true},
                                           FormatCase{"PCM DELTA4:1", true}, FormatCase{"MP3 64K", false}),
                         [](const ::testing::TestParamInfo<FormatCase>& i) {
                           std::string n = i.param.format;
                           for (char& c : n)
                             if (!isalnum((unsigned char)c)) c = '_';
                           return n;
                         });

}  // namespace
