// The logger's archive through the real rclone: hours made by a short virtual-clock run are
// copied by a logger on the real clock, to a local remote and to `rclone serve webdav` on
// loopback, through a kill -9 during the copies and a server that is away for a while.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <set>

#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

// Files of the two days a run from 23:58 to 00:02 leaves, in the order they are copied.
const char* const CLOSED[] = {"20260703/20260703_23.PCM", "20260703/20260703_23.PCM.json",
                              "20260703/20260703_23.PCM.loud", "20260703/20260703.sha256",
                              "20260703/20260703.sha256.minisig", "20260704/20260704_00.PCM",
                              "20260704/20260704_00.PCM.json", "20260704/20260704_00.PCM.loud",
                              "20260704/20260704.sha256"};

std::string Sha256(const std::string& path) {
  int rc = 0;
  std::string out = ShellRun("sha256sum '" + path + "'", &rc);
  return rc == 0 ? out.substr(0, 64) : "missing " + path;
}

struct Station {
  TempDir dir;
  std::string store = dir.path + "store/", remoteDir = dir.path + "remote/", conf = dir.path + "rclone.conf";
  std::vector<std::string> env;

  // A logger folder with a key, its store and an ARCH line to the rclone remote "arch", which
  // the rclone configuration does not have yet; its first run, on the virtual clock, makes the
  // two days' hours, and their copies wait in the spool.
  void Make() {
    std::filesystem::create_directories(store);
    std::filesystem::create_directories(remoteDir);
    std::ofstream(conf) << "";
    env = {"RCLONE_CONFIG=" + conf, "KESTRIVON_TEST_ARCHIVE_TIMES=200,1000,1500"};
    // Kept far longer than the real clock is past the virtual days, so no purge takes them.
    ConfigWrite(dir.path, {store}, "PCM LOG", 3650, 0, "");
    std::ofstream(dir.path + "kestrivon.cfg", std::ios::app) << "CHNS {Radio Nord/FM}\nARCH {arch:}\n";
    int rc = -1;
    std::string tool = std::string(KV_TOOL_PATH) + "/kestrivon-tool";
    ShellRun("'" + tool + "' keygen --config '" + dir.path + "kestrivon.cfg'", &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(ProgrammeWavWrite(dir.path + "prog.wav", 20));
    RunResult r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2026-07-03 23:58:00",
                                       "--sim-seconds", "240", "--sim-input", dir.path + "prog.wav"},
                            env);
    ASSERT_EQ(r.exitCode, 0) << r.console;
    ASSERT_NE(r.console.find("not copied to arch:"), std::string::npos) << r.console;
  }
  // A real-clock run until the spool is empty, then stopped in order; its console.
  std::string RunUntilCopied() {
    pid_t pid = LoggerSpawn();
    bool emptied = WaitUntil([&] { return SpoolEmpty(); }, 120000);
    kill(pid, SIGTERM);
    EXPECT_EQ(LoggerWait(pid), 0);
    std::string console = ReadText(dir.path + "console.txt");
    EXPECT_TRUE(emptied) << console;
    return console;
  }
  pid_t LoggerSpawn() {
    return e2e::LoggerSpawn(dir.path, {"--headless", "--dir", dir.path, "--sim-input", dir.path + "prog.wav"}, env);
  }
  // Whether every copy the spool lists is marked done.
  bool SpoolEmpty() { return ArchiveSpoolEmpty(dir.path + "archive-0.spool"); }
  // Every closed file of the two days is in the archive, byte for byte, and nothing else is.
  void ExpectArchived(const std::string& stationDir) {
    for (const char* f : CLOSED) {
      SCOPED_TRACE(f);
      std::string name = std::string(f).substr(9);
      EXPECT_EQ(Sha256(stationDir + f), Sha256(store + name));
    }
    for (const char* day : {"20260703", "20260704"}) {
      for (const auto& e : std::filesystem::directory_iterator(stationDir + day)) {
        std::string name = e.path().filename().string();
        bool known = name == "kestrivon.dat";
        for (const char* f : CLOSED) known |= std::string(day) + "/" + name == f;
        EXPECT_TRUE(known) << "left in the archive: " << e.path();
      }
    }
  }
};

// The order the consoles say the closed files were copied in, each file once (its first copy).
std::vector<std::string> CopiedOrder(const std::string& console) {
  std::vector<std::string> order;
  std::istringstream in(console);
  std::string line, tag = "Archive: copied <Radio_Nord_FM/";
  while (std::getline(in, line)) {
    size_t at = line.find(tag);
    if (at == std::string::npos) continue;
    std::string f = line.substr(at + tag.size(), line.size() - at - tag.size() - 1);
    bool closed = false;
    for (const char* c : CLOSED) closed |= f == c;
    if (closed && std::find(order.begin(), order.end(), f) == order.end()) order.push_back(f);
  }
  return order;
}

std::vector<std::string> ClosedOrder() { return std::vector<std::string>(std::begin(CLOSED), std::end(CLOSED)); }

TEST(ArchiveE2e, LocalRemoteThroughAKillDuringTheCopies) {
  Station s;
  ASSERT_NO_FATAL_FAILURE(s.Make());
  std::ofstream(s.conf) << "[arch]\ntype = alias\nremote = " << s.remoteDir << "\n";
  // The first real-clock run is killed once it has made its first copy, in the middle of the rest.
  pid_t pid = s.LoggerSpawn();
  ASSERT_TRUE(WaitUntil([&] { return ReadText(s.dir.path + "console.txt").find("Archive: copied <") != std::string::npos; },
                        60000));
  kill(pid, SIGKILL);
  LoggerWait(pid);
  std::string console = ReadText(s.dir.path + "console.txt");
  EXPECT_FALSE(s.SpoolEmpty()) << "the kill came after the last copy: " << console;
  console += s.RunUntilCopied();
  s.ExpectArchived(s.remoteDir + "Radio_Nord_FM/");
  EXPECT_EQ(CopiedOrder(console), ClosedOrder()) << console;

  // The block across the two hours, exported while they are on the disk...
  const std::string from = "2026-07-03 23:58:30", to = "2026-07-04 00:01:30", before = s.dir.path + "before.wav";
  int rc = -1;
  std::string out = ShellRun("'" + std::string(KV_TOOL_PATH) + "/kestrivon-tool' export-audio --config '" + s.dir.path +
                                 "kestrivon.cfg' '" + from + "' '" + to + "' '" + before + "'", &rc);
  ASSERT_EQ(rc, 0) << out;
  // ... and from the archive once the purge has taken them (kept 35 days, and the real clock
  // is months later).
  std::string cfg = ReadText(s.dir.path + "kestrivon.cfg");
  size_t at = cfg.find("HSTY 3650 0");
  ASSERT_NE(at, std::string::npos) << cfg;
  std::ofstream(s.dir.path + "kestrivon.cfg") << cfg.replace(at, 11, "HSTY 35 0");
  int web = LoopbackFreePort();
  pid = e2e::LoggerSpawn(s.dir.path, {"--headless", "--dir", s.dir.path, "--sim-input", s.dir.path + "prog.wav",
                                      "--http", "127.0.0.1:" + std::to_string(web)}, s.env);
  EXPECT_TRUE(WaitUntil([&] { return !FileExists(s.store + "20260703_23.PCM") && !FileExists(s.store + "20260704_00.PCM"); },
                        30000));
  std::string url = "http://127.0.0.1:" + std::to_string(web) + "/api/audio?from=2026-07-03%2023:58:30&to=2026-07-04%2000:01:30";
  std::string after = s.dir.path + "after.wav";
  WaitUntil([&] {
    out = ShellRun("curl -sf --max-time 60 -D - -o '" + after + "' '" + url + "'", &rc);
    return rc == 0;
  }, 30000);
  kill(pid, SIGTERM);
  EXPECT_EQ(LoggerWait(pid), 0);
  console = ReadText(s.dir.path + "console.txt");
  ASSERT_EQ(rc, 0) << out << console;
  EXPECT_EQ(Sha256(after), Sha256(before)) << console;
  EXPECT_NE(out.find("X-Kestrivon-Source: archive"), std::string::npos) << out;
  EXPECT_FALSE(FileExists(s.dir.path + "from the archive/Radio_Nord_FM/20260703_23.PCM")) << "read in ranges, not copied whole";
}

TEST(ArchiveE2e, WebdavServerAwayForAWhile) {
  Station s;
  ASSERT_NO_FATAL_FAILURE(s.Make());
  int port = LoopbackFreePort();
  ASSERT_GT(port, 0);
  std::ofstream(s.conf) << "[arch]\ntype = webdav\nurl = http://127.0.0.1:" << port << "/\nvendor = other\n";
  int web = LoopbackFreePort();
  pid_t logger = e2e::LoggerSpawn(s.dir.path, {"--headless", "--dir", s.dir.path, "--sim-input", s.dir.path + "prog.wav",
                                               "--http", "127.0.0.1:" + std::to_string(web)}, s.env);
  // No server yet: after the (shortened) failing time an error event says so.
  ASSERT_TRUE(WaitUntil([&] { return ReadText(s.dir.path + "console.txt").find("no copy made for") != std::string::npos; },
                        60000));
  pid_t server = fork();
  if (server == 0) {
    std::string dav = s.remoteDir;
    std::string addr = "127.0.0.1:" + std::to_string(port);
    execlp("rclone", "rclone", "serve", "webdav", dav.c_str(), "--addr", addr.c_str(), (char*)nullptr);
    _exit(127);
  }
  bool emptied = WaitUntil([&] { return s.SpoolEmpty(); }, 120000);
  // The figures come through the snapshot: a tick or two after the last copy.
  int rc = -1;
  std::string metrics, url = "http://127.0.0.1:" + std::to_string(web) + "/metrics";
  WaitUntil([&] {
    metrics = ShellRun("curl -s --max-time 5 " + url, &rc);
    return metrics.find("kestrivon_archive_pending{logger=\"0\"} 0\n") != std::string::npos;
  }, 10000);
  kill(logger, SIGTERM);
  EXPECT_EQ(LoggerWait(logger), 0);
  kill(server, SIGTERM);
  LoggerWait(server);
  std::string console = ReadText(s.dir.path + "console.txt");
  ASSERT_TRUE(emptied) << console;
  EXPECT_NE(console.find("copies made again"), std::string::npos) << console;
  EXPECT_NE(metrics.find("kestrivon_archive_pending{logger=\"0\"} 0\n"), std::string::npos) << metrics;
  EXPECT_EQ(metrics.find("kestrivon_archive_errors_total{logger=\"0\"} 0\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("kestrivon_archive_errors_total{logger=\"0\"} "), std::string::npos) << metrics;
  EXPECT_EQ(metrics.find("kestrivon_archive_last_success_timestamp_seconds{logger=\"0\"} 0\n"), std::string::npos)
      << metrics;
  EXPECT_EQ(metrics.find("kestrivon_archive_pending{logger=\"1\"}"), std::string::npos) << "no archive there";
  std::string log = ReadText(s.dir.path + "kestrivon.dat");
  EXPECT_NE(log.find("--- Archive Not Reached ---"), std::string::npos) << log;
  EXPECT_NE(log.find("--- Archive Reached Again ---"), std::string::npos) << log;
  s.ExpectArchived(s.remoteDir + "Radio_Nord_FM/");
  EXPECT_EQ(CopiedOrder(console), ClosedOrder()) << console;
}

}  // namespace
