// End to end: "MP3 64K" recorded across 11:00 at 32 kHz and 44.1 kHz, and heard across the change
// as a listener hears it: the exported block decoded by ffmpeg, playback carrying on into the
// next file (--sim-output), and the tool's decode of the two files end to end. The input locates
// every moment: a tone whose pitch changes every 10 ms by the segment's number, so the decoded
// audio can be placed against it to the sample, through the codec.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

// The input: phase-continuous tone, pitch from the 10-ms segment's number; the right channel
// a fifth above.
struct Locator {
  uint32_t rate;
  std::vector<int16_t> left, right;
  Locator(uint32_t r, int seconds) : rate(r) {
    double phase = 0;
    for (int64_t i = 0; i < (int64_t)seconds * rate; i++) {
      uint32_t seg = (uint32_t)(i / (rate / 100));
      double hz = 300.0 + (double)(((seg * 2654435761u) >> 20) % 1500);
      phase += 2 * M_PI * hz / rate;
      left.push_back((int16_t)std::lround(8000 * std::sin(phase)));
      right.push_back((int16_t)std::lround(6000 * std::sin(1.5 * phase)));
    }
  }
  void Frame(int64_t i, int16_t* l, int16_t* r) const {
    *l = left[(size_t)i % left.size()];
    *r = right[(size_t)i % right.size()];
  }
};

// Relative error of out[at, at + n) against the input from index e on: 0 same, 1 nothing heard.
double ErrorAt(const std::vector<int16_t>& out, int64_t at, const std::vector<int16_t>& in, int64_t e, int n) {
  double err = 0, energy = 0;
  for (int j = 0; j < n; j++) {
    double x = in[(size_t)(e + j)], y = at + j >= 0 && at + j < (int64_t)out.size() ? out[(size_t)(at + j)] : 0;
    err += (y - x) * (y - x);
    energy += x * x;
  }
  return err / energy;
}

// The lag (samples) of out around `at` against the input, where input index e was due.
int64_t LagAt(const std::vector<int16_t>& out, int64_t at, const std::vector<int16_t>& in, int64_t e) {
  const int n = 2048, search = 4000;
  int64_t best = 0;
  double bestErr = 1e30;
  for (int64_t lag = -search; lag <= search; lag++) {
    if (e + lag < 0) continue;
    double err = ErrorAt(out, at, in, e + lag, n);
    if (err < bestErr) bestErr = err, best = lag;
  }
  return best;
}

// How the audio joins at the change: heard at out index o0, where input index e0 was due.
struct Join {
  int64_t before, after;  // lags of the audio 100 ms before and 100 ms after the change
  double holeMs;          // milliseconds around the change that match the input at neither lag
};

Join JoinMeasure(const std::vector<int16_t>& out, int64_t o0, const std::vector<int16_t>& in, int64_t e0,
                 uint32_t rate) {
  Join j;
  const int64_t tenth = rate / 10, ms = rate / 1000;
  j.before = LagAt(out, o0 - tenth - 2048, in, e0 - tenth - 2048);
  j.after = LagAt(out, o0 + tenth, in, e0 + tenth);
  j.holeMs = 0;
  for (int64_t b = -100; b < 100; b++) {
    int64_t at = o0 + b * ms;
    double e = std::min(ErrorAt(out, at, in, e0 + b * ms + j.before, (int)ms),
                        ErrorAt(out, at, in, e0 + b * ms + j.after, (int)ms));
    if (e > 0.5) j.holeMs += 1;
  }
  return j;
}

std::vector<int16_t> LeftOf(const std::vector<int16_t>& stereo) {
  std::vector<int16_t> l(stereo.size() / 2);
  for (size_t i = 0; i < l.size(); i++) l[i] = stereo[2 * i];
  return l;
}

uint32_t WavRate(const std::string& path) {
  std::vector<uint8_t> b = FileBytes(path);
  return b.size() >= 28 ? b[24] | b[25] << 8 | b[26] << 16 | (uint32_t)b[27] << 24 : 0;
}

class E2EMp3Hour : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    rate = GetParam();
    store = dir.path + "store/";
    std::filesystem::create_directory(store);
    ConfigWrite(dir.path, {store}, "MP3 64K", 35, 0);
    std::string cfg = ReadText(dir.path + "kestrivon.cfg");
    cfg.replace(cfg.find("FMAT 32000"), 10, "FMAT " + std::to_string(rate));
    cfg.replace(cfg.find("DAIR 5 -15"), 10, "DAIR 600 -15");
    std::ofstream(dir.path + "kestrivon.cfg") << cfg;
    in = std::make_unique<Locator>(rate, 40);
    ASSERT_TRUE(WavWrite(dir.path + "in.wav", 40, [&](int64_t i, int16_t* l, int16_t* r) { in->Frame(i, l, r); }, rate));
    // Input index 0 comes at 10:59:40.000.
    RunResult r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2026-07-05 10:59:40",
                                       "--sim-seconds", "40", "--sim-input", dir.path + "in.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.console;
  }
  std::string Hour(int hour) { return store + "20260705_" + std::to_string(hour) + ".PCM"; }
  std::string Tool(const std::string& args) { return std::string(KV_TOOL_PATH) + "/kestrivon-tool " + args; }
  // Expects the join with no hole, each side within `off` samples of its moment (a millisecond
  // unless told) and the two within a millisecond of each other.
  void ExpectJoined(const Join& j, const char* what, int64_t off = -1) {
    const int64_t ms = rate / 1000;
    if (off < 0) off = ms;
    printf("%s at %u Hz: %.2f ms before, %.2f ms after the change (step %.2f ms), hole %.0f ms\n", what, rate,
           (double)j.before * 1000 / rate, (double)j.after * 1000 / rate, (double)(j.after - j.before) * 1000 / rate,
           j.holeMs);
    EXPECT_LE(std::abs(j.before), off) << what << ": before the change, off its moment";
    EXPECT_LE(std::abs(j.after), off) << what << ": after the change, off its moment";
    EXPECT_LE(std::abs(j.after - j.before), ms) << what << ": a step at the change";
    EXPECT_EQ(j.holeMs, 0) << what << ": a hole at the change";
  }
  // Expects what out holds from o on to be the input from index e on, within a millisecond of
  // it, every millisecond of the first 200.
  void ExpectInputFrom(const std::vector<int16_t>& out, int64_t o, int64_t e, const char* what) {
    const int64_t ms = rate / 1000, lag = LagAt(out, o + 30 * ms, in->left, e + 30 * ms);
    printf("%s at %u Hz: %.2f ms off\n", what, rate, (double)lag * 1000 / rate);
    EXPECT_LE(std::abs(lag), ms) << what << ": off its moment";
    int bad = 0;
    for (int64_t b = 0; b < 200; b++) bad += ErrorAt(out, o + b * ms, in->left, e + b * ms + lag, (int)ms) > 0.5;
    EXPECT_EQ(bad, 0) << what << ": milliseconds of the first 200 not the input's";
  }
  // Replays the recording from 12:00 for seconds: `downs` times the down key, then Space. What
  // was heard (left channel), and the position at the start into *position.
  std::vector<int16_t> Replay(int downs, int seconds, std::string* position) {
    std::string ops;
    for (int i = 0; i < downs; i++) ops += "1 key down\n";
    std::ofstream(dir.path + "ops.txt") << ops << "2 key space\n2.05 state s_start.txt\n";
    RunResult r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2026-07-05 12:00:00",
                                       "--sim-seconds", std::to_string(seconds), "--sim-output", dir.path + "tl.wav",
                                       "--sim-ui", "ops.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.console;
    *position = UiStateRead(dir.path + "s_start.txt")["position"];
    EXPECT_EQ(WavRate(dir.path + "tl.wav"), rate);
    return LeftOf(WavSamples(dir.path + "tl.wav"));
  }
  TempDir dir;
  std::string store;
  uint32_t rate = 0;
  std::unique_ptr<Locator> in;
};

// Blocks exported as MP3 across and at the change, as any player decodes them: each lasts what
// was asked within a frame, its audio at its moments from its first sample, no hole.
TEST_P(E2EMp3Hour, ExportedBlockAcrossTheChange) {
  struct Block {
    const char* from;
    int64_t fromMs, lengthMs;  // from 10:59:40.000 (input index 0)
  };
  const Block BLOCKS[] = {{"10:59:50", 10000, 20000}, {"11:00:00", 20000, 5000}, {"11:00:00.020", 20020, 5000},
                          {"10:59:59.990", 19990, 5000}};
  for (const Block& blk : BLOCKS) {
    SCOPED_TRACE(blk.from);
    std::string out = dir.path + "block.mp3", wav = dir.path + "block.wav";
    int64_t endMs = 40000 - blk.fromMs - blk.lengthMs;  // before 11:00:20
    char to[16];
    snprintf(to, sizeof to, "11:00:%02d.%03d", int((20000 - endMs) / 1000), int((20000 - endMs) % 1000));
    std::string cmd = Tool("export-audio --config " + dir.path + "kestrivon.cfg '2026-07-05 " + blk.from +
                           "' '2026-07-05 " + to + "' " + out + " >/dev/null");
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    cmd = "ffmpeg -v error -nostdin -y -i " + out + " -f wav " + wav;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    std::vector<int16_t> dec = LeftOf(WavSamples(wav));
    printf("exported block from %s at %u Hz: %.3f s\n", blk.from, rate, (double)dec.size() / rate);
    EXPECT_LE(std::abs((int64_t)dec.size() - blk.lengthMs * rate / 1000), 1152) << "the block's length";
    const int64_t first = blk.fromMs * rate / 1000, change = 20 * (int64_t)rate - first;
    // From its first millisecond on (the bytes' time rounds to a few samples).
    ExpectInputFrom(dec, 0, first, "the block's start");
    if (change > 2 * rate / 10) ExpectJoined(JoinMeasure(dec, change, in->left, 20 * rate, rate), "exported block");
  }
}

// The tool's decode of the last 10 s of the 10 file and the first 10 s of the 11 file, end to
// end, is the input from 10:59:50 on.
TEST_P(E2EMp3Hour, DecodedFilesJoinAtTheChange) {
  std::string a = dir.path + "a.wav", b = dir.path + "b.wav";
  for (const std::string& cmd : {Tool("decode " + Hour(10) + " " + a + " --from 3590000"),
                                 Tool("decode " + Hour(11) + " " + b + " --to 10000")}) {
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  }
  std::vector<int16_t> dec = LeftOf(WavSamples(a)), after = LeftOf(WavSamples(b));
  EXPECT_EQ(dec.size(), 10 * (size_t)rate);
  EXPECT_EQ(after.size(), 10 * (size_t)rate);
  dec.insert(dec.end(), after.begin(), after.end());
  ExpectJoined(JoinMeasure(dec, 10 * rate, in->left, 20 * rate, rate), "decoded files");
}

// Played from 10:59:40 on, playback carries on into the 11 file: what is heard at 11:00 joins
// with no hole and no step, each side at the moment the position shows.
TEST_P(E2EMp3Hour, PlaybackCarriesOnAcrossTheChange) {
  std::string p;
  std::vector<int16_t> tl = Replay(4, 26, &p);  // below the replay's start and the recording's stop
  ASSERT_EQ(p.rfind("2026-07-05 10:59:4", 0), 0u) << p;
  // Heard from run second 2 on: the moment the position showed 50 ms later, less 50 ms.
  int64_t startMs = std::stoi(p.substr(17, 2)) * 1000 + std::stoi(p.substr(20, 3)) - 40000 - 50;
  int64_t o0 = 2 * (int64_t)rate + (20000 - startMs) * rate / 1000;
  ExpectJoined(JoinMeasure(tl, o0, in->left, 20 * (int64_t)rate, rate), "playback");
}

// Played from the hour marker at 11:00:00.000: the first frames of the 11 file use the bit
// reservoir of the 10 file's last, so the decoding begins there, and the first millisecond heard
// is already the input's.
TEST_P(E2EMp3Hour, PlaybackFromTheHoursFirstMoment) {
  std::string p;
  std::vector<int16_t> tl = Replay(3, 4, &p);
  ASSERT_EQ(p.rfind("2026-07-05 11:00:00.0", 0), 0u) << p;
  ExpectInputFrom(tl, 2 * (int64_t)rate, 20 * (int64_t)rate, "playback from 11:00:00");
}

INSTANTIATE_TEST_SUITE_P(Rates, E2EMp3Hour, ::testing::Values(32000u, 44100u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) { return std::to_string(i.param); });

}  // namespace
