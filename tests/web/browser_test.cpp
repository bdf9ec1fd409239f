// The page in a real browser: Debian's chromium driven by puppeteer-core (tests/web/browser)
// against a logger serving hours made on the virtual clock. KESTRIVON_WEB_SHOTS names a
// folder for the two screenshots of the timeline's test (README's come from there); otherwise
// they go to the test's own folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "web/web_fixture.h"

namespace {

using namespace webtest;
namespace fs = std::filesystem;

// Serve() makes a folder with seconds (four minutes unless told) of the programme (speech,
// silence as dead air, music) at each moment given, on the virtual clock, then a logger serving
// it live; env ("NAME=value") for both. Starts are the moments' "YYYY-MM-DD HH:MM:SS", oldest
// first.
struct WebBrowser : ::testing::Test {
  e2e::TempDir tmp;
  LiveLogger live;
  std::string prog;
  std::string cfgExtra;                 // more configuration lines, before logger 0's own
  std::vector<std::string> firstExtra;  // more arguments of the first simulated run

  void Serve(const std::vector<std::string>& starts, int seconds = 240, const std::vector<std::string>& env = {}) {
    ASSERT_EQ(system(("bash " + Quote(std::string(KV_SOURCE_DIR) + "/scripts/web-test-deps")).c_str()), 0);
    ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "scripts/install-deps installs chromium";
    prog = tmp.path + "prog.wav";
    fs::create_directories(tmp.path + "audio");
    fs::create_directories(tmp.path + "profile");
    ASSERT_TRUE(e2e::ProgrammeWavWrite(prog, 120));
    e2e::ConfigWrite(tmp.path, {"audio/"}, "PCM LOG", 35, 0,
                     "CHNL {FM left}\nCHNR {FM right}\nCHNS {Radio One FM}\nCHNE {Studio}\n" + cfgExtra);
    for (const std::string& start : starts) {
      std::vector<std::string> args = {"--headless", "--dir", tmp.path, "--sim-clock", start,
                                       "--sim-seconds", std::to_string(seconds), "--sim-input", prog};
      if (&start == &starts[0]) args.insert(args.end(), firstExtra.begin(), firstExtra.end());
      e2e::RunResult sim = e2e::LoggerRun(tmp.path, args, env);
      ASSERT_EQ(sim.exitCode, 0) << start << "\n" << sim.console;
    }
    ASSERT_TRUE(live.Start(tmp.path, {"--headless", "--dir", tmp.path, "--http", "127.0.0.1:0", "--sim-input", prog}, env))
        << live.console;
  }

  // Runs node on script in tests/web/browser with KV_URL, KV_PROFILE and env ("NAME=value"
  // words, quoted); its exit code (-1 when it did not exit) and everything it printed.
  int ScriptRun(const std::string& script, const std::string& env, std::string* out) {
    std::string cmd = "cd " + Quote(std::string(KV_SOURCE_DIR) + "/tests/web/browser") + " && KV_URL=" +
                      Quote(live.url) + " KV_PROFILE=" + Quote(tmp.path + "profile") + " " + env +
                      " timeout 400 node " + script + " 2>&1";
    int rc = -1;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
      rc = pclose(p);
    }
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
};

TEST_F(WebBrowser, EventsInTheirColoursPlayFromAClickAndFitAPhone) {
  // An hour ago, mostly the newest day the page opens on.
  std::string start = LocalAt(-3600, 10, 0);
  ASSERT_NO_FATAL_FAILURE(Serve({start}));
  std::string out;
  int rc = ScriptRun("page_check.js", "KV_DAY=" + Quote(start.substr(0, 10)), &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("page_check: ok"), std::string::npos) << out;
  EXPECT_EQ(live.Stop(), 0);
}

// Two days of events; order_check.js holds one day's answer back until another day was clicked.
TEST_F(WebBrowser, ALateAnswerLeavesTheDayClickedLastShown) {
  std::string older = LocalAt(-3600 - 86400, 10, 0), newer = LocalAt(-3600, 10, 0);
  ASSERT_NO_FATAL_FAILURE(Serve({older, newer}));
  std::string out;
  int rc = ScriptRun("order_check.js", "KV_DAYS=" + Quote(older.substr(0, 10) + " " + newer.substr(0, 10)), &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("order_check: ok"), std::string::npos) << out;
  EXPECT_EQ(live.Stop(), 0);
}

// A day under a hold is marked on the page; a listen and a download through it are each one
// record of the audit trail, with the block they asked for.
TEST_F(WebBrowser, AHeldDayIsMarkedAndAListenAndADownloadAreAudited) {
  std::string start = LocalAt(-3600, 10, 0);
  std::string day = start.substr(0, 10);
  std::ofstream(tmp.path + "kestrivon.holds")
      << "HOLD 1 all " << day << "T00:00:00 " << day << "T23:59:59 - " << day << "T00:00:00 {Complaint 117}\n";
  ASSERT_NO_FATAL_FAILURE(Serve({start}));
  std::string out;
  int rc = ScriptRun("audit_check.js", "KV_DAY=" + Quote(day) + " KV_REASON=" + Quote("Complaint 117"), &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("audit_check: ok"), std::string::npos) << out;
  EXPECT_EQ(live.Stop(), 0);
  std::string trail = ReadText(tmp.path + "kestrivon-audit.log");
  EXPECT_EQ(e2e::CountOf(trail, "\"kind\": \"listen\", \"user\": \"-\", \"address\": \"127.0.0.1\", \"logger\": 0, \"from\": \"" + day),
            1) << trail;
  EXPECT_EQ(e2e::CountOf(trail, "\"kind\": \"download\", \"user\": \"-\", \"address\": \"127.0.0.1\", \"logger\": 0, \"from\": \"" + day),
            1) << trail;
}

// Two hours over the fall-back in London (01:00-02:00 local twice): rows of each pass of the
// repeated hour show their zone and pass, the hour title names the pass, the clock its zone; a
// second-pass row plays its own pass, and playing on over the change reaches it.
TEST_F(WebBrowser, BothPassesOfTheRepeatedHourShowTheirZone) {
  ASSERT_NO_FATAL_FAILURE(Serve({"2027-10-31 00:30:00Z"}, 7200, {"TZ=Europe/London"}));
  std::string out;
  int rc = ScriptRun("zone_check.js",
                     "TZ=Europe/London KV_DAY=2027-10-31 KV_HOUR=01 KV_FIRST=BST KV_SECOND=GMT KV_OUT=GMT "
                     "KV_SECOND_OFFSET=+00:00 KV_CHANGE=2027-10-31T01:00:00Z", &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("zone_check: ok"), std::string::npos) << out;
  EXPECT_EQ(live.Stop(), 0);
}

// Twenty-two minutes over 16:00 in Berlin (15:48-16:10 CET, 14:48-15:10 UTC) and the live
// hour: a share link plays from its moment with the wall time shown, on across the hour; the
// timeline zoomed to a minute plays from a click; the live hour's timeline gains seconds; at
// 1280x800 and 360x740, where README's screenshots are taken.
TEST_F(WebBrowser, AShareLinkPlaysFromItsMomentOnAcrossTheHourAndTheTimelineIsLive) {
  ASSERT_NO_FATAL_FAILURE(Serve({"2027-01-03 14:48:00Z"}, 1320, {"TZ=Europe/Berlin"}));
  const char* shots = getenv("KESTRIVON_WEB_SHOTS");
  std::string shotDir = shots && *shots ? shots : tmp.path;
  std::string out;
  int rc = ScriptRun("timeline_check.js",
                     "TZ=Europe/Berlin KV_T=2027-01-03T14:59:50Z KV_ZONE=CET KV_OFFSET=+01:00 KV_SHOTS=" +
                         Quote(shotDir), &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("timeline_check: ok"), std::string::npos) << out;
  for (const char* name : {"web-1280.png", "web-360.png"}) {
    SCOPED_TRACE(name);
    std::string png = shotDir + "/" + name;
    ASSERT_TRUE(fs::exists(png));
    EXPECT_GT(fs::file_size(png), 10000u);
    EXPECT_EQ(ReadText(png).substr(1, 3), "PNG");
  }
  EXPECT_EQ(live.Stop(), 0);
}

// Finding on a programme of two days: contacts on the older, dead air and an hour change on the
// newer. find_check.js drives the kinds, the folded rows, next/previous dead air, the search
// across days, the keys, the block's points and the station names at 1280 and 360 pixels wide.
// Logger 1 records under its NAME line; logger 2 only shows folders, so it is not offered.
TEST_F(WebBrowser, FindingDeadAirContactsAndBlocksByKeyAndByStation) {
  std::string older = LocalAt(-7200 - 2 * 86400, 10, 0), newer = LocalAt(-7200, 58, 0);
  std::ofstream(tmp.path + "lines.txt") << "20.05 CTS HIGH\n25.05 CTS LOW\n";
  firstExtra = {"--sim-lines", tmp.path + "lines.txt"};
  cfgExtra = "LOGR 1\nRECD 1\nNAME {Radio Two}\nCHNS {R2 stereo}\nAUDO {audio1/}\nLOGR 2\nCHNS {Elsewhere FM}\n";
  fs::create_directories(tmp.path + "audio1");
  ASSERT_NO_FATAL_FAILURE(Serve({older, newer}));
  std::string out;
  int rc = ScriptRun("find_check.js",
                     "KV_CONTACT_DAY=" + Quote(older.substr(0, 10)) + " KV_DAY=" + Quote(newer.substr(0, 10)) +
                         " KV_WORD='cts LINE high' KV_STATIONS=" + Quote("0=Radio One FM|1=Radio Two") +
                         " KV_FILE_STATION=Radio_One_FM",
                     &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("find_check: ok"), std::string::npos) << out;
  EXPECT_EQ(live.Stop(), 0);
}

}  // namespace
