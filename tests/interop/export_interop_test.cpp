// Exported blocks checked from outside: kestrivon-tool export-audio over hour files that the
// tool's encoder recorded, opened and decoded by ffmpeg without a single complaint.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

class ExportInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv_export_interop_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::filesystem::create_directories(dir + "/audio");
    std::ofstream(P("kestrivon.cfg")) << "VERSION 2.0\nLOGR 0\nAUDO {audio/}\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string P(const std::string& name) const { return dir + "/" + name; }
  int Run(const std::string& cmd) {
    int st = system((cmd + " >'" + P("last.out") + "' 2>'" + P("last.err") + "'").c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string Slurp(const std::string& name) const {
    std::ifstream in(P(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int Tool(const std::string& args) {
    return Run(std::string("'") + KV_TOOL_PATH + "/kestrivon-tool' " + args);
  }
  // Records seconds of a tone into the hour file name in format, from atMs into the hour.
  void Hour(const std::string& name, const char* format, int seconds, int atMs = 0) {
    ASSERT_EQ(Run("ffmpeg -v error -y -f lavfi -i 'sine=frequency=660:sample_rate=32000:duration=" +
                  std::to_string(seconds) + "' -ac 2 -c:a pcm_s16le '" + P("in.wav") + "'"), 0);
    ASSERT_EQ(Tool("encode --format '" + std::string(format) + "' --rate 32000 --at " +
                   std::to_string(atMs) + " '" + P("in.wav") +
                   "' '" + P("audio/" + name) + "'"), 0) << Slurp("last.err");
  }
  // ffmpeg decodes the whole file with errors fatal; the seconds it decodes to (what a player
  // plays: an MP3 block's info frame leaves out the codec's delay and padding), -1 on failure.
  double CleanDecode(const std::string& name) {
    if (Run("ffmpeg -v error -nostdin -y -xerror -i '" + P(name) + "' -ac 1 -ar 8000 -f s16le '" + P("dec.raw") + "'") != 0) return -1;
    if (!Slurp("last.err").empty()) return -1;
    return double(std::filesystem::file_size(P("dec.raw"))) / 16000;
  }
  std::string dir;
};

TEST_F(ExportInterop, Mp3BlockAcrossTheHourDecodesCleanly) {
  // 3,560,000 ms is 59:20, so the 40 s tone ends exactly on the hour, where the next file takes
  // over.
  Hour("20260304_10.PCM", "MP3 64K", 40, 3560000);
  Hour("20260304_11.PCM", "MP3 64K", 40);
  ASSERT_EQ(Tool("export-audio --config '" + P("kestrivon.cfg") + "' '2026-03-04 10:59:37.3' "
                 "'2026-03-04 11:00:09' '" + P("clip") + "'"), 0) << Slurp("last.err");
  // The output name is given without an extension; the tool adds the one that fits the format and
  // prints the path.
  EXPECT_EQ(Slurp("last.out"), P("clip.mp3") + "\n");
  double seconds = CleanDecode("clip.mp3");
  // The block starts 17.3 s into the first tone: 22.7 s remain, plus 9 s of the next hour, 31.7 s.
  // The tolerance leaves room for whole MP3 frames, 36 ms each at this rate.
  EXPECT_NEAR(seconds, 40 - 17.3 + 9, 0.2) << Slurp("last.err");
}

TEST_F(ExportInterop, LogBlockBecomesAWavEveryDecoderOpens) {
  // The block crosses midnight and the year, and the two hours are stored in different formats.
  Hour("20261231_23.PCM", "PCM LOG", 20, 3580000);
  Hour("20270101_00.PCM", "PCM DELTA", 20);
  ASSERT_EQ(Tool("export-audio --config '" + P("kestrivon.cfg") + "' '2026-12-31 23:59:55' "
                 "'2027-01-01 00:00:05' '" + P("night") + "'"), 0) << Slurp("last.err");
  EXPECT_EQ(Slurp("last.out"), P("night.wav") + "\n");
  // 5 s from each side of midnight; PCM has no frames to round to, hence the tighter tolerance.
  EXPECT_NEAR(CleanDecode("night.wav"), 10.0, 0.01) << Slurp("last.err");
}

// A missing hour: the tool says so and fails with 3, and the file it leaves keeps time.
TEST_F(ExportInterop, AMissingHourIsSilenceInAFileThatKeepsTime) {
  struct Case { const char* format; const char* out; };
  const Case CASES[] = {{"MP3 64K", "gap.mp3"}, {"PCM 16Bit", "gap.wav"}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.format);
    // Both formats use the same hour names, so the previous round's recordings are cleared first.
    std::filesystem::remove_all(P("audio"));
    std::filesystem::create_directories(P("audio"));
    // Starts at 59:56 and fills the hour to its end, so the reported gap is exactly the absent 11
    // o'clock hour.
    Hour("20260304_10.PCM", c.format, 4, 3596000);
    Hour("20260304_12.PCM", c.format, 4);
    EXPECT_EQ(Tool("export-audio --config '" + P("kestrivon.cfg") + "' '2026-03-04 10:59:58' "
                   "'2026-03-04 12:00:02' '" + P("gap") + "'"), 3);
    std::string err = Slurp("last.err");
    EXPECT_NE(err.find("missing 2026-03-04 11:00:00.000 to 2026-03-04 12:00:00.000"), std::string::npos) << err;
    EXPECT_EQ(Slurp("last.out"), P(c.out) + "\n");
    // 2 s before the gap, 3600 s of silence and 2 s after it; leaving the gap out would give about
    // 4 s.
    EXPECT_NEAR(CleanDecode(c.out), 3604.0, 0.1) << Slurp("last.err");
  }
}

}  // namespace
