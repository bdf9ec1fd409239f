// The exports against what the recording holds: the log text with its letters, names and
// lengths; an MP3 block across an hour change as the hour files' own frames; a LOG block across
// midnight as the decoded input samples; the output names; the failures that write nothing.
#include "store/export.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model/eventlist.h"
#include "model/logger.h"
#include "audio/codec.h"
#include "audio/hourfile.h"
#include "platform/console.h"
#include "platform/file.h"
#include "app/tick.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/window.h"
#include "store/hourstore.h"
#include "store/store_fixture.h"
#include "ui/progress.h"
#include "ui/windowview.h"

namespace {

TimeStamp At(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  CalendarTime c = {};
  c.year = int16_t(y), c.month = int8_t(mo), c.monthDay = int8_t(d);
  c.hour = int8_t(h), c.minute = int8_t(mi), c.second = int8_t(s), c.millisecond = int16_t(ms);
  return TimeFromCalendar(c);
}

EventRecord* AddTail(uint8_t mask, TimeStamp t, const char* text, uint8_t type = 1) {
  EventRecord* r = EventRecordAlloc(type == EVENT_NEW_HOUR);
  r->channels = mask;
  r->type = type;
  r->time = t;
  snprintf(r->text, sizeof r->text, "%s", text);
  EventListAddTail(&Loggers[0].events, r);
  return r;
}

uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// MPEG-1 layer III frame length, 0 for anything else (the files here are all of that kind).
int Layer3Length(uint32_t h) {
  static const int RATES[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int SR[4] = {44100, 48000, 32000, 0};
  if ((h & 0xFFFE0000u) != 0xFFFA0000u) return 0;
  int br = RATES[(h >> 12) & 15], sr = SR[(h >> 10) & 3];
  if (!br || !sr) return 0;
  return 144000 * br / sr + int((h >> 9) & 1);
}

// The frame starts of bytes from `from`, walked by frame length; stops at the first non-frame.
std::vector<size_t> FrameWalk(const std::string& b, size_t from) {
  std::vector<size_t> starts;
  for (size_t p = from; p + 4 <= b.size();) {
    int len = Layer3Length(Be32(reinterpret_cast<const uint8_t*>(b.data() + p)));
    if (len == 0 || p + size_t(len) > b.size()) break;
    starts.push_back(p);
    p += size_t(len);
  }
  return starts;
}

class ExportTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    SetText(Loggers[0].storagePaths[0], (Path("a") + "/").c_str());
    SetText(Loggers[0].storagePaths[1], (Path("b") + "/").c_str());
  }
  // Records seconds of a 16-bit stereo ramp into folder's hour file of t in format, as the
  // recorder's chunk writer stores it, starting atMs into the hour (silence before, as the
  // recorder pads a late start). Returns the samples written.
  std::vector<int16_t> Record(const char* folder, TimeStamp t, const char* format, int seconds,
                              uint32_t rate, int seed, uint32_t atMs = 0) {
    char name[16];
    HourFileNameOf(t, name, sizeof name);
    HourFile hf = {};
    hf.flags = HOURFILE_WRITE;
    snprintf(hf.formatName, sizeof hf.formatName, "%s", format);
    hf.sampleRate = rate;
    hf.channels = 2;
    hf.bitsPerSample = 16;
    snprintf(hf.path, sizeof hf.path, "%s/%s", Path(folder).c_str(), name);
    EXPECT_EQ(HourFileOpen(&hf), 0);
    if (atMs) HourFilePadTo(&hf, HourFileTimeToOffset(&hf, atMs));
    std::vector<int16_t> all;
    DeltaEncoderState des = {};
    std::vector<int16_t> buf(2048);
    for (uint32_t done = 0; done < uint32_t(seconds) * rate * 2; done += 2048) {
      for (size_t i = 0; i < buf.size(); i++) buf[i] = int16_t((int(done + i) * 37 + seed) % 20000 - 10000);
      all.insert(all.end(), buf.begin(), buf.end());
      std::vector<int16_t> copy = buf;
      HourFileWriteChunk(&hf, reinterpret_cast<uint8_t*>(copy.data()), 4096, hf.formatName, &des);
    }
    HourFileClose(&hf);
    return all;
  }
  std::string HourBytes(const char* folder, TimeStamp t) {
    char name[16];
    HourFileNameOf(t, name, sizeof name);
    return Read(std::string(folder) + "/" + name);
  }
  // An MP3 hour file made by the tool's encoder, which records as the logger does, from atMs.
  void RecordMp3(const char* folder, TimeStamp t, int seconds, uint32_t atMs = 0) {
    std::string wav = Path("in.wav");
    std::string cmd = "ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:sample_rate=32000:duration=" +
                      std::to_string(seconds) + "' -ac 2 -c:a pcm_s16le '" + wav + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    char name[16];
    HourFileNameOf(t, name, sizeof name);
    cmd = std::string("'") + KV_TOOL_PATH + "/kestrivon-tool' encode --format 'MP3 64K' --rate 32000 --at " +
          std::to_string(atMs) + " '" +
          wav + "' '" + Path(folder) + "/" + name + "' >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  char out[EXPORT_PATH_SIZE];
  void Out(const char* name) { snprintf(out, sizeof out, "%s", Path(name).c_str()); }
};

/*=== the log text ===*/

TEST_F(ExportTest, LogTextHasTheFilteredEventsWithLettersNamesAndLengths) {
  SetText(Loggers[0].channelNames[CHANNEL_NAME_LEFT], "Left One");
  SetText(Loggers[0].channelNames[CHANNEL_NAME_RIGHT], "Right One");
  AddTail(CHANNEL_ALL, At(2026, 3, 4, 11, 0, 0), "- - NEW Hour - - b", EVENT_NEW_HOUR);
  AddTail(CHANNEL_RIGHT, At(2026, 3, 4, 10, 40, 0), "R: right");
  AddTail(CHANNEL_LEFT, At(2026, 3, 4, 10, 30, 15, 250), "L: left");
  AddTail(CHANNEL_ALL, At(2026, 3, 4, 10, 0, 0), "- - NEW Hour - - a", EVENT_NEW_HOUR);
  ASSERT_EQ(ExportLogWrite(0, CHANNEL_LEFT, Path("log.tsv").c_str()), 0);
  EXPECT_EQ(Read("log.tsv"),
            "L=Left One\n"
            "LRSE\tType\tChan\tDate\tDay\tTime\tLength\tText\n"
            "A\t0000\t000F\t2026-03-04\tWed\t11:00:00\t00:00:00.0\t- - NEW Hour - - b\n"
            "L\t0010\t0002\t2026-03-04\tWed\t10:30:15\t00:29:44.7\tL: left\n"
            "A\t0000\t000F\t2026-03-04\tWed\t10:00:00\t00:30:15.2\t- - NEW Hour - - a\n");
  ASSERT_EQ(ExportLogWrite(0, CHANNEL_ANY, Path("all.tsv").c_str()), 0);
  std::string all = Read("all.tsv");
  EXPECT_EQ(all.rfind("L=Left One\nR=Right One\nS=\nE=\nLRSE", 0), 0u) << all;
  EXPECT_NE(all.find("R\t0010\t0004\t2026-03-04\tWed\t10:40:00\t00:20:00.0\tR: right\n"), std::string::npos);
}

TEST_F(ExportTest, LengthsNeverShowNegativeAndSpanMoreThanThirtyTwoBitMilliseconds) {
  // A back-dated dead-air event stamped before the older one, and a month-long gap.
  AddTail(CHANNEL_LEFT, At(2026, 3, 4, 10, 0, 0), "newer but earlier");
  AddTail(CHANNEL_LEFT, At(2026, 3, 4, 10, 0, 1, 500), "older but later");
  AddTail(CHANNEL_LEFT, At(2026, 2, 1, 10, 0, 1, 500), "a month before");
  ASSERT_EQ(ExportLogWrite(0, CHANNEL_ANY, Path("log.tsv").c_str()), 0);
  std::string t = Read("log.tsv");
  EXPECT_NE(t.find("\t00:00:00.0\tolder but later\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\t744:00:00.0\ta month before\n"), std::string::npos) << t;
  struct Case { int64_t ms; const char* text; };
  const Case CASES[] = {{-1500, "00:00:00.0"}, {0, "00:00:00.0"}, {3599999, "00:59:59.9"},
                        {int64_t(30) * 86400000, "720:00:00.0"}};
  for (const Case& c : CASES) {
    char buf[32];
    ExportLengthFormat(c.ms, buf, sizeof buf);
    EXPECT_STREQ(buf, c.text) << c.ms;
  }
  EXPECT_EQ(ExportLogWrite(0, CHANNEL_ANY, Path("no/such/folder/log.tsv").c_str()), 1);
}

TEST_F(ExportTest, TheLogExportNeverReplacesTheLoggersOwnFiles) {
  AddTail(CHANNEL_LEFT, At(2026, 3, 4, 10, 0, 0), "L: x");
  Write("a/20260304_10.PCM", "RIFF recording");
  Write("events.dat", "VERSION 2.0\n");
  SetText(Loggers[0].logFileName, Path("events.dat").c_str());
  const std::string PROTECTED[] = {Path("a/20260304_10.PCM"), Path("a/../a/20260304_10.PCM"),
                                   Path("b/20260304_11.pcm"), Path("events.dat")};
  for (const std::string& p : PROTECTED) {
    SCOPED_TRACE(p);
    EXPECT_EQ(ExportLogWrite(0, CHANNEL_ANY, p.c_str()), 4);
  }
  EXPECT_EQ(Read("a/20260304_10.PCM"), "RIFF recording");
  EXPECT_EQ(Read("events.dat"), "VERSION 2.0\n");
  EXPECT_FALSE(FileExists(Path("b/20260304_11.pcm").c_str()));
  EXPECT_TRUE(ConsoleHas("one of the logger's own files"));
  EXPECT_EQ(ExportLogWrite(0, CHANNEL_ANY, Path("20260304_10.PCM.tsv").c_str()), 0);
}

/*=== names ===*/

TEST_F(ExportTest, OutputNamesGetTheirEnding) {
  struct Case { const char* in; const char* ext; const char* out; };
  const Case CASES[] = {{"clip", ".mp3", "clip.mp3"},   {"clip.MP3", ".mp3", "clip.MP3"},
                        {"a.wav", ".mp3", "a.wav.mp3"}, {"x", ".mp3", "x.mp3"},
                        {".mp3", ".mp3", ".mp3.mp3"},   {"night", ".wav", "night.wav"},
                        {"Keep.WAV", ".wav", "Keep.WAV"}};
  for (const Case& c : CASES) {
    char p[EXPORT_PATH_SIZE];
    snprintf(p, sizeof p, "%s", c.in);
    EXPECT_EQ(ExportNameFix(p, sizeof p, c.ext), 0);
    EXPECT_STREQ(p, c.out);
  }
  char full[8] = "abcdefg";
  EXPECT_EQ(ExportNameFix(full, sizeof full, ".mp3"), 1);
  EXPECT_STREQ(full, "abcdefg") << "a name that cannot take its ending stays as it was";
}

/*=== audio blocks ===*/

TEST_F(ExportTest, Mp3BlockAcrossTheHourIsTheHourFilesFramesOfItsSpan) {
  TimeStamp h10 = At(2026, 3, 4, 10, 0, 0), h11 = At(2026, 3, 4, 11, 0, 0);
  RecordMp3("a", h10, 30, 3570000);  // hour 10 recorded from 10:59:30
  RecordMp3("b", h11, 30);  // hour 11 went to the second folder
  std::string f10 = HourBytes("a", h10), f11 = HourBytes("b", h11);
  Out("clip");
  // 10:59:50 to 11:00:10: the last 10 s of hour 10, then the first 10 s of hour 11.
  ASSERT_EQ(AudioBlockCopy(0, At(2026, 3, 4, 10, 59, 50), 20000, out, sizeof out), AUDIOCOPY_DONE);
  EXPECT_STREQ(out, Path("clip.mp3").c_str());
  std::string clip = Read("clip.mp3");
  std::vector<size_t> frames10 = FrameWalk(f10, 4), frames11 = FrameWalk(f11, 4);
  ASSERT_GT(frames10.size(), 100u);
  // An info frame first (players leave out the codec's delay and padding by it)...
  const size_t info = 288;
  ASSERT_GT(clip.size(), info);
  EXPECT_EQ(clip.compare(36, 4, "Info"), 0) << "the info frame";
  // ...then hour 10 from a frame some 2,000 samples before 59:50 (the stream there leads into
  // its first sample), up to the frame at the hour's end...
  size_t start = 0, end = 0;
  for (size_t s : frames10)
    if (s >= 3590 * 8000 + 4 - 1924 / 4) { start = s; break; }
  for (size_t s : frames10)
    if (s >= 3600 * 8000 + 4) { end = s; break; }
  ASSERT_GT(start, 0u);
  if (end == 0) end = f10.size();
  std::string tail10 = f10.substr(start, end - start);
  ASSERT_GE(clip.size(), info + tail10.size());
  EXPECT_TRUE(clip.compare(info, tail10.size(), tail10) == 0) << "hour 10 from its frame before 59:50";
  // ...then hour 11 from its very first frame, whole frames up to about 10 s and the codec's
  // delay (1105 samples, 276 bytes) on, which hold the block's last samples.
  std::string rest = clip.substr(info + tail10.size());
  EXPECT_TRUE(f11.compare(4, rest.size(), rest) == 0) << "hour 11 from the frame after its header";
  size_t end11 = 4 + rest.size();
  EXPECT_TRUE(std::find(frames11.begin(), frames11.end(), end11) != frames11.end())
      << "hour 11 ends on a frame boundary";
  EXPECT_NEAR(double(rest.size()), 80276.0, 300.0);
  // The output is whole frames from its first byte to its last.
  std::vector<size_t> walk = FrameWalk(clip, 0);
  ASSERT_FALSE(walk.empty());
  EXPECT_EQ(walk[0], 0u);
  EXPECT_EQ(walk.back() + size_t(Layer3Length(Be32(reinterpret_cast<const uint8_t*>(clip.data() + walk.back())))),
            clip.size());
}

TEST_F(ExportTest, LogBlockAcrossMidnightDecodesToTheInputSamples) {
  TimeStamp h23 = At(2026, 12, 31, 23, 0, 0), h0 = At(2027, 1, 1, 0, 0, 0);
  std::vector<int16_t> in23 = Record("a", h23, "PCM LOG", 3, 8000, 1, 3597000);  // from 23:59:57
  std::vector<int16_t> in0 = Record("a", h0, "PCM LOG", 3, 8000, 7);
  Out("night");
  // 23:59:59.5 to 00:00:01: the last 0.5 s of hour 23 (whatever its last chunk holds past the
  // hour is the next hour's time), then 1 s of hour 0.
  ASSERT_EQ(AudioBlockCopy(0, At(2026, 12, 31, 23, 59, 59, 500), 1500, out, sizeof out), AUDIOCOPY_DONE);
  EXPECT_STREQ(out, Path("night.wav").c_str());
  std::string wav = Read("night.wav");
  ASSERT_GE(wav.size(), size_t(EXPORT_WAV_HEADER));
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  uint32_t dataLen;
  memcpy(&dataLen, wav.data() + EXPORT_WAV_HEADER - 4, 4);
  EXPECT_EQ(dataLen, wav.size() - EXPORT_WAV_HEADER);
  std::vector<int16_t> expect;
  auto decoded = [](std::vector<int16_t> v) {
    std::vector<uint8_t> code(v.size());
    LogEncode(code.data(), v.data(), int(v.size()));
    LogDecode(v.data(), code.data(), int(v.size()));
    return v;
  };
  std::vector<int16_t> d23 = decoded(in23), d0 = decoded(in0);
  expect.insert(expect.end(), d23.begin() + size_t(2.5 * 8000) * 2, d23.begin() + 3 * 8000 * 2);
  expect.insert(expect.end(), d0.begin(), d0.begin() + 8000 * 2);
  ASSERT_EQ(wav.size() - EXPORT_WAV_HEADER, expect.size() * 2);
  EXPECT_EQ(memcmp(wav.data() + EXPORT_WAV_HEADER, expect.data(), expect.size() * 2), 0);
}

// Every WAV that leaves the program is a broadcast WAV: its bext chunk says, as ffprobe reads
// it (date, creation_time, time_reference), the local date and time the audio begins and the samples since that day's midnight: the
// window's and the tool's export of a block, and the tool's decode of an hour file from a moment.
TEST_F(ExportTest, EveryWavCarriesItsStartInABextChunk) {
  TimeStamp h10 = At(2026, 3, 4, 10, 0, 0);
  Record("a", h10, "PCM 16Bit", 4, 8000, 5);
  Out("bext");
  ASSERT_EQ(AudioBlockCopy(0, At(2026, 3, 4, 10, 0, 2, 500), 1000, out, sizeof out), AUDIOCOPY_DONE);
  char name[16];
  HourFileNameOf(h10, name, sizeof name);
  std::string decoded = Path("decoded.wav");
  std::string cmd = std::string("'") + KV_TOOL_PATH + "/kestrivon-tool' decode '" + Path("a") + "/" + name +
                    "' '" + decoded + "' --from 1000 >/dev/null 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0);
  struct Case {
    std::string path;
    const char* time;
    int64_t reference;
  };
  const Case cases[] = {{Path("bext.wav"), "10:00:02", (36000000 + 2500) * 8},
                        {decoded, "10:00:01", (36000000 + 1000) * 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string probe = Path("probe.txt");
    cmd = "ffprobe -v error -show_format '" + c.path + "' > '" + probe + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::string p = Read("probe.txt");
    EXPECT_NE(p.find("TAG:time_reference=" + std::to_string(c.reference) + "\n"), std::string::npos) << p;
    EXPECT_NE(p.find("TAG:date=2026-03-04\n"), std::string::npos) << p;
    EXPECT_NE(p.find(std::string("TAG:creation_time=") + c.time + "\n"), std::string::npos) << p;
  }
}

TEST_F(ExportTest, MpegLayer2HourIsDecodedIntoTheWav) {
  // An MPEG layer-2 hour file as other installations wrote them: the RIFF header, then frames.
  std::string mp2 = Path("in.mp2");
  std::string cmd = "ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:sample_rate=32000:duration=6' "
                    "-ac 2 -c:a mp2 -b:a 128k -f mp2 '" + mp2 + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  HourFile hf = {};
  snprintf(hf.formatName, sizeof hf.formatName, "MPEG2 64K");
  hf.sampleRate = 32000;
  hf.channels = 2;
  HourFileHeader h;
  ASSERT_EQ(HourFileBuildHeader(&hf, &h), 0);
  TimeStamp h9 = At(2026, 3, 4, 9, 0, 0);
  char name[16];
  HourFileNameOf(h9, name, sizeof name);
  Write(std::string("a/") + name, std::string(reinterpret_cast<const char*>(h.bytes), h.length) + Read("in.mp2"));
  Out("mp2");
  ASSERT_EQ(AudioBlockCopy(0, At(2026, 3, 4, 9, 0, 1), 3000, out, sizeof out), AUDIOCOPY_DONE);
  EXPECT_STREQ(out, Path("mp2.wav").c_str());
  std::string wav = Read("mp2.wav");
  uint32_t rate;
  memcpy(&rate, wav.data() + 24, 4);
  EXPECT_EQ(rate, 32000u);
  // Three seconds from whole frames of 1152 samples: within a frame or two of 3 s.
  EXPECT_NEAR(double(wav.size() - EXPORT_WAV_HEADER), 3.0 * 128000, 2 * 4608.0);
  int64_t energy = 0;
  for (size_t i = EXPORT_WAV_HEADER; i + 1 < wav.size(); i += 2) energy += std::abs(int16_t(uint8_t(wav[i]) | uint8_t(wav[i + 1]) << 8));
  EXPECT_GT(energy / int64_t((wav.size() - EXPORT_WAV_HEADER) / 2), 1000) << "the tone, not silence";
}

// A block of a PCM hour and an MP3 hour is one WAV: the MP3 hour decoded, its sound at its own
// moment (the codec's delay taken off), never its frames copied in as samples.
TEST_F(ExportTest, AnMp3HourInAWavBlockIsDecodedAtItsMoment) {
  TimeStamp h10 = At(2026, 3, 4, 10, 0, 0), h11 = At(2026, 3, 4, 11, 0, 0);
  Record("a", h10, "PCM 16Bit", 2, 32000, 3, 3598000);
  std::string wav = Path("onset.wav");
  std::string cmd = "ffmpeg -v error -y -f lavfi -i 'aevalsrc=if(gte(t\\,1)\\,0.5*sin(2*PI*440*t)\\,0):s=32000:d=3' "
                    "-ac 2 -c:a pcm_s16le '" + wav + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  char name[16];
  HourFileNameOf(h11, name, sizeof name);
  cmd = std::string("'") + KV_TOOL_PATH + "/kestrivon-tool' encode --format 'MP3 64K' --rate 32000 '" + wav +
        "' '" + Path("a") + "/" + name + "' >/dev/null 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0);
  Out("mixed");
  ASSERT_EQ(AudioBlockCopy(0, At(2026, 3, 4, 10, 59, 59), 4000, out, sizeof out), AUDIOCOPY_DONE);
  EXPECT_STREQ(out, Path("mixed.wav").c_str());
  std::string w = Read("mixed.wav");
  ASSERT_EQ(w.size(), size_t(EXPORT_WAV_HEADER) + 4 * 32000 * 4);
  const int16_t* hour11 = reinterpret_cast<const int16_t*>(w.data() + EXPORT_WAV_HEADER + 32000 * 4);
  size_t onset = 0;
  for (size_t i = 0; i < size_t(3 * 32000); i++)
    if (std::abs(hour11[2 * i]) > 4000) {
      onset = i;
      break;
    }
  // The tone starts 1 s into hour 11; an MP3 onset smears over a few milliseconds.
  EXPECT_NEAR(double(onset), 32000.0, 256.0) << "the MP3 hour's sound is off its moment";
}

// An MP3 hour holding frames, a zero span of a length that is no multiple of a read or a frame
// (a late start's padding, or damage), then a tone recorded after it: exported into a WAV and
// decoded by the tool, the tone starts at the moment of its first frame's byte.
TEST_F(ExportTest, AZeroGapInAnMp3HourIsSilenceOfItsTimeInTheExportAndTheDecode) {
  TimeStamp h10 = At(2026, 3, 4, 10, 0, 0), h11 = At(2026, 3, 4, 11, 0, 0);
  Record("a", h10, "PCM 16Bit", 2, 32000, 3, 3598000);
  auto encode = [&](const char* expr, double seconds, const char* mp3) {
    std::string wav = Path("src.wav");
    std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i 'aevalsrc=") + expr + ":s=32000:d=" +
                      std::to_string(seconds) + "' -ac 2 -c:a pcm_s16le '" + wav + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    cmd = std::string("'") + KV_TOOL_PATH + "/kestrivon-tool' encode --format 'MP3 64K' --rate 32000 '" + wav +
          "' '" + Path(mp3) + "' >/dev/null 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0);
    return Read(mp3);
  };
  std::string before = encode("0.1*sin(2*PI*300*t)", 0.5, "before.PCM");
  std::string after = encode("if(gte(t\\,0.25)\\,0.5*sin(2*PI*440*t)\\,0)", 2, "after.PCM");
  const size_t zeros = 12345;
  std::string hour = before + std::string(zeros, '\0') + after.substr(4);
  char name[16];
  HourFileNameOf(h11, name, sizeof name);
  FILE* f = fopen((Path("a") + "/" + name).c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(hour.data(), 1, hour.size(), f);
  fclose(f);
  // 4 sample frames a byte at 64 kbit/s and 32 kHz, from the data origin after the lone header.
  const double expected = double(before.size() + zeros - 4) * 4 + 0.25 * 32000;
  auto onset = [](const int16_t* s, size_t n) {
    for (size_t i = 0; i < n; i++)
      if (std::abs(s[2 * i]) > 4000) return double(i);
    return -1.0;
  };
  Out("gap");
  ASSERT_EQ(AudioBlockCopy(0, At(2026, 3, 4, 10, 59, 59), 4000, out, sizeof out), AUDIOCOPY_DONE);
  std::string w = Read("gap.wav");
  ASSERT_EQ(w.size(), size_t(EXPORT_WAV_HEADER) + 4 * 32000 * 4);
  EXPECT_NEAR(onset(reinterpret_cast<const int16_t*>(w.data() + EXPORT_WAV_HEADER + 32000 * 4), 3 * 32000), expected, 8)
      << "the export's tone after the gap is off its moment";
  std::string cmd = std::string("'") + KV_TOOL_PATH + "/kestrivon-tool' decode '" + Path("a") + "/" + name + "' '" +
                    Path("dec.wav") + "' >/dev/null 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::string d = Read("dec.wav");
  size_t data = d.find("data");
  ASSERT_NE(data, std::string::npos);
  EXPECT_NEAR(onset(reinterpret_cast<const int16_t*>(d.data() + data + 8), (d.size() - data - 8) / 4), expected, 8)
      << "the decode's tone after the gap is off its moment";
}

TEST_F(ExportTest, BlocksThatFindNothingWriteNothingAndMissingSpansBecomeSilence) {
  TimeStamp h5 = At(2026, 3, 4, 5, 0, 0);
  std::vector<int16_t> in5 = Record("a", h5, "PCM 16Bit", 1, 8000, 3);  // 1.024 s: whole chunks
  Out("none");
  EXPECT_EQ(AudioBlockCopy(0, At(2026, 3, 4, 7, 0, 0), 1000, out, sizeof out), AUDIOCOPY_NO_AUDIO);
  EXPECT_EQ(AudioBlockCopy(0, h5, 0, out, sizeof out), AUDIOCOPY_EMPTY);
  EXPECT_EQ(AudioBlockCopy(0, h5, -5, out, sizeof out), AUDIOCOPY_EMPTY);
  EXPECT_FALSE(FileExists(Path("none").c_str()));
  EXPECT_FALSE(FileExists(Path("none.wav").c_str()));
  // Three seconds of which the hour file holds the first 1.024: the rest is silence, named.
  Out("part");
  std::vector<AudioExportGap> gaps;
  EXPECT_EQ(AudioBlockCopy(0, h5, 3000, out, sizeof out, &gaps), AUDIOCOPY_PARTIAL);
  std::string part = Read("part.wav");
  ASSERT_EQ(part.size(), size_t(EXPORT_WAV_HEADER) + 3 * 8000 * 4) << "the output keeps the block's time";
  EXPECT_EQ(memcmp(part.data() + EXPORT_WAV_HEADER, in5.data(), in5.size() * 2), 0);
  EXPECT_EQ(part.find_first_not_of('\0', EXPORT_WAV_HEADER + in5.size() * 2), std::string::npos);
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(ExportSpanMs(gaps[0].start, At(2026, 3, 4, 5, 0, 1, 24)), 0);
  EXPECT_EQ(gaps[0].lengthMs, 1976);
  char text[96];
  AudioExportGapText(gaps[0], text, sizeof text);
  EXPECT_STREQ(text, "2026-03-04 05:00:01.024 to 2026-03-04 05:00:03.000");
  snprintf(out, sizeof out, "%s", Path("no/such/folder/x").c_str());
  EXPECT_EQ(AudioBlockCopy(0, h5, 500, out, sizeof out), AUDIOCOPY_OUTPUT);
  EXPECT_TRUE(ConsoleHas("failed to open"));
}

TEST_F(ExportTest, AMissingMp3HourBecomesSilentFramesOfTheFilesKind) {
  TimeStamp h10 = At(2026, 3, 4, 10, 0, 0), h12 = At(2026, 3, 4, 12, 0, 0);
  RecordMp3("a", h10, 10, 3590000);
  RecordMp3("a", h12, 10);  // hour 11 was never recorded
  std::string f10 = HourBytes("a", h10), f12 = HourBytes("a", h12);
  Out("gap");
  std::vector<AudioExportGap> gaps;
  ASSERT_EQ(AudioBlockCopy(0, At(2026, 3, 4, 10, 59, 55), 3610000, out, sizeof out, &gaps), AUDIOCOPY_PARTIAL);
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(ExportSpanMs(gaps[0].start, At(2026, 3, 4, 11, 0, 0)), 0);
  EXPECT_EQ(gaps[0].lengthMs, 3600000);
  std::string clip = Read("gap.mp3");
  std::vector<size_t> walk = FrameWalk(clip, 0);
  ASSERT_FALSE(walk.empty());
  size_t end = walk.back() + size_t(Layer3Length(Be32(reinterpret_cast<const uint8_t*>(clip.data() + walk.back()))));
  EXPECT_EQ(end, clip.size()) << "whole frames from the first byte to the last";
  // The silent hour: 100,000 frames of 1152 samples at 32 kHz, each of hour 10's kind.
  uint32_t kind = Be32(reinterpret_cast<const uint8_t*>(f10.data() + 4)) & 0xFFFFFC00u;
  size_t silent = 0, first = 0;
  for (size_t p : walk) {
    uint32_t h = Be32(reinterpret_cast<const uint8_t*>(clip.data() + p));
    bool zero = clip.find_first_not_of('\0', p + 4) >= p + size_t(Layer3Length(h));
    if (zero && (h & 0xFFFFFC00u) == kind) {
      if (!silent) first = p;
      silent++;
    }
  }
  EXPECT_EQ(silent, 100000u);
  std::string head12 = f12.substr(4, 20000);
  EXPECT_EQ(clip.compare(first + 100000 * 288, head12.size(), head12), 0) << "hour 12 right after the silence";
}

/*=== from the window ===*/

std::string typed;
void TypeName(void*, int64_t) {
  // The requester starts from the name chosen last time: it goes first.
  InputKey(nullptr, VK_END, true, 0);
  for (int i = 0; i < 120; i++) InputKey(nullptr, VK_BACK, true, 0);
  for (char c : typed) InputChar(nullptr, uint8_t(c), 0);
  InputKey(nullptr, VK_RETURN, true, 0);
}

class ExportWindowTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    MsgQueueReset();
    ToolkitOptions opt;
    opt.headless = true;
    ASSERT_EQ(ToolkitInit(opt), 0);
    FontOpen(1, FontSpec{});
    ASSERT_EQ(WindowViewAttach(), 0);  // the progress window is the window view's
  }
  void TearDown() override {
    WaitForTheCopy();
    ProgressClose();
    WindowViewDetach();
    ToolkitCloseDown();
    FontCloseAll();
    MsgQueueReset();
    ExportTest::TearDown();
  }
  // Answers the next file requester with name.
  void Answer(const std::string& name) {
    typed = name;
    MsgEventSchedule(ClockMonoMs() + 5, TypeName, nullptr);
  }
  // A timer message of some other timer: the copy's watch runs for every one.
  void Tick() {
    Msg m{};
    m.type = MSG_TIMER;
    m.timerId = 999;
    TimerTick(&m);
    while (Msg* q = MsgWait(0)) MsgRoute(q);
    usleep(2000);
  }
  // The copy and the log writer run at idle priority: on a busy machine they may take a while.
  void WaitFor(uint32_t (*running)()) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while ((running() & 1) && std::chrono::steady_clock::now() < end) Tick();
    Tick();
  }
  void WaitForTheCopy() {
    WaitFor(AudioCopyRunning);
    WaitFor(ExportLogRunning);
  }
};

TEST_F(ExportWindowTest, SaveAudioBlockCopiesOnItsThreadWhileTheProgressWindowShows) {
  TimeStamp h8 = At(2026, 3, 4, 8, 0, 0);
  Record("a", h8, "PCM LOG", 20, 32000, 5);  // 1.3 MB of codes: a copy of some hundred chunks
  BlockStart = h8;
  BlockEnd = h8;
  EXPECT_EQ(SaveAudioBlock(), 0) << "no block: no requester";
  BlockEnd = At(2026, 3, 4, 8, 0, 20);
  Answer(Path("take"));
  EXPECT_EQ(SaveAudioBlock(), 1);
  ASSERT_NE(ProgressWindow(), nullptr);
  EXPECT_STREQ(ProgressWindow()->title, "Save Progress");
  EXPECT_EQ(SaveAudioBlock(), 0) << "one copy at a time";
  WaitForTheCopy();
  EXPECT_EQ(ProgressWindow(), nullptr) << "the tick closed it when the copy ended";
  EXPECT_EQ(Read("take.wav").size(), size_t(EXPORT_WAV_HEADER) + 20 * 32000 * 4);
}

// F7 over a span the hour file does not hold: the file keeps time and the console (the "Logging
// Progress" panel) names what is missing.
TEST_F(ExportWindowTest, SaveAudioBlockNamesTheMissingSpanOnTheConsole) {
  TimeStamp h8 = At(2026, 3, 4, 8, 0, 0);
  Record("a", h8, "PCM 16Bit", 1, 8000, 5);  // 1.024 s
  BlockStart = h8;
  BlockEnd = At(2026, 3, 4, 8, 0, 3);
  Answer(Path("short"));
  ASSERT_EQ(SaveAudioBlock(), 1);
  WaitForTheCopy();
  EXPECT_EQ(Read("short.wav").size(), size_t(EXPORT_WAV_HEADER) + 3 * 8000 * 4);
  EXPECT_TRUE(ConsoleHas("written with silence for what is missing"));
  EXPECT_TRUE(ConsoleHas("COPY: missing 2026-03-04 08:00:01.024 to 2026-03-04 08:00:03.000"));
}

TEST_F(ExportWindowTest, ClosingTheProgressWindowCancelsTheCopyAndKeepsThePart) {
  TimeStamp h8 = At(2026, 3, 4, 8, 0, 0);
  Record("a", h8, "PCM LOG", 120, 32000, 5);
  BlockStart = h8;
  BlockEnd = At(2026, 3, 4, 8, 2, 0);
  Answer(Path("cut"));
  ASSERT_EQ(SaveAudioBlock(), 1);
  Window* w = ProgressWindow();
  ASSERT_NE(w, nullptr);
  Gadget* close = WindowFrameGadget(w, GADGET_ID_EXIT2);
  ASSERT_NE(close, nullptr);
  InputButton(w, close->x + 2, close->y + 2, 1, true, 0);
  InputButton(w, close->x + 2, close->y + 2, 1, false, 0);
  while (Msg* q = MsgWait(0)) MsgRoute(q);
  WaitForTheCopy();
  std::string cut = Read("cut.wav");
  EXPECT_GE(cut.size(), size_t(EXPORT_WAV_HEADER));
  EXPECT_LT(cut.size(), size_t(EXPORT_WAV_HEADER) + 120 * 32000 * 4) << "stopped part way";
  uint32_t dataLen;
  memcpy(&dataLen, cut.data() + EXPORT_WAV_HEADER - 4, 4);
  EXPECT_EQ(dataLen, cut.size() - EXPORT_WAV_HEADER) << "the part plays: its header tells its length";
}

TEST_F(ExportWindowTest, ALogExportDuringACopyLeavesTheCopyItsWindow) {
  TimeStamp h8 = At(2026, 3, 4, 8, 0, 0);
  Record("a", h8, "PCM LOG", 300, 32000, 5);  // some seconds of copying at its pace
  BlockStart = h8;
  BlockEnd = At(2026, 3, 4, 8, 5, 0);
  Answer(Path("long"));
  ASSERT_EQ(SaveAudioBlock(), 1);
  Window* copyWindow = ProgressWindow();
  ASSERT_NE(copyWindow, nullptr);
  AddTail(CHANNEL_LEFT, At(2026, 3, 4, 9, 0, 0), "L: x");
  Answer(Path("during.tsv"));
  SaveLogData();
  WaitFor(ExportLogRunning);
  EXPECT_NE(Read("during.tsv").find("L: x"), std::string::npos);
  EXPECT_EQ(ProgressWindow(), copyWindow) << "still the copy's window";
  WaitForTheCopy();
  EXPECT_EQ(ProgressWindow(), nullptr);
  EXPECT_EQ(Read("long.wav").size(), size_t(EXPORT_WAV_HEADER) + 300 * 32000 * 4) << "the copy was not cut short";
}

TEST_F(ExportWindowTest, SaveLogDataWritesTheShownLoggersEvents) {
  AddTail(CHANNEL_EXTERNAL, At(2026, 3, 4, 9, 0, 0), "E: door");
  EventFilter = CHANNEL_EXTERNAL;
  Answer(Path("log.tsv"));
  SaveLogData();
  WaitForTheCopy();
  EXPECT_EQ(Read("log.tsv"),
            "E=\nLRSE\tType\tChan\tDate\tDay\tTime\tLength\tText\n"
            "E\t0010\t0008\t2026-03-04\tWed\t09:00:00\t00:00:00.0\tE: door\n");
  EXPECT_EQ(ProgressWindow(), nullptr);
}

// A full disk (here a file-size limit) part way through: each export says so on the console, the
// window closes, and no file, whole or partial, is left under the name or beside it.
TEST_F(ExportWindowTest, ExportsOnAFullDiskSaySoAndLeaveNoFile) {
  TimeStamp h8 = At(2026, 3, 4, 8, 0, 0);
  Record("a", h8, "PCM LOG", 30, 32000, 5);  // 3.8 MB once decoded
  for (int i = 0; i < 3000; i++) AddTail(CHANNEL_LEFT, At(2026, 3, 4, 9, 0, 0), "L: a line of some length");
  EventFilter = CHANNEL_LEFT;
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit full = old;
  full.rlim_cur = 2 << 20;
  signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
  full.rlim_cur = 50000;  // the log's text is some 150 kB
  BlockStart = h8;
  BlockEnd = At(2026, 3, 4, 8, 0, 30);
  Answer(Path("take"));
  ASSERT_EQ(SaveAudioBlock(), 1);
  WaitForTheCopy();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
  Answer(Path("log.tsv"));
  SaveLogData();
  WaitForTheCopy();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_TRUE(ConsoleHas("COPY: writing")) << "the copy's failure is told";
  EXPECT_TRUE(ConsoleHas("SaveLog: writing")) << "the log's failure is told";
  EXPECT_EQ(ProgressWindow(), nullptr);
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    EXPECT_TRUE(name.find("take") == std::string::npos && name.find("log.tsv") == std::string::npos) << name;
  }
}

}  // namespace
