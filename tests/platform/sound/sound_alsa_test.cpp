// The ALSA backend without a sound card: alsa-lib's file plugin reads known samples into the
// capture thread and writes what the playback thread played to a file, through an ALSA
// configuration the test writes. Checks data and order, not pacing.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/sound/sound.h"
#include "platform/sound/sound_backend.h"
#include "support/console_util.h"
#include "support/sound_util.h"

namespace {

// This is 1024 stereo frames, or 2048 samples of 16 bits. Offsets into the ramp count samples, so
// buffer i starts at sample i * 2048.
constexpr uint32_t BYTES = 4096;

// The fields must agree: 2 channels of 2 bytes make a 4-byte frame, and 32000 of those a second
// make 128000 bytes.
SoundFormat Pcm16() {
  SoundFormat f{};
  f.tag = 1;
  f.channels = 2;
  f.sampleRate = 32000;
  f.bitsPerSample = 16;
  f.blockAlign = 4;
  f.avgBytesPerSecond = 128000;
  return f;
}

// A file that cannot be opened reads as empty, since the iterator over a failed stream equals the
// end iterator at once.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// hdr points into data, and the devices hand back addresses of hdr elements, which the tests
// compare with &hdr[i]. Neither vector may be resized while a device holds a buffer. dir is
// declared first because the paths are built from it and members are initialised in declaration
// order.
class SoundAlsaTest : public ::testing::Test {
 protected:
  TestTempDir dir;
  std::string inRaw = dir.File("in.raw"), outRaw = dir.File("out.raw"), conf = dir.File("asound.conf");
  std::vector<int16_t> ramp = TestRamp(64 * 1024, 2);
  std::vector<std::vector<uint8_t>> data;
  std::vector<SoundBuffer> hdr;

  void SetUp() override {
    ClockSetReal();
    MsgQueueReset();
    SoundSimReset();
    ConsoleClear();
    FILE* f = fopen(inRaw.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(ramp.data(), 2, ramp.size(), f);
    fclose(f);
    // The default PCM captures from the raw file and plays into another, both over null.
    std::ofstream c(conf);
    // asym sends capture and playback to separate PCMs. The file plugin takes captured samples
    // from infile and copies the stream to file, which kvcap discards and kvplay keeps for the
    // test. The null slave has no hardware clock, so it does not pace the data.
    c << "pcm.!default { type asym capture.pcm \"kvcap\" playback.pcm \"kvplay\" }\n"
      << "pcm.kvcap { type file slave.pcm \"kvnull\" file \"/dev/null\" infile \"" << inRaw << "\" format \"raw\" }\n"
      << "pcm.kvplay { type file slave.pcm \"kvnull\" file \"" << outRaw << "\" format \"raw\" }\n"
      << "pcm.kvnull { type null }\n";
    // The text must have left the stream's buffer before alsa-lib reads the file.
    c.close();
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    SoundAlsaRescan();
    data.assign(8, std::vector<uint8_t>(BYTES));
    hdr.assign(8, SoundBuffer{});
    for (size_t i = 0; i < 8; i++) {
      hdr[i].data = data[i].data();
      hdr[i].length = BYTES;
    }
  }
  // The variable goes first, so that the rescan no longer finds this test's configuration.
  void TearDown() override {
    unsetenv("ALSA_CONFIG_PATH");
    SoundAlsaRescan();
    MsgQueueReset();
  }
};

TEST_F(SoundAlsaTest, CaptureDeliversTheFilesSamplesInOrder) {
  SoundDev* d = nullptr;
  ASSERT_EQ(SoundInputOpen(&d, SOUND_MAPPER, Pcm16()), 0);
  for (SoundBuffer& h : hdr) {
    ASSERT_EQ(SoundInputPrepare(d, &h), 0);
    ASSERT_EQ(SoundInputAdd(d, &h), 0);
  }
  ASSERT_EQ(SoundInputStart(d), 0);
  std::vector<uint8_t> got;
  size_t next = 0;
  bool inOrder = true;
  ASSERT_TRUE(TestPump([&](const Msg& m) {
    if (m.sysMsg != SOUND_MSG_IN_DATA) return false;
    SoundBuffer* b = reinterpret_cast<SoundBuffer*>(m.param2);
    // The eight headers go round, so the ninth completion must be hdr[0] again. The result is kept
    // in a flag because ASSERT cannot be used in a lambda that returns a value.
    inOrder = inOrder && b == &hdr[next % 8];
    next++;
    // The samples are copied before the buffer is queued again, as the capture thread may then
    // overwrite them.
    got.insert(got.end(), b->data, b->data + b->bytesRecorded);
    SoundInputAdd(d, b);
    return got.size() >= 40 * BYTES;
  }, 10000));
  EXPECT_TRUE(inOrder);
  // Reset gives back the buffers still queued, and the pump takes their messages before the close,
  // which is refused while buffers are outstanding.
  ASSERT_EQ(SoundInputReset(d), 0);
  TestPump([](const Msg&) { return false; }, 100);
  EXPECT_EQ(SoundInputClose(d), 0);
  ASSERT_GE(got.size(), 40 * BYTES);
  EXPECT_EQ(memcmp(got.data(), ramp.data(), 40 * BYTES), 0);
}

TEST_F(SoundAlsaTest, PlaybackWritesTheBuffersInOrderAfterTheVolume) {
  SoundDev* d = nullptr;
  ASSERT_EQ(SoundOutputOpen(&d, SOUND_MAPPER, Pcm16()), 0);
  ASSERT_EQ(SoundOutputSetVolume(d, 0x0000FFFF), 0);  // right muted
  for (size_t i = 0; i < 8; i++) {
    memcpy(hdr[i].data, ramp.data() + i * 2048, BYTES);
    ASSERT_EQ(SoundOutputPrepare(d, &hdr[i]), 0);
    ASSERT_EQ(SoundOutputWrite(d, &hdr[i]), 0);
  }
  std::vector<SoundBuffer*> done;
  ASSERT_TRUE(TestPump([&](const Msg& m) {
    if (m.sysMsg == SOUND_MSG_OUT_DONE) done.push_back(reinterpret_cast<SoundBuffer*>(m.param2));
    return done.size() == 8;
  }, 10000));
  for (size_t i = 0; i < 8; i++) EXPECT_EQ(done[i], &hdr[i]);
  // The file is read only after the close. It may be longer than the eight buffers, so just the
  // first 16384 samples are compared, left at even and right at odd positions.
  ASSERT_EQ(SoundOutputClose(d), 0);
  std::vector<uint8_t> out = ReadAll(outRaw);
  ASSERT_GE(out.size(), 8 * BYTES);
  const int16_t* s = reinterpret_cast<const int16_t*>(out.data());
  for (size_t i = 0; i < 8 * 2048; i += 2) {
    ASSERT_EQ(s[i], ramp[i]) << i;
    ASSERT_EQ(s[i + 1], 0) << i;
  }
}

TEST_F(SoundAlsaTest, PausedPlaybackHoldsItsBuffersAndResetReturnsThemInOrder) {
  SoundDev* d = nullptr;
  ASSERT_EQ(SoundOutputOpen(&d, SOUND_MAPPER, Pcm16()), 0);
  // The pause comes before the first write, so no frame can be played in between.
  ASSERT_EQ(SoundOutputPause(d), 0);
  for (SoundBuffer& h : hdr) {
    SoundOutputPrepare(d, &h);
    SoundOutputWrite(d, &h);
  }
  std::vector<SoundBuffer*> done;
  auto collect = [&](const Msg& m) {
    if (m.sysMsg == SOUND_MSG_OUT_DONE) done.push_back(reinterpret_cast<SoundBuffer*>(m.param2));
    return done.size() == 8;
  };
  EXPECT_FALSE(TestPump(collect, 200));
  EXPECT_TRUE(done.empty());
  // A refused close leaves the handle usable: the calls below go on with the same device.
  EXPECT_EQ(SoundOutputClose(d), SOUND_ERR_STILLPLAYING);
  ASSERT_EQ(SoundOutputReset(d), 0);
  ASSERT_TRUE(TestPump(collect, 1000));
  for (size_t i = 0; i < 8; i++) EXPECT_EQ(done[i], &hdr[i]);
  EXPECT_EQ(ReadAll(outRaw).size(), 0u);  // nothing was played
  // Still paused after the reset: a new buffer waits until the restart.
  done.clear();
  SoundOutputWrite(d, &hdr[0]);
  EXPECT_FALSE(TestPump(collect, 100));
  EXPECT_TRUE(done.empty());
  ASSERT_EQ(SoundOutputRestart(d), 0);
  // The comma runs collect for its effect on done and drops its result, which waits for eight
  // buffers when only one is due here.
  ASSERT_TRUE(TestPump([&](const Msg& m) { return collect(m), done.size() == 1; }, 1000));
  EXPECT_EQ(SoundOutputClose(d), 0);
}

// A device failing the same way over and over (a capture file at its end floods ALSA's
// complaints) leaves one line and a count on the console, not one line a failure.
TEST_F(SoundAlsaTest, ARepeatedComplaintIsCountedOnce) {
  SoundAlsaRouteErrors();
  ConsoleClear();
  for (int i = 0; i < 1000; i++) snd_lib_error("pcm.c", 1, "kvtest_areas_copy", 0, "invalid frames %d", 7);
  snd_lib_error("pcm.c", 2, "snd_pcm_open", -ENOENT, "cannot open %s", "kvcap");
  int same = 0;
  for (int i = 0; i < ConsoleLineCount(); i++) same += strstr(ConsoleLine(i), "kvtest_areas_copy: invalid frames 7") != nullptr;
  EXPECT_EQ(same, 1);
  EXPECT_TRUE(ConsoleHas("ALSA: the line before came 999 more times"));
  EXPECT_TRUE(ConsoleHas("ALSA snd_pcm_open: cannot open kvcap: No such file or directory"));
}

// A capture device that vanishes is reopened every few seconds; once it is back, the time it
// was gone is recorded as silence and the buffers go on. An overrun is counted and recovered.
TEST_F(SoundAlsaTest, VanishedDeviceIsReopenedAndOverrunsRecovered) {
  SoundAlsaSetReopenMs(150);
  SoundDev* d = nullptr;
  ASSERT_EQ(SoundInputOpen(&d, SOUND_MAPPER, Pcm16()), 0);
  for (SoundBuffer& h : hdr) {
    SoundInputPrepare(d, &h);
    SoundInputAdd(d, &h);
  }
  SoundInputStart(d);
  uint64_t silentFrames = 0, frames = 0;
  auto collect = [&](const Msg& m) {
    if (m.sysMsg != SOUND_MSG_IN_DATA) return false;
    SoundBuffer* b = reinterpret_cast<SoundBuffer*>(m.param2);
    const uint32_t* f = reinterpret_cast<const uint32_t*>(b->data);
    for (uint32_t i = 0; i < b->bytesRecorded / 4; i++) silentFrames += f[i] == 0;
    frames += b->bytesRecorded / 4;
    SoundInputAdd(d, b);
    return false;
  };
  TestPump(collect, 50);
  ASSERT_GT(frames, 0u);
  uint64_t silentBefore = silentFrames;

  std::string gone = inRaw + ".gone";
  ASSERT_EQ(rename(inRaw.c_str(), gone.c_str()), 0);  // the next open fails
  int64_t lostAt = ClockMonoMs();
  ASSERT_EQ(SoundAlsaInjectError(d, true, -ENODEV), 0);
  // No buffer comes back while the device is gone: watch the console instead (for up to 10 s:
  // on a loaded machine the capture thread may be scheduled late).
  for (int i = 0; i < 1000 && !ConsoleHas("reopen attempt 1 failed"); i++) TestPump(collect, 10);
  EXPECT_TRUE(ConsoleHas("reopening"));
  ASSERT_TRUE(ConsoleHas("reopen attempt 1 failed"));
  EXPECT_EQ(SoundInputLost(d), -ENODEV) << "the loss is not told while the device is gone";
  ASSERT_EQ(rename(gone.c_str(), inRaw.c_str()), 0);
  for (int i = 0; i < 1000 && !ConsoleHas("reopened"); i++) TestPump(collect, 10);
  ASSERT_TRUE(ConsoleHas("reopened"));
  EXPECT_EQ(SoundInputLost(d), 0);
  int64_t outageMs = ClockMonoMs() - lostAt;
  ASSERT_GE(outageMs, 300);  // two reopen waits of 150 ms at least
  // The outage (two waits of 150 ms at least) comes back as silence before the new frames.
  uint64_t want = 280 * 32;
  TestPump([&](const Msg& m) { return collect(m), silentFrames - silentBefore >= want; }, 5000);
  EXPECT_GE(silentFrames - silentBefore, want);
  EXPECT_LE(silentFrames - silentBefore, uint64_t(outageMs + 100) * 32 + 16 * 1024);

  int xrunsBefore = SoundXrunCount(d, true);
  ASSERT_EQ(SoundAlsaInjectError(d, true, -EPIPE), 0);
  ASSERT_TRUE(TestPump([&](const Msg& m) {
    collect(m);
    return SoundXrunCount(d, true) > xrunsBefore;
  }, 5000));
  EXPECT_TRUE(ConsoleHas("overrun"));
  SoundInputReset(d);
  TestPump([](const Msg&) { return false; }, 50);
  EXPECT_EQ(SoundInputClose(d), 0);
  SoundAlsaSetReopenMs(0);
}

// The main thread stalls until the message queue is full: the capture thread waits for room
// without holding up the main thread's calls, and no buffer is lost or reordered.
TEST_F(SoundAlsaTest, FullMessageQueueDelaysButLosesNothing) {
  SoundDev* d = nullptr;
  ASSERT_EQ(SoundInputOpen(&d, SOUND_MAPPER, Pcm16()), 0);
  for (SoundBuffer& h : hdr) {
    SoundInputPrepare(d, &h);
    SoundInputAdd(d, &h);
  }
  Msg filler{};
  filler.type = MSG_TIMER;
  int posted = 0;
  while (MsgPost(filler) == 0) posted++;
  ASSERT_GT(posted, 0);
  // Capture starts only once the queue is full, so the first finished buffer already finds no
  // room. The sleep then keeps the main thread from taking messages.
  ASSERT_EQ(SoundInputStart(d), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<uint8_t> got;
  size_t next = 0;
  bool inOrder = true;
  ASSERT_TRUE(TestPump([&](const Msg& m) {
    if (m.type != MSG_DEVICE || m.sysMsg != SOUND_MSG_IN_DATA) return false;
    SoundBuffer* b = reinterpret_cast<SoundBuffer*>(m.param2);
    // Once a buffer is out of order, next stops counting, which does no harm because inOrder stays
    // false.
    inOrder = inOrder && b == &hdr[next++ % 8];
    got.insert(got.end(), b->data, b->data + b->bytesRecorded);
    EXPECT_EQ(SoundInputAdd(d, b), 0);
    return got.size() >= 24 * BYTES;
  }, 10000));
  EXPECT_TRUE(ConsoleHas("message queue full"));
  EXPECT_TRUE(inOrder);
  // The 24 buffers, three rounds of the eight headers, must equal the start of the file, so a
  // dropped buffer or inserted silence would show.
  EXPECT_EQ(memcmp(got.data(), ramp.data(), 24 * BYTES), 0);
  SoundInputReset(d);
  TestPump([](const Msg&) { return false; }, 50);
  EXPECT_EQ(SoundInputClose(d), 0);
}

TEST_F(SoundAlsaTest, OfferedPcmIsEnumeratedAndAlsaErrorsReachTheConsole) {
  ASSERT_EQ(SoundAlsaOffer("kvcap", "Test Capture", true), 0);
  // Offering does not need the PCM to exist: it gets number 1, and the failure shows only when it
  // is opened.
  ASSERT_EQ(SoundAlsaOffer("kv_no_such_pcm", "A Capture Name Longer Than Thirty-One", true), 0);
  ASSERT_EQ(SoundInputCount(), 2);  // no card in the test configuration
  SoundCaps c;
  ASSERT_EQ(SoundInputCaps(0, &c), 0);
  EXPECT_STREQ(c.name, "Test Capture");
  ASSERT_EQ(SoundInputCaps(1, &c), 0);
  // The name has 37 characters and is cut to 31.
  EXPECT_EQ(strlen(c.name), 31u);
  SoundDev* d = nullptr;
  EXPECT_NE(SoundInputOpen(&d, 1, Pcm16()), 0);
  EXPECT_EQ(d, nullptr);
  EXPECT_TRUE(ConsoleHas("ALSA"));
  EXPECT_TRUE(ConsoleHas("cannot open kv_no_such_pcm"));
  ASSERT_EQ(SoundInputOpen(&d, 0, Pcm16()), 0);
  // The start value is no device number, so the check proves that the call wrote the result.
  int id = -2;
  EXPECT_EQ(SoundInputGetId(d, &id), 0);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(SoundInputClose(d), 0);
}

}  // namespace
