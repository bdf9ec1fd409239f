// Loudness of recorded programmes checked from outside: the logger runs on the virtual clock
// with programmes made by sox, and what it stored is read back with kestrivon-tool and held
// against ffmpeg's ebur128 filter on the same input; the LOUD alarms reach the event log and
// the webhook; a restart within the hour keeps its figures; the report agrees with the tool.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "alarms/http_listener.h"
#include "analysis/loudfile.h"
#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

struct Figures {
  double integrated = NAN, lra = NAN, peak = NAN;
  int seconds = 0;
};

class LoudnessInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    store = dir.path + "audio/";
    std::filesystem::create_directory(store);
  }

  int Run(const std::string& cmd, std::string* out = nullptr) {
    std::string file = dir.path + "cmd.out";
    int st = system((cmd + " >'" + file + "' 2>&1").c_str());
    if (out) *out = ReadText(file);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string Tool() const { return std::string("'") + KV_TOOL_PATH + "/kestrivon-tool' "; }

  // A 32 kHz stereo programme from sox synth pieces ("SECONDS SYNTH-ARGS" each).
  void Programme(const std::vector<std::string>& pieces) {
    std::string cmd = "sox -D -n -r 32000 -c 2 -b 16 '" + wav + "'";
    for (size_t i = 0; i < pieces.size(); i++) cmd += (i ? " : synth " : " synth ") + pieces[i];
    ASSERT_EQ(Run(cmd), 0) << cmd;
  }

  RunResult Logger(const std::string& clock, int seconds) {
    return LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2026-07-05 " + clock,
                                "--sim-seconds", std::to_string(seconds), "--sim-input", wav});
  }

  // kestrivon-tool loudness over the span.
  Figures ToolFigures(const std::string& from, const std::string& to) {
    std::string out;
    EXPECT_EQ(Run(Tool() + "loudness --config '" + dir.path + "kestrivon.cfg' '2026-07-05 " + from +
                  "' '2026-07-05 " + to + "'", &out), 0) << out;
    Figures f;
    sscanf(out.c_str(), "integrated: %lf LUFS\nlra: %lf LU\ntrue_peak_max: %lf dBTP\nmeasured: %d s",
           &f.integrated, &f.lra, &f.peak, &f.seconds);
    return f;
  }

  // The tool's series: short-term of each second from the span's start.
  std::map<int, double> ToolShortTerm(const std::string& from, const std::string& to, const std::string& hour) {
    std::string out;
    EXPECT_EQ(Run(Tool() + "loudness --csv --config '" + dir.path + "kestrivon.cfg' '2026-07-05 " + from +
                  "' '2026-07-05 " + to + "'", &out), 0) << out;
    std::map<int, double> st;
    std::istringstream in(out);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "time,momentary,short_term,true_peak");
    while (std::getline(in, line)) {
      int m, s;
      char momentary[16], rest[64] = "";
      const std::string prefix = "2026-07-05 " + hour + ":";
      if (line.compare(0, prefix.size(), prefix) != 0 ||
          sscanf(line.c_str() + prefix.size(), "%d:%d,%15[^,],%63s", &m, &s, momentary, rest) < 3)
        continue;
      if (rest[0] != ',') st[m * 60 + s] = atof(rest);
    }
    return st;
  }

  TempDir dir;
  std::string store, wav = dir.path + "prog.wav";
};

TEST_F(LoudnessInterop, ARecordedProgrammeAgreesWithFfmpegEbur128) {
  // Levels that move: noise, tones, a pause, a loud passage with peaks between the samples.
  Programme({"20 pinknoise vol -18dB", "15 sine 220 vol -30dB", "10 whitenoise vol -30dB",
             "5 sine 1000 vol 0", "20 pinknoise vol -12dB", "15 square 3000 vol -20dB",
             "25 pinknoise vol -24dB"});
  ConfigWrite(dir.path, {store}, "PCM 16Bit", 35, 0);
  RunResult r = Logger("10:00:00", 110);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  // What the logger stored, read in full precision.
  const char* folders[LOGGER_PATHS] = {store.c_str(), "", "", ""};
  TimeStamp hour = TimeMake(TimeDayOfDate(2026, 7, 5), 10 * TIME_MS_PER_HOUR);
  LoudFigures ours;
  std::vector<LoudSpanSecond> series;
  ASSERT_EQ(LoudSpanRead(folders, hour, TimeAdd(hour, TimeMake(0, TIME_MS_PER_HOUR)), &ours, &series), 0);
  ASSERT_GE(ours.seconds, 105) << r.console;
  ASSERT_EQ(series.front().time.ms, hour.ms) << "the first second is the hour file's first";

  // ffmpeg on the same input, cut where the logger's measuring ended: its figures after every
  // 100 ms (the frame at pts_time p ends at p + 0.1).
  std::string meta = dir.path + "meta.txt";
  ASSERT_EQ(Run("ffmpeg -nostats -hide_banner -t " + std::to_string(ours.seconds) + " -i '" + wav +
                "' -af ebur128=peak=true:metadata=1,ametadata=mode=print:file='" + meta + "' -f null -"), 0);
  std::istringstream in(ReadText(meta));
  std::map<int, double> theirShort;  // by the second whose end the frame reaches
  double integrated = NAN, lra = NAN, peak = 0, pts = -1;
  for (std::string line; std::getline(in, line);) {
    double v;
    if (sscanf(line.c_str(), "frame:%*d pts:%*d pts_time:%lf", &v) == 1) pts = v;
    else if (sscanf(line.c_str(), "lavfi.r128.S=%lf", &v) == 1 && std::fabs(pts + 0.1 - std::lround(pts + 0.1)) < 0.01)
      theirShort[int(std::lround(pts + 0.1)) - 1] = v;
    else if (sscanf(line.c_str(), "lavfi.r128.I=%lf", &v) == 1) integrated = v;
    else if (sscanf(line.c_str(), "lavfi.r128.LRA=%lf", &v) == 1) lra = v;
    else if (sscanf(line.c_str(), "lavfi.r128.true_peak=%lf", &v) == 1) peak = std::max(peak, v);
  }
  EXPECT_NEAR(ours.integrated, integrated, 0.1);
  EXPECT_NEAR(ours.range, lra, 0.2);
  EXPECT_NEAR(ours.truePeakMax, 20 * std::log10(peak), 0.3);
  // Second by second, wherever both see a whole window above the scale's bottom.
  int compared = 0;
  for (const LoudSpanSecond& sec : series) {
    int n = (sec.time.ms - hour.ms) / 1000;
    if (!(sec.sec.flags & LOUD_SHORT_FULL) || LoudShortTerm(sec.sec) == LOUD_NONE || !theirShort.count(n) ||
        !std::isfinite(theirShort[n]) || theirShort[n] < -70)
      continue;
    EXPECT_NEAR(LoudValue(LoudShortTerm(sec.sec)), theirShort[n], 0.3) << "short-term of second " << n;
    compared++;
  }
  EXPECT_GE(compared, 95);
}

TEST_F(LoudnessInterop, ALoudStretchAndATruePeakOverGiveTheirEventsAndWebhookBodies) {
  // 30 s at -23 LUFS, 40 s at -15, 10 s at -23, 1 s near full scale, 19 s at -23.
  Programme({"30 sine 1000 vol -23dB", "40 sine 1000 vol -15dB", "10 sine 1000 vol -23dB",
             "1 sine 1000 vol -0.5dB", "19 sine 1000 vol -23dB"});
  HttpListener listener;
  ConfigWrite(dir.path, {store}, "PCM 16Bit", 35, 0, "HURL {" + listener.Url() + "}\nLOUD -23 2 20 -1\n");
  RunResult r = Logger("10:00:00", 100);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  // The loudness events, oldest first (other error events, the serial port's, are not theirs).
  auto loud = [](const LoggedEvent& e) {
    return e.type() == 8 && (e.text.rfind("Loudness ", 0) == 0 || e.text.rfind("True Peak Over", 0) == 0);
  };
  std::vector<std::string> texts;
  std::vector<LoggedEvent> log = EventLogRead(dir.path + "kestrivon.dat");
  for (auto it = log.rbegin(); it != log.rend(); ++it)
    if (loud(*it)) texts.push_back(it->text);
  ASSERT_EQ(texts.size(), 4u) << r.console;
  EXPECT_TRUE(std::regex_match(texts[0], std::regex(R"(Loudness High: -1[45]\.[0-9] LUFS for 20 s)"))) << texts[0];
  EXPECT_TRUE(std::regex_match(texts[1], std::regex(R"(Loudness High Ended: -2[0-3]\.[0-9] LUFS after 4[0-2] s)"))) << texts[1];
  EXPECT_EQ(texts[2], "True Peak Over: -0.5 dBTP");
  EXPECT_EQ(texts[3], "True Peak Over Ended: highest -0.5 dBTP");
  // When: 20 s into the loud stretch, its end, the peak at 80 s, 10 s later.
  std::vector<int64_t> at;
  for (auto it = log.rbegin(); it != log.rend(); ++it)
    if (loud(*it)) at.push_back(it->seconds - SecondsOf(2026, 7, 5, 10, 0, 0));
  EXPECT_NEAR(double(at[0]), 50, 2);
  EXPECT_NEAR(double(at[1]), 72, 2);
  EXPECT_NEAR(double(at[2]), 81, 1);
  EXPECT_NEAR(double(at[3]), 91, 2);
  // The webhook took each with the kind of its own.
  std::vector<std::string> posted;
  for (const std::string& b : listener.Bodies())
    if (b.find("\"kind\": \"loudness\"") != std::string::npos) posted.push_back(b);
  ASSERT_EQ(posted.size(), 4u);
  for (size_t i = 0; i < 4; i++) {
    EXPECT_NE(posted[i].find("\"text\": \"" + texts[i] + "\""), std::string::npos) << posted[i];
    EXPECT_NE(posted[i].find("\"type\": 8"), std::string::npos) << posted[i];
  }
}

TEST_F(LoudnessInterop, ARestartWithinTheHourKeepsItsFiguresAndTheReportAgrees) {
  Programme({"40 pinknoise vol -20dB", "40 sine 500 vol -28dB", "40 pinknoise vol -14dB"});
  ConfigWrite(dir.path, {store}, "PCM 16Bit", 35, 0, "LOUD -23 1 10\n");
  ASSERT_EQ(Logger("10:00:00", 120).exitCode, 0);
  Figures first = ToolFigures("10:00:00", "10:02:00");
  ASSERT_GE(first.seconds, 118);
  // Another run later in the hour writes on into the same file; the first run's seconds stay.
  ASSERT_EQ(Logger("10:30:00", 60).exitCode, 0);
  Figures again = ToolFigures("10:00:00", "10:02:00");
  EXPECT_EQ(again.seconds, first.seconds);
  EXPECT_DOUBLE_EQ(again.integrated, first.integrated);
  EXPECT_DOUBLE_EQ(again.lra, first.lra);
  Figures hour = ToolFigures("10:00:00", "11:00:00");
  EXPECT_GE(hour.seconds, first.seconds + 58);
  // A start in the next hour seals the hour the last run left open; F2's report has its figures.
  std::ofstream(dir.path + "ops.txt") << "5 key f2\n";
  RunResult r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2026-07-05 11:00:00",
                                     "--sim-seconds", "30", "--sim-input", wav, "--sim-ui", dir.path + "ops.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  char f2[160];
  snprintf(f2, sizeof f2, "Loudness 10:00-11:00: integrated %.1f LUFS, LRA %.1f LU, true peak max %+.1f dBTP\n",
           hour.integrated, hour.lra, hour.peak);
  EXPECT_NE(r.console.find(f2), std::string::npos) << f2 << r.console;
  Figures day = ToolFigures("00:00:00", "23:59:59");
  std::string report;
  ASSERT_EQ(Run(Tool() + "loudness-report --config '" + dir.path + "kestrivon.cfg' 2026-07-05", &report), 0) << report;
  std::istringstream in(report);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "hour,integrated,lra,true_peak_max,minutes_outside");
  std::vector<std::string> rows;
  while (std::getline(in, line)) rows.push_back(line);
  ASSERT_EQ(rows.size(), 25u) << report;
  EXPECT_EQ(rows[9], "2026-07-05 09:00,,,,");
  char want[128];
  double outside10 = 0;
  double integrated, lra, peak;
  ASSERT_EQ(sscanf(rows[10].c_str(), "2026-07-05 10:00,%lf,%lf,%lf,%lf", &integrated, &lra, &peak, &outside10), 4) << rows[10];
  EXPECT_NEAR(integrated, hour.integrated, 0.05);
  EXPECT_NEAR(lra, hour.lra, 0.05);
  EXPECT_NEAR(peak, hour.peak, 0.05);
  EXPECT_GT(outside10, 0.5);  // the quiet tone and the loud noise lie outside -23 +- 1
  EXPECT_LT(outside10, hour.seconds / 60.0);
  snprintf(want, sizeof want, "2026-07-05,%.1f,%.1f,%.1f,", day.integrated, day.lra, day.peak);
  EXPECT_EQ(rows[24].rfind(want, 0), 0u) << rows[24] << " against " << want;
  // The sealed hour's summary is what the files' seconds give.
  std::string sealedFile = store + "20260705_10.PCM.loud";
  std::string bytes = ReadText(sealedFile);
  ASSERT_GE(bytes.size(), 64u + 3600 * 48 + 8000);
  EXPECT_EQ(bytes.substr(0, 8), "KVLOUD1\n");
  EXPECT_EQ(bytes[20] & 1, 1) << "sealed";
  int16_t sealedIntegrated;
  memcpy(&sealedIntegrated, bytes.data() + 24, 2);
  EXPECT_NEAR(sealedIntegrated / 100.0, hour.integrated, 0.05);
}

}  // namespace
