// The page in a real browser: Debian's chromium driven by puppeteer-core (tests/web/browser)
// against a logger serving an hour made on the virtual clock. KESTRIVON_WEB_SHOTS names a
// folder for the two screenshots (README's come from there); otherwise they go to the test's
// own folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "web/web_fixture.h"

namespace {

using namespace webtest;
namespace fs = std::filesystem;

TEST(WebBrowser, EventsInTheirColoursPlayFromAClickAndFitAPhone) {
  std::string browserDir = std::string(KV_SOURCE_DIR) + "/tests/web/browser";
  ASSERT_EQ(system(("bash " + Quote(std::string(KV_SOURCE_DIR) + "/scripts/web-test-deps")).c_str()), 0);
  ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "scripts/install-deps installs chromium";
  e2e::TempDir tmp;
  std::string prog = tmp.path + "prog.wav";
  fs::create_directories(tmp.path + "audio");
  ASSERT_TRUE(e2e::ProgrammeWavWrite(prog, 120));
  e2e::ConfigWrite(tmp.path, {"audio/"}, "PCM LOG", 35, 0,
                   "CHNL {FM left}\nCHNR {FM right}\nCHNS {Radio One FM}\nCHNE {Studio}\n");
  // Four minutes of the programme an hour ago: speech, silence (dead air), music.
  std::string start = LocalAt(-3600, 10, 0);
  e2e::RunResult sim = e2e::LoggerRun(tmp.path, {"--headless", "--dir", tmp.path, "--sim-clock", start,
                                                 "--sim-seconds", "240", "--sim-input", prog});
  ASSERT_EQ(sim.exitCode, 0) << sim.console;
  LiveLogger live;
  ASSERT_TRUE(live.Start(tmp.path, {"--headless", "--dir", tmp.path, "--http", "127.0.0.1:0", "--sim-input", prog}))
      << live.console;
  const char* shots = getenv("KESTRIVON_WEB_SHOTS");
  std::string shotDir = shots && *shots ? shots : tmp.path;
  std::string profile = tmp.path + "profile";
  fs::create_directories(profile);
  std::string cmd = "cd " + Quote(browserDir) + " && KV_URL=" + Quote(live.url) + " KV_DAY=" +
                    Quote(start.substr(0, 10)) + " KV_SHOTS=" + Quote(shotDir) + " KV_PROFILE=" + Quote(profile) +
                    " timeout 400 node page_check.js 2>&1";
  std::string out;
  int rc = -1;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    rc = pclose(p);
  }
  EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 0) << out;
  EXPECT_NE(out.find("page_check: ok"), std::string::npos) << out;
  for (const char* name : {"web-1280.png", "web-360.png"}) {
    SCOPED_TRACE(name);
    std::string png = shotDir + "/" + name;
    ASSERT_TRUE(fs::exists(png));
    EXPECT_GT(fs::file_size(png), 10000u);
    EXPECT_EQ(ReadText(png).substr(1, 3), "PNG");
  }
  EXPECT_EQ(live.Stop(), 0);
}

}  // namespace
