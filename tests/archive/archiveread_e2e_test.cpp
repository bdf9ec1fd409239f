// Hours that left the disk, read back from the archive through the real rclone: the web's
// answers and the tool's exports of purged hours are byte for byte those made before the purge,
// for PCM and MP3, across an hour change, with only the bytes needed read; a remote that is down
// says so at once and recording goes on.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "e2e/e2e_support.h"
#include "webdav_util.h"

using namespace e2e;

namespace {

std::string Sha256(const std::string& path) {
  int rc = 0;
  std::string out = ShellRun("sha256sum '" + path + "'", &rc);
  return rc == 0 ? out.substr(0, 64) : "missing " + path;
}

const std::string TOOL = std::string(KV_TOOL_PATH) + "/kestrivon-tool";
const char STATION[] = "Radio_Nord_FM";

// A block to export: across the hour change, and a short clip from inside the first hour.
const struct {
  const char *from, *to, *query;
} BLOCKS[] = {
    {"2026-07-03 23:58:30", "2026-07-04 00:01:30", "from=2026-07-03%2023:58:30&to=2026-07-04%2000:01:30"},
    {"2026-07-03 23:59:10", "2026-07-03 23:59:25", "from=2026-07-03%2023:59:10&to=2026-07-03%2023:59:25"},
};

struct Purged {
  TempDir dir;
  std::string store = dir.path + "store/", remote = dir.path + "remote/", conf = dir.path + "rclone.conf";
  std::string ext;
  std::vector<std::string> env = {"RCLONE_CONFIG=" + conf};

  // Two days' hours of format recorded on the virtual clock 23:58 to 00:02, then the exports
  // made while they are on the disk.
  void Make(const std::string& format) {
    std::filesystem::create_directories(store);
    ConfigWrite(dir.path, {store}, format, 3650, 0, "");
    std::ofstream(dir.path + "kestrivon.cfg", std::ios::app) << "CHNS {Radio Nord/FM}\n";
    ASSERT_TRUE(ProgrammeWavWrite(dir.path + "prog.wav", 20));
    RunResult r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2026-07-03 23:58:00",
                                       "--sim-seconds", "240", "--sim-input", dir.path + "prog.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.console;
    ext = format.rfind("MP3", 0) == 0 ? ".mp3" : ".wav";
    for (size_t i = 0; i < std::size(BLOCKS); i++) ASSERT_EQ(ToolExport(i, "before"), "") << i;
  }
  // kestrivon-tool export-audio of block i into NAME-i.EXT: "" when written whole, else what it said.
  std::string ToolExport(size_t i, const std::string& name) {
    int rc = -1;
    std::string out = ShellRun("RCLONE_CONFIG='" + conf + "' '" + TOOL + "' export-audio --config '" + dir.path +
                                   "kestrivon.cfg' '" + BLOCKS[i].from + "' '" + BLOCKS[i].to + "' '" + dir.path + name +
                                   "-" + std::to_string(i) + ext + "' 2>&1",
                               &rc);
    return rc == 0 ? "" : "exit " + std::to_string(rc) + ": " + out;
  }
  std::string Exported(size_t i, const std::string& name) {
    return dir.path + name + "-" + std::to_string(i) + ext;
  }
  // The hours as the archive holds them, gone from the disk; the logger's ARCH line to remote
  // "arch" (conf: its rclone configuration).
  void Purge(const std::string& rcloneConf) {
    for (const auto& e : std::filesystem::directory_iterator(store)) {
      std::string name = e.path().filename().string();
      if (name.size() != 15 || name.compare(11, 4, ".PCM") != 0) continue;
      std::string day = remote + STATION + "/" + name.substr(0, 8) + "/";
      std::filesystem::create_directories(day);
      int rc = -1;
      ShellRun("cp --sparse=always '" + e.path().string() + "' '" + day + name + "'", &rc);
      ASSERT_EQ(rc, 0);
      std::filesystem::remove(e.path());
    }
    ASSERT_TRUE(FileExists(remote + STATION + "/20260703/20260703_23.PCM"));
    std::ofstream(dir.path + "kestrivon.cfg", std::ios::app) << "ARCH {arch:}\n";
    std::ofstream(conf) << rcloneConf;
  }
  pid_t Spawn(int web) {
    return LoggerSpawn(dir.path, {"--headless", "--dir", dir.path, "--sim-input", dir.path + "prog.wav", "--http",
                                  "127.0.0.1:" + std::to_string(web)},
                       env);
  }
};

// The bytes of name the console says were read from the archive.
int64_t BytesRead(const std::string& console, const std::string& name) {
  std::regex line("Archive: bytes ([0-9]+) to ([0-9]+) of <" + name + "> read from the archive");
  int64_t sum = 0;
  for (std::sregex_iterator it(console.begin(), console.end(), line), end; it != end; ++it)
    sum += std::stoll((*it)[2]) - std::stoll((*it)[1]);
  return sum;
}

// Purged hours of format from a local remote or from `rclone serve webdav`: the web's answers
// (whole and a byte range) and the tool's exports equal the exports made before the purge.
void ExpectPlayedFromTheArchive(const std::string& format, bool webdav) {
  Purged p;
  ASSERT_NO_FATAL_FAILURE(p.Make(format));
  int64_t hourSize = int64_t(std::filesystem::file_size(p.store + "20260703_23.PCM"));
  int port = LoopbackFreePort();
  std::string conf = webdav ? "[arch]\ntype = webdav\nurl = http://127.0.0.1:" + std::to_string(port) + "/\nvendor = other\n"
                            : "[arch]\ntype = alias\nremote = " + p.remote + "\n";
  ASSERT_NO_FATAL_FAILURE(p.Purge(conf));
  std::unique_ptr<Webdav> dav;
  if (webdav) {
    dav = std::make_unique<Webdav>(p.remote, port);
    ASSERT_TRUE(dav->Ready());
  }
  for (size_t i = 0; i < std::size(BLOCKS); i++) {
    SCOPED_TRACE(BLOCKS[i].from);
    EXPECT_EQ(p.ToolExport(i, "tool"), "");
    EXPECT_EQ(Sha256(p.Exported(i, "tool")), Sha256(p.Exported(i, "before")));
  }
  int web = LoopbackFreePort();
  pid_t pid = p.Spawn(web);
  std::string base = "http://127.0.0.1:" + std::to_string(web) + "/api/audio?";
  std::vector<std::string> heads(std::size(BLOCKS));
  int rc = -1;
  ASSERT_TRUE(WaitUntil([&] {
    ShellRun("curl -s -o /dev/null --max-time 5 http://127.0.0.1:" + std::to_string(web) + "/api/status", &rc);
    return rc == 0;
  }, 30000));
  for (size_t i = 0; i < std::size(BLOCKS); i++)
    heads[i] = ShellRun("curl -sf --max-time 120 -D - -o '" + p.Exported(i, "web") + "' '" + base + BLOCKS[i].query + "'", &rc);
  // Byte ranges of the block: from near its start, and across the hour change at its middle.
  std::string whole = ReadText(p.Exported(0, "before")), part = p.dir.path + "part.bin";
  const size_t ranges[][2] = {{100000, std::min<size_t>(2100100, whole.size())}, {whole.size() / 4, whole.size() * 3 / 4}};
  std::vector<std::string> partHeads, parts;
  for (const auto& r : ranges) {
    partHeads.push_back(ShellRun("curl -sf --max-time 120 -D - -r " + std::to_string(r[0]) + "-" + std::to_string(r[1] - 1) +
                                     " -o '" + part + "' '" + base + BLOCKS[0].query + "'", &rc));
    parts.push_back(rc == 0 ? ReadText(part) : "curl failed");
  }
  kill(pid, SIGTERM);
  EXPECT_EQ(LoggerWait(pid), 0);
  std::string console = ReadText(p.dir.path + "console.txt");
  for (size_t i = 0; i < std::size(BLOCKS); i++) {
    SCOPED_TRACE(BLOCKS[i].from);
    EXPECT_EQ(Sha256(p.Exported(i, "web")), Sha256(p.Exported(i, "before"))) << console;
    EXPECT_NE(heads[i].find("X-Kestrivon-Source: archive"), std::string::npos) << heads[i];
  }
  for (size_t i = 0; i < std::size(ranges); i++) {
    std::string want = whole.substr(ranges[i][0], ranges[i][1] - ranges[i][0]);
    const std::string& got = parts[i];
    size_t differs = std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
    EXPECT_EQ(differs, want.size()) << "range " << ranges[i][0] << "-: differs there; " << got.size() << " bytes of "
                                    << want.size() << "\n" << partHeads[i];
  }
  // Only the bytes the answers needed of the long first hour came from the archive, and none
  // of it was copied whole.
  int64_t read = BytesRead(console, "20260703_23.PCM");
  EXPECT_GT(read, 0) << console;
  EXPECT_LT(read, hourSize / 4) << "of " << hourSize;
  EXPECT_FALSE(FileExists(p.dir.path + "from the archive/Radio_Nord_FM/20260703_23.PCM"));
}

TEST(ArchiveRead, PcmFromALocalRemote) { ExpectPlayedFromTheArchive("PCM 16Bit", false); }

TEST(ArchiveRead, Mp3FromWebdav) { ExpectPlayedFromTheArchive("MP3 64K", true); }

TEST(ArchiveRead, ARemoteThatIsDownSaysSoAndRecordingGoesOn) {
  Purged p;
  ASSERT_NO_FATAL_FAILURE(p.Make("MP3 64K"));
  int dead = LoopbackFreePort();
  ASSERT_NO_FATAL_FAILURE(
      p.Purge("[arch]\ntype = webdav\nurl = http://127.0.0.1:" + std::to_string(dead) + "/\nvendor = other\n"));
  // The tool: no hour, and why.
  std::string said = p.ToolExport(0, "tool");
  EXPECT_NE(said.find("exit 1"), std::string::npos) << said;
  EXPECT_NE(said.find("cannot be had from the archive"), std::string::npos) << said;
  int web = LoopbackFreePort();
  pid_t pid = p.Spawn(web);
  int rc = -1;
  std::string status;
  ASSERT_TRUE(WaitUntil([&] {
    ShellRun("curl -s -o /dev/null --max-time 5 http://127.0.0.1:" + std::to_string(web) + "/api/status", &rc);
    return rc == 0;
  }, 30000));
  // The hour being recorded now, and its size before the archive is asked.
  auto recorded = [&] {
    int64_t biggest = 0;
    for (const auto& e : std::filesystem::directory_iterator(p.store))
      if (e.path().filename().string().rfind("2026", 0) != 0) biggest = std::max<int64_t>(biggest, int64_t(e.file_size()));
    return biggest;
  };
  int64_t before = recorded();
  status = ShellRun("curl -s --max-time 60 -w '%{http_code}' -o /dev/null 'http://127.0.0.1:" + std::to_string(web) +
                        "/api/audio?" + BLOCKS[0].query + "'",
                    &rc);
  EXPECT_EQ(status, "404");
  EXPECT_TRUE(WaitUntil([&] { return recorded() > before; }, 30000)) << "recording stopped";
  kill(pid, SIGTERM);
  EXPECT_EQ(LoggerWait(pid), 0);
  std::string console = ReadText(p.dir.path + "console.txt");
  EXPECT_NE(console.find("<20260703_23.PCM> cannot be had from the archive"), std::string::npos) << console;
  EXPECT_NE(console.find("connection refused"), std::string::npos) << console;
}

}  // namespace
