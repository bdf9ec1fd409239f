// The web access end to end: hour files and events made on the virtual clock, then a logger on
// the real clock serving them with --http 127.0.0.1:0, asked by curl and by raw sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "proof/audit.h"
#include "web/server.h"
#include "web/web_fixture.h"

namespace {

using namespace webtest;
namespace fs = std::filesystem;

// Hour H (three hours ago) is recorded in MP3 from :58 into H+1; H+2 in "PCM LOG" from :00:20.
struct Recorded {
  e2e::TempDir tmp;
  std::string dir, prog;
  std::string h58, h1, h2;  // "YYYY-MM-DD HH" of H, H+1, H+2 (their :MM:SS appended by tests)
  std::string hBefore;      // H-1: no hour file
  std::vector<e2e::LoggedEvent> events;  // the event log as the simulated runs left it
  // Set by the last step of the suite's set-up, so it stays false if an earlier step fails.
  bool ok = false;
};
// One set of recordings and one running logger serve all tests of the WebServer suite. Events go
// on being added by the live logger, so tests compare against what was read before it started.
Recorded* Data = nullptr;
// Stays null when a simulated run fails; SetUp tests for that before it prints the console.
LiveLogger* Live = nullptr;

// Cuts "YYYY-MM-DD HH:MM:SS" after 13 characters, which leaves day and hour, for instance
// "2026-07-03 23".
std::string Hour(int offsetHours) { return LocalAt(offsetHours * 3600, 0, 0).substr(0, 13); }

std::string Tool() { return std::string(KV_TOOL_PATH) + "/kestrivon-tool"; }

// Runs a command, its exit code.
int Shell(const std::string& cmd) {
  // system gives a wait status, not an exit code. A command ended by a signal, or one that could
  // not be started, becomes -1.
  int rc = system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// extra is a run of whole configuration lines, each with its own line feed.
void WriteConfig(const std::string& dir, const std::string& format, const std::string& extra = "") {
  e2e::ConfigWrite(dir, {"audio/"}, format, 35, 0, extra);
}

class WebServer : public ::testing::Test {
 protected:
  // Cannot use ASSERT to stop the tests, so a failed step just returns with ok still false; SetUp
  // then fails each test.
  static void SetUpTestSuite() {
    Data = new Recorded;
    Recorded& d = *Data;
    d.dir = d.tmp.path;
    d.prog = d.dir + "prog.wav";
    fs::create_directories(d.dir + "audio");
    if (!e2e::ProgrammeWavWrite(d.prog, 120)) return;
    // The hours are fixed once, since the real clock may pass a full hour while the tests run.
    d.hBefore = Hour(-4), d.h58 = Hour(-3), d.h1 = Hour(-2), d.h2 = Hour(-1);
    WriteConfig(d.dir, "MP3 64K", "CHNS {Studio \"One\"}\n");
    // 150 seconds from :58:00 end at :00:30 of the next hour, so this run leaves two MP3 files and
    // a block can cross the edge between them.
    e2e::RunResult r1 = e2e::LoggerRun(d.dir, {"--headless", "--dir", d.dir, "--sim-clock", d.h58 + ":58:00",
                                               "--sim-seconds", "150", "--sim-input", d.prog});
    // The format is changed between the runs. The live logger starts with this same configuration,
    // which is why the status test expects "PCM LOG".
    WriteConfig(d.dir, "PCM LOG", "CHNS {Studio \"One\"}\n");
    e2e::RunResult r2 = e2e::LoggerRun(d.dir, {"--headless", "--dir", d.dir, "--sim-clock", d.h2 + ":00:20",
                                               "--sim-seconds", "120", "--sim-input", d.prog});
    if (r1.exitCode != 0 || r2.exitCode != 0) return;
    // Read before the live logger starts, as that one adds events of its own.
    d.events = e2e::EventLogRead(d.dir + "kestrivon.dat");
    Live = new LiveLogger;
    // Port 0 lets the system choose a free port; the tests take the real one from Live->url and
    // Live->port.
    d.ok = Live->Start(d.dir, {"--headless", "--dir", d.dir, "--http", "127.0.0.1:0", "--sim-input", d.prog});
  }
  static void TearDownTestSuite() {
    // The logger goes first: it works in the folder that Data holds.
    delete Live;
    Live = nullptr;
    delete Data;
    Data = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(Data && Data->ok) << (Live ? Live->console : "no data"); }
  // The logger's address already ends with a slash, so the one at the front of the path is
  // dropped.
  static std::string Url(const std::string& pathAndQuery) { return Live->url + pathAndQuery.substr(1); }
  static Http Get(const std::string& pathAndQuery, const std::vector<std::string>& extra = {}) {
    return Curl(Url(pathAndQuery), extra, Data->dir);
  }
  // What export-audio writes for from..to, or "" when it wrote nothing.
  static std::string Exported(const std::string& from, const std::string& to, const std::string& name) {
    // The name must be new for each call: a file left from an earlier export would be taken for
    // this one's result.
    std::string out = Data->dir + name;
    // The exit code is not looked at; a failed export shows in that neither file exists.
    Shell(Quote(Tool()) + " export-audio --config " + Quote(Data->dir + "kestrivon.cfg") + " " + Quote(from) +
          " " + Quote(to) + " " + Quote(out) + " >/dev/null 2>&1");
    // The tool adds the extension that fits the recording, so both are tried.
    for (const char* ext : {".mp3", ".wav"})
      if (fs::exists(out + ext)) return ReadText(out + ext);
    return "";
  }
  // The times contain a space and colons, which have to be encoded in a query.
  static std::string AudioPath(const std::string& from, const std::string& to) {
    return "/api/audio?from=" + UrlEncode(from) + "&to=" + UrlEncode(to);
  }
};

/*=== health and status ===*/

TEST_F(WebServer, HealthMetricsAndStatusWhileRecording) {
  Http h;
  ASSERT_TRUE(e2e::WaitUntil([&] { return (h = Get("/health")).status == 200; }, 30000)) << h.body;
  EXPECT_EQ(h.body.rfind("{\"recording\": true, \"logger\": 0, \"hour_file\": \"audio/", 0), 0u) << h.body;
  EXPECT_EQ(h.Header("Content-Type"), "application/json");
  Http m = Get("/metrics");
  EXPECT_EQ(m.status, 200);
  EXPECT_EQ(m.Header("Content-Type").rfind("text/plain; version=0.0.4", 0), 0u);
  for (const char* line : {"kestrivon_recording{logger=\"0\"} 1\n", "kestrivon_recording{logger=\"7\"} 0\n",
                           "kestrivon_dead_air{logger=\"0\",channel=\"stereo\"} ", "kestrivon_level{logger=\"0\",channel=\"left\"} ",
                           "kestrivon_events_total{logger=\"0\",type=\"restart\"} ", "kestrivon_write_errors_total{logger=\"0\"} 0\n",
                           "kestrivon_input_overruns_total{logger=\"0\"} ", "kestrivon_free_bytes{logger=\"0\",folder=\"audio/\"} ",
                           "kestrivon_hours_left{logger=\"0\"} ", "# TYPE kestrivon_events_total counter\n",
                           "kestrivon_logger_info{logger=\"0\",station=\"Studio \\\"One\\\"\"} 1\n",
                           "kestrivon_last_stored_timestamp_seconds{logger=\"0\"} 1"}) {
    EXPECT_NE(m.body.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(m.body.find("kestrivon_logger_info{logger=\"7\""), std::string::npos) << "logger 7 is set to record nothing";
  Http s = Get("/api/status?logger=0");
  EXPECT_EQ(s.status, 200);
  for (const char* field : {"\"recording\": true", "\"format\": \"PCM LOG\"", "\"sample_rate\": 32000",
                            "\"channel_names\": [\"\", \"\", \"Studio \\\"One\\\"\", \"\"]", "\"detected\": true"}) {
    EXPECT_NE(s.body.find(field), std::string::npos) << field << " in " << s.body;
  }
  // Logger 1 records nothing: its health says why.
  Http other = Get("/health?logger=1");
  EXPECT_EQ(other.status, 503);
  EXPECT_NE(other.body.find("\"reason\": \"not recording\""), std::string::npos) << other.body;
}

// Three loggers record, each into its own folder; logger 1's disk turns full for a while.
class WebHealthLoggers : public ::testing::TestWithParam<const char*> {};

TEST_P(WebHealthLoggers, OneOfThreeLoggersFailingIsNamedUntilItStoresAgain) {
  e2e::TempDir tmp;
  const std::string dir = tmp.path;
  std::string inputs;
  for (int i = 0; i < 3; i++) {
    fs::create_directories(dir + "store" + std::to_string(i));
    ASSERT_TRUE(e2e::ProgrammeWavWrite(dir + "in" + std::to_string(i) + ".wav", 60));
    inputs += (i ? "," : "") + dir + "in" + std::to_string(i) + ".wav";
  }
  e2e::ConfigWrite(dir, {dir + "store0/"}, GetParam(), 35, 0);
  std::ofstream(dir + "kestrivon.cfg", std::ios::app)
      << "LOGR 1\nRECD 1\nAUDO {" << dir << "store1/}\nLOGR 2\nRECD 1\nAUDO {" << dir << "store2/}\n";
  // The disk of logger 1 is full from 2 s to 20 s of the run: its file stays open, every write fails.
  std::ofstream(dir + "steps.txt") << "2 space " << dir << "store1/ full\n20 space " << dir << "store1/ real\n";
  LiveLogger live;
  ASSERT_TRUE(live.Start(dir, {"--headless", "--dir", dir, "--http", "127.0.0.1:0", "--sim-input", inputs},
                         {"KESTRIVON_TEST_FS_STEPS=" + dir + "steps.txt"}))
      << live.console;
  auto get = [&](const std::string& path) { return Curl(live.url + path.substr(1), {}, dir); };
  Http h;
  // Named by its number, with why: its writes fail (or, had that not been seen, nothing stored).
  const std::string why = "\"reason\": \"logger 1: ";
  ASSERT_TRUE(e2e::WaitUntil([&] { return (h = get("/health")).body.find(why) != std::string::npos; }, 60000))
      << h.body;
  EXPECT_EQ(h.status, 503);
  EXPECT_EQ(h.body.rfind("{\"recording\": false, \"logger\": 1, ", 0), 0u) << h.body;
  for (const char* each : {"{\"recording\": true, \"logger\": 0, ", "{\"recording\": false, \"logger\": 1, ",
                           "{\"recording\": true, \"logger\": 2, "})
    EXPECT_NE(h.body.find(each), std::string::npos) << each << " in " << h.body;
  EXPECT_EQ(h.body.find("\"logger\": 3"), std::string::npos) << "a logger that does not record is left out";
  // One logger's own health still answers for it alone.
  EXPECT_EQ(get("/health?logger=2").status, 200);
  EXPECT_EQ(get("/health?logger=1").status, 503);
  Http s = get("/api/status");
  for (const char* each : {"{\"logger\": 0, \"records\": true, \"stored\": true, ",
                           "{\"logger\": 1, \"records\": true, \"stored\": false, ",
                           "{\"logger\": 2, \"records\": true, \"stored\": true, ",
                           "{\"logger\": 3, \"records\": false, \"stored\": false, "})
    EXPECT_NE(s.body.find(each), std::string::npos) << each << " in " << s.body;
  // The disk has room again: every logger stores, and the health says so.
  EXPECT_TRUE(e2e::WaitUntil([&] { return (h = get("/health")).status == 200; }, 60000)) << h.body;
  EXPECT_EQ(h.body.find("\"reason\""), std::string::npos) << h.body;
  EXPECT_EQ(live.Stop(), 0) << live.console;
}

// An MP3 logger writes its frames in batches: a buffer that wrote nothing is not a success.
INSTANTIATE_TEST_SUITE_P(Formats, WebHealthLoggers, ::testing::Values("PCM 16Bit", "MP3 64K"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param[0] == 'M' ? "Mp3" : "Pcm");
                         });

/*=== events and levels ===*/

TEST_F(WebServer, DaysAndEventsHoldEveryRecordedEvent) {
  Http days = Get("/api/days");
  ASSERT_EQ(days.status, 200);
  std::string day = Data->h58.substr(0, 10);
  EXPECT_NE(days.body.find("{\"day\": \"" + day + "\", \"events\": "), std::string::npos) << days.body;
  ASSERT_GT(Data->events.size(), 5u);
  // Holds the answer for each day, so the loop asks once per day and not once per event.
  std::map<std::string, std::string> bodies;
  for (const e2e::LoggedEvent& e : Data->events) {
    // The second within the day; 3661, for example, prints as 01:01:01.
    int64_t s = e.seconds % 86400;
    int64_t dayNo = e.seconds / 86400;
    (void)dayNo;
    char hms[16];
    snprintf(hms, sizeof hms, "%02d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
    // The event's day is the day of H or of the hours after it.
    bool found = false;
    // Three hours can lie on both sides of midnight, so each day is tried. Equal dates share one
    // answer in bodies.
    for (const std::string& d : {Data->h58.substr(0, 10), Data->h1.substr(0, 10), Data->h2.substr(0, 10)}) {
      if (!bodies.count(d)) bodies[d] = Get("/api/events?day=" + d).body;
      std::string& b = bodies[d];
      std::string text;
      // Puts a backslash before quotes, as the answer does; the channel name Studio "One" is set
      // with quotes for this.
      for (char c : e.text) text += c == '"' ? std::string("\\\"") : std::string(1, c);
      found |= b.find(hms) != std::string::npos && b.find("\"text\": \"" + text + "\"") != std::string::npos;
    }
    EXPECT_TRUE(found) << hms << " " << e.text;
  }
  // Only the dead-air and restored events of the left channel with filter L (and the markers).
  Http left = Get("/api/events?day=" + day + "&filter=L");
  // The comma belongs to the pattern: without it, 1 would also match the hour markers' 15.
  EXPECT_EQ(left.body.find("\"channels\": 1,"), std::string::npos) << left.body;
  EXPECT_EQ(left.body.find("\"channels\": 8,"), std::string::npos) << left.body;
}

TEST_F(WebServer, LevelsAreTheHourMarkersHistory) {
  const e2e::LoggedEvent* marker = nullptr;
  for (const e2e::LoggedEvent& e : Data->events)
    if (e.type() == 0 && e.text.find(Data->h58.substr(0, 4)) != std::string::npos &&
        e.text.find(Data->h58.substr(0, 4) + Data->h58.substr(5, 2) + Data->h58.substr(8, 2) + "_" +
                    Data->h58.substr(11, 2)) != std::string::npos)
      marker = &e;
  ASSERT_NE(marker, nullptr);
  Http h = Get("/api/levels?hour=" + UrlEncode(Data->h58));
  ASSERT_EQ(h.status, 200) << h.body;
  EXPECT_NE(h.body.find("\"audio\": \"disk\"}"), std::string::npos) << "the hour file is on the disk";
  // The page asks for the live hour's levels every 2 s: the look at its file is not named on the
  // console. An export of the hour, which is, comes after it as a mark.
  const std::string name = Data->h58.substr(0, 4) + Data->h58.substr(5, 2) + Data->h58.substr(8, 2) + "_" +
                           Data->h58.substr(11, 2) + ".PCM";
  auto openings = [&] { return e2e::CountOf(ReadText(Data->dir + "console.txt"), name + ">"); };
  int before = openings();
  ASSERT_EQ(Get("/api/levels?hour=" + UrlEncode(Data->h58)).status, 200);
  ASSERT_EQ(Get(AudioPath(Data->h58 + ":59:00", Data->h58 + ":59:01")).status, 200);
  ASSERT_TRUE(e2e::WaitUntil([&] { return openings() > before; }, 10000)) << name;
  EXPECT_EQ(openings(), before + 1) << "a look at the levels was named on the console";
  // Slot 235 (minute 58:45) was measured; its value is the file's.
  std::string row = h.body.substr(h.body.find("\"left_max\": [") + 13);
  std::vector<std::string> slots;
  for (size_t at = 0; slots.size() < 240;) {
    size_t end = row.find_first_of(",]", at);
    slots.push_back(row.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(marker->lmax.size(), 240u);
  int measured = 0;
  for (int s = 0; s < 240; s++) {
    int8_t v = int8_t(marker->lmax[s]);
    std::string want = v == -128 ? "null" : std::to_string(v);
    measured += want != "null";
    EXPECT_EQ(slots[s], want) << "slot " << s;
  }
  EXPECT_GT(measured, 0);
  EXPECT_EQ(Get("/api/levels?hour=" + UrlEncode(Data->hBefore)).status, 404);
}

TEST_F(WebServer, LogDownloadIsTheToolsExportOfTheSavedLog) {
  // A logger of its own without input, so nothing is logged between the answer and the save.
  e2e::TempDir copy;
  fs::copy(Data->dir, copy.path, fs::copy_options::recursive);
  fs::remove(copy.path + "kestrivon.lock");
  std::string pre = copy.path + "before.tsv";
  ASSERT_EQ(Shell(Quote(Tool()) + " export-log --filter SLRE " + Quote(copy.path + "kestrivon.dat") + " " +
                  Quote(pre) + " 2>/dev/null"), 0);
  std::string before = ReadText(pre);
  LiveLogger quiet;
  ASSERT_TRUE(quiet.Start(copy.path, {"--headless", "--dir", copy.path, "--http", "127.0.0.1:0"})) << quiet.console;
  // Events go on being logged while it runs, so the history it loaded is compared: the
  // header lines, and every line of the loaded events but the newest (whose length runs to the
  // events logged since), as the tool exports the log the logger started from.
  ASSERT_TRUE(e2e::WaitUntil([&] {
    std::string s = Curl(quiet.url + "api/status", {}, copy.path).body;
    size_t at = s.find("\"sequence\": ");
    return at != std::string::npos && atol(s.c_str() + at + 12) >= 30;
  }));
  Http a = Curl(quiet.url + "api/log.tsv?filter=SLRE", {}, copy.path);
  ASSERT_EQ(a.status, 200);
  auto lines = [](const std::string& text) {
    std::vector<std::string> v;
    for (size_t at = 0, nl; at < text.size(); at = nl + 1) {
      nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      v.push_back(text.substr(at, nl - at));
    }
    return v;
  };
  std::vector<std::string> web = lines(a.body), tool = lines(before);
  ASSERT_GT(tool.size(), 20u);
  ASSERT_GE(web.size(), tool.size());
  for (size_t i = 0; i < 5; i++) EXPECT_EQ(web[i], tool[i]);
  // The loaded lines come in the tool's order; the logger's own newer lines may stand among
  // them where they share a second with the newest loaded ones.
  size_t w = 5;
  for (size_t i = 6; i < tool.size(); i++) {
    while (w < web.size() && web[w] != tool[i]) w++;
    ASSERT_LT(w, web.size()) << "line " << i << " of the saved log is not in the web's, in order: " << tool[i];
    w++;
  }
  EXPECT_EQ(w, web.size()) << "the web's log ends with the saved log's oldest line";
  EXPECT_EQ(quiet.Stop(), 0);
  EXPECT_NE(a.body.find("S=Studio \"One\"\n"), std::string::npos);
  EXPECT_EQ(a.Header("Content-Type"), "text/tab-separated-values; charset=iso-8859-1");
}

/*=== audio ===*/

TEST_F(WebServer, AudioIsTheExportByteForByte) {
  struct Case {
    std::string from, to, type, ext;
    // True when part of the block was not recorded; the answer then has to name the missing spans
    // in a header.
    bool gaps;
  };
  // An MP3 block over the edge of an hour, a WAV block inside one hour, and one that starts 58 and
  // a half minutes before the recording does.
  const Case cases[] = {
      {Data->h58 + ":58:10", Data->h1 + ":00:20.500", "audio/mpeg", ".mp3", false},
      {Data->h2 + ":00:30", Data->h2 + ":01:30", "audio/wav", ".wav", false},
      {Data->hBefore + ":59:30", Data->h58 + ":58:30", "audio/mpeg", ".mp3", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " to " + c.to);
    std::string want = Exported(c.from, c.to, "block" + std::to_string(n++));
    // Makes sure there is something to compare: a failed export gives "", which an empty answer
    // would equal.
    ASSERT_GT(want.size(), 1000u);
    Http h = Get(AudioPath(c.from, c.to));
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.Header("Content-Type"), c.type);
    EXPECT_EQ(h.Header("Accept-Ranges"), "bytes");
    EXPECT_EQ(h.Header("Content-Length"), std::to_string(want.size()));
    std::string cd = h.Header("Content-Disposition");
    // The last characters are the extension and the closing quote, five for .mp3".
    EXPECT_EQ(cd.substr(cd.size() - c.ext.size() - 1), c.ext + "\"") << cd;
    EXPECT_EQ(h.Header("X-Missing-Spans").empty(), !c.gaps) << h.Header("X-Missing-Spans");
    // Compared inside EXPECT_TRUE so that a failure prints two sizes and not the audio bytes.
    EXPECT_TRUE(h.body == want) << "answer " << h.body.size() << " bytes, export " << want.size();
  }
  // This block lies wholly in the hour without a file. Missing parts are filled when some of the
  // block exists, but a block with nothing recorded is a 404.
  Http none = Get(AudioPath(Data->hBefore + ":10:00", Data->hBefore + ":20:00"));
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "{\"error\": \"no hour file holds that block\"}\n");
}

// Each listen and each download is one line of the audit trail, with who, from where and what;
// a player's later ranges of the same block are the same listen.
TEST_F(WebServer, ListensAndDownloadsGoToTheAuditTrailOnceEach) {
  std::string trail = Data->dir + AUDIT_FILE;
  size_t before = ReadText(trail).size();
  std::string path = AudioPath(Data->h2 + ":00:30", Data->h2 + ":01:30");
  EXPECT_EQ(Get(path).status, 200);
  EXPECT_EQ(Get(path, {"-r", "5000-"}).status, 206);
  EXPECT_EQ(Get(path + "&download=1").status, 200);
  EXPECT_EQ(Get(path + "&download=yes").status, 400);
  std::string added = ReadText(trail).substr(before);
  std::string span = "\"logger\": 0, \"from\": \"" + Data->h2 + ":00:30.000\", \"to\": \"" + Data->h2 + ":01:30.000\"";
  EXPECT_EQ(e2e::CountOf(added, "\n"), 2) << added;
  EXPECT_EQ(e2e::CountOf(added, "\"kind\": \"listen\", \"user\": \"-\", \"address\": \"127.0.0.1\", " + span), 1) << added;
  EXPECT_EQ(e2e::CountOf(added, "\"kind\": \"download\", \"user\": \"-\", \"address\": \"127.0.0.1\", " + span), 1) << added;
  std::vector<std::string> problems;
  EXPECT_GT(AuditCheck(trail.c_str(), &problems), 2);
  EXPECT_TRUE(problems.empty()) << problems[0];
}

TEST_F(WebServer, RangesAreSlicesOfTheWholeAnswer) {
  std::string path = AudioPath(Data->h58 + ":58:10", Data->h1 + ":00:20");
  std::string whole = Get(path).body;
  int64_t size = int64_t(whole.size());
  // The ranges below start as far in as byte 50000, so the block must be longer than that.
  ASSERT_GT(size, 100000);
  struct Case {
    std::string range;
    int status;
    int64_t first, last;
  };
  // A range that can be read but starts at or past the end is 416; one that makes no sense, or
  // names several parts, is ignored and the whole body comes with 200. For 416 the last two
  // numbers are not used.
  const Case cases[] = {
      {"bytes=0-0", 206, 0, 0},
      {"bytes=1000-1999", 206, 1000, 1999},
      {"bytes=" + std::to_string(size - 10) + "-", 206, size - 10, size - 1},
      {"bytes=-417", 206, size - 417, size - 1},
      {"bytes=50000-99999999", 206, 50000, size - 1},
      {"bytes=" + std::to_string(size) + "-", 416, 0, 0},
      {"bytes=9-3", 200, 0, size - 1},
      {"bytes=0-1,5-9", 200, 0, size - 1},
      {"pages=1-2", 200, 0, size - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    Http h = Get(path, {"-H", "Range: " + c.range});
    EXPECT_EQ(h.status, c.status);
    // A 416 gives the full size for the client to try again with, and its body is not a slice, so
    // the comparison is passed over.
    if (c.status == 416) {
      EXPECT_EQ(h.Header("Content-Range"), "bytes */" + std::to_string(size));
      continue;
    }
    if (c.status == 206) {
      EXPECT_EQ(h.Header("Content-Range"),
                "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + std::to_string(size));
    }
    // Both ends are included, hence the + 1: 1000-1999 is 1000 bytes. For a 200 the slice is the
    // whole body.
    EXPECT_TRUE(h.body == whole.substr(size_t(c.first), size_t(c.last - c.first + 1))) << h.body.size();
  }
}

/*=== bad requests ===*/

TEST_F(WebServer, BadArgumentsAre400AndEverythingElse404) {
  const std::pair<std::string, int> cases[] = {
      {"/api/events?day=yesterday", 400},
      {"/api/events?day=2026-02-30x", 400},
      {"/api/days?logger=8", 400},
      {"/api/days?logger", 400},
      {"/api/days?logger=0&logger=0", 400},
      {"/api/days?what=1", 400},
      {"/api/levels?hour=" + UrlEncode(Data->h58 + ":00"), 400},
      {AudioPath(Data->h58 + ":00:00", Data->h58 + ":00:00"), 400},
      {AudioPath(Data->h58 + ":00:00", LocalAt(3600 * 2, 0, 0)), 400},  // over the 4 hours
      {"/api/audio?from=%00&to=%00", 400},
      {"/api/days%00", 404},
      {"/api/days%2f", 404},
      {"/api/days/", 404},
      {"/./api/days", 404},
      {"/kestrivon.cfg", 404},
      {"/audio/", 404},
      {"/resources/web/index.html", 404},
      {"/" + std::string(3000, 'a'), 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first.substr(0, 120));
    // Without --path-as-is curl would turn "/./api/days" into "/api/days" before sending it, and
    // the case would test nothing.
    Http h = Get(c.first, {"--path-as-is"});
    EXPECT_EQ(h.status, c.second);
    EXPECT_EQ(h.Header("Content-Type"), "application/json");
    EXPECT_EQ(h.body.rfind("{\"error\": \"", 0), 0u) << h.body;
    // The first line feed is also the last character, so the error is a single line.
    EXPECT_EQ(h.body.find('\n'), h.body.size() - 1);
  }
  // A known path with another method gets the same 404 as an unknown path.
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(Get("/api/days", {"-X", method, "--data", "x=1"}).status, 404);
  }
  // -I makes curl send HEAD: the status is as for GET, but the JSON is left out.
  Http head = Get("/api/days", {"-I"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body.find("[{"), std::string::npos) << "a HEAD answer carries no body";
}

TEST_F(WebServer, ThePageAndItsFilesAreServed) {
  const std::pair<const char*, const char*> files[] = {
      {"/", "text/html; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/timeline.js", "text/javascript; charset=utf-8"},
      {"/player.js", "text/javascript; charset=utf-8"},
      {"/style.css", "text/css; charset=utf-8"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.first);
    Http h = Get(f.first);
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.Header("Content-Type"), f.second);
    EXPECT_GT(h.body.size(), 500u);
    // Nothing the page needs comes from elsewhere.
    EXPECT_EQ(h.body.find("http://"), std::string::npos);
    EXPECT_EQ(h.body.find("https://"), std::string::npos);
  }
  // A share link opens the page; the page's other files take no arguments.
  EXPECT_EQ(Get("/?logger=1&t=2027-01-03T14:59:50Z&to=2027-01-03T15:00:10Z").status, 200);
  EXPECT_EQ(Get("/app.js?t=2027-01-03T14:59:50Z").status, 400);
}

/*=== limits ===*/

// Clients that ask and never read: their answers stay open on the server. Returns once each
// answer has begun (its status line came back).
void StalledReaders(int port, const std::string& request, int count, std::vector<int>* readers) {
  for (int i = 0; i < count; i++) {
    int fd = Connect(port);
    ASSERT_GE(fd, 0);
    readers->push_back(fd);
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  }
  for (int fd : *readers) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      ASSERT_GT(poll(&p, 1, 60000), 0) << "no answer began";
      char c[256];
      ssize_t n = recv(fd, c, sizeof c, 0);
      ASSERT_GT(n, 0);
      head.append(c, size_t(n));
    }
    ASSERT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  }
}

TEST_F(WebServer, AudioAnswersBeyondTheLimitWaitTheirTurn) {
  // Three hours of WAV (silence where nothing was recorded): far more than socket buffers take.
  std::string request = "GET " + AudioPath(Data->h2 + ":00:20", LocalAt(2 * 3600, 0, 20)) +
                        " HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string small = AudioPath(Data->h2 + ":00:30", Data->h2 + ":00:40");
  std::vector<int> readers;
  ASSERT_NO_FATAL_FAILURE(StalledReaders(Live->port, request, WEB_AUDIO_STREAMS_MAX, &readers));
  // One more waits for a turn instead of being refused, and has it once a reader leaves.
  Http late;
  std::thread asker([&] { late = Get(small, {"-r", "0-99"}); });
  EXPECT_EQ(Get("/api/days").status, 200) << "other answers go on";
  sleep(3);  // the asker is waiting by now (were it not, it would only be served sooner)
  close(readers.back());
  readers.pop_back();
  asker.join();
  EXPECT_EQ(late.status, 206) << late.body;
  EXPECT_EQ(late.body.size(), 100u);
  for (int fd : readers) close(fd);
}

TEST_F(WebServer, ThirtyTwoAudioClientsAtOnceAreAllServed) {
  std::string from = Data->h2 + ":00:30", to = Data->h2 + ":01:30";
  std::string want = Exported(from, to, "block32");
  ASSERT_GT(want.size(), 100000u);
  const int clients = 2 * WEB_AUDIO_STREAMS_MAX;
  std::vector<Http> got(clients);
  std::vector<std::thread> threads;
  // Each reads slowly enough that all of them overlap.
  for (int i = 0; i < clients; i++)
    threads.emplace_back([&, i] { got[i] = Get(AudioPath(from, to), {"--limit-rate", "2M"}); });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < clients; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].status, 200) << got[i].body.substr(0, 80);
    EXPECT_TRUE(got[i].body == want) << got[i].body.size() << " bytes of " << want.size();
  }
}

// The page polls every second: its requests share one connection, pipelined or one by one.
TEST_F(WebServer, ManyRequestsOnOneConnectionAreAllAnswered) {
  std::string requests;
  const int count = 101;
  for (int i = 0; i < count; i++)
    requests += std::string("GET ") + (i % 2 ? "/api/status?logger=0" : "/api/days") + " HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string got = Exchange(Live->port, requests, 5000);
  int answers = 0;
  for (size_t at = 0; (at = got.find("HTTP/1.1 200 OK\r\n", at)) != std::string::npos; at++) answers++;
  EXPECT_EQ(answers, count) << got.substr(0, 300);
  EXPECT_EQ(got.find("Connection: close"), std::string::npos);
}

TEST_F(WebServer, SlowAndOversizedRequestsAreCutOff) {
  // Half a request, then nothing: the connection is closed after the idle time-out.
  bool closed = false;
  // The blank line that would end the headers is left out. The wait is three times the server's
  // time-out, in milliseconds, so the server has to be the one that closes.
  std::string got = Exchange(Live->port, "GET /api/days HTTP/1.1\r\nHost: x\r\n", WEB_TIMEOUT_SECONDS * 3000, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(StatusOf(got) == 200, false) << got.substr(0, 80);
  // Headers past the request limit get no answer of the API.
  std::string big = "GET /api/days HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(WEB_REQUEST_BYTES_MAX * 3, 'b') + "\r\n\r\n";
  got = Exchange(Live->port, big, 10000, &closed);
  int status = StatusOf(got);
  // Status 0 means that no status line came. The server may drop the connection or answer with an
  // error, and the test takes either.
  EXPECT_TRUE(status == 0 || status >= 400) << got.substr(0, 80);
  // The same excess in the request line instead of in a header.
  std::string longUrl = "GET /api/days?logger=" + std::string(WEB_REQUEST_BYTES_MAX * 3, '0') + " HTTP/1.1\r\nHost: x\r\n\r\n";
  status = StatusOf(Exchange(Live->port, longUrl, 10000));
  EXPECT_TRUE(status == 0 || status >= 400) << status;
  // After all this an ordinary request is still answered.
  EXPECT_EQ(Get("/api/days").status, 200);
}

/*=== hostile input ===*/

TEST_F(WebServer, HostileRequestsNeverCrashHangOrReachOutsideTheApi) {
  const std::vector<std::string> paths = {"/", "/health", "/metrics", "/api/status", "/api/days",
                                          "/api/events", "/api/levels", "/api/audio", "/api/log.tsv",
                                          "/app.js", "/style.css"};
  const std::vector<std::string> pieces = {
      "%", "%0", "%00", "%2e%2e%2f", "../", "..%2f", "//", "\\", "?", "&", "=", "#", "+", "%zz", ";",
      "\r\n", "\n", " ", "\t", "\x7f", "\xff\xfe", "logger=", "day=", "from=", "to=", "filter=", "hour=",
      "2026-12-19 00:00:00", "99999999999999999999", "-1", "%25", "%u0000", "bytes=", "Range: bytes=",
      "Range: bytes=-0\r\n", "Range: bytes=0-0,0-0,0-0\r\n", "Range: bytes=18446744073709551615-\r\n",
      "Authorization: Basic ====\r\n", "Transfer-Encoding: chunked\r\n", "Content-Length: -1\r\n",
      "Content-Length: 99999999999\r\n", "Expect: 100-continue\r\n", "Host:\r\n", ":\r\n"};
  const std::vector<std::string> methods = {"GET", "HEAD", "POST", "get", "G\x00T", "CONNECT", "TRACE", "GET GET"};
  std::mt19937 rng(20261219);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  int answered = 0;
  for (int i = 0; i < 300; i++) {
    std::string target = pick(paths);
    int extra = int(rng() % 6);
    for (int k = 0; k < extra; k++) {
      std::string p = pick(pieces);
      target.insert(rng() % (target.size() + 1), p);
    }
    if (rng() % 10 == 0) target += std::string(rng() % 20000, char('a' + rng() % 26));
    std::string request = pick(methods) + " " + target + (rng() % 8 ? " HTTP/1.1\r\n" : "\r\n") + "Host: x\r\n";
    int headers = int(rng() % 4);
    for (int k = 0; k < headers; k++) request += pick(pieces) + (rng() % 2 ? "\r\n" : "");
    if (rng() % 3 == 0) request += "Range: bytes=" + std::to_string(int64_t(rng())) + "-" + std::to_string(int64_t(rng() % 5000)) + "\r\n";
    request += "\r\n";
    SCOPED_TRACE(request.substr(0, 200));
    std::string got = Exchange(Live->port, request, 20000, nullptr, true);
    int status = StatusOf(got);
    answered += status != 0;
    if (status >= 200 && status < 300) {
      // A success names a real path of the API exactly.
      size_t sp = request.find(' ');
      std::string path = request.substr(sp + 1, request.find_first_of(" ?\r\n", sp + 1) - sp - 1);
      bool known = false;
      for (const std::string& p : paths) known |= p == path;
      EXPECT_TRUE(known) << path;
    }
  }
  EXPECT_GT(answered, 150);
  EXPECT_EQ(waitpid(Live->pid, nullptr, WNOHANG), 0) << "the logger is still running";
  EXPECT_EQ(Get("/health").status, 200);
}

/*=== authentication ===*/

// The HPWD line kestrivon-tool passwd makes for the password "op pass".
std::string PasswordLine() {
  std::string line;
  std::string cmd = "printf 'op pass' | " + Quote(Tool()) + " passwd";
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256] = {0};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    buf[n] = 0;
    pclose(p);
    line = buf;
  }
  return line;
}

TEST(WebAuthEndToEnd, OffLoopbackThePasswordIsAsked) {
  e2e::TempDir tmp;
  std::string hashLine = PasswordLine();
  ASSERT_EQ(hashLine.rfind("HPWD {$y$", 0), 0u) << hashLine;
  WriteConfig(tmp.path, "PCM LOG", hashLine);
  LiveLogger open;
  ASSERT_TRUE(open.Start(tmp.path, {"--headless", "--dir", tmp.path, "--http", "0.0.0.0:0"})) << open.console;
  // Addresses a browser can use, loopback first: never the wildcard itself.
  EXPECT_EQ(open.url, "http://127.0.0.1:" + std::to_string(open.port) + "/") << open.console;
  EXPECT_NE(open.console.find("/ (all addresses)\n"), std::string::npos) << open.console;
  EXPECT_EQ(open.console.find("0.0.0.0:"), std::string::npos) << open.console;
  std::string url = "http://127.0.0.1:" + std::to_string(open.port) + "/api/days";
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{}, 401},
      {{"-u", "operator:op pas"}, 401},
      {{"-u", "operator:op passs"}, 401},
      {{"-u", "admin:op pass"}, 401},
      {{"-u", "operator:op pass"}, 200},
      {{"-u", "operator:op pass"}, 200},  // the second time from the remembered header
      {{"-H", "Authorization: Bearer x"}, 401},
  };
  for (const Case& c : cases) {
    Http h;
    // Failed logins slow their address down: a refusal to check yet is waited out.
    for (int tries = 0; tries < 10 && (h = Curl(url, c.args, tmp.path)).status == 429; tries++)
      sleep(unsigned(atoi(h.Header("Retry-After").c_str())));
    EXPECT_EQ(h.status, c.status);
    if (c.status == 401) {
      EXPECT_EQ(h.Header("WWW-Authenticate").rfind("Basic realm=\"kestrivon\"", 0), 0u);
    }
  }
  EXPECT_EQ(Curl("http://127.0.0.1:" + std::to_string(open.port) + "/nope", {}, tmp.path).status, 401)
      << "nothing is told before the password";
}

/*=== a logger with a password, on loopback ===*/

struct Guarded {
  e2e::TempDir tmp;
  LiveLogger live;
  bool ok = false;
};
Guarded* Guard = nullptr;

class WebGuarded : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Guard = new Guarded;
    Guarded& g = *Guard;
    std::string line = PasswordLine();
    if (line.rfind("HPWD {$y$", 0) != 0 || !e2e::ProgrammeWavWrite(g.tmp.path + "prog.wav", 120)) return;
    WriteConfig(g.tmp.path, "PCM LOG", line);
    g.ok = g.live.Start(g.tmp.path, {"--headless", "--dir", g.tmp.path, "--http", "127.0.0.1:0", "--sim-input",
                                     g.tmp.path + "prog.wav"});
  }
  static void TearDownTestSuite() {
    delete Guard;
    Guard = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(Guard && Guard->ok) << (Guard ? Guard->live.console : ""); }
  // Whether the health let the client in and answered: 200, or 503 until the first seconds
  // are stored.
  static bool LetIn(const Http& h) { return h.status == 200 || (h.status == 503 && h.body.find("\"recording\"") != std::string::npos); }
  // The health as the operator, or as another client when from is a loopback address.
  static Http Health(const std::string& password = "op pass", const char* from = nullptr) {
    std::vector<std::string> args;
    if (!password.empty()) args = {"-u", "operator:" + password};
    if (from) args.insert(args.end(), {"--interface", from});
    return Curl(Guard->live.url + "health", args, Guard->tmp.path);
  }
};

// First in the suite, so the operator's first login is made while the guesses come.
TEST_F(WebGuarded, AGuesserIsSlowedAndTheOperatorStillGetsIn) {
  std::atomic<bool> guessing{true};
  int checked = 0, slowed = 0, other = 0;
  std::thread guesser([&] {
    for (int i = 0; guessing; i++) {
      int status = Health("guess " + std::to_string(i), "127.0.0.3").status;
      (status == 401 ? checked : status == 429 ? slowed : other)++;
    }
  });
  sleep(1);
  std::vector<int> operatorGot;
  for (int i = 0; i < 5; i++) {
    operatorGot.push_back(LetIn(Health()));
    sleep(1);
  }
  guessing = false;
  guesser.join();
  EXPECT_EQ(operatorGot, std::vector<int>(5, true));
  EXPECT_EQ(other, 0);
  // Six seconds of guessing: failures at 0, 0.5, 1.5 and 3.5 s are checked, the rest refused.
  EXPECT_LE(checked, 6) << slowed << " slowed";
  EXPECT_GT(slowed, 0);
  EXPECT_TRUE(LetIn(Health("op pass", "127.0.0.3"))) << "the right password still works there";
}

TEST_F(WebGuarded, LoopbackIsAskedForThePasswordToo) {
  Http h = Health("");
  EXPECT_EQ(h.status, 401);
  EXPECT_EQ(h.Header("WWW-Authenticate").rfind("Basic realm=\"kestrivon\"", 0), 0u);
  EXPECT_EQ(Curl(Guard->live.url, {}, Guard->tmp.path).status, 401) << "the page too";
  EXPECT_TRUE(LetIn(Health()));
}

// Connections that trickle a header line now and then, more than one address may open: those
// beyond the address's cap are refused at once, the others cut once their request has taken
// too long, and meanwhile the operator is answered.
TEST_F(WebGuarded, SlowConnectionsCannotLockOthersOut) {
  const int count = WEB_CONNECTIONS_PER_ADDRESS + 12;
  std::vector<int> fds;
  for (int i = 0; i < count; i++) {
    int fd = Connect(Guard->live.port, "127.0.0.2");
    ASSERT_GE(fd, 0);
    const char line[] = "GET /health HTTP/1.1\r\n";
    send(fd, line, sizeof line - 1, MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  std::vector<bool> closed(count, false);
  auto closedCount = [&] {
    int n = 0;
    for (int i = 0; i < count; i++) {
      pollfd p{fds[i], POLLIN, 0};
      char c[512];
      if (!closed[i] && poll(&p, 1, 0) > 0 && recv(fds[i], c, sizeof c, MSG_DONTWAIT) <= 0) closed[i] = true;
      n += closed[i];
    }
    return n;
  };
  EXPECT_TRUE(e2e::WaitUntil([&] { return closedCount() >= count - WEB_CONNECTIONS_PER_ADDRESS; }, 8000))
      << closedCount() << " closed at once";
  int rounds = 0, answered = 0;
  // A header line every 2 s: each byte would restart an idle time-out.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(WEB_REQUEST_SECONDS * 4);
  bool allCut = false;
  while (!allCut && std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < count; i++) {
      std::string line = "X-Slow-" + std::to_string(rounds) + ": 1\r\n";
      if (!closed[i]) send(fds[i], line.data(), line.size(), MSG_NOSIGNAL);
    }
    rounds++;
    answered += LetIn(Health());
    sleep(2);
    allCut = closedCount() == count;
  }
  EXPECT_TRUE(allCut) << closedCount() << " of " << count << " cut";
  EXPECT_EQ(answered, rounds) << "the operator was answered each time";
  EXPECT_GE(rounds, 3);
  for (int fd : fds) close(fd);
}

// The operator's /health on a connection of its own from 127.0.0.1: its status (0 when nothing
// came within waitMs) and in *ms how long the answer took.
int OperatorHealth(int waitMs, double* ms) {
  auto t0 = std::chrono::steady_clock::now();
  std::string answer = Exchange(Guard->live.port,
                                "GET /health HTTP/1.1\r\nHost: x\r\nAuthorization: Basic b3BlcmF0b3I6b3AgcGFzcw==\r\n"
                                "Connection: close\r\n\r\n", waitMs);
  *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  return StatusOf(answer);
}

// Clients that are kept apart by address: count connections spread over 127.0.0.first and the
// addresses after it, each address below its cap. -1 entries are those that could not connect.
std::vector<int> ConnectSpread(int count, int first) {
  std::vector<int> fds;
  const int perAddress = WEB_CONNECTIONS_PER_ADDRESS - 8;
  for (int i = 0; i < count; i++) {
    std::string from = "127.0.0." + std::to_string(first + i / perAddress);
    fds.push_back(Connect(Guard->live.port, from.c_str()));
  }
  return fds;
}

// The operator's health, asked now and then while others keep the server busy: each within the
// bound on waiting (the real figures go to the test's output).
void OperatorAnsweredMeanwhile(const char* what, int times, const std::function<void()>& between) {
  enum { WAIT_MS = 5000 };  // a bound on waiting, generous for a loaded machine
  double worst = 0;
  for (int i = 0; i < times; i++) {
    between();
    double ms = 0;
    int status = OperatorHealth(WAIT_MS, &ms);
    EXPECT_TRUE(status == 200 || status == 503) << what << ": " << status << " after " << ms << " ms";
    EXPECT_LT(ms, WAIT_MS) << what;
    worst = std::max(worst, ms);
  }
  printf("%s: the operator's /health asked %d times, the slowest answer in %.1f ms\n", what, times, worst);
  ::testing::Test::RecordProperty("operator_health_worst_ms", std::to_string(worst));
}

// Two hundred connections from five addresses, each a request that never ends (a header line
// now and then): the operator is answered all the while.
TEST_F(WebGuarded, TwoHundredSlowConnectionsLeaveTheOperatorAnswered) {
  std::vector<int> fds = ConnectSpread(200, 10);
  int open = 0;
  for (int fd : fds) {
    const char line[] = "GET /health HTTP/1.1\r\n";
    open += fd >= 0 && send(fd, line, sizeof line - 1, MSG_NOSIGNAL) > 0;
  }
  EXPECT_EQ(open, 200) << "each address stays below its cap";
  int round = 0;
  OperatorAnsweredMeanwhile("200 slow connections", 5, [&] {
    std::string line = "X-Slow-" + std::to_string(round++) + ": 1\r\n";
    for (int fd : fds)
      if (fd >= 0) send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    sleep(1);
  });
  for (int fd : fds)
    if (fd >= 0) close(fd);
}

// Five hundred kept-alive clients from twenty addresses asking /health as fast as they are
// answered, half with the password and half without: the operator is answered all the while.
TEST_F(WebGuarded, FiveHundredFloodingClientsLeaveTheOperatorAnswered) {
  struct Flooder {
    int fd;
    std::string got;
    int answers = 0;
  };
  std::vector<Flooder> flood;
  for (int fd : ConnectSpread(500, 20)) flood.push_back(Flooder{fd, "", 0});
  const std::string withPassword = "GET /health HTTP/1.1\r\nHost: x\r\nAuthorization: Basic b3BlcmF0b3I6b3AgcGFzcw==\r\n\r\n";
  const std::string without = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  auto ask = [&](size_t i) {
    const std::string& q = i % 2 ? without : withPassword;
    if (send(flood[i].fd, q.data(), q.size(), MSG_NOSIGNAL) <= 0) close(flood[i].fd), flood[i].fd = -1;
  };
  for (size_t i = 0; i < flood.size(); i++)
    if (flood[i].fd >= 0) ask(i);
  std::atomic<bool> flooding{true};
  std::thread pump([&] {
    std::vector<pollfd> polls(flood.size());
    while (flooding) {
      for (size_t i = 0; i < flood.size(); i++) polls[i] = pollfd{flood[i].fd, POLLIN, 0};
      if (poll(polls.data(), polls.size(), 100) <= 0) continue;
      for (size_t i = 0; i < flood.size(); i++) {
        if (flood[i].fd < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[16384];
        ssize_t n = recv(flood[i].fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) {
          close(flood[i].fd), flood[i].fd = -1;
          continue;
        }
        Flooder& f = flood[i];
        f.got.append(buf, size_t(n));
        // Each whole answer (headers and Content-Length bytes) is followed by the next request.
        for (size_t head; (head = f.got.find("\r\n\r\n")) != std::string::npos;) {
          Http h;
          h.headers = f.got.substr(0, head + 2);
          size_t whole = head + 4 + size_t(atoi(h.Header("Content-Length").c_str()));
          if (f.got.size() < whole) break;
          f.got.erase(0, whole);
          f.answers++;
          ask(i);
        }
      }
    }
  });
  sleep(1);
  OperatorAnsweredMeanwhile("500 flooding clients", 5, [] { usleep(500 * 1000); });
  flooding = false;
  pump.join();
  int answers = 0, open = 0;
  for (const Flooder& f : flood) {
    answers += f.answers;
    open += f.fd >= 0;
    if (f.fd >= 0) close(f.fd);
  }
  printf("500 flooding clients: %d answers to them, %d connections still open\n", answers, open);
  EXPECT_GT(answers, 500) << "the flood was answered too";
}

TEST(WebAuthEndToEnd, WithoutAPasswordItStaysOnLoopback) {
  e2e::TempDir tmp;
  WriteConfig(tmp.path, "PCM LOG", "HTTP 0 {0.0.0.0}\n");
  LiveLogger l;
  ASSERT_TRUE(l.Start(tmp.path, {"--headless", "--dir", tmp.path, "--http", "0.0.0.0:0"})) << l.console;
  EXPECT_NE(l.console.find("web: no password set (HPWD, made by kestrivon-tool passwd): listening on 127.0.0.1 only, not 0.0.0.0"),
            std::string::npos) << l.console;
  EXPECT_EQ(l.url.rfind("http://127.0.0.1:", 0), 0u) << l.url;
  // On loopback no credentials are asked for.
  EXPECT_EQ(Curl(l.url + "api/days", {}, tmp.path).status, 200);
}

// While nothing can be stored, the health names the reason: here the configuration written
// before the first start names a storage folder on a disk that is not there.
TEST(WebStart, HealthNamesWhyNothingIsStored) {
  e2e::TempDir tmp;
  ASSERT_EQ(Shell(Quote(Tool()) + " config --defaults > " + Quote(tmp.path + "kestrivon.cfg")), 0);
  std::string cfg = ReadText(tmp.path + "kestrivon.cfg");
  size_t at = cfg.find("AUDO {audio/}");
  ASSERT_NE(at, std::string::npos) << cfg;
  cfg.replace(at, 13, "AUDO {" + tmp.path + "disk/audio/}");
  std::ofstream(tmp.path + "kestrivon.cfg") << cfg;
  ASSERT_TRUE(e2e::ProgrammeWavWrite(tmp.path + "prog.wav", 5));
  LiveLogger l;
  ASSERT_TRUE(l.Start(tmp.path, {"--headless", "--dir", tmp.path, "--http", "127.0.0.1:0", "--sim-input",
                                 tmp.path + "prog.wav"})) << l.console;
  Http h;
  const std::string reason = "\"reason\": \"no storage folder can take the hour file";
  EXPECT_TRUE(e2e::WaitUntil([&] { return (h = Curl(l.url + "health", {}, tmp.path)).body.find(reason) != std::string::npos; }, 30000))
      << h.body;
  EXPECT_EQ(h.status, 503);
  EXPECT_NE(h.body.find("AUDO lines of LOGR 0 in " + tmp.path + "kestrivon.cfg"), std::string::npos) << h.body;
  EXPECT_NE(h.body.find("\"hour_file\": \"\""), std::string::npos) << "no file is open: " << h.body;
  EXPECT_FALSE(e2e::FileExists(tmp.path + "disk")) << "a missing disk's folder was made";
}

TEST(WebStart, BadHttpOptionsStopTheStartAndPortZeroInTheFileIsOff) {
  e2e::TempDir tmp;
  WriteConfig(tmp.path, "PCM LOG");
  for (const char* bad : {"127.0.0.1", "127.0.0.1:65536", "::1:80", "localhost:80", ":80", "127.0.0.1:x"}) {
    SCOPED_TRACE(bad);
    e2e::RunResult r = e2e::LoggerRun(tmp.path, {"--headless", "--dir", tmp.path, "--http", bad, "--sim-seconds", "0"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.console.find("bad --http value"), std::string::npos) << r.console;
  }
  // Off three ways: port 0 or the word off in the file, off on the command line.
  std::string cfg = ReadText(tmp.path + "kestrivon.cfg");
  std::string offLine = cfg;
  offLine.replace(offLine.find("HTTP 0 {127.0.0.1}"), strlen("HTTP 0 {127.0.0.1}"), "HTTP off");
  struct Off {
    std::string cfg;
    std::vector<std::string> extra;
    const char* says;
  } offs[] = {
      {cfg, {}, "web: off (HTTP line of kestrivon.cfg)"},
      {offLine, {}, "web: off (HTTP line of kestrivon.cfg)"},
      {cfg, {"--http", "off"}, "web: off (--http off)"},
  };
  for (const Off& o : offs) {
    std::ofstream(tmp.path + "kestrivon.cfg") << o.cfg;
    std::vector<std::string> args = {"--headless", "--dir", tmp.path, "--sim-clock", "2026-07-03 10:00:00",
                                     "--sim-seconds", "2"};
    args.insert(args.end(), o.extra.begin(), o.extra.end());
    e2e::RunResult off = e2e::LoggerRun(tmp.path, args);
    EXPECT_EQ(off.exitCode, 0);
    EXPECT_NE(off.console.find(o.says), std::string::npos) << off.console;
    EXPECT_EQ(off.console.find("web: http"), std::string::npos) << off.console;
  }
  std::ofstream(tmp.path + "kestrivon.cfg") << cfg;
  e2e::RunResult six = e2e::LoggerRun(tmp.path, {"--headless", "--dir", tmp.path, "--http", "[::1]:0", "--sim-clock",
                                                 "2026-07-03 10:00:00", "--sim-seconds", "2"});
  EXPECT_EQ(six.exitCode, 0);
  EXPECT_NE(six.console.find("web: http://[::1]:"), std::string::npos) << six.console;
}

TEST(WebStart, APortTakenAtTheStartIsTriedAgainUntilItIsFree) {
  e2e::TempDir tmp;
  WriteConfig(tmp.path, "PCM LOG");
  // Another program holds the port when the logger starts.
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(holder, (sockaddr*)&a, sizeof a), 0);
  ASSERT_EQ(listen(holder, 4), 0);
  ASSERT_EQ(getsockname(holder, (sockaddr*)&a, &len), 0);
  std::string port = std::to_string(ntohs(a.sin_port));
  pid_t pid = e2e::LoggerSpawn(tmp.path, {"--headless", "--dir", tmp.path, "--http", "127.0.0.1:" + port});
  ASSERT_GT(pid, 0);
  std::string console;
  bool refused = e2e::WaitUntil([&] {
    console = ReadText(tmp.path + "console.txt");
    return console.find("WEB: cannot listen on 127.0.0.1 port " + port) != std::string::npos;
  }, 60000);
  EXPECT_NE(console.find("web: cannot listen on 127.0.0.1 port " + port + "; trying again every 5 s"),
            std::string::npos) << console;
  close(holder);
  bool served = refused && e2e::WaitUntil([&] {
    console = ReadText(tmp.path + "console.txt");
    return console.find("web: http://127.0.0.1:" + port + "/") != std::string::npos;
  }, 60000);
  int status = served ? Curl("http://127.0.0.1:" + port + "/api/days", {}, tmp.path).status : 0;
  kill(pid, SIGTERM);
  EXPECT_EQ(e2e::LoggerWait(pid), 0);
  console = ReadText(tmp.path + "console.txt");
  ASSERT_TRUE(refused) << console;
  ASSERT_TRUE(served) << console;
  EXPECT_EQ(status, 200);
  // The error event, then its end, in the saved log (newest first there).
  std::vector<std::string> web;
  for (const e2e::LoggedEvent& e : e2e::EventLogRead(tmp.path + "kestrivon.dat"))
    if (e.text.rfind("WEB: ", 0) == 0) web.insert(web.begin(), std::to_string(e.type()) + " " + e.text);
  std::vector<std::string> want = {"8 WEB: cannot listen on 127.0.0.1 port " + port,
                                   "8 WEB: listening on 127.0.0.1 port " + port};
  EXPECT_EQ(web, want) << console;
}

}  // namespace
