// The stream backend without a network: its words, the ICY title, the clock correction as a
// control loop, and a stream read from a file on the real clock (paced by the clock, lost at
// its end and told so, closed without waiting).
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/sound/sound.h"
#include "platform/sound/sound_stream.h"
#include "support/console_util.h"
#include "support/sound_util.h"

namespace {

TEST(SoundStreamWords, SayWhyAStreamWasLost) {
  struct Case {
    int averror;
    bool timedOut, opening;
    const char* words;
  } cases[] = {
      {AVERROR(ECONNRESET), false, false, "connection reset"},
      {AVERROR(ECONNREFUSED), false, true, "connection refused"},
      {AVERROR_HTTP_NOT_FOUND, false, true, "not found (HTTP 404)"},
      {AVERROR_INVALIDDATA, false, true, "not an audio stream"},
      {AVERROR_EXIT, true, true, "no answer for 5 s"},
      {AVERROR_EXIT, true, false, "no data for 5 s"},
      {AVERROR(EACCES), false, true, "permission denied"},  // FFmpeg's words, lower case
  };
  for (const Case& c : cases) {
    char out[SOUND_STREAM_WHY_SIZE];
    SoundStreamWhy(c.averror, c.timedOut, c.opening, out, sizeof out);
    EXPECT_STREQ(out, c.words) << "error " << c.averror;
  }
}

TEST(SoundStreamRetry, WaitsGrowWithTheOutageFromOneToTenSeconds) {
  struct Case {
    int64_t outageMs;
    int32_t maxMs, waitMs;
  } cases[] = {{0, 10000, 1000},     {3000, 10000, 1000},  {10000, 10000, 2500},
               {30000, 10000, 7500}, {60000, 10000, 10000}, {3600000, 10000, 10000},
               {0, 200, 200},        {5000, 200, 200}};
  for (const Case& c : cases)
    EXPECT_EQ(SoundStreamRetryMs(c.outageMs, c.maxMs), c.waitMs) << c.outageMs << " ms, at most " << c.maxMs;
}

TEST(SoundStreamWords, TakeTheTitleOfAnIcyPacket) {
  struct Case {
    const char* packet;
    int rc;
    const char* title;
  } cases[] = {
      {"StreamTitle='Artist - Song';StreamUrl='';", 0, "Artist - Song"},
      {"StreamTitle='Guns 'N' Roses - Paradise';", 0, "Guns 'N' Roses - Paradise"},
      {"StreamTitle='';", 0, ""},
      {"StreamTitle='Tab\there'", 0, "Tabhere"},
      {"StreamUrl='x';", 1, "(unchanged)"},
  };
  for (const Case& c : cases) {
    char out[64] = "(unchanged)";
    EXPECT_EQ(SoundStreamIcyTitle(c.packet, out, sizeof out), c.rc) << c.packet;
    EXPECT_STREQ(out, c.title) << c.packet;
  }
  char small[6];
  EXPECT_EQ(SoundStreamIcyTitle("StreamTitle='Longer than that';", small, sizeof small), 0);
  EXPECT_STREQ(small, "Longe");
}

// The FIFO under a source clock off by ppm against ours, for hours: the correction the
// backend applies each second holds the fill near its target, far from the level where audio
// would be dropped, and never moves by a step an ear could hear.
TEST(SoundStreamClock, CorrectionHoldsTheFillAgainstADriftingSource) {
  for (double drift : {-150.0, -20.0, 0.0, 35.0, 150.0}) {
    SCOPED_TRACE(drift);
    const int32_t target = SoundStreamTargetMs("mp3");
    double fill = target, ema = target;
    int32_t ppm = 0, worstStep = 0;
    double worst = 0;
    for (int s = 0; s < 4 * 3600; s++) {
      // One second: the source gives (1 + drift) seconds of its audio, resampled by (1 + ppm);
      // the clock takes one second.
      fill += 1000.0 * ((1 + drift * 1e-6) * (1 + ppm * 1e-6) - 1);
      ema += (fill - ema) / 20.0;
      int32_t next = SoundStreamCorrectionPpm(ema, target);
      worstStep = std::max(worstStep, std::abs(next - ppm));
      ppm = next;
      if (s > 3600) worst = std::max(worst, std::fabs(fill - target));
    }
    EXPECT_LT(worst, 200.0) << "ms away from the target after the first hour";
    EXPECT_LE(std::abs(ppm), SOUND_STREAM_PPM_MAX);
    EXPECT_LE(worstStep, 5) << "ppm changed at once";
  }
  EXPECT_EQ(SoundStreamCorrectionPpm(0, 1000), SOUND_STREAM_PPM_MAX);
  EXPECT_EQ(SoundStreamCorrectionPpm(5000, 1000), -SOUND_STREAM_PPM_MAX);
  EXPECT_GT(SoundStreamTargetMs("hls"), SoundStreamTargetMs("mp3")) << "a segment arrives at once";
}

// Buffers for an input, all prepared and queued; each that comes back goes in again.
struct InputRing {
  std::vector<std::vector<uint8_t>> data;
  std::vector<SoundBuffer> hdr;
  InputRing(SoundDev* d, int n) : data(size_t(n), std::vector<uint8_t>(4096)), hdr(size_t(n)) {
    for (size_t i = 0; i < hdr.size(); i++) {
      hdr[i] = SoundBuffer{};
      hdr[i].data = data[i].data();
      hdr[i].length = 4096;
      EXPECT_EQ(SoundInputPrepare(d, &hdr[i]), 0);
      EXPECT_EQ(SoundInputAdd(d, &hdr[i]), 0);
    }
  }
};

class SoundStreamTest : public ::testing::Test {
 protected:
  TestTempDir dir;
  void SetUp() override {
    ClockSetReal();
    MsgQueueReset();
    ConsoleClear();
  }
  void TearDown() override { MsgQueueReset(); }
};

// A file read as a stream: by the clock, the file's samples (resampled from 48000 Hz) from the
// start, none dropped as a burst (a file can seek: it is read at the clock's pace), and at its
// end the stream is lost and told so.
TEST_F(SoundStreamTest, FileIsDeliveredByTheClockAndItsEndIsALoss) {
  std::vector<int16_t> tone;
  for (int i = 0; i < 48000 * 3; i++) {
    int16_t v = int16_t(std::lround(12000 * std::sin(2 * M_PI * 500.0 * i / 48000)));
    tone.push_back(v);
    tone.push_back(v);
  }
  std::string path = dir.File("tone.wav");
  ASSERT_TRUE(TestWavWrite(path, 2, 48000, tone));
  SoundDev* d = nullptr;
  ASSERT_EQ(SoundStreamInputOpen(&d, path.c_str(), TestPcm16()), 0);
  int id = 0;
  ASSERT_EQ(SoundInputGetId(d, &id), 0);
  EXPECT_EQ(id, SOUND_STREAM_ID);
  InputRing ring(d, 64);
  int64_t t0 = ClockMonoMs();
  ASSERT_EQ(SoundInputStart(d), 0);
  std::vector<int16_t> got;
  int64_t lostAt = -1;
  TestPump(
      [&](const Msg& m) {
        if (m.sysMsg == SOUND_MSG_IN_DATA) {
          SoundBuffer* b = reinterpret_cast<SoundBuffer*>(m.param2);
          const int16_t* s = reinterpret_cast<const int16_t*>(b->data);
          got.insert(got.end(), s, s + b->bytesRecorded / 2);
          SoundInputAdd(d, b);
        }
        if (lostAt < 0 && SoundInputLost(d) < 0) lostAt = ClockMonoMs() - t0;
        return lostAt >= 0 && ClockMonoMs() - t0 > lostAt + 500;
      },
      12000);
  int64_t elapsed = ClockMonoMs() - t0;
  char words[64];
  EXPECT_EQ(SoundInputLostWords(d, false, words, sizeof words), 0);
  EXPECT_STREQ(words, "stream lost: end of stream");
  EXPECT_GE(lostAt, 0) << "the file's end is a lost stream";
  // By the clock: what was delivered is the time that passed, give or take a few steps.
  double seconds = double(got.size()) / 2 / 32000;
  EXPECT_NEAR(seconds, elapsed / 1000.0, 0.1);
  // The tone from the start (the fill is there at once) for as long as the file lasts.
  size_t first = 0;
  while (first < got.size() && got[first] == 0) first++;
  ASSERT_LT(first, got.size());
  EXPECT_LT(double(first) / 2 / 32000, 0.2);
  size_t loud = 0;
  for (size_t i = first; i + 64 <= got.size(); i += 64) {
    int peak = 0;
    for (size_t k = i; k < i + 64; k++) peak = std::max(peak, std::abs(int(got[k])));
    if (peak > 10000 && peak < 12600) loud += 32;
  }
  EXPECT_NEAR(double(loud) / 32000, std::min(seconds, 3.0) - double(first) / 2 / 32000, 0.15)
      << "every part of the file, and nothing dropped";
  char title[32];
  uint32_t serial = 99;
  EXPECT_EQ(SoundInputTitle(d, title, sizeof title, &serial), 0);
  EXPECT_EQ(serial, 0u) << "a WAV file carries no title";
  int64_t c0 = ClockMonoMs();
  ASSERT_EQ(SoundInputReset(d), 0);
  ASSERT_EQ(SoundInputClose(d), 0);
  EXPECT_LT(ClockMonoMs() - c0, 1000) << "a close never waits on the network";
}

TEST_F(SoundStreamTest, MissingFileIsToldAndRetried) {
  SoundDev* d = nullptr;
  SoundStreamSetBackoffMaxMs(200);
  std::string path = dir.File("none.wav");
  ASSERT_EQ(SoundStreamInputOpen(&d, path.c_str(), TestPcm16()), 0);
  ASSERT_EQ(SoundInputStart(d), 0);
  int64_t t0 = ClockMonoMs();
  while (SoundInputLost(d) == 0 && ClockMonoMs() - t0 < 5000) usleep(10000);
  char words[64];
  ASSERT_EQ(SoundInputLostWords(d, false, words, sizeof words), 0);
  EXPECT_STREQ(words, "stream lost: no such file");
  // The file appears: the next attempt takes it, and the loss ends once its audio comes.
  std::vector<int16_t> loud(48000 * 4, 9000);
  ASSERT_TRUE(TestWavWrite(path + ".new", 2, 48000, loud));
  ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
  InputRing ring(d, 32);
  TestPump(
      [&](const Msg& m) {
        if (m.sysMsg == SOUND_MSG_IN_DATA) SoundInputAdd(d, reinterpret_cast<SoundBuffer*>(m.param2));
        return SoundInputLost(d) == 0;
      },
      8000);
  EXPECT_EQ(SoundInputLost(d), 0) << "back once the file could be read";
  ASSERT_EQ(SoundInputLostWords(d, true, words, sizeof words), 0);
  EXPECT_EQ(strncmp(words, "stream restored after ", 22), 0) << words;
  SoundInputReset(d);
  SoundInputClose(d);
  SoundStreamSetBackoffMaxMs(0);
}

}  // namespace
