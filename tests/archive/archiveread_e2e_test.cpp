// Hours that left the disk, read back from the archive through the real rclone: the web's
// answers and the tool's exports of purged hours are byte for byte those made before the purge,
// for PCM and MP3, across an hour change, with only the bytes needed read; a remote that is down
// says so at once and recording goes on.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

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
  void Make(const std::string& format, void (*programme)(int64_t, int16_t*, int16_t*) = ProgrammeFrame) {
    std::filesystem::create_directories(store);
    ConfigWrite(dir.path, {store}, format, 3650, 0, "");
    std::ofstream(dir.path + "kestrivon.cfg", std::ios::app) << "CHNS {Radio Nord/FM}\n";
    ASSERT_TRUE(WavWrite(dir.path + "prog.wav", 20, programme));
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
  // The page learns where an hour's audio comes from before it plays it.
  std::string levels = ShellRun("curl -sf --max-time 60 'http://127.0.0.1:" + std::to_string(web) +
                                    "/api/levels?hour=2026-07-03%2023'", &rc);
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
  EXPECT_NE(levels.find("\"audio\": \"archive\"}"), std::string::npos) << levels;
}

TEST(ArchiveRead, PcmFromALocalRemote) { ExpectPlayedFromTheArchive("PCM 16Bit", false); }

TEST(ArchiveRead, Mp3FromWebdav) { ExpectPlayedFromTheArchive("MP3 64K", true); }

// Milliseconds into its hour of a state file's time ("YYYY-MM-DD HH:MM:SS.mmm").
int64_t MsInHour(const std::string& t) {
  return std::stoi(t.substr(14, 2)) * 60000 + std::stoi(t.substr(17, 2)) * 1000 + std::stoi(t.substr(20, 3));
}

// The window plays a purged hour: the copy comes from the archive in the background (under the
// virtual clock it takes no simulated time), playback goes on in it from where the position
// stands, the hour display says "from the archive", and what is heard is the original hour's
// audio sample for sample.
TEST(ArchiveRead, TheWindowPlaysAPurgedHourFromTheArchive) {
  Purged p;
  ASSERT_NO_FATAL_FAILURE(p.Make("PCM 16Bit", ChirpFrame));  // no stretch of it repeats
  ASSERT_NO_FATAL_FAILURE(p.Purge("[arch]\ntype = alias\nremote = " + p.remote + "\n"));
  std::string cfg = ReadText(p.dir.path + "kestrivon.cfg");
  size_t at = cfg.find("DAIR ");
  ASSERT_NE(at, std::string::npos);
  std::ofstream(p.dir.path + "kestrivon.cfg") << cfg.replace(at, cfg.find('\n', at) - at, "DAIR 600 -15");
  // Copies fetched before for playback, the oldest first: one of them makes room for the new one.
  std::string copies = p.dir.path + "from the archive/" + STATION + "/";
  std::filesystem::create_directories(copies);
  for (int i = 0; i < 4; i++) {
    std::string old = copies + "2026070" + std::to_string(i + 1) + "_10.PCM";
    std::ofstream(old) << "an earlier copy";
    std::filesystem::last_write_time(old, std::filesystem::file_time_type::clock::now() - std::chrono::hours(10 - i));
  }
  // The date list: the replay's day, 4 July, then 3 July, whose newest event is highlighted.
  std::ofstream(p.dir.path + "ops.txt") << "1 click 100 82\n2 key space\n2.05 state s_a.txt\n5 state s_b.txt\n";
  RunResult r = LoggerRun(p.dir.path, {"--headless", "--dir", p.dir.path, "--sim-clock", "2026-07-05 12:00:00",
                                       "--sim-seconds", "7", "--sim-output", p.dir.path + "tl.wav", "--sim-ui",
                                       p.dir.path + "ops.txt"},
                          p.env);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  UiState a = UiStateRead(p.dir.path + "s_a.txt"), b = UiStateRead(p.dir.path + "s_b.txt");
  ASSERT_EQ(a["position"].rfind("2026-07-03 23:", 0), 0u) << a["position"] << r.console;
  EXPECT_EQ(b["playing"], "1");
  EXPECT_EQ(b["playsource"], "archive") << r.console;
  EXPECT_NE(r.console.find("Archive: <20260703_23.PCM> fetched from the archive"), std::string::npos) << r.console;
  std::set<std::string> kept;
  for (const auto& e : std::filesystem::directory_iterator(copies)) kept.insert(e.path().filename().string());
  EXPECT_EQ(kept, (std::set<std::string>{"20260702_10.PCM", "20260703_10.PCM", "20260704_10.PCM", "20260703_23.PCM"}));
  // What was heard from 3 s to 6 s of the run is the original hour there, sample for sample:
  // found in the hour decoded around the position, then compared whole.
  std::string original = p.remote + STATION + "/20260703/20260703_23.PCM", dec = p.dir.path + "dec.wav";
  int64_t atB = MsInHour(b["position"]), from = atB - 4000;
  int rc = -1;
  ShellRun(TOOL + " decode '" + original + "' '" + dec + "' --from " + std::to_string(from) + " --to " +
               std::to_string(atB + 4000),
           &rc);
  ASSERT_EQ(rc, 0);
  std::vector<int16_t> tl = WavSamples(p.dir.path + "tl.wav"), ref = WavSamples(dec);
  const size_t FRAME_MS = 32, heard = 3000 * FRAME_MS, frames = 3000 * FRAME_MS;  // 32 kHz stereo
  ASSERT_GE(tl.size(), 2 * (heard + frames));
  int64_t found = -1;
  for (size_t k = 0; k + frames <= ref.size() / 2 && found < 0; k++)
    if (std::equal(tl.begin() + 2 * heard, tl.begin() + 2 * (heard + frames), ref.begin() + 2 * k)) found = int64_t(k);
  int64_t loud = 0;
  for (size_t k = 2 * heard; k < 2 * (heard + frames); k++) loud += tl[k] != 0;
  ASSERT_GE(found, 0) << "what was heard is nowhere in the original hour near the position: " << b["position"]
                      << ", " << loud << " samples heard not 0 " << r.console;
  // The position said at 5 s stands 2 s after the stretch's start.
  EXPECT_NEAR(double(from + found / int64_t(FRAME_MS)), double(atB - 2000), 150.0) << a["position"] << "\n" << r.console;
}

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
