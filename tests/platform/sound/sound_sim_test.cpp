// The simulated sound devices under the virtual clock: buffers come back in queue order with
// the file's samples, at the clock's pace; lost time becomes silence; output lands in a WAV.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/sound/sound.h"
#include "platform/sound/sound_backend.h"
#include "support/console_util.h"
#include "support/sound_util.h"

namespace {

// At 32 frames per millisecond a 1024-frame buffer lasts exactly 32 ms, so the tests can compare
// times without rounding.
constexpr int RATE = 32000;
constexpr uint32_t BYTES = 4096;  // 1024 stereo frames, 32 ms

SoundFormat Pcm16(int channels = 2, int rate = RATE) { return TestPcm16(channels, rate); }

// Owns the sample memory and the headers that point into it. A device keeps the addresses of the
// headers, so the object must outlive their time in the queue, and its vectors keep their size
// after construction. A copy's headers would still point into the original's memory.
struct Buffers {
  std::vector<std::vector<uint8_t>> data;
  std::vector<SoundBuffer> hdr;
  explicit Buffers(int n, uint32_t bytes = BYTES) : data(size_t(n), std::vector<uint8_t>(bytes)), hdr(size_t(n)) {
    for (int i = 0; i < n; i++) {
      hdr[size_t(i)] = SoundBuffer{};
      hdr[size_t(i)].data = data[size_t(i)].data();
      hdr[size_t(i)].length = bytes;
    }
  }
  // Prepares every buffer for input device d and queues it there, in order.
  void QueueInput(SoundDev* d) {
    for (SoundBuffer& h : hdr) {
      EXPECT_EQ(SoundInputPrepare(d, &h), 0);
      EXPECT_EQ(SoundInputAdd(d, &h), 0);
    }
  }
};

// Time is virtual here and moves while TestPump waits, not while the test's own code runs. Pumping
// for 500 ms therefore yields exactly 500 ms of sound, and times and sample positions can be
// checked exactly. A test first calls UseInput, which sets up both the input and the output file,
// then opens its device.
class SoundSimTest : public ::testing::Test {
 protected:
  TestTempDir dir;
  std::string in = dir.File("in.wav"), out = dir.File("out.wav");
  void SetUp() override {
    ClockLocal t{2026, 12, 18, 10, 0, 0, 0};
    ASSERT_EQ(ClockSetVirtual(t), 0);
    MsgQueueReset();
    ConsoleClear();
  }
  // The simulation ends while the clock it ran on is still set.
  void TearDown() override {
    SoundSimReset();
    MsgQueueReset();
    ClockSetReal();
  }
  // Opens the input, records one 4096-byte buffer and closes again: its samples, or nothing.
  std::vector<int16_t> CaptureOneBuffer() {
    SoundDev* d = nullptr;
    if (SoundInputOpen(&d, 0, Pcm16()) != 0) return {};
    Buffers b(1);
    SoundInputPrepare(d, &b.hdr[0]);
    SoundInputAdd(d, &b.hdr[0]);
    SoundInputStart(d);
    bool done = TestPump([&](const Msg& m) { return m.sysMsg == SOUND_MSG_IN_DATA; }, 1000);
    // The reset comes before the timeout check, so the device gives up the buffer on both paths
    // before b is destroyed. A timeout returns no samples, which fails the callers' size check.
    SoundInputReset(d);
    SoundInputClose(d);
    if (!done) return {};
    const int16_t* s = reinterpret_cast<const int16_t*>(b.data[0].data());
    return std::vector<int16_t>(s, s + BYTES / 2);
  }
  // The WAV file must be written first, because SoundSimConfigure refuses a list with a missing
  // file. A failing ASSERT leaves only this helper, not the test that called it.
  void UseInput(const std::vector<int16_t>& samples, int channels = 2, int rate = RATE, bool loop = false) {
    ASSERT_TRUE(TestWavWrite(in, channels, rate, samples));
    ASSERT_EQ(SoundSimConfigure(in.c_str(), out.c_str(), loop), 0);
  }
};

TEST_F(SoundSimTest, EnumeratesOnlyWhatWasAskedFor) {
  std::string in2 = dir.File("in2.wav");
  ASSERT_TRUE(TestWavWrite(in, 2, RATE, TestRamp(100, 2)));
  ASSERT_TRUE(TestWavWrite(in2, 1, 16000, TestRamp(100, 1)));
  std::string list = in + "," + in2;
  ASSERT_EQ(SoundSimConfigure(list.c_str(), out.c_str(), true), 0);
  ASSERT_EQ(SoundInputCount(), 2);
  ASSERT_EQ(SoundOutputCount(), 1);
  SoundCaps c;
  // Device numbers start at 0 but the names count from 1, so number 1 is "Simulated Input 2". With
  // two inputs, 2 is the first number refused.
  ASSERT_EQ(SoundInputCaps(1, &c), 0);
  EXPECT_STREQ(c.name, "Simulated Input 2");
  ASSERT_EQ(SoundOutputCaps(0, &c), 0);
  EXPECT_STREQ(c.name, "Simulated Output");
  ASSERT_EQ(SoundInputCaps(SOUND_MAPPER, &c), 0);
  EXPECT_STREQ(c.name, "WINDOWS_RECORD_WAVE_MAPPER");
  EXPECT_EQ(SoundInputCaps(2, &c), SOUND_ERR_BADDEVICE);
}

TEST_F(SoundSimTest, RefusesAListWithABadFile) {
  ASSERT_TRUE(TestWavWrite(in, 2, RATE, TestRamp(10, 2)));
  std::string list = in + "," + dir.File("missing.wav");
  // One bad entry refuses the whole list, although the first file is good. The trailing comma
  // below makes an empty second entry, which is refused too.
  EXPECT_EQ(SoundSimConfigure(list.c_str(), nullptr, true), 1);
  EXPECT_EQ(SoundSimConfigure((in + ",").c_str(), nullptr, true), 1);
}

TEST_F(SoundSimTest, InputFillsBuffersInOrderAtTheClocksPace) {
  // 4096 frames fill the four buffers exactly, so neither silence nor a second pass through the
  // file can appear in them.
  std::vector<int16_t> ramp = TestRamp(4096, 2);
  UseInput(ramp);
  SoundDev* d = nullptr;
  ASSERT_EQ(SoundInputOpen(&d, 0, Pcm16()), 0);
  Buffers b(4);
  b.QueueInput(d);
  int64_t t0 = ClockMonoMs();
  ASSERT_EQ(SoundInputStart(d), 0);
  std::vector<SoundBuffer*> got;
  std::vector<int64_t> when;
  bool opened = false;
  ASSERT_TRUE(TestPump([&](const Msg& m) {
    EXPECT_EQ(m.type, MSG_DEVICE);
    EXPECT_EQ(m.param1, reinterpret_cast<uintptr_t>(d));
    // The open posts a message of its own, which the pump meets along with the data messages.
    if (m.sysMsg == SOUND_MSG_IN_OPEN) opened = true;
    if (m.sysMsg == SOUND_MSG_IN_DATA) {
      got.push_back(reinterpret_cast<SoundBuffer*>(m.param2));
      when.push_back(ClockMonoMs() - t0);
    }
    return got.size() == 4;
  }, 10000));
  EXPECT_TRUE(opened);
  for (size_t i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i], &b.hdr[i]);
    EXPECT_EQ(got[i]->bytesRecorded, BYTES);
    EXPECT_TRUE(got[i]->flags & SOUNDBUF_DONE);
    EXPECT_EQ(memcmp(got[i]->data, ramp.data() + i * 2048, BYTES), 0);
    EXPECT_EQ(when[i], int64_t(i + 1) * 32);  // 1024 frames at 32 kHz
  }
  // No reset is needed: all four buffers have come back and none was queued again.
  EXPECT_EQ(SoundInputClose(d), 0);
}

// Under the real clock the same scheduled events pace the input: four buffers of 32 ms each
// cannot be complete before 128 ms have passed.
TEST_F(SoundSimTest, RealClockPacesTheInput) {
  // The clock is switched before the simulation is configured and the device opened, so their
  // events are scheduled in real time.
  ClockSetReal();
  MsgQueueReset();
  UseInput(TestRamp(8192, 2));
  SoundDev* d = nullptr;
  ASSERT_EQ(SoundInputOpen(&d, 0, Pcm16()), 0);
  Buffers b(4);
  b.QueueInput(d);
  int64_t t0 = ClockMonoMs();
  SoundInputStart(d);
  int n = 0;
  // The && counts only data messages, and the pump stops at the fourth.
  ASSERT_TRUE(TestPump([&](const Msg& m) { return m.sysMsg == SOUND_MSG_IN_DATA && ++n == 4; }, 5000));
  // Only a lower limit is checked, since a busy machine may deliver late.
  EXPECT_GE(ClockMonoMs() - t0, 128);
  EXPECT_EQ(b.hdr[3].bytesRecorded, BYTES);
  SoundInputClose(d);
}

TEST_F(SoundSimTest, ResetGivesBackEveryBufferAndCloseNeedsIt) {
  UseInput(TestRamp(100000, 2));
  SoundDev* d = nullptr;
  ASSERT_EQ(SoundInputOpen(&d, 0, Pcm16()), 0);
  Buffers b(3);
  b.QueueInput(d);
  // A queued buffer can be neither unprepared nor left behind by a close. Both refusals change
  // nothing: all three buffers still come back below, empty because the device was never started.
  EXPECT_EQ(SoundInputUnprepare(d, &b.hdr[0]), SOUND_ERR_STILLPLAYING);
  EXPECT_EQ(SoundInputClose(d), SOUND_ERR_STILLPLAYING);
  ASSERT_EQ(SoundInputReset(d), 0);
  std::vector<SoundBuffer*> got;
  TestPump([&](const Msg& m) {
    if (m.sysMsg == SOUND_MSG_IN_DATA) got.push_back(reinterpret_cast<SoundBuffer*>(m.param2));
    return got.size() == 3;
  }, 1000);
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(got[i], &b.hdr[i]);
    EXPECT_EQ(got[i]->bytesRecorded, 0u);
  }
  EXPECT_EQ(SoundInputClose(d), 0);
  EXPECT_EQ(SoundInputStart(d), SOUND_ERR_INVALHANDLE);  // a closed handle stays dead
}

// Nobody gives the buffers back for a second: the device loses that second, says so once, and
// owes it as silence, so the frames delivered always match the time that passed.
TEST_F(SoundSimTest, LostTimeComesBackAsSilence) {
  // The file lasts 4 s and the two long pumps only 3 s, so silence cannot come from the end of the
  // file.
  UseInput(TestRamp(32000 * 4, 2), 2, RATE, false);
  SoundDev* d = nullptr;
  ASSERT_EQ(SoundInputOpen(&d, 0, Pcm16()), 0);
  Buffers b(4);
  b.QueueInput(d);
  int64_t t0 = ClockMonoMs();
  SoundInputStart(d);
  uint64_t frames = 0;
  int silentBuffers = 0;
  bool requeue = true;
  bool hold = true;  // while set, buffers given back between 0.5 s and 1.5 s are kept
  // Buffers finish every 32 ms, so those of 512, 544, 576 and 608 ms are the four that are kept.
  // From then on the device has none and no data message arrives, until the loop after the first
  // pump queues them again at 2000 ms.
  auto onData = [&](const Msg& m) {
    if (m.sysMsg != SOUND_MSG_IN_DATA) return false;
    SoundBuffer* h = reinterpret_cast<SoundBuffer*>(m.param2);
    frames += h->bytesRecorded / 4;
    // An empty buffer, as a reset may return, does not count as silent. The others count only if
    // every byte is zero, so single zeros in the ramp do not matter.
    bool silent = h->bytesRecorded > 0;
    for (uint32_t i = 0; i < h->bytesRecorded; i++) silent = silent && h->data[i] == 0;
    silentBuffers += silent;
    int64_t now = ClockMonoMs() - t0;
    if (requeue && (!hold || now < 500 || now >= 1500)) SoundInputAdd(d, h);
    return false;
  };
  TestPump(onData, 2000);
  hold = false;
  // Clearing hold affects only later messages, so the kept buffers must be queued by hand. The
  // flag skips those the device already has.
  for (SoundBuffer& h : b.hdr)
    if (!(h.flags & SOUNDBUF_INQUEUE)) SoundInputAdd(d, &h);
  TestPump(onData, 1000);
  int64_t elapsed = ClockMonoMs() - t0;
  // The buffers that the reset returns must not be queued again, but the pump below still adds the
  // frames they hold to the total.
  requeue = false;
  SoundInputReset(d);
  TestPump(onData, 1);
  // After 3000 ms the expected count is 96000 frames, with 4128 allowed either way.
  EXPECT_NEAR(double(frames), double(elapsed) * RATE / 1000, 1024 * 4 + 32);  // within what 4 buffers hold
  EXPECT_GT(silentBuffers, 0);
  // The whole gap counts as one overrun, not one for each buffer that was missed.
  EXPECT_EQ(SoundXrunCount(d, true), 1);
  EXPECT_TRUE(ConsoleHas("overrun 1"));
  EXPECT_EQ(SoundInputClose(d), 0);
}

TEST_F(SoundSimTest, MonoAtHalfRateBecomesStereo) {
  // With a constant level, interpolated samples are 1000 as well, so each can be compared exactly.
  // The 1024 output frames use about 512 of the 16000 input frames.
  std::vector<int16_t> mono(16000, 1000);
  UseInput(mono, 1, 16000, false);
  std::vector<int16_t> got = CaptureOneBuffer();
  ASSERT_EQ(got.size(), 2048u);
  const int16_t* s = got.data();
  for (int i = 0; i < 2048; i++) ASSERT_EQ(s[i], 1000) << i;
}

// Full-scale swings between +32767 and -32768 at another rate: the interpolation's step must
// not overflow (UBSan stops the run if it does), and the swing comes through.
TEST_F(SoundSimTest, LoudInputAtAnotherRateStaysInRange) {
  std::vector<int16_t> loud;
  for (int i = 0; i < 44100; i++) {
    int16_t v = i % 2 ? int16_t(-32768) : int16_t(32767);
    loud.push_back(v);
    // The right channel mirrors the left: -1 - 32767 is -32768 and -1 - (-32768) is 32767. A plain
    // negation of -32768 would give 32768, which does not fit in 16 bits.
    loud.push_back(int16_t(-1 - v));
  }
  UseInput(loud, 2, 44100, false);
  std::vector<int16_t> got = CaptureOneBuffer();
  ASSERT_EQ(got.size(), 2048u);
  const int16_t* s = got.data();
  int high = 0, low = 0;
  for (int i = 0; i < 2048; i++) {
    high = std::max<int>(high, s[i]);
    low = std::min<int>(low, s[i]);
  }
  EXPECT_GT(high, 16000);  // the swing came through, not a wrapped or clipped-to-zero value
  EXPECT_LT(low, -16000);
}

TEST_F(SoundSimTest, InputWithoutLoopEndsInSilenceAndWithLoopStartsAgain) {
  for (bool loop : {false, true}) {
    SCOPED_TRACE(loop);
    // The file has 1500 frames and the first buffer takes 1024, leaving 476 for the second. Its
    // sample 951 is therefore the last from the file, and sample 952 is silence or the first
    // sample again.
    std::vector<int16_t> tone(2 * 1500, 7);
    UseInput(tone, 2, RATE, loop);
    SoundDev* d = nullptr;
    ASSERT_EQ(SoundInputOpen(&d, 0, Pcm16()), 0);
    Buffers b(2);
    b.QueueInput(d);
    SoundInputStart(d);
    int n = 0;
    ASSERT_TRUE(TestPump([&](const Msg& m) { return m.sysMsg == SOUND_MSG_IN_DATA && ++n == 2; }, 1000));
    const int16_t* s = reinterpret_cast<const int16_t*>(b.data[1].data());
    EXPECT_EQ(s[2 * (1500 - 1024) - 1], 7);        // the file's last frame
    EXPECT_EQ(s[2 * (1500 - 1024)], loop ? 7 : 0);  // then silence, or the start again
    SoundInputClose(d);
    // Each pass configures the simulation anew, so the device and messages of this one must be
    // gone.
    SoundSimReset();
    MsgQueueReset();
  }
}

TEST_F(SoundSimTest, OutputWritesWhatItGotAfterTheVolume) {
  UseInput(TestRamp(10, 2));
  SoundDev* d = nullptr;
  ASSERT_EQ(SoundOutputOpen(&d, 0, Pcm16()), 0);
  ASSERT_EQ(SoundOutputSetVolume(d, 0x0000FFFF), 0);  // right muted, left full
  Buffers b(3);
  std::vector<int16_t> ramp = TestRamp(3 * 1024, 2);
  int64_t t0 = ClockMonoMs();
  for (int i = 0; i < 3; i++) {
    memcpy(b.data[size_t(i)].data(), ramp.data() + i * 2048, BYTES);
    ASSERT_EQ(SoundOutputPrepare(d, &b.hdr[size_t(i)]), 0);
    ASSERT_EQ(SoundOutputWrite(d, &b.hdr[size_t(i)]), 0);
  }
  std::vector<SoundBuffer*> got;
  std::vector<int64_t> when;
  ASSERT_TRUE(TestPump([&](const Msg& m) {
    if (m.sysMsg == SOUND_MSG_OUT_DONE) {
      got.push_back(reinterpret_cast<SoundBuffer*>(m.param2));
      when.push_back(ClockMonoMs() - t0);
    }
    return got.size() == 3;
  }, 1000));
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(got[i], &b.hdr[i]);
    // The buffers finish at 32, 64 and 96 ms, each when its last frame has been played.
    EXPECT_EQ(when[i], int64_t(i + 1) * 32);
  }
  ASSERT_EQ(SoundOutputClose(d), 0);
  int ch = 0, rate = 0;
  std::vector<int16_t> wav = TestWavRead(out, &ch, &rate);
  EXPECT_EQ(ch, 2);
  EXPECT_EQ(rate, RATE);
  // The sizes match exactly: the buffers were written at time zero and the clock stopped at 96 ms,
  // so there is no silence before or after them.
  ASSERT_EQ(wav.size(), ramp.size());
  for (size_t i = 0; i < wav.size(); i += 2) {
    ASSERT_EQ(wav[i], ramp[i]) << i;
    ASSERT_EQ(wav[i + 1], 0) << i;
  }
}

// The timeline holds silence while the output is paused, then the queue from its first frame.
TEST_F(SoundSimTest, OutputPauseHoldsTheQueueAndRestartGoesOn) {
  UseInput(TestRamp(10, 2));
  SoundDev* d = nullptr;
  ASSERT_EQ(SoundOutputOpen(&d, 0, Pcm16()), 0);
  ASSERT_EQ(SoundOutputPause(d), 0);
  Buffers b(2);
  std::vector<int16_t> ramp = TestRamp(2 * 1024, 2);
  for (int i = 0; i < 2; i++) {
    memcpy(b.data[size_t(i)].data(), ramp.data() + i * 2048, BYTES);
    SoundOutputPrepare(d, &b.hdr[size_t(i)]);
    SoundOutputWrite(d, &b.hdr[size_t(i)]);
  }
  int done = 0;
  auto count = [&](const Msg& m) {
    done += m.sysMsg == SOUND_MSG_OUT_DONE;
    return done == 2;
  };
  // The pump is expected to run out. It moves the clock by 500 ms, which puts 32000 zero samples
  // ahead of the first buffer.
  EXPECT_FALSE(TestPump(count, 500));
  EXPECT_EQ(done, 0);
  ASSERT_EQ(SoundOutputRestart(d), 0);
  EXPECT_TRUE(TestPump(count, 500));
  SoundOutputClose(d);
  std::vector<int16_t> wav = TestWavRead(out);
  const size_t paused = 500 * 32 * 2;  // samples of 500 ms
  // The file may go on after the ramp, so only a minimum length is asked for.
  ASSERT_GE(wav.size(), paused + ramp.size());
  for (size_t i = 0; i < paused; i++) ASSERT_EQ(wav[i], 0) << i;
  for (size_t i = 0; i < ramp.size(); i++) ASSERT_EQ(wav[paused + i], ramp[i]) << i;
}

/*=== the output timeline ===*/

// Reads the 44-byte header of the timeline as it is on disk: data size and rate.
void TimelineHeader(const std::string& path, uint32_t* dataBytes, uint32_t* rate, long* fileSize) {
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // In this header the rate is at offset 24 and the data size at 40, both little-endian. The top
  // byte is widened before its shift, because a value of 0x80 or more moved up by 24 bits does not
  // fit in an int.
  uint8_t h[44] = {};
  ASSERT_EQ(fread(h, 1, 44, f), 44u);
  fseek(f, 0, SEEK_END);
  *fileSize = ftell(f);
  fclose(f);
  *dataBytes = uint32_t(h[40] | h[41] << 8 | h[42] << 16 | uint32_t(h[43]) << 24);
  *rate = uint32_t(h[24] | h[25] << 8 | h[26] << 16 | uint32_t(h[27]) << 24);
}

// With no output open the timeline still grows with the clock, all silence, and its header
// is true while the run goes on and after the finish.
TEST_F(SoundSimTest, TimelineCoversTimeWithNothingPlaying) {
  UseInput(TestRamp(10, 2));
  // The rate is set before any time passes, so the whole timeline has it.
  ASSERT_EQ(SoundSimSetOutputRate(44100), 0);
  TestPump([](const Msg&) { return false; }, 2500);
  uint32_t bytes = 0, rate = 0;
  long size = 0;
  TimelineHeader(out, &bytes, &rate, &size);
  EXPECT_EQ(rate, 44100u);
  EXPECT_EQ(long(bytes) + 44, size);
  EXPECT_EQ(bytes, 2u * 44100 * 4);  // written up to the last whole second
  // The finish writes the half second still missing: 110250 frames, 441000 bytes, where 352800
  // were on disk before.
  SoundSimFinish();
  TimelineHeader(out, &bytes, &rate, &size);
  EXPECT_EQ(bytes, uint32_t(2.5 * 44100) * 4);
  EXPECT_EQ(long(bytes) + 44, size);
  std::vector<int16_t> wav = TestWavRead(out);
  EXPECT_TRUE(std::all_of(wav.begin(), wav.end(), [](int16_t v) { return v == 0; }));
  EXPECT_EQ(SoundSimSetOutputRate(32000), 1);  // finished: nothing to set
}

// A volume change acts from its moment on, on buffers already queued too.
TEST_F(SoundSimTest, VolumeChangeActsFromItsMoment) {
  UseInput(TestRamp(10, 2));
  SoundDev* d = nullptr;
  ASSERT_EQ(SoundOutputOpen(&d, 0, Pcm16()), 0);
  Buffers b(4);
  for (SoundBuffer& h : b.hdr) {
    std::vector<int16_t> v(2048, 1000);
    memcpy(h.data, v.data(), BYTES);
    SoundOutputPrepare(d, &h);
    SoundOutputWrite(d, &h);
  }
  // 50 ms are 1600 frames, so the change falls inside the second buffer, while the last two are
  // still waiting in the queue.
  TestPump([](const Msg&) { return false; }, 50);
  ASSERT_EQ(SoundOutputSetVolume(d, 0xFFFF0000), 0);  // left muted from 50 ms on
  TestPump([](const Msg&) { return false; }, 200);
  SoundOutputClose(d);
  std::vector<int16_t> wav = TestWavRead(out);
  // The four buffers make 4096 frames, or 128 ms. The pumps run for 250 ms, so silence follows
  // them in the file.
  ASSERT_GE(wav.size(), 2u * 4096);
  for (size_t f = 0; f < 4096; f++) {
    ASSERT_EQ(wav[2 * f], f < 1600 ? 1000 : 0) << f;
    ASSERT_EQ(wav[2 * f + 1], 1000) << f;
  }
}

// Output in another format reaches the timeline as 16-bit stereo at the timeline's rate.
TEST_F(SoundSimTest, OtherFormatsAreConvertedToTheTimeline) {
  const struct {
    int channels, rate, bits;
  } cases[] = {{1, 16000, 16}, {2, 44100, 16}, {2, 32000, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    UseInput(TestRamp(10, 2));
    SoundFormat fmt = Pcm16(c.channels, c.rate);
    fmt.bitsPerSample = uint16_t(c.bits);
    fmt.blockAlign = uint16_t(c.channels * c.bits / 8);
    SoundDev* d = nullptr;
    ASSERT_EQ(SoundOutputOpen(&d, 0, fmt), 0);
    // 100 ms of a constant level: 1000 in 16 bits, 0x90 (+16 steps) in 8 bits.
    uint32_t bytes = uint32_t(c.rate / 10 * c.channels * c.bits / 8);
    // The sizes come to 3200, 17640 and 6400 bytes for the three cases.
    Buffers b(1, bytes);
    // This fill is for the 8-bit case; the 16-bit cases overwrite it below.
    memset(b.data[0].data(), 0x90, bytes);
    if (c.bits == 16) {
      std::vector<int16_t> v(bytes / 2, 1000);
      memcpy(b.data[0].data(), v.data(), bytes);
    }
    SoundOutputPrepare(d, &b.hdr[0]);
    SoundOutputWrite(d, &b.hdr[0]);
    TestPump([](const Msg&) { return false; }, 300);
    SoundOutputClose(d);
    std::vector<int16_t> wav = TestWavRead(out);
    // 8-bit PCM is unsigned with its middle at 0x80, so 0x90 is 16 steps up, and each step is 256
    // in 16 bits: 4096.
    const int16_t level = c.bits == 16 ? 1000 : 16 * 256;
    ASSERT_GE(wav.size(), size_t(2 * RATE / 10 + 64));
    // 100 ms are 6400 samples on the timeline. Two frames on each side of the end are left
    // unchecked, as the rate conversion may blend level and silence there.
    for (size_t i = 0; i < size_t(2 * RATE / 10) - 4; i++) ASSERT_EQ(wav[i], level) << i;
    for (size_t i = size_t(2 * RATE / 10) + 4; i < wav.size(); i++) ASSERT_EQ(wav[i], 0) << i;
    SoundSimReset();
    MsgQueueReset();
  }
}

TEST_F(SoundSimTest, OutputResetReturnsEverythingAtOnce) {
  UseInput(TestRamp(10, 2));
  SoundDev* d = nullptr;
  ASSERT_EQ(SoundOutputOpen(&d, 0, Pcm16()), 0);
  Buffers b(5);
  for (SoundBuffer& h : b.hdr) {
    SoundOutputPrepare(d, &h);
    SoundOutputWrite(d, &h);
  }
  ASSERT_EQ(SoundOutputReset(d), 0);
  std::vector<SoundBuffer*> got;
  int64_t t0 = ClockMonoMs();
  TestPump([&](const Msg& m) {
    if (m.sysMsg == SOUND_MSG_OUT_DONE) got.push_back(reinterpret_cast<SoundBuffer*>(m.param2));
    return got.size() == 5;
  }, 1000);
  // The reset itself posts the messages, so the pump collects all five without the virtual clock
  // moving.
  EXPECT_EQ(ClockMonoMs(), t0);
  ASSERT_EQ(got.size(), 5u);
  for (size_t i = 0; i < 5; i++) EXPECT_EQ(got[i], &b.hdr[i]);
  EXPECT_EQ(SoundOutputClose(d), 0);
}

// Needs no fixture, because SoundApplyVolume works on plain memory without a device or a clock.
TEST(SoundVolume, ScalesEachChannelAndPassesFullVolumeUnchanged) {
  SoundFormat f{1, 2, 32000, 128000, 4, 16, 0};
  const int16_t src[4] = {-32768, 32767, 1000, -1000};
  // The low word of the volume scales the left channel and the high word the right. 0xFFFF passes
  // samples unchanged, so -32768 stays as it is. 0x8000 halves them, and 32767 becomes 16383
  // because the fraction is dropped.
  struct Case {
    uint32_t volume;
    int16_t want[4];
  } cases[] = {
      {0xFFFFFFFF, {-32768, 32767, 1000, -1000}},
      {0x00000000, {0, 0, 0, 0}},
      {0xFFFF0000, {0, 32767, 0, -1000}},
      {0x80008000, {-16384, 16383, 500, -500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    int16_t dst[4];
    // The length is in bytes: 8 bytes are the four samples, two stereo frames.
    SoundApplyVolume(reinterpret_cast<uint8_t*>(dst), reinterpret_cast<const uint8_t*>(src), 8, f, c.volume);
    for (int i = 0; i < 4; i++) EXPECT_EQ(dst[i], c.want[i]) << i;
  }
}

}  // namespace
