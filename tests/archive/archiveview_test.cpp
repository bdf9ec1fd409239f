// The archive view through the real rclone: an archive of two stations made by the loggers' own
// archiving (a virtual-clock run each, then a real-clock run until every copy is made), served
// by `kestrivon --archive-view` from a local remote and from `rclone serve webdav` on loopback.
// Its answers are held against the stations' own files and the tool's exports, and the archive
// is the same, byte for byte and time for time, after the session.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "archive/rclone.h"
#include "web/web_fixture.h"

using namespace e2e;
using webtest::Curl;
using webtest::Http;
using webtest::LiveLogger;
using webtest::Quote;

namespace {

namespace fs = std::filesystem;

std::string Tool() { return std::string(KV_TOOL_PATH) + "/kestrivon-tool"; }

std::string Sha256(const std::string& path) {
  int rc = 0;
  std::string out = ShellRun("sha256sum " + Quote(path), &rc);
  return rc == 0 ? out.substr(0, 64) : "missing " + path;
}

// Every file and folder under root: its size, modification time (ns) and SHA-256.
std::map<std::string, std::string> TreeState(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    std::string what = std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec);
    if (e.is_regular_file()) what += " " + Sha256(e.path());
    out[e.path().string().substr(root.size())] = what;
  }
  return out;
}

struct Site {
  std::string dir, store, name;
};

// Two stations' archive in remote/ of the test's folder, each made by its logger: Alpha_FM
// across a midnight (with a key, so its first day is signed, and a hold), Beta one morning.
struct ArchiveView : ::testing::Test {
  TempDir tmp;
  std::string remote = tmp.path + "remote/", conf = tmp.path + "rclone.conf", prog = tmp.path + "prog.wav";
  std::string verbs = tmp.path + "verbs.txt";
  Site alpha{tmp.path + "alpha/", tmp.path + "alpha/store/", "Alpha_FM"};
  Site beta{tmp.path + "beta/", tmp.path + "beta/store/", "Beta"};
  std::vector<std::string> env;
  LiveLogger view;

  void SetUp() override {
    fs::create_directories(remote);
    fs::create_directories(tmp.path + "bin");
    ASSERT_TRUE(ProgrammeWavWrite(prog, 20));
    std::ofstream(conf) << "[arch]\ntype = alias\nremote = " << remote << "\n";
    // Every rclone the view runs says its verb first.
    std::ofstream(tmp.path + "bin/rclone") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << Quote(verbs)
                                           << "\nexec /usr/bin/rclone \"$@\"\n";
    fs::permissions(tmp.path + "bin/rclone", fs::perms::owner_all);
    env = {"RCLONE_CONFIG=" + conf, "KESTRIVON_TEST_ARCHIVE_TIMES=200,1000,1500"};
    ASSERT_NO_FATAL_FAILURE(Make(alpha, "2026-07-03 23:58:00", true));
    ASSERT_NO_FATAL_FAILURE(Make(beta, "2026-07-03 10:58:00", false));
  }

  void Make(const Site& s, const char* start, bool signedHeld) {
    fs::create_directories(s.store);
    ConfigWrite(s.dir, {s.store}, "PCM LOG", 3650, 0, "");
    std::ofstream(s.dir + "kestrivon.cfg", std::ios::app) << "CHNS {" << s.name << "}\nARCH {arch:}\n";
    if (signedHeld) {
      int rc = -1;
      ShellRun(Quote(Tool()) + " keygen --config " + Quote(s.dir + "kestrivon.cfg"), &rc);
      ASSERT_EQ(rc, 0);
      std::ofstream(s.dir + "kestrivon.holds")
          << "HOLD 1 all 2026-07-03T23:00:00 2026-07-04T00:30:00 - 2026-07-03T00:00:00 {Complaint 117}\n";
    }
    RunResult r = LoggerRun(s.dir, {"--headless", "--dir", s.dir, "--sim-clock", start, "--sim-seconds", "240",
                                    "--sim-input", prog}, env);
    ASSERT_EQ(r.exitCode, 0) << r.console;
    // On the real clock until its spool is empty: what the short run could not copy.
    pid_t pid = LoggerSpawn(s.dir, {"--headless", "--dir", s.dir, "--sim-input", prog}, env);
    bool emptied = WaitUntil([&] { return ArchiveSpoolEmpty(s.dir + "archive-0.spool"); }, 120000);
    kill(pid, SIGTERM);
    EXPECT_EQ(LoggerWait(pid), 0);
    ASSERT_TRUE(emptied) << ReadText(s.dir + "console.txt");
  }

  // The view of remoteName on a free loopback port, its rclone through the verb-telling one.
  void ViewStart(const std::string& remoteName, const std::vector<std::string>& extra = {}) {
    fs::create_directories(tmp.path + "view");
    std::vector<std::string> args = {"--archive-view", remoteName, "--http", "127.0.0.1:0", "--dir", tmp.path + "view/"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<std::string> e = env;
    e.push_back("PATH=" + tmp.path + "bin:" + getenv("PATH"));
    ASSERT_TRUE(view.Start(tmp.path + "view/", args, e)) << view.console;
  }

  Http Get(const std::string& path, const std::vector<std::string>& extra = {}) {
    return Curl(view.url.substr(0, view.url.size() - 1) + path, extra, tmp.path);
  }

  // The tool's export of the site's block, made from its own store.
  std::string Exported(const Site& s, const std::string& from, const std::string& to) {
    std::string out = tmp.path + "export-" + s.name + ".wav";
    int rc = -1;
    std::string said = ShellRun(Quote(Tool()) + " export-audio --config " + Quote(s.dir + "kestrivon.cfg") + " " +
                                Quote(from) + " " + Quote(to) + " " + Quote(out), &rc);
    EXPECT_EQ(rc, 0) << said;
    return ReadText(out);
  }

  // The view's answers a session of the page makes, each checked against the sites' files.
  void SessionCheck() {
    Http st = Get("/api/stations");
    EXPECT_EQ(st.status, 200);
    EXPECT_EQ(st.body, "{\"archive\": true, \"stations\": [{\"logger\": 0, \"name\": \"Alpha_FM\"}, "
                       "{\"logger\": 1, \"name\": \"Beta\"}]}\n");
    // Days: both of Alpha's hours' days, by number and by name alike.
    Http days = Get("/api/days?logger=0");
    EXPECT_NE(days.body.find("{\"day\": \"2026-07-04\", \"events\": "), std::string::npos) << days.body;
    EXPECT_NE(days.body.find("{\"day\": \"2026-07-03\", \"events\": "), std::string::npos) << days.body;
    EXPECT_EQ(Get("/api/days?logger=Alpha_FM").body, days.body);
    // Events from the archived event log: the log download is the tool's export of that file.
    std::string newest;
    for (const auto& e : fs::directory_iterator(remote + "Beta"))
      if (fs::exists(e.path() / "kestrivon.dat")) newest = std::max(newest, e.path().string());
    ASSERT_FALSE(newest.empty());
    int rc = -1;
    std::string tsv = tmp.path + "beta.tsv";
    ShellRun(Quote(Tool()) + " export-log --config " + Quote(beta.dir + "kestrivon.cfg") + " " +
                 Quote(newest + "/kestrivon.dat") + " " + Quote(tsv), &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(Get("/api/log.tsv?logger=Beta").body, ReadText(tsv));
    Http events = Get("/api/events?logger=1&day=2026-07-03");
    EXPECT_EQ(events.status, 200);
    EXPECT_NE(events.body.find("\"time\": \"2026-07-03 11:00:00"), std::string::npos) << events.body;
    EXPECT_EQ(Get("/api/levels?logger=1&hour=2026-07-03%2010").status, 200);
    // Audio across Beta's two hours, whole and a range, the tool's bytes from the store.
    std::string block = "from=2026-07-03%2010:59:00&to=2026-07-03%2011:01:30";
    std::string whole = Exported(beta, "2026-07-03 10:59:00", "2026-07-03 11:01:30");
    ASSERT_GT(whole.size(), 100000u);
    Http audio = Get("/api/audio?logger=1&" + block);
    EXPECT_EQ(audio.status, 200);
    EXPECT_TRUE(audio.body == whole) << audio.body.size() << " bytes, not " << whole.size();
    Http range = Get("/api/audio?logger=Beta&" + block, {"-H", "Range: bytes=5000-70999"});
    EXPECT_EQ(range.status, 206);
    EXPECT_TRUE(range.body == whole.substr(5000, 66000));
    std::string across = Exported(alpha, "2026-07-03 23:59:30", "2026-07-04 00:00:30");
    EXPECT_TRUE(Get("/api/audio?logger=0&from=2026-07-03%2023:59:30&to=2026-07-04%2000:00:30").body == across);
    // Manifests and the signature, as the archive and the station hold them.
    EXPECT_EQ(Get("/api/manifest?logger=0&day=2026-07-03").body, ReadText(alpha.store + "20260703.sha256"));
    EXPECT_EQ(Get("/api/manifest?logger=0&day=2026-07-03&signature=1").body,
              ReadText(alpha.store + "20260703.sha256.minisig"));
    EXPECT_EQ(Get("/api/manifest?logger=1&day=2026-07-03").body, ReadText(beta.store + "20260703.sha256"));
    EXPECT_EQ(Get("/api/manifest?logger=1&day=2026-07-04").status, 404);
    // Holds: Alpha's site has one, Beta's none.
    Http holds = Get("/api/holds?logger=0");
    EXPECT_NE(holds.body.find("\"reason\": \"Complaint 117\""), std::string::npos) << holds.body;
    EXPECT_EQ(Get("/api/holds?logger=1").body, "[]\n");
    // Loudness from the archived loudness files: the tool's figures of the store's.
    Http loud = Get("/api/loudness?logger=1&from=2026-07-03%2010:59:00&to=2026-07-03%2011:01:00");
    EXPECT_EQ(loud.status, 200) << loud.body;
    std::string figures = ShellRun(Quote(Tool()) + " loudness --config " + Quote(beta.dir + "kestrivon.cfg") +
                                       " '2026-07-03 10:59:00' '2026-07-03 11:01:00'", &rc);
    EXPECT_NE(loud.body.find("\"seconds\": 120"), std::string::npos) << loud.body << figures;
    size_t at = figures.find("integrated: ");
    ASSERT_NE(at, std::string::npos) << figures;
    std::string integrated = figures.substr(at + 12, figures.find(' ', at + 12) - at - 12);
    EXPECT_NE(loud.body.find("\"integrated\": " + integrated + ","), std::string::npos) << loud.body << figures;
    // Names that are not a station's, or would leave the archive, are refused.
    for (const char* bad : {"2", "../Beta", "Gamma", "-1", "Beta%2F..%2F..", "%2E%2E"})
      EXPECT_EQ(Get(std::string("/api/days?logger=") + bad).status, 400) << bad;
    EXPECT_EQ(Get("/api/status?logger=1").status, 200);
  }

  // Every rclone the view ran only read.
  void VerbsCheck() {
    std::istringstream in(ReadText(verbs));
    std::string verb;
    int n = 0;
    for (; std::getline(in, verb); n++)
      EXPECT_TRUE(verb == "lsf" || verb == "cat" || verb == "lsjson" || verb == "hashsum" || verb == "size") << verb;
    EXPECT_GT(n, 0);
  }
};

TEST_F(ArchiveView, TwoStationsOfALocalRemoteReadOnly) {
  // A folder the archive holds under a name no station has is left out.
  fs::create_directories(remote + "bad name/20260703");
  // Alpha's newest log has let its first day go, as a logger's trim does: that day's events
  // come from the log saved that day.
  std::string newest;
  for (const auto& e : fs::directory_iterator(remote + "Alpha_FM"))
    if (fs::exists(e.path() / "kestrivon.dat")) newest = std::max(newest, e.path().string());
  ASSERT_NE(newest.find("/2027"), std::string::npos) << newest;
  std::istringstream log(ReadText(newest + "/kestrivon.dat"));
  std::string kept, line;
  bool drop = false;
  while (std::getline(log, line)) {
    if (line.rfind("EVNT", 0) == 0) drop = line.find(" 2026-07-03 ") != std::string::npos;
    if (!drop) kept += line + "\n";
  }
  std::ofstream(newest + "/kestrivon.dat") << kept;
  ASSERT_EQ(ReadText(newest + "/kestrivon.dat").find(" 2026-07-03 "), std::string::npos);
  std::map<std::string, std::string> before = TreeState(remote);
  ASSERT_NO_FATAL_FAILURE(ViewStart("arch:"));
  ASSERT_NO_FATAL_FAILURE(SessionCheck());
  Http older = Get("/api/events?logger=Alpha_FM&day=2026-07-03");
  EXPECT_NE(older.body.find("\"time\": \"2026-07-03 23:58:00.000\""), std::string::npos) << older.body;
  EXPECT_EQ(Get("/api/levels?logger=0&hour=2026-07-03%2023").status, 200);
  EXPECT_EQ(Get("/health").status, 200);
  EXPECT_EQ(view.Stop(), 0) << view.console;
  EXPECT_EQ(TreeState(remote), before);
  VerbsCheck();
}

TEST_F(ArchiveView, OverWebdavWithThePassword) {
  int port = LoopbackFreePort();
  ASSERT_GT(port, 0);
  std::ofstream(conf, std::ios::app) << "[dav]\ntype = webdav\nurl = http://127.0.0.1:" << port << "/\nvendor = other\n";
  std::map<std::string, std::string> before = TreeState(remote);
  pid_t server = fork();
  if (server == 0) {
    std::string addr = "127.0.0.1:" + std::to_string(port);
    execlp("rclone", "rclone", "serve", "webdav", remote.c_str(), "--addr", addr.c_str(), "--read-only", (char*)nullptr);
    _exit(127);
  }
  int rc = -1;
  std::string up = "curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(port) + "/";
  ASSERT_TRUE(WaitUntil([&] { return ShellRun(up, &rc) != "000"; }, 20000));
  std::string hpwd = ShellRun("printf 'sesame\\n' | " + Quote(Tool()) + " passwd", &rc);
  ASSERT_EQ(rc, 0) << hpwd;
  std::ofstream(tmp.path + "view.cfg") << "VERSION 2.0\n" << hpwd;
  ASSERT_NO_FATAL_FAILURE(ViewStart("dav:", {"--config", tmp.path + "view.cfg"}));
  EXPECT_EQ(Get("/api/stations").status, 401);
  EXPECT_EQ(Get("/api/stations", {"-u", "operator:wrong"}).status, 401);
  // After a failed login the address waits a moment before its next password is checked.
  Http in;
  WaitUntil([&] { return (in = Get("/api/stations", {"-u", "operator:sesame"})).status != 429; }, 20000);
  EXPECT_EQ(in.status, 200);
  EXPECT_NE(in.body.find("\"name\": \"Beta\""), std::string::npos) << in.body;
  std::string whole = Exported(beta, "2026-07-03 10:59:00", "2026-07-03 11:01:30");
  EXPECT_TRUE(Get("/api/audio?logger=1&from=2026-07-03%2010:59:00&to=2026-07-03%2011:01:30",
                  {"-u", "operator:sesame", "-H", "Range: bytes=100-"}).body == whole.substr(100));
  EXPECT_EQ(view.Stop(), 0) << view.console;
  kill(server, SIGTERM);
  LoggerWait(server);
  EXPECT_EQ(TreeState(remote), before);
  VerbsCheck();
}

// The page in chromium over the two stations: station list, a day, play, download.
TEST_F(ArchiveView, ThePageInABrowser) {
  ASSERT_EQ(system(("bash " + Quote(std::string(KV_SOURCE_DIR) + "/scripts/web-test-deps")).c_str()), 0);
  ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "scripts/install-deps installs chromium";
  fs::create_directories(tmp.path + "profile");
  ASSERT_NO_FATAL_FAILURE(ViewStart("arch:"));
  std::string cmd = "cd " + Quote(std::string(KV_SOURCE_DIR) + "/tests/web/browser") + " && KV_URL=" + Quote(view.url) +
                    " KV_PROFILE=" + Quote(tmp.path + "profile") + " KV_STATIONS='Alpha_FM Beta' KV_DAY=2026-07-03" +
                    " timeout 400 node archive_check.js";
  int rc = -1;
  std::string out = ShellRun(cmd, &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("archive_check: ok"), std::string::npos) << out;
  EXPECT_EQ(view.Stop(), 0) << view.console;
}

// The adapter's own refusal: once read-only, no verb that could change a remote runs.
TEST(ArchiveViewRclone, WriteVerbsAreRefusedOnceReadOnly) {
  TempDir tmp;
  std::ofstream(tmp.path + "a.txt") << "x";
  RcloneReadOnlySet();
  for (const char* verb : {"copyto", "copy", "sync", "move", "moveto", "delete", "deletefile", "purge", "mkdir",
                           "rmdir", "rcat", "touch", "settier", "serve", "--config"}) {
    std::string err;
    EXPECT_EQ(RcloneRun({verb, tmp.path + "a.txt", tmp.path + "b.txt"}, nullptr, -1, &err, 10000), RCLONE_REFUSED)
        << verb;
  }
  EXPECT_FALSE(fs::exists(tmp.path + "b.txt"));
  EXPECT_TRUE(fs::exists(tmp.path + "a.txt"));
  std::string out, err;
  EXPECT_EQ(RcloneRun({"lsf", tmp.path}, &out, -1, &err, 30000), RCLONE_OK) << err;
  EXPECT_NE(out.find("a.txt"), std::string::npos);
}

}  // namespace
