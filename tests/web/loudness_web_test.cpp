// The loudness of the web access against kestrivon-tool on one store: an hour recorded on the
// virtual clock, then a logger on the real clock (its workers on their threads) serving
// /api/loudness and /metrics from it while it measures its own input.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "web/web_fixture.h"

using namespace webtest;

namespace {

struct ToolFigures {
  double integrated = NAN, lra = NAN, peak = NAN;
  int seconds = 0;
};

// The figure after "name": in a JSON body, NaN for null or none.
double JsonNumber(const std::string& body, const std::string& name) {
  size_t at = body.find("\"" + name + "\": ");
  if (at == std::string::npos || body.compare(at + name.size() + 4, 4, "null") == 0) return NAN;
  return atof(body.c_str() + at + name.size() + 4);
}

// A gauge of logger 0 in the metrics text, NaN when absent.
double Gauge(const std::string& text, const std::string& name) {
  std::string key = name + "{logger=\"0\"} ";
  size_t at = text.find(key);
  return at == std::string::npos ? NAN : atof(text.c_str() + at + key.size());
}

TEST(WebLoudness, ApiMetricsAndToolAgreeAndTheLiveInputIsMeasured) {
  e2e::TempDir tmp;
  std::string dir = tmp.path, prog = dir + "prog.wav";
  std::filesystem::create_directories(dir + "audio");
  ASSERT_EQ(system(("sox -D -n -r 32000 -c 2 -b 16 " + Quote(prog) +
                    " synth 30 sine 1000 vol -23dB : synth 30 sine 1000 vol -18dB 2>/dev/null").c_str()), 0);
  e2e::ConfigWrite(dir, {"audio/"}, "PCM 16Bit", 35, 0, "LOUD -23 1 20 -1\n");
  // Ten minutes into the hour before this one, 90 s of it.
  std::string hour = LocalAt(-3600, 10, 0);
  e2e::RunResult r = e2e::LoggerRun(dir, {"--headless", "--dir", dir, "--sim-clock", hour, "--sim-seconds", "90",
                                          "--sim-input", prog});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  std::string from = hour, to = hour.substr(0, 14) + "11:30";
  std::string out = dir + "tool.txt";
  std::string tool = Quote(std::string(KV_TOOL_PATH) + "/kestrivon-tool") + " loudness --config " +
                     Quote(dir + "kestrivon.cfg") + " " + Quote(from) + " " + Quote(to);
  ASSERT_EQ(system((tool + " >" + Quote(out)).c_str()), 0);
  ToolFigures t;
  ASSERT_EQ(sscanf(ReadText(out).c_str(), "integrated: %lf LUFS\nlra: %lf LU\ntrue_peak_max: %lf dBTP\nmeasured: %d s",
                   &t.integrated, &t.lra, &t.peak, &t.seconds), 4) << ReadText(out);
  ASSERT_EQ(system((tool + " --csv >" + Quote(out)).c_str()), 0);
  std::string csv = ReadText(out);

  LiveLogger live;
  ASSERT_TRUE(live.Start(dir, {"--headless", "--dir", dir, "--http", "127.0.0.1:0", "--sim-input", prog})) << live.console;
  // The folders come with the snapshot, which the recording's first tick takes.
  ASSERT_TRUE(e2e::WaitUntil([&] { return Curl(live.url + "health", {}, dir).status == 200; }, 30000));
  Http a = Curl(live.url + "api/loudness?from=" + UrlEncode(from) + "&to=" + UrlEncode(to), {}, dir);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NEAR(JsonNumber(a.body, "integrated"), t.integrated, 0.051);
  EXPECT_NEAR(JsonNumber(a.body, "lra"), t.lra, 0.051);
  EXPECT_NEAR(JsonNumber(a.body, "true_peak_max"), t.peak, 0.051);
  EXPECT_EQ(int(JsonNumber(a.body, "seconds")), t.seconds);
  EXPECT_EQ(JsonNumber(a.body, "target"), -23.0);
  EXPECT_EQ(JsonNumber(a.body, "tolerance"), 1.0);
  // The series holds the tool's rows, second by second: "time, momentary, short_term, true_peak".
  std::regex row(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d),([-0-9.]*),([-0-9.]*),([-0-9.]*))");
  // Each second's UTC form follows its local time.
  EXPECT_NE(a.body.find("\"utc\": \""), std::string::npos);
  std::string plain = std::regex_replace(a.body, std::regex(R"(, "utc": "[^"]*Z")"), "");
  int rows = 0;
  for (auto it = std::sregex_iterator(csv.begin(), csv.end(), row); it != std::sregex_iterator(); ++it, rows++) {
    std::string entry = "{\"time\": \"" + (*it)[1].str() + ".000\", \"momentary\": " +
                        ((*it)[2].length() ? (*it)[2].str() : "null") + ", \"short_term\": " +
                        ((*it)[3].length() ? (*it)[3].str() : "null") + ", \"true_peak\": " +
                        ((*it)[4].length() ? (*it)[4].str() : "null") + "}";
    EXPECT_NE(plain.find(entry), std::string::npos) << entry;
  }
  EXPECT_EQ(rows, t.seconds);
  EXPECT_GE(rows, 88);

  // The start sealed that hour: /metrics has its integrated loudness as the last full hour's,
  // and once a second of its own input is measured, that second's figures.
  Http m;
  ASSERT_TRUE(e2e::WaitUntil([&] {
    m = Curl(live.url + "metrics", {}, dir);
    return !std::isnan(Gauge(m.body, "kestrivon_loudness_short_term_lufs"));
  }, 60000)) << m.body;
  EXPECT_NEAR(Gauge(m.body, "kestrivon_loudness_integrated_lufs"), t.integrated, 0.051);
  for (const char* g : {"kestrivon_loudness_momentary_lufs", "kestrivon_loudness_short_term_lufs", "kestrivon_true_peak_dbtp"}) {
    double v = Gauge(m.body, g);
    EXPECT_TRUE(v >= -23.2 && v <= -17.8) << g << " " << v;
  }
  EXPECT_NE(m.body.find("# TYPE kestrivon_loudness_integrated_lufs gauge\n"), std::string::npos);
  EXPECT_EQ(m.body.find("kestrivon_true_peak_dbtp{logger=\"1\"}"), std::string::npos) << "logger 1 does not record";
  // Spans the API refuses.
  EXPECT_EQ(Curl(live.url + "api/loudness?from=" + UrlEncode(to) + "&to=" + UrlEncode(from), {}, dir).status, 400);
  EXPECT_EQ(Curl(live.url + "api/loudness?from=" + UrlEncode(from), {}, dir).status, 400);
  EXPECT_EQ(live.Stop(), 0) << live.console;
}

// The clock goes back at 02:00 BST (Europe/London, 31 October 2027): each pass of the repeated
// hour keeps its loudness in the file beside its own hour file, and /api/loudness answers each
// by its offset, and a span across the change from both.
TEST(WebLoudness, EachPassOfTheRepeatedHourHasItsOwnFigures) {
  e2e::TempDir tmp;
  std::string dir = tmp.path, prog = dir + "prog.wav";
  std::filesystem::create_directories(dir + "audio");
  ASSERT_EQ(system(("sox -D -n -r 32000 -c 2 -b 16 " + Quote(prog) +
                    " synth 30 sine 1000 vol -23dB : synth 30 sine 1000 vol -18dB 2>/dev/null").c_str()), 0);
  e2e::ConfigWrite(dir, {"audio/"}, "PCM 16Bit", 35, 0);
  const std::vector<std::string> london = {"TZ=Europe/London"};
  // 01:59:30-02:00:00 BST at -23 dB, then 01:00:00-01:00:30 GMT at -18 dB.
  e2e::RunResult r = e2e::LoggerRun(dir, {"--headless", "--dir", dir, "--sim-clock", "2027-10-31 00:59:30Z",
                                          "--sim-seconds", "60", "--sim-input", prog}, london);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_TRUE(e2e::FileExists(dir + "audio/20271031_01.PCM.loud"));
  EXPECT_TRUE(e2e::FileExists(dir + "audio/20271031_01b.PCM.loud")) << "the second pass has its own loudness file";

  LiveLogger live;
  ASSERT_TRUE(live.Start(dir, {"--headless", "--dir", dir, "--http", "127.0.0.1:0", "--sim-input", prog}, london))
      << live.console;
  ASSERT_TRUE(e2e::WaitUntil([&] { return Curl(live.url + "health", {}, dir).status == 200; }, 30000));
  struct Case {
    const char* from;
    const char* to;
    int status;
    double integrated;  // LUFS, about
    int seconds;        // at least
    const char* firstUtc;
  } cases[] = {
      {"2027-10-31 01:59:30+01:00", "2027-10-31 02:00:00+01:00", 200, -23, 28, "2027-10-31T00:59:3"},
      {"2027-10-31 01:00:00+00:00", "2027-10-31 01:00:30Z", 200, -18, 28, "2027-10-31T01:00:0"},
      {"2027-10-31 01:59:30+01:00", "2027-10-31 01:00:30+00:00", 200, -20, 56, "2027-10-31T00:59:3"},
      {"2027-10-31 01:00:00", "2027-10-31 01:00:30", 404, 0, 0, nullptr},  // the first pass: nothing then
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " - " + c.to);
    Http a = Curl(live.url + "api/loudness?from=" + UrlEncode(c.from) + "&to=" + UrlEncode(c.to), {}, dir);
    ASSERT_EQ(a.status, c.status) << a.body;
    if (c.status != 200) continue;
    EXPECT_NEAR(JsonNumber(a.body, "integrated"), c.integrated, 2.5);
    EXPECT_GE(int(JsonNumber(a.body, "seconds")), c.seconds);
    size_t series = a.body.find("\"series\"");
    ASSERT_NE(series, std::string::npos) << a.body;
    EXPECT_EQ(a.body.find(std::string("\"utc\": \"") + c.firstUtc, series), a.body.find("\"utc\": \"", series)) << a.body;
  }
  EXPECT_EQ(live.Stop(), 0) << live.console;
}

}  // namespace
