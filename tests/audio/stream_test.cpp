// The record and playback streams over the simulated devices under the virtual clock: what
// reaches the hour file and the output, the ring's bookkeeping, stale buffers, pause and seek.
#include "audio/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "audio/record.h"
#include "model/logger.h"
#include "audio_fixture.h"
#include "audio/devices.h"
#include "audio/hourfile.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/msgqueue.h"
#include "platform/sound/sound.h"
#include "store/config.h"
#include "support/console_util.h"
#include "support/sound_util.h"

namespace {

constexpr int RATE = 32000;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Bytes(const std::vector<int16_t>& v) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(v.data());
  return std::vector<uint8_t>(p, p + v.size() * 2);
}

class StreamTest : public ::testing::Test {
 protected:
  TestTempDir dir;
  std::vector<int16_t> programme = TestRamp(RATE * 4, 2);  // 4 s, left i, right -i
  std::string outWav = dir.File("out.wav");
  AudioStream s{};
  HourFile hf{};
  int maxQueued = 0;

  void SetUp() override {
    ClockLocal t{2026, 12, 18, 10, 0, 0, 0};
    ASSERT_EQ(ClockSetVirtual(t), 0);
    MsgQueueReset();
    ConsoleClear();
    PlaybackPeak = StreamPeak{};
    std::string a = dir.File("a.wav"), b = dir.File("b.wav");
    ASSERT_TRUE(TestWavWrite(a, 2, RATE, programme));
    ASSERT_TRUE(TestWavWrite(b, 2, RATE, std::vector<int16_t>(RATE * 2, 5)));
    ASSERT_EQ(SoundSimConfigure((a + "," + b).c_str(), outWav.c_str(), false), 0);
    SoundDevices = SoundDeviceTable{};
    SoundDeviceScan();
  }
  void TearDown() override {
    StreamClose(&s);
    if (hf.file) HourFileClose(&hf);
    for (int i = 0; i < LOGGER_COUNT; i++) {
      StreamClose(&LoggerAudio[i].recorder);
      if (LoggerAudio[i].hourFile.file) HourFileClose(&LoggerAudio[i].hourFile);
      LoggerAudio[i].recorder = AudioStream{};
      LoggerAudio[i].hourFile = HourFile{};
    }
    SoundSimReset();
    SoundDevices = SoundDeviceTable{};
    MsgQueueReset();
    ClockSetReal();
  }

  // Runs the message loop for ms of clock time, device messages going to the streams.
  void Run(int64_t ms) {
    TestPump([&](const Msg& m) {
      if (m.type == MSG_DEVICE) StreamOnDeviceMessage(m);
      if (s.queued > maxQueued) maxQueued = s.queued;
      return false;
    }, ms);
  }

  void RecordInto(const char* format, const std::string& path, const char* device = "REC0") {
    hf = HourFile{};
    hf.flags = HOURFILE_WRITE;
    snprintf(hf.path, sizeof hf.path, "%s", path.c_str());
    snprintf(hf.formatName, sizeof hf.formatName, "%s", format);
    hf.sampleRate = RATE;
    hf.channels = 2;
    hf.bitsPerSample = 16;
    int rc = HourFileOpen(&hf);
    if (!path.empty()) {
      ASSERT_EQ(rc, 0);
    }
    s = AudioStream{};
    s.flags = STREAM_RECORD;
    s.hourFile = &hf;
    snprintf(s.deviceName, sizeof s.deviceName, "%s", device);
  }

  // A "PCM 16Bit" hour file holding data, opened for playback.
  void PlayFrom(const std::vector<uint8_t>& data) {
    std::string path = dir.File("play.PCM");
    HourFile w{};
    w.flags = HOURFILE_WRITE;
    snprintf(w.path, sizeof w.path, "%s", path.c_str());
    snprintf(w.formatName, sizeof w.formatName, "PCM 16Bit");
    w.sampleRate = RATE;
    w.channels = 2;
    w.bitsPerSample = 16;
    ASSERT_EQ(HourFileCreate(&w), 0);
    ASSERT_EQ(FileWrite(w.file, data.data(), int64_t(data.size())), int64_t(data.size()));
    HourFileClose(&w);
    hf = HourFile{};
    hf.flags = HOURFILE_READ;
    snprintf(hf.path, sizeof hf.path, "%s", path.c_str());
    ASSERT_EQ(HourFileOpen(&hf), 0);
    s = AudioStream{};
    s.flags = STREAM_PLAY;
    s.hourFile = &hf;
    s.volumeLeft = s.volumeRight = 50;  // full volume, as playback stores it before the open
  }

  std::vector<uint8_t> Played() {
    std::vector<uint8_t> w = ReadAll(outWav);
    return w.size() > 44 ? std::vector<uint8_t>(w.begin() + 44, w.end()) : std::vector<uint8_t>{};
  }
  static bool Silent(const std::vector<uint8_t>& out, size_t from, size_t to) {
    if (to > out.size() || from > to) return false;
    return std::all_of(out.begin() + ptrdiff_t(from), out.begin() + ptrdiff_t(to), [](uint8_t b) { return b == 0; });
  }
  int Owned() const {
    int n = 0;
    for (const SoundBuffer& b : s.buffers) n += b.user != 0;
    return n;
  }
};

/*=== recording ===*/

TEST_F(StreamTest, RecordingStoresTheProgrammeAndKeepsTheRingFull) {
  std::string path = dir.File("rec.PCM");
  RecordInto("PCM 16Bit", path);
  ASSERT_EQ(StreamOpen(&s), 0);
  ASSERT_EQ(StreamRecord(&s), 0);
  EXPECT_EQ(s.flags, STREAM_RECORD | STREAM_PRIMED | STREAM_CUED | STREAM_RUNNING);
  EXPECT_EQ(s.queued, STREAM_BUFFERS);
  Run(2000);
  EXPECT_EQ(s.queued, STREAM_BUFFERS);
  EXPECT_EQ(maxQueued, STREAM_BUFFERS);
  // The peaks of the last buffer: frames 62464 .. 63487, which wrap to -3072 .. -2049.
  EXPECT_EQ(s.peak.left, 3072);
  EXPECT_EQ(s.peak.right, 3072);
  StreamPause(&s);
  EXPECT_EQ(StreamClose(&s), 0);
  EXPECT_EQ(s.peak.left, 0) << "a closed stream shows no level";
  HourFileClose(&hf);
  std::vector<uint8_t> file = ReadAll(path);
  ASSERT_EQ(file.size(), 44u + 62 * 4096);  // 2 s is 62.5 buffers; the device holds the half
  std::vector<uint8_t> want = Bytes(programme);
  EXPECT_EQ(memcmp(file.data() + 44, want.data(), file.size() - 44), 0);
}

// At an hour change the file under the running stream is closed and the next one opened; the
// two files together hold the programme without a gap or a repeat.
TEST_F(StreamTest, ChangingTheFileUnderARunningStreamLosesNothing) {
  std::string first = dir.File("first.PCM"), second = dir.File("second.PCM");
  RecordInto("PCM 16Bit", first);
  ASSERT_EQ(StreamRecord(&s), 0);
  Run(700);
  ASSERT_EQ(HourFileClose(&hf), 0);
  snprintf(hf.path, sizeof hf.path, "%s", second.c_str());
  hf.flags = HOURFILE_WRITE;
  ASSERT_EQ(HourFileOpen(&hf), 0);
  Run(700);
  StreamClose(&s);
  HourFileClose(&hf);
  std::vector<uint8_t> a = ReadAll(first), b = ReadAll(second);
  ASSERT_GT(a.size(), 44u);
  ASSERT_GT(b.size(), 44u);
  std::vector<uint8_t> both(a.begin() + 44, a.end());
  both.insert(both.end(), b.begin() + 44, b.end());
  std::vector<uint8_t> want = Bytes(programme);
  ASSERT_EQ(both.size(), size_t(1400 * 32 / 1024) * 4096);  // whole buffers of 1.4 s
  EXPECT_EQ(memcmp(both.data(), want.data(), both.size()), 0);
}

TEST_F(StreamTest, RecordingWithoutAFileStillMeasuresAndRequeues) {
  RecordInto("PCM 16Bit", "");  // no path: nothing created
  ASSERT_EQ(hf.file, nullptr);
  ASSERT_EQ(StreamRecord(&s), 0);  // opens on the way
  Run(500);
  EXPECT_EQ(s.queued, STREAM_BUFFERS);
  EXPECT_GT(s.peak.left, 0);
  EXPECT_EQ(s.peak.left, s.peak.right);  // left i, right -i over the same frames
}

TEST_F(StreamTest, ZeroByteBuffersAreNotHandedBack) {
  RecordInto("PCM 16Bit", dir.File("rec.PCM"));
  ASSERT_EQ(StreamRecord(&s), 0);
  Run(100);
  SoundInputReset(s.device);  // every queued buffer comes back, unfilled
  Run(1);
  EXPECT_EQ(s.queued, 0);
  EXPECT_EQ(Owned(), 0);
  ASSERT_EQ(StreamCue(&s), 0);
  EXPECT_EQ(s.queued, STREAM_BUFFERS);
  SoundInputStart(s.device);
  Run(200);
  EXPECT_EQ(s.queued, STREAM_BUFFERS);
}

TEST_F(StreamTest, StaleBuffersAfterCloseAndReopenAreIgnored) {
  std::string path = dir.File("rec.PCM");
  RecordInto("PCM 16Bit", path);
  ASSERT_EQ(StreamRecord(&s), 0);
  Run(300);
  SoundDev* old = s.device;
  ASSERT_EQ(StreamClose(&s), 0);  // the reset's messages are still in the queue
  EXPECT_EQ(s.device, nullptr);
  EXPECT_EQ(Owned(), 0);
  ASSERT_EQ(StreamRecord(&s), 0);
  ASSERT_NE(s.device, old);
  Run(500);
  EXPECT_EQ(s.queued, STREAM_BUFFERS);
  EXPECT_EQ(maxQueued, STREAM_BUFFERS);
  EXPECT_EQ(Owned(), STREAM_BUFFERS);
  EXPECT_EQ(SoundDevices.entries[2].openCount, 1);
}

TEST_F(StreamTest, OpenFailures) {
  struct Case {
    const char* format;
    const char* device;
    uint32_t flags;
    int want;
    const char* line;
  } cases[] = {
      {"FORMAT 7", "REC0", STREAM_RECORD, -1, "Unknown Format <FORMAT 7>"},
      {"MPEG2 128K", "REC0", STREAM_RECORD, -1, "Unknown Format <MPEG2 128K>"},
      {"PCM 16Bit", "REC5", STREAM_RECORD, 3, nullptr},  // told by the input watch, in words
      {"PCM 16Bit", "REC0", 0, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    ConsoleClear();
    RecordInto(c.format, "");
    s.flags = c.flags;
    snprintf(s.deviceName, sizeof s.deviceName, "%s", c.device);
    EXPECT_EQ(StreamOpen(&s), c.want);
    EXPECT_EQ(s.device, nullptr);
    if (c.line) {
      EXPECT_TRUE(ConsoleHas(c.line));
    } else {
      EXPECT_EQ(ConsoleLineCount(), 0) << ConsoleLine(0);
    }
  }
  EXPECT_EQ(StreamOpen(nullptr), 1);
  s.hourFile = nullptr;
  EXPECT_EQ(StreamOpen(&s), 2);
  EXPECT_EQ(StreamCue(&s), 2);
  EXPECT_TRUE(ConsoleHas("ERR No Sample"));
  for (int i = 0; i < SoundDevices.count; i++) EXPECT_EQ(SoundDevices.entries[i].openCount, 0);
}

TEST_F(StreamTest, SeekRecordPadsTheFileToTheMoment) {
  std::string path = dir.File("rec.PCM");
  RecordInto("PCM 16Bit", path);
  ASSERT_EQ(StreamRecord(&s), 0);
  ASSERT_EQ(StreamSeekRecord(&s, 2500), 0);
  EXPECT_GE(ReadAll(path).size(), 44u + 2500 * 128);
  EXPECT_EQ(s.queued, STREAM_BUFFERS);
}

TEST_F(StreamTest, LogRecordingStoresOneBytePerSample) {
  std::string path = dir.File("rec.PCM");
  RecordInto("PCM LOG", path);
  ASSERT_EQ(StreamRecord(&s), 0);
  Run(1000);
  StreamClose(&s);
  HourFileClose(&hf);
  EXPECT_EQ(ReadAll(path).size(), 44u + 31 * 2048);  // 31 whole buffers in 1 s
}

TEST_F(StreamTest, Mp3RecordingWritesFramesAfterTheHeader) {
  std::string path = dir.File("rec.PCM");
  RecordInto("MP3 64K", path);
  int rc = StreamRecord(&s);
  if (rc == -1) GTEST_SKIP() << "no MP3 encoder library on this machine";
  ASSERT_EQ(rc, 0);
  Run(2000);
  StreamClose(&s);
  HourFileClose(&hf);
  std::vector<uint8_t> f = ReadAll(path);
  ASSERT_GT(f.size(), 4u + 14000);  // about 16000 bytes for 2 s at 64 kbit/s
  EXPECT_EQ(f[0], 0xFF);
  EXPECT_EQ(f[1], 0xFA);
}

/*=== recording through failures and restarts ===*/

// Whether the frames of a "PCM 16Bit" recording of the ramp from byte 44 on are either silence
// or the ramp frame of their own moment (frame k of the file holds input frame k).
bool EveryFrameAtItsMoment(const std::vector<uint8_t>& file, size_t* silent) {
  *silent = 0;
  for (size_t k = 0; 44 + 4 * k + 4 <= file.size(); k++) {
    int16_t lr[2];
    memcpy(lr, file.data() + 44 + 4 * k, 4);
    if (lr[0] == 0 && lr[1] == 0) {
      (*silent)++;
    } else if (lr[0] != int16_t(k) || lr[1] != int16_t(-int32_t(k))) {
      return false;
    }
  }
  return true;
}

TEST_F(StreamTest, AudioAfterAFailedWriteLandsAtItsOwnMoment) {
  std::string path = dir.File("rec.PCM");
  RecordInto("PCM 16Bit", path);
  ASSERT_EQ(StreamRecord(&s), 0);
  Run(500);
  {
    FullDisk full(&hf);
    Run(500);
  }
  EXPECT_GT(hf.writeErrors, 0u);
  Run(500);
  StreamClose(&s);
  HourFileClose(&hf);
  std::vector<uint8_t> file = ReadAll(path);
  size_t silent = 0;
  EXPECT_TRUE(EveryFrameAtItsMoment(file, &silent)) << "audio after the failure lands early";
  EXPECT_EQ(file.size(), 44u + 46 * 4096);  // 1.5 s of whole buffers, the lost ones as silence
  EXPECT_NEAR(double(silent) / RATE, 0.5, 0.07);
}

TEST_F(StreamTest, AFailedPaddingIsAWriteErrorAndTheAudioStillLandsAtItsMoment) {
  std::string path = dir.File("rec.PCM");
  RecordInto("PCM 16Bit", path);
  ASSERT_EQ(StreamRecord(&s), 0);
  {
    FullDisk full(&hf);
    StreamSeekRecord(&s, 2500);
    EXPECT_EQ(hf.writeErrors, 1u) << "the failed padding is not counted";
  }
  Run(300);
  StreamClose(&s);
  HourFileClose(&hf);
  std::vector<uint8_t> file = ReadAll(path);
  ASSERT_GT(file.size(), 44u + 2500 * 128);
  std::vector<uint8_t> zeros(2500 * 128, 0);
  EXPECT_EQ(memcmp(file.data() + 44, zeros.data(), zeros.size()), 0) << "the first audio is not at 2.5 s";
}

TEST_F(StreamTest, ARestartNeverOverwritesAudioPastTheMoment) {
  // The clock went back: the file already holds 1 s of audio, the restart comes at 0.5 s.
  std::string path = dir.File("rec.PCM");
  RecordInto("PCM 16Bit", path);
  std::vector<uint8_t> recorded(RATE * 4, 0x5A);
  FileWrite(hf.file, recorded.data(), int64_t(recorded.size()));
  HourFileClose(&hf);
  RecordInto("PCM 16Bit", path);
  ASSERT_EQ(StreamRecord(&s), 0);
  ConsoleClear();
  ASSERT_EQ(StreamSeekRecord(&s, 500), 0);
  EXPECT_TRUE(ConsoleHas("already runs past this moment"));
  Run(300);
  StreamClose(&s);
  HourFileClose(&hf);
  std::vector<uint8_t> file = ReadAll(path);
  ASSERT_GT(file.size(), 44 + recorded.size());
  EXPECT_EQ(memcmp(file.data() + 44, recorded.data(), recorded.size()), 0) << "recorded audio was overwritten";
  EXPECT_EQ(file[44 + recorded.size()], 0);  // the ramp's first frame follows
  EXPECT_EQ(file[44 + recorded.size() + 4], 1);
}

// Layer III frames from byte `from` on, each found where the last ended; -1 when anything
// else lies between them.
int Mp3FramesFrom(const std::vector<uint8_t>& b, size_t from, size_t to) {
  int n = 0;
  while (from + 4 <= to) {
    if (b[from] != 0xFF || (b[from + 1] & 0xE0) != 0xE0) return -1;
    uint32_t h = uint32_t(b[from]) << 24 | b[from + 1] << 16 | b[from + 2] << 8 | b[from + 3];
    from += size_t(144 * Mp3FrameBitRate(h) / Mp3FrameSampleRate(h)) + ((h >> 9) & 1);
    n++;
  }
  return from == to ? n : -1;
}

TEST_F(StreamTest, Mp3PaddingIsSilentFramesThatKeepTheTimeMapping) {
  std::string path = dir.File("rec.PCM");
  RecordInto("MP3 64K", path);
  int rc = StreamRecord(&s);
  if (rc == -1) GTEST_SKIP() << "no MP3 encoder library on this machine";
  ASSERT_EQ(StreamSeekRecord(&s, 60000), 0);
  HourFilePadWait();
  std::vector<uint8_t> f = ReadAll(path);
  ASSERT_EQ(f.size(), 4u + 480000u);  // the header, then 60 s at 8000 bytes a second, exactly
  // 1666 frames of 288 bytes, 192 of them with the padding byte, fill it to the byte.
  EXPECT_EQ(Mp3FramesFrom(f, 4, f.size()), 1666);
  Run(2000);
  StreamClose(&s);
  HourFileClose(&hf);
  f = ReadAll(path);
  EXPECT_GT(Mp3FramesFrom(f, 4, 480004), 0);
  EXPECT_EQ(f[480004], 0xFF) << "the encoder's first frame begins at its moment";
}

TEST_F(StreamTest, TheEncoderIsClosedByWhatWasOpened) {
  // The file under the stream names another format by the time the stream closes.
  RecordInto("MP3 64K", "");
  int rc = StreamRecord(&s);
  if (rc == -1) GTEST_SKIP() << "no MP3 encoder library on this machine";
  ASSERT_NE(s.mp3.handle, nullptr);
  snprintf(hf.formatName, sizeof hf.formatName, "PCM LOG");
  StreamClose(&s);
  EXPECT_EQ(s.mp3.handle, nullptr) << "the encoder leaks";
  EXPECT_EQ(s.mp3.src, nullptr);
}

TEST_F(StreamTest, AChunkThatCannotBeStoredIsAWriteError) {
  // An MP3 file under a stream opened for PCM: no encoder to store the chunk with.
  std::string path = dir.File("rec.PCM");
  RecordInto("PCM LOG", path);
  ASSERT_EQ(StreamRecord(&s), 0);
  snprintf(hf.formatName, sizeof hf.formatName, "MP3 64K");
  Run(200);
  EXPECT_GT(hf.writeErrors, 0u);
}

/*=== playback ===*/

TEST_F(StreamTest, PlaybackToTheEndThenIdles) {
  std::vector<uint8_t> data = Bytes(TestRamp(10 * 1024 + 300, 2));  // ends part-way through a buffer
  PlayFrom(data);
  ASSERT_EQ(StreamPlay(&s, 0), 0);
  Run(1000);
  EXPECT_EQ(s.queued, 0);
  EXPECT_EQ(Owned(), 0);
  EXPECT_TRUE(s.flags & STREAM_RUNNING);
  EXPECT_EQ(PlaybackPeak.left, 10 * 1024 + 299);  // the last, short buffer
  EXPECT_EQ(StreamClose(&s), 0);
  Run(1);
  EXPECT_EQ(PlaybackPeak.left, 0);  // the close message clears the pair
  // The timeline: the file from the moment of the start, then silence up to the close.
  std::vector<uint8_t> out = Played();
  ASSERT_EQ(out.size(), size_t(1000) * RATE / 1000 * 4);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
  EXPECT_TRUE(Silent(out, data.size(), out.size()));
}

// The timeline shows the pause where it happened and the resume at the very next frame.
TEST_F(StreamTest, PauseAndResumeDoNotMove) {
  std::vector<uint8_t> data = Bytes(TestRamp(RATE * 2, 2));
  PlayFrom(data);
  ASSERT_EQ(StreamPlay(&s, 0), 0);
  Run(300);
  ASSERT_EQ(StreamPause(&s), 0);
  Run(700);
  EXPECT_FALSE(s.flags & STREAM_RUNNING);
  ASSERT_EQ(StreamPlay(&s, -1), 0);
  Run(3000);
  std::vector<uint8_t> out = Played();
  const size_t at = 300 * 128, pause = 700 * 128;  // 128 bytes a millisecond
  ASSERT_GE(out.size(), data.size() + pause);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + at, out.begin()));
  EXPECT_TRUE(Silent(out, at, at + pause));
  EXPECT_TRUE(std::equal(data.begin() + at, data.end(), out.begin() + at + pause));
  EXPECT_TRUE(Silent(out, data.size() + pause, out.size()));
}

TEST_F(StreamTest, SeekWhilePausedStaysPausedWithTheRingRefilled) {
  std::vector<uint8_t> data = Bytes(TestRamp(RATE * 3, 2));
  PlayFrom(data);
  ASSERT_EQ(StreamPlay(&s, 0), 0);
  Run(200);
  StreamPause(&s);
  ASSERT_EQ(StreamSeek(&s, 2000), 0);
  Run(500);
  EXPECT_FALSE(s.flags & STREAM_RUNNING);
  EXPECT_EQ(s.queued, STREAM_BUFFERS);
  ASSERT_EQ(StreamPlay(&s, -1), 0);
  Run(2000);
  std::vector<uint8_t> out = Played();
  const size_t at = 200 * 128, pause = 500 * 128, rest = data.size() - 2000 * 128;
  ASSERT_GE(out.size(), at + pause + rest);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + at, out.begin()));
  EXPECT_TRUE(Silent(out, at, at + pause));
  EXPECT_TRUE(std::equal(data.begin() + 2000 * 128, data.end(), out.begin() + at + pause));
}

TEST_F(StreamTest, VolumeMutesAChannelOfThePlayback) {
  std::vector<uint8_t> data = Bytes(TestRamp(4096, 2));
  PlayFrom(data);
  ASSERT_EQ(StreamOpen(&s), 0);
  ASSERT_EQ(StreamSetVolume(&s, 50, -128), 0);
  ASSERT_EQ(StreamPlay(&s, 0), 0);
  Run(1000);
  std::vector<uint8_t> out = Played();
  ASSERT_GE(out.size(), data.size());
  const int16_t* o = reinterpret_cast<const int16_t*>(out.data());
  for (size_t i = 0; i < data.size() / 2; i += 2) {
    ASSERT_EQ(o[i], int16_t(i / 2)) << i;
    ASSERT_EQ(o[i + 1], 0) << i;
  }
  EXPECT_EQ(s.volumeRight, -128);
}

// Levels stored before the stream opens hold from its first sample: a channel muted then is
// never heard, though nothing sets the volume again after the start.
TEST_F(StreamTest, StoredLevelsHoldFromTheFirstSample) {
  std::vector<uint8_t> data = Bytes(TestRamp(8192, 2));
  PlayFrom(data);
  EXPECT_EQ(StreamSetVolume(&s, -128, 50), -1);  // no device yet: only stored
  ASSERT_EQ(StreamPlay(&s, 0), 0);
  Run(500);
  std::vector<uint8_t> out = Played();
  ASSERT_GE(out.size(), data.size());
  const int16_t* o = reinterpret_cast<const int16_t*>(out.data());
  for (size_t i = 0; i < data.size() / 2; i += 2) {
    ASSERT_EQ(o[i], 0) << i;
    ASSERT_EQ(o[i + 1], int16_t(-int(i / 2))) << i;
  }
}

/*=== peaks, volume curve, loggers ===*/

TEST(StreamPeaks, LargestMagnitudePerChannelOverWholeFrames) {
  const int16_t frames[] = {-32768, 12, 100, -200, 30000};  // the odd sample is no frame
  StreamPeak p{};
  StreamMeasurePeaks(reinterpret_cast<const uint8_t*>(frames), sizeof frames, &p);
  EXPECT_EQ(p.left, 32768);
  EXPECT_EQ(p.right, 200);
  StreamMeasurePeaks(nullptr, 0, &p);
  EXPECT_EQ(p.left, 0);
}

TEST(StreamPeaks, ExtremesAnywhereInALongBuffer) {
  const struct {
    int frame;
    int channel;
    int16_t value;
  } cases[] = {{0, 0, -32768}, {500, 1, -32768}, {1023, 0, 32767}, {1026, 1, -7}, {7, 1, 1}, {8, 0, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    std::vector<int16_t> buf(2 * 1027, 0);
    buf[2 * size_t(c.frame) + size_t(c.channel)] = c.value;
    StreamPeak p{};
    StreamMeasurePeaks(reinterpret_cast<const uint8_t*>(buf.data()), uint32_t(buf.size() * 2), &p);
    int32_t want = c.value < 0 ? -int32_t(c.value) : c.value;
    EXPECT_EQ(c.channel == 0 ? p.left : p.right, want);
    EXPECT_EQ(c.channel == 0 ? p.right : p.left, 0);
  }
}

// Against the plain per-sample definition, over lengths that leave every kind of tail and
// values crowded at the extremes (-32768, 32767, -1, 0).
TEST(StreamPeaks, SameAsThePlainDefinitionForAnyLengthAndValues) {
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  static const int16_t extremes[] = {-32768, 32767, -1, 0, 1, -32767};
  for (int round = 0; round < 400; round++) {
    SCOPED_TRACE(round);
    uint32_t bytes = next() % 4200;
    std::vector<uint8_t> buf(bytes);
    for (size_t i = 0; i + 1 < bytes; i += 2) {
      uint32_t r = next();
      int16_t v = (r >> 8) % 4 == 0 ? extremes[(r >> 12) % 6] : int16_t(r >> 16);
      if (round % 7 == 0) v = int16_t(-(int32_t(r >> 20) % 300));  // only negatives
      memcpy(&buf[i], &v, 2);
    }
    int32_t want[2] = {0, 0};
    for (uint32_t f = 0; f < bytes / 4; f++) {
      for (int c = 0; c < 2; c++) {
        int16_t v;
        memcpy(&v, &buf[f * 4 + 2 * c], 2);
        want[c] = std::max(want[c], std::abs(int32_t(v)));
      }
    }
    StreamPeak p{-1, -1};
    StreamMeasurePeaks(buf.data(), bytes, &p);
    ASSERT_EQ(p.left, want[0]) << bytes << " bytes";
    ASSERT_EQ(p.right, want[1]) << bytes << " bytes";
  }
}

TEST(StreamVolume, CurveValues) {
  const struct {
    int level;
    uint16_t want;
  } cases[] = {{50, 65535}, {7, 65535}, {6, 65535}, {5, 58367}, {4, 51983}, {0, 32706},
               {-46, 154},  {-47, 0},   {-128, 0}};
  for (const auto& c : cases) EXPECT_EQ(VolumeCurve(c.level), c.want) << c.level;
}

TEST_F(StreamTest, RecordStartAllOpensTheLoggersThatHaveADevice) {
  RecordSampleRate = RATE;
  snprintf(RecordFormatName, sizeof RecordFormatName, "PCM 16Bit");
  RecordStartAll(uint32_t(RecordSampleRate), RecordFormatName);
  for (int i = 0; i < LOGGER_COUNT; i++) {
    SCOPED_TRACE(i);
    AudioStream& r = LoggerAudio[i].recorder;
    EXPECT_EQ(r.hourFile, &LoggerAudio[i].hourFile);
    EXPECT_EQ(LoggerAudio[i].hourFile.flags, HOURFILE_WRITE);
    EXPECT_EQ(r.volumeLeft, 50);
    EXPECT_EQ(r.device != nullptr, i < 2);
    EXPECT_EQ(bool(r.flags & STREAM_RUNNING), i < 2);
  }
  TestPump([](const Msg& m) {
    if (m.type == MSG_DEVICE) StreamOnDeviceMessage(m);
    return false;
  }, 500);
  // Each input keeps its own peaks: logger 1's constant programme does not cover logger 0's.
  EXPECT_EQ(LoggerAudio[1].recorder.peak.left, 5);
  EXPECT_GT(LoggerAudio[0].recorder.peak.left, 5);
  // Loggers without an input say nothing here: the input watch tells of a recording one.
  for (int i = 0; i < ConsoleLineCount(); i++) EXPECT_EQ(std::string(ConsoleLine(i)).find("MMOpen"), std::string::npos);
  RecordSetVolume(-10);
  EXPECT_EQ(LoggerAudio[0].recorder.volumeLeft, -10);
  RecordClose(0);
  EXPECT_TRUE(ConsoleHas("CloseRecord"));
  EXPECT_EQ(LoggerAudio[0].recorder.device, nullptr);
  EXPECT_EQ(LoggerAudio[0].recorder.peak.left, 0) << "a closed input shows no level";
}

}  // namespace
