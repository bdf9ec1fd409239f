// The loudness meter and its figures on the EBU test signals (Tech 3341 loudness, Tech 3342
// range) made by sox, against libebur128's own figures, and the hour's loudness file.
#include <ebur128.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "analysis/loudfile.h"
#include "analysis/loudness.h"
#include "platform/console.h"

namespace {

constexpr int RATE = 48000;

struct Tone {
  double seconds, dbfs;
};

class Loudness : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv_loud_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ConsoleSetEcho(false);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // 1 kHz stereo sine pieces at the given levels (dBFS of the peak), one after the other.
  std::vector<int16_t> Tones(const std::vector<Tone>& tones) {
    std::vector<int16_t> all;
    for (size_t i = 0; i < tones.size(); i++) {
      std::string f = dir + "/t" + std::to_string(i) + ".raw";
      char cmd[512];
      snprintf(cmd, sizeof cmd, "sox -D -n -r %d -c 2 -b 16 -e signed -t raw '%s' synth %g sine 1000 vol %gdB 2>/dev/null",
                RATE, f.c_str(), tones[i].seconds, tones[i].dbfs);
      int st = system(cmd);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << cmd;
      std::ifstream in(f, std::ios::binary);
      std::string b((std::istreambuf_iterator<char>(in)), {});
      size_t at = all.size();
      all.resize(at + b.size() / 2);
      memcpy(all.data() + at, b.data(), b.size() / 2 * 2);
    }
    return all;
  }

  // The seconds the meter gives for the samples, fed in buffers as a card delivers them.
  static std::vector<LoudSecond> Measure(const std::vector<int16_t>& s, uint32_t chunk = 1024) {
    LoudMeter* m = LoudMeterOpen(RATE);
    EXPECT_NE(m, nullptr);
    std::vector<LoudSecond> out;
    for (size_t at = 0; at < s.size() / 2;) {
      uint32_t n = uint32_t(std::min<size_t>(chunk, s.size() / 2 - at));
      LoudSecond got[4];
      int made = LoudMeterAdd(m, s.data() + at * 2, n, got, 4);
      out.insert(out.end(), got, got + made);
      at += n;
    }
    LoudMeterClose(m);
    return out;
  }

  std::string dir;
};

TEST_F(Loudness, Tech3341IntegratedLoudnessOfTheTestSignals) {
  static const struct {
    const char* name;
    std::vector<Tone> tones;
    double integrated;
  } cases[] = {
      {"case 1: -23 dBFS", {{20, -23}}, -23.0},
      {"case 2: -33 dBFS", {{20, -33}}, -33.0},
      {"case 3: relative gate", {{10, -36}, {60, -23}, {10, -36}}, -23.0},
      {"case 4: absolute and relative gate", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LoudSecond> secs = Measure(Tones(c.tones));
    LoudFigures f;
    LoudFiguresOf(secs.data(), int(secs.size()), &f);
    EXPECT_NEAR(f.integrated, c.integrated, 0.1);
    // A steady sine reads its level as momentary and short-term loudness, and its peak.
    const LoudSecond& mid = secs[secs.size() / 2];
    EXPECT_NEAR(LoudValue(LoudMomentary(mid)), c.tones[c.tones.size() / 2].dbfs, 0.1);
    EXPECT_NEAR(LoudValue(LoudShortTerm(mid)), c.tones[c.tones.size() / 2].dbfs, 0.1);
    EXPECT_NEAR(LoudValue(mid.truePeak), c.tones[c.tones.size() / 2].dbfs, 0.2);
  }
}

TEST_F(Loudness, Tech3342LoudnessRangeOfTheTestSignals) {
  static const struct {
    const char* name;
    std::vector<Tone> tones;
    double range;
  } cases[] = {
      {"case 1", {{20, -20}, {20, -30}}, 10},
      {"case 2", {{20, -20}, {20, -15}}, 5},
      {"case 3", {{20, -40}, {20, -20}}, 20},
      {"case 4", {{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}}, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LoudSecond> secs = Measure(Tones(c.tones));
    LoudFigures f;
    LoudFiguresOf(secs.data(), int(secs.size()), &f);
    EXPECT_NEAR(f.range, c.range, 1.0);
  }
}

TEST_F(Loudness, SilenceAndTooLittleAudioHaveNoFigures) {
  std::vector<LoudSecond> secs = Measure(std::vector<int16_t>(RATE * 2 * 5, 0));
  ASSERT_EQ(secs.size(), 5u);
  LoudFigures f;
  LoudFiguresOf(secs.data(), int(secs.size()), &f);
  EXPECT_EQ(f.integrated, -HUGE_VAL);
  EXPECT_EQ(f.range, 0.0);
  EXPECT_EQ(f.truePeakMax, -HUGE_VAL);
  EXPECT_EQ(f.seconds, 5);
  // The first 3 s have no whole short-term window, the first 300 ms no whole block.
  std::vector<LoudSecond> tone = Measure(Tones({{4, -20}}));
  ASSERT_EQ(tone.size(), 4u);
  EXPECT_EQ(tone[0].block[2], LOUD_NONE);
  EXPECT_NE(tone[0].block[3], LOUD_NONE);
  EXPECT_FALSE(tone[1].flags & LOUD_SHORT_FULL);
  EXPECT_EQ(LoudShortTerm(tone[1]), LOUD_NONE);
  EXPECT_EQ(tone[2].shortTerm[8], LOUD_NONE);
  EXPECT_NE(LoudShortTerm(tone[2]), LOUD_NONE);
  EXPECT_TRUE(tone[2].flags & LOUD_SHORT_FULL);
}

// The blocks and windows made of 100 ms parts are libebur128's own momentary and short-term
// loudness every 100 ms, and the integrated loudness and true peak are those of its histogram
// mode on the same audio.
TEST_F(Loudness, FiguresAgreeWithLibebur128Itself) {
  std::vector<int16_t> s = Tones({{15, -30}, {10, -18}, {5, -60}, {20, -25}, {12, -12}, {8, -40}});
  ebur128_state* st = ebur128_init(2, RATE, EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_HISTOGRAM |
                                                EBUR128_MODE_TRUE_PEAK);
  ASSERT_NE(st, nullptr);
  std::vector<double> momentary, shortTerm;
  for (size_t at = 0; at < s.size() / 2; at += RATE / 10) {
    ebur128_add_frames_short(st, s.data() + at * 2, RATE / 10);
    double m, t;
    ebur128_loudness_momentary(st, &m);
    ebur128_loudness_shortterm(st, &t);
    momentary.push_back(m);
    shortTerm.push_back(t);
  }
  double integrated, peak0, peak1;
  ebur128_loudness_global(st, &integrated);
  ebur128_true_peak(st, 0, &peak0);
  ebur128_true_peak(st, 1, &peak1);
  ebur128_destroy(&st);
  for (uint32_t chunk : {1024u, 4410u, 333u}) {
    SCOPED_TRACE(chunk);
    std::vector<LoudSecond> secs = Measure(s, chunk);
    ASSERT_EQ(secs.size() * LOUD_BLOCKS, momentary.size());
    int compared = 0;
    for (size_t i = 0; i < momentary.size(); i++) {
      const LoudSecond& sec = secs[i / LOUD_BLOCKS];
      int16_t m = sec.block[i % LOUD_BLOCKS], t = sec.shortTerm[i % LOUD_BLOCKS];
      if (i >= 3 && momentary[i] > -70) {
        EXPECT_NEAR(LoudValue(m), momentary[i], 0.006) << "block " << i;
      }
      if (i >= 29 && shortTerm[i] > -70) {
        EXPECT_NEAR(LoudValue(t), shortTerm[i], 0.006) << "window " << i;
      }
      if (i < 29) {
        EXPECT_EQ(t, LOUD_NONE);
      }
      compared += i >= 29;
    }
    EXPECT_GT(compared, 600);
    LoudFigures f;
    LoudFiguresOf(secs.data(), int(secs.size()), &f);
    EXPECT_NEAR(f.integrated, integrated, 0.02);
    EXPECT_NEAR(f.truePeakMax, 20 * std::log10(std::max(peak0, peak1)), 0.01);
  }
}

TEST_F(Loudness, TheHourFileKeepsItsSecondsAndSealsItsSummary) {
  std::vector<LoudSecond> secs = Measure(Tones({{30, -20}, {30, -30}}));
  ASSERT_EQ(secs.size(), 60u);
  std::string a = dir + "/a", b = dir + "/b";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  TimeStamp hour = TimeMake(TimeDayOfDate(2026, 7, 5), 10 * TIME_MS_PER_HOUR);
  char name[LOUDFILE_NAME_CHARS];
  LoudFileNameOf(hour, name, sizeof name);
  EXPECT_STREQ(name, "20260705_10.PCM.loud");
  EXPECT_TRUE(LoudFileNameIs((a + "/" + name).c_str()));
  EXPECT_FALSE(LoudFileNameIs("20260705_10.PCM"));
  // The first half in one folder, a run the hour moved on with in the other, from second 100.
  std::string pa = a + "/" + name, pb = b + "/" + name;
  ASSERT_EQ(LoudFileStore(pa.c_str(), RATE, 0, secs.data(), 30), 0);
  ASSERT_EQ(LoudFileStore(pb.c_str(), RATE, 100, secs.data() + 30, 30), 0);
  EXPECT_EQ(std::filesystem::file_size(pa), size_t(LOUDFILE_HEADER_BYTES) + 30 * sizeof(LoudSecond));
  ASSERT_EQ(LoudFileSeal(pa.c_str()), 0);
  EXPECT_EQ(std::filesystem::file_size(pa), size_t(LOUDFILE_HIST_AT) + sizeof(LoudHist));

  auto h = std::make_unique<LoudHour>();
  ASSERT_EQ(LoudFileLoad(pa.c_str(), h.get()), 0);
  EXPECT_TRUE(h->sealed);
  LoudFigures own;
  auto hist = std::make_unique<LoudHist>();
  LoudFiguresOf(secs.data(), 30, &own, hist.get());
  EXPECT_NEAR(h->sealedFigures.integrated, own.integrated, 0.005);
  EXPECT_NEAR(h->sealedFigures.range, own.range, 0.005);
  EXPECT_EQ(memcmp(&h->sealedHist, hist.get(), sizeof *hist), 0);

  const char* folders[LOGGER_PATHS] = {a.c_str(), "", b.c_str(), nullptr};
  ASSERT_EQ(LoudHourGather(folders, TimeAdd(hour, TimeMake(0, 1234567)), h.get()), 0);
  EXPECT_FALSE(h->sealed);
  EXPECT_EQ(memcmp(&h->sec[5], &secs[5], sizeof(LoudSecond)), 0);
  EXPECT_EQ(memcmp(&h->sec[110], &secs[40], sizeof(LoudSecond)), 0);
  EXPECT_FALSE(h->sec[50].flags & LOUD_MEASURED);

  // A span: from second 20 to 120 holds 10 seconds of the first run and 20 of the second.
  LoudFigures f;
  std::vector<LoudSpanSecond> series;
  ASSERT_EQ(LoudSpanRead(folders, TimeAdd(hour, TimeMake(0, 19500)), TimeAdd(hour, TimeMake(0, 120000)), &f, &series), 0);
  ASSERT_EQ(series.size(), 30u);
  EXPECT_EQ(series[0].time.ms, hour.ms + 20000);
  EXPECT_EQ(series[10].time.ms, hour.ms + 100000);
  EXPECT_EQ(f.seconds, 30);
  std::vector<LoudSecond> same(secs.begin() + 20, secs.begin() + 50);
  LoudFigures want;
  LoudFiguresOf(same.data(), 30, &want);
  EXPECT_DOUBLE_EQ(f.integrated, want.integrated);
  EXPECT_DOUBLE_EQ(f.range, want.range);
  EXPECT_DOUBLE_EQ(f.truePeakMax, want.truePeakMax);
  // Spans the reader refuses.
  EXPECT_EQ(LoudSpanRead(folders, hour, hour, &f, nullptr), 1);
  EXPECT_EQ(LoudSpanRead(folders, hour, TimeAdd(hour, TimeMake(3, 0)), &f, nullptr), 1);
  // A file of another kind is not read.
  std::ofstream(dir + "/bad.loud") << "not a loudness file";
  EXPECT_EQ(LoudFileLoad((dir + "/bad.loud").c_str(), h.get()), 1);
}

}  // namespace

#include "analysis/loudalarm.h"

namespace {

TEST(LoudAlarmLine, ReadsAndWritesTheBand) {
  static const struct {
    const char* text;
    int rc;
    bool on, peakOn;
    int target, tolerance, seconds, peak;
    const char* written;
  } cases[] = {
      {"", 0, false, false, 0, 0, 0, 0, ""},
      {"  ", 0, false, false, 0, 0, 0, 0, ""},
      {" -23 2 60 -1", 0, true, true, -2300, 200, 60, -100, "-23 2 60 -1"},
      {"-16 1.5 30", 0, true, false, -1600, 150, 30, 0, "-16 1.5 30"},
      {"-24\t1 10 0.5", 0, true, true, -2400, 100, 10, 50, "-24 1 10 0.5"},
      {"-23 2", 1, false, false, 0, 0, 0, 0, ""},          // no seconds
      {"-23 0 60", 1, false, false, 0, 0, 0, 0, ""},       // no band
      {"-80 2 60", 1, false, false, 0, 0, 0, 0, ""},       // below the scale
      {"-23 2 0", 1, false, false, 0, 0, 0, 0, ""},        // no time
      {"-23 2 60 -1 7", 1, false, false, 0, 0, 0, 0, ""},  // a word too many
      {"-23 2 60 loud", 1, false, false, 0, 0, 0, 0, ""},
      {"-23dB 2 60", 1, false, false, 0, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LoudAlarmSetting s;
    EXPECT_EQ(LoudAlarmParse(c.text, &s), c.rc);
    EXPECT_EQ(s.on, c.on);
    EXPECT_EQ(s.peakOn, c.peakOn);
    if (c.on) {
      EXPECT_EQ(s.target, c.target);
      EXPECT_EQ(s.tolerance, c.tolerance);
      EXPECT_EQ(s.seconds, c.seconds);
      EXPECT_EQ(s.peak, c.peak);
    }
    char out[LOUDALARM_TEXT_SIZE];
    LoudAlarmFormat(s, out, sizeof out);
    EXPECT_STREQ(out, c.written);
  }
}

}  // namespace
