// Hour files on real files: header bytes, frame headers, names read back, time offsets,
// padding, appending, the data origin, and bad input.
#include "audio/hourfile.h"

#include <random>

#include "audio_fixture.h"
#include "platform/file.h"

namespace {

std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      p++;
      continue;
    }
    out.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

void Le(std::vector<uint8_t>& v, uint32_t x, int n) {
  for (int i = 0; i < n; i++) v.push_back(uint8_t(x >> (8 * i)));
}
void Tag4(std::vector<uint8_t>& v, const char* t) { v.insert(v.end(), t, t + 4); }

// A RIFF header written field by field: chunks given as (id, body).
std::vector<uint8_t> Riff(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks,
                          uint32_t riffSize = 292) {
  std::vector<uint8_t> v;
  Tag4(v, "RIFF");
  Le(v, riffSize, 4);
  Tag4(v, "WAVE");
  for (const auto& [id, body] : chunks) {
    Tag4(v, id.c_str());
    Le(v, uint32_t(body.size()), 4);
    v.insert(v.end(), body.begin(), body.end());
  }
  return v;
}
std::vector<uint8_t> FmtBody(uint16_t tag, uint16_t ch, uint32_t rate, uint32_t avg,
                             uint16_t align, uint16_t bits) {
  std::vector<uint8_t> b;
  Le(b, tag, 2);
  Le(b, ch, 2);
  Le(b, rate, 4);
  Le(b, avg, 4);
  Le(b, align, 2);
  Le(b, bits, 2);
  return b;
}

}  // namespace

class HourFileTest : public TempDirTest {};

TEST_F(HourFileTest, PcmHeaderBytes) {
  HourFile hf = Writer("PCM 16Bit", 2, 32000, "a.PCM");
  ASSERT_EQ(HourFileCreate(&hf), 0);
  HourFileClose(&hf);
  EXPECT_EQ(ReadAll(Path("a.PCM")),
            Hex("52494646 24010000 57415645 666d7420 10000000 0100 0200 007d0000 00f40100 0400 "
                "1000 64617461 00000000"));

  static const struct {
    const char* format;
    uint16_t channels, tag;
    uint32_t rate, avg;
  } cases[] = {
      {"PCM LOG", 2, 0xFFFD, 32000, 64000},     {"PCM DELTA", 2, 0xFFFE, 44100, 88200},
      {"pcm delta", 1, 0xFFFE, 32000, 32000},   {"PCM 16Bit", 1, 1, 44100, 88200},
      {"PCM DELTA4:1", 2, 0xFFFC, 32000, 128000},  // stored as plain 16-bit PCM
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    HourFile w = Writer(c.format, c.channels, c.rate, "b.PCM");
    w.bitsPerSample = 8;
    ASSERT_EQ(HourFileCreate(&w), 0);
    EXPECT_EQ(w.bitsPerSample, 16);
    HourFileClose(&w);
    // Block align 4 whatever the channel count, as every installation writes it.
    EXPECT_EQ(ReadAll(Path("b.PCM")),
              Riff({{"fmt ", FmtBody(c.tag, c.channels, c.rate, c.avg, 4, 16)}, {"data", {}}}));
  }
}

TEST_F(HourFileTest, Mpeg2HeaderBytesAndReadBack) {
  HourFile hf = Writer("MPEG2 128K", 2, 32000, "m.PCM");
  ASSERT_EQ(HourFileCreate(&hf), 0);
  HourFileClose(&hf);
  std::vector<uint8_t> body = FmtBody(0x50, 2, 32000, 32000, 1152, 16);
  for (auto [v, n] : std::initializer_list<std::pair<uint32_t, int>>{
           {22, 2}, {2, 2}, {256000, 4}, {4, 2}, {15, 2}, {1, 2}, {0x18, 2}, {0, 4}, {0, 4}}) {
    Le(body, v, n);
  }
  EXPECT_EQ(ReadAll(Path("m.PCM")), Riff({{"fmt ", body}, {"data", {}}}));
  EXPECT_EQ(0, memcmp(hf.waveFormat, body.data(), 40));

  HourFile r = Reader("m.PCM");
  ASSERT_EQ(HourFileOpen(&r), 0);
  EXPECT_STREQ(r.formatName, "MPEG2 128K");
  EXPECT_EQ(r.channels, 2);
  EXPECT_EQ(r.sampleRate, 32000u);
  EXPECT_EQ(r.dataOrigin, 68);
  HourFileClose(&r);
}

TEST_F(HourFileTest, Mp3FrameHeaders) {
  static const struct {
    const char* format;
    uint16_t channels;
    uint32_t rate;
    const char* bytes;
    const char* readsAs;
    uint16_t readChannels;
  } cases[] = {
      {"MP3 64K", 2, 32000, "FFFA5880", "MP3 64K", 2},
      {"MP3 128K", 1, 44100, "FFFA90C0", "MP3 128K", 1},
      {"MP3 64K", 2, 22050, "FFF28080", "MP3 64K", 2},
      {"mp3 32k", 1, 8000, "FFE248C0", "MP3 32K", 1},
      {"MP3 8K", 1, 16000, "FFF218C0", "MP3 8K", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.rate));
    HourFile w = Writer(c.format, c.channels, c.rate, "x.PCM");
    ASSERT_EQ(HourFileCreate(&w), 0);
    HourFileClose(&w);
    EXPECT_EQ(ReadAll(Path("x.PCM")), Hex(c.bytes));
    EXPECT_EQ(0, memcmp(w.waveFormat, Hex(c.bytes).data(), 4));
    EXPECT_EQ(w.mp3BitRate, uint32_t(AudioFormatBitRate(c.format)) * 1000);
    // A frame header alone is not found (the search stops 4 bytes before the end).
    std::vector<uint8_t> withAudio = Hex(c.bytes);
    withAudio.resize(400, 0);
    WriteAll(Path("x.PCM"), withAudio);
    HourFile r = Reader("x.PCM");
    ASSERT_EQ(HourFileOpen(&r), 0);
    EXPECT_STREQ(r.formatName, c.readsAs);
    EXPECT_EQ(r.channels, c.readChannels);
    EXPECT_EQ(r.sampleRate, c.rate);
    EXPECT_EQ(r.bytesPerSecond, uint32_t(Mp3FrameBitRate(Mp3FindFrameHeader(withAudio.data(), 400))) / 8);
    EXPECT_EQ(r.dataOrigin, HOURFILE_HEADER_MP3);  // the header takes no time
    HourFileClose(&r);
  }
}

// The hours of recording a disk has left are counted in the format being recorded.
TEST_F(HourFileTest, KBytesPerHourFollowsTheFormatCreated) {
  static const struct {
    const char* format;
    int channels;
    uint32_t rate;
    int32_t kbPerHour;
  } cases[] = {
      {"PCM 16Bit", 2, 32000, 450000},  // 128,000 bytes a second
      {"PCM LOG", 2, 32000, 225000},    // one byte a sample
      {"PCM 16Bit", 1, 22050, 155039},
      {"MP3 128K", 2, 44100, 56250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    HourFile w = Writer(c.format, c.channels, c.rate, "k.PCM");
    KBytesPerHour = 0;
    ASSERT_EQ(HourFileCreate(&w), 0);
    EXPECT_EQ(KBytesPerHour, c.kbPerHour);
    HourFileClose(&w);
  }
}

TEST_F(HourFileTest, Mp3ReadBackOf64K) {
  HourFile w = Writer("MP3 64K", 2, 32000, "y.PCM");
  KBytesPerHour = 0;
  ASSERT_EQ(HourFileCreate(&w), 0);
  EXPECT_EQ(KBytesPerHour, 28125);
  EXPECT_EQ(w.bytesPerSecond, 8000u);
  EXPECT_TRUE(ConsoleHas("Format MP3 64K"));
  uint8_t frame[288];
  ASSERT_EQ(Mp3SilentFrameBuild(frame, sizeof frame, 2, 32000, 64000, false), 288);
  for (int i = 0; i < 3; i++) FileWrite(w.file, frame, sizeof frame);
  HourFileClose(&w);
  HourFile r = Reader("y.PCM");
  ASSERT_EQ(HourFileOpen(&r), 0);
  EXPECT_STREQ(r.formatName, "MP3 64K");
  EXPECT_EQ(r.bytesPerSecond, 8000u);
  EXPECT_EQ(r.waveFormat[0], 0x55);  // the layer-3 record
  EXPECT_EQ(r.waveFormat[28] | r.waveFormat[29] << 8, 1393);
  EXPECT_EQ(r.mp3BitRate, 0u) << "reading does not touch the encoder's rate";
  HourFileClose(&r);
}

TEST_F(HourFileTest, CreateRefusals) {
  static const struct {
    const char* format;
    uint32_t rate;
  } cases[] = {{"MP3 7K", 32000},   {"MP3 401K", 32000}, {"MPEG2 100K", 32000}, {"PCM 8Bit", 32000},
               // Bit rates MPEG does not have at that rate: the encoder would write another.
               {"MP3 8K", 32000},   {"MP3 100K", 32000}, {"MP3 400K", 44100}, {"MP3 192K", 16000},
               {"PCM 24Bit", 32000}, {"OGG 64K", 32000}, {"MPEG3 64K", 44100},
               {"MP3 64K", 37000}};  // a rate outside the MPEG table
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.rate));
    ConsoleClear();
    KBytesPerHour = 1;
    HourFile w = Writer(c.format, 2, c.rate, "no.PCM");
    EXPECT_EQ(HourFileCreate(&w), 2);
    EXPECT_TRUE(ConsoleHas(std::string("NEW Invalid Format <") + c.format + ">"));
    EXPECT_EQ(w.file, nullptr);
    EXPECT_FALSE(std::filesystem::exists(Path("no.PCM")));
    EXPECT_EQ(KBytesPerHour, 1) << "a refused file changes nothing";
  }
}

TEST_F(HourFileTest, CreateDefaultsAndNoPath) {
  HourFile hf = {};
  hf.flags = HOURFILE_WRITE;
  snprintf(hf.path, sizeof hf.path, "%s", Path("d.PCM").c_str());
  ASSERT_EQ(HourFileCreate(&hf), 0);
  EXPECT_STREQ(hf.formatName, "PCM 16Bit");
  EXPECT_EQ(hf.channels, 1);
  EXPECT_EQ(hf.bitsPerSample, 16);
  EXPECT_EQ(hf.sampleRate, 11025u);
  HourFileClose(&hf);

  HourFile none = Writer("PCM LOG", 2, 32000, nullptr);
  EXPECT_EQ(HourFileCreate(&none), 0);
  EXPECT_EQ(none.file, nullptr);
  none.path[0] = ' ';  // below "0": no path either
  EXPECT_EQ(HourFileOpen(&none), 0);
  EXPECT_EQ(none.file, nullptr);

  HourFile bad = Writer("PCM LOG", 2, 32000, nullptr);
  snprintf(bad.path, sizeof bad.path, "%s/missing/dir/f.PCM", dir.c_str());
  ConsoleClear();
  EXPECT_EQ(HourFileCreate(&bad), 2);
  EXPECT_TRUE(ConsoleHas(std::string("NEWFailedCreate <") + bad.path + ">"));
}

TEST_F(HourFileTest, ResultCodes) {
  EXPECT_EQ(HourFileOpen(nullptr), 1);
  EXPECT_EQ(HourFileReadHeader(nullptr), 1);
  EXPECT_EQ(HourFileCreate(nullptr), 1);
  EXPECT_EQ(HourFileClose(nullptr), 1);
  HourFile r = Reader("missing.PCM");
  EXPECT_EQ(HourFileOpen(&r), 2);
  EXPECT_FALSE(std::filesystem::exists(Path("missing.PCM"))) << "reading creates nothing";
  r.path[0] = 0;
  EXPECT_EQ(HourFileReadHeader(&r), 4);
  EXPECT_EQ(HourFileClose(&r), 2);
}

TEST_F(HourFileTest, TimeOffsets) {
  static const struct {
    const char* format;
    uint16_t channels;
    uint32_t rate;
    uint32_t ms, offset, stored;
  } cases[] = {
      {"MP3 64K", 2, 32000, 1234567, 9876536, 9876536},
      {"PCM 16Bit", 2, 32000, 1234567, 158024576, 158024576},
      {"PCM LOG", 2, 32000, 1234567, 158024576, 79012288},
      {"PCM DELTA", 2, 32000, 1234567, 158024576, 79012288},
      {"PCM DELTA4:1", 2, 32000, 1234567, 158024576, 158024576},  // ratio 1: offsets match data
      {"PCM 16Bit", 1, 11025, 1, 20, 20},   // 11.025 samples: 11 x 2 bytes, down to 20
      {"PCM LOG", 2, 44100, 3599999, 635039820, 317519910},
      {"MPEG2 128K", 2, 32000, 1500, 48000, 48000},
      {"MP3 128K", 1, 44100, 999, 15984, 15984},
      {"mp3 64k", 2, 32000, 1234567, 9876536, 9876536},  // recorded as MP3, so mapped as MP3
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.ms));
    HourFile hf = Writer(c.format, c.channels, c.rate, nullptr);
    ASSERT_EQ(HourFileCreate(&hf), 0);
    EXPECT_EQ(HourFileTimeToOffset(&hf, c.ms), c.offset);
    EXPECT_EQ(HourFileStoredOffset(c.offset, c.format), c.stored);
  }
}

TEST_F(HourFileTest, TimeOffsetsOfAReusedDescriptor) {
  // The recorder keeps one descriptor from hour to hour; what an earlier hour's format left in
  // it must not shape the next hour's time mapping.
  HourFile hf = Writer("MPEG2 128K", 2, 32000, nullptr);
  ASSERT_EQ(HourFileCreate(&hf), 0);
  snprintf(hf.formatName, sizeof hf.formatName, "%s", "MP3 64K");
  ASSERT_EQ(HourFileCreate(&hf), 0);
  EXPECT_EQ(HourFileTimeToOffset(&hf, 1234567), 9876536u);
}

// Headers of the layer III frames in bytes [from, to): each found where the last one ended.
// Returns how many; -1 when something else than a chain of frames lies there.
int FrameChain(const std::vector<uint8_t>& b, size_t from, size_t to, uint32_t rate, uint32_t* first) {
  int n = 0;
  while (from < to) {
    if (to - from < 4 || b[from] != 0xFF || (b[from + 1] & 0xE0) != 0xE0) return -1;
    uint32_t h = uint32_t(b[from]) << 24 | b[from + 1] << 16 | b[from + 2] << 8 | b[from + 3];
    if (n == 0 && first) *first = h;
    int len = Mp3FrameBytes(rate, uint32_t(Mp3FrameBitRate(h)), (h >> 9) & 1);
    if (len == 0) return -1;
    from += size_t(len);
    n++;
  }
  return from == to ? n : -1;
}

TEST_F(HourFileTest, PaddingToTheMomentWithSilence) {
  static const struct {
    const char* format;
    uint16_t channels;
    uint32_t rate, ms;
    uintmax_t size;
    size_t zeros;  // leading zero bytes before the silent frames (MP3)
  } cases[] = {
      // 20 000 bytes after the frame header (time counts from there): 69 frames of 288 or 289
      // bytes, 59 bytes short.
      {"MP3 64K", 2, 32000, 2500, 4 + 20000, 59},
      // Ten minutes: 16 666 frames, the padding byte in 200 of them, no zeros at all.
      {"MP3 64K", 2, 32000, 600001, 4 + 4800008, 0},
      {"MP3 128K", 1, 44100, 60000, 4 + 960000, 0},
      {"MP3 32K", 2, 22050, 60000, 4 + 240000, 0},  // MPEG-2: 576 samples a frame
      {"PCM LOG", 2, 32000, 1000, 44 + 64000, 0},  // exactly to the moment, counted from byte 44
      {"PCM 16Bit", 2, 32000, 0, 44, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.ms));
    HourFile hf = Writer(c.format, c.channels, c.rate, "p.PCM");
    ASSERT_EQ(HourFileCreate(&hf), 0);
    EXPECT_EQ(uintmax_t(HourFilePadTo(&hf, HourFileTimeToOffset(&hf, c.ms))), c.size);
    EXPECT_EQ(uintmax_t(hf.writeAt), c.size);
    // The file has its length at once (the first audio goes at its moment); a long MP3 span is
    // filled by the padding worker meanwhile.
    EXPECT_EQ(uintmax_t(FileSize(hf.file)), c.size);
    HourFilePadWait();
    EXPECT_EQ(hf.writeErrors, 0u);
    HourFileClose(&hf);
    std::vector<uint8_t> bytes = ReadAll(Path("p.PCM"));
    ASSERT_EQ(bytes.size(), c.size);
    if (c.format[1] == 'P') {
      size_t from = 4 + c.zeros;
      EXPECT_TRUE(std::all_of(bytes.begin() + 4, bytes.begin() + long(from), [](uint8_t b) { return b == 0; }));
      uint32_t first = 0;
      int frames = FrameChain(bytes, from, bytes.size(), c.rate, &first);
      EXPECT_GT(frames, 0) << "the padding is not a chain of frames";
      // The kind of frame the encoder writes: the file's own header but with no CRC and the
      // original bit, and the same bit rate, rate and mode.
      uint32_t fileHeader = uint32_t(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
      EXPECT_EQ(first & ~0x200u, (fileHeader | 0x10004u));
      // The silence lasts as long as its bytes stand for, to within a frame: at 44.1 kHz the
      // frames average a fraction of a byte more than an unpadded one.
      double perFrame = (c.rate >= 32000 ? 1152.0 : 576.0) / c.rate;
      double lasts = frames * perFrame, span = double(c.size - 4) / hf.bytesPerSecond;
      EXPECT_NEAR(lasts, span, perFrame) << frames << " frames";
    } else {
      EXPECT_TRUE(std::all_of(bytes.begin() + 44, bytes.end(), [](uint8_t b) { return b == 0; }));
    }
  }
  HourFile none = Writer("PCM LOG", 2, 32000, nullptr);
  EXPECT_EQ(HourFilePadTo(&none, 1000), -1);
}

TEST_F(HourFileTest, PaddingNeverOverwritesAFileThatRunsPastTheMoment) {
  // A restart after the clock went back: the file already holds audio beyond this moment.
  HourFile hf = Writer("PCM LOG", 2, 32000, "late.PCM");
  ASSERT_EQ(HourFileCreate(&hf), 0);
  std::vector<uint8_t> audio(64000, 0x5A);  // one second
  FileWrite(hf.file, audio.data(), int64_t(audio.size()));
  HourFileClose(&hf);
  HourFile again = Writer("PCM LOG", 2, 32000, "late.PCM");
  ASSERT_EQ(HourFileOpen(&again), 0);
  ConsoleClear();
  EXPECT_EQ(HourFilePadTo(&again, HourFileTimeToOffset(&again, 500)), 44 + 64000);
  EXPECT_TRUE(ConsoleHasPrefix("Hour file <" + Path("late.PCM") + "> already runs past this moment"));
  uint8_t more[4] = {1, 2, 3, 4};
  HourFileStore(&again, more, 4);
  HourFileClose(&again);
  std::vector<uint8_t> bytes = ReadAll(Path("late.PCM"));
  ASSERT_EQ(bytes.size(), 44u + 64000 + 4);
  EXPECT_TRUE(std::all_of(bytes.begin() + 44, bytes.begin() + 44 + 64000, [](uint8_t b) { return b == 0x5A; }));
  EXPECT_EQ(bytes[44 + 64000], 1);
}

TEST_F(HourFileTest, AFailedPaddingCountsAsAWriteError) {
  HourFile hf = Writer("PCM LOG", 2, 32000, "full.PCM");
  ASSERT_EQ(HourFileCreate(&hf), 0);
  {
    FullDisk full(&hf);
    HourFilePadTo(&hf, HourFileTimeToOffset(&hf, 20000));
    EXPECT_EQ(hf.writeErrors, 1u);
  }
  // Space is back: the first audio stored still lands at its moment, after silence.
  uint8_t audio[2] = {7, 7};
  EXPECT_EQ(HourFileStore(&hf, audio, 2), 2);
  HourFileClose(&hf);
  std::vector<uint8_t> bytes = ReadAll(Path("full.PCM"));
  ASSERT_EQ(bytes.size(), 44u + 20 * 64000 + 2);
  EXPECT_EQ(bytes[44 + 20 * 64000], 7);
}

TEST_F(HourFileTest, WritesAfterAFailureLandAtTheirMoment) {
  for (const char* format : {"PCM 16Bit", "MP3 64K"}) {
    SCOPED_TRACE(format);
    HourFile hf = Writer(format, 2, 32000, "gap.PCM");
    ASSERT_EQ(HourFileOpen(&hf), 0);
    const int64_t start = hf.writeAt;
    // Whole frames of a made-up stream stand in for the encoder's output.
    std::vector<uint8_t> a(2880, 0x11), b(2880, 0x22), c(2880, 0x33);
    if (format[1] == 'P') {
      for (std::vector<uint8_t>* v : {&a, &b, &c}) {
        for (size_t i = 0; i < v->size(); i += 288) Mp3SilentFrameBuild(v->data() + i, 288, 2, 32000, 64000, false);
      }
    }
    EXPECT_EQ(HourFileStore(&hf, a.data(), 2880), 2880);
    {
      FullDisk full(&hf);
      EXPECT_EQ(HourFileStore(&hf, b.data(), 2880), 0);
      EXPECT_EQ(hf.writeErrors, 1u);
    }
    EXPECT_EQ(HourFileStore(&hf, c.data(), 2880), 2880);
    EXPECT_EQ(hf.writeErrors, 1u);
    HourFileClose(&hf);
    std::vector<uint8_t> bytes = ReadAll(Path("gap.PCM"));
    ASSERT_EQ(bytes.size(), size_t(start) + 3 * 2880);
    EXPECT_TRUE(std::equal(c.begin(), c.end(), bytes.begin() + start + 2 * 2880)) << "the audio after the gap is not at its moment";
    if (format[1] == 'P') {
      EXPECT_EQ(FrameChain(bytes, size_t(start), bytes.size(), 32000, nullptr), 30) << "the lost span is not silent frames";
    } else {
      EXPECT_TRUE(std::all_of(bytes.begin() + start + 2880, bytes.begin() + start + 2 * 2880, [](uint8_t v) { return v == 0; }));
    }
    std::filesystem::remove(Path("gap.PCM"));
  }
}

TEST_F(HourFileTest, OpenForWriteAppendsInTheFilesOwnFormat) {
  HourFile first = Writer("PCM LOG", 2, 44100, "h.PCM");
  ASSERT_EQ(HourFileOpen(&first), 0);  // nothing there: created
  uint8_t audio[100] = {1, 2, 3};
  FileWrite(first.file, audio, 100);
  HourFileClose(&first);

  HourFile again = Writer("MP3 64K", 2, 32000, "h.PCM");
  ConsoleClear();
  ASSERT_EQ(HourFileOpen(&again), 0);
  EXPECT_FALSE(ConsoleHasPrefix("FailedHeader"));
  EXPECT_STREQ(again.formatName, "PCM LOG");
  EXPECT_EQ(again.sampleRate, 44100u);
  FileWrite(again.file, audio, 10);
  HourFileClose(&again);
  EXPECT_EQ(std::filesystem::file_size(Path("h.PCM")), 44u + 110u);

  // An empty or headerless file is created afresh.
  WriteAll(Path("e.PCM"), {});
  HourFile empty = Writer("PCM DELTA", 2, 32000, "e.PCM");
  ASSERT_EQ(HourFileOpen(&empty), 0);
  EXPECT_STREQ(empty.formatName, "PCM DELTA");
  HourFileClose(&empty);
  EXPECT_EQ(std::filesystem::file_size(Path("e.PCM")), 44u);
}

TEST_F(HourFileTest, AFileThatCannotBeContinuedIsSetAsideNeverTruncated) {
  std::vector<uint8_t> pcm = Riff({{"fmt ", FmtBody(1, 2, 32000, 128000, 4, 16)}, {"data", {}}});
  auto with = [](std::vector<uint8_t> b, int at, uint32_t v, int n) {
    for (int i = 0; i < n; i++) b[size_t(at + i)] = uint8_t(v >> (8 * i));
    return b;
  };
  static const char* const names[] = {"no header at all", "rate 384 kHz", "8-bit PCM",
                                      "layer 3 in RIFF, 4 GB a second", "layer 2 in RIFF",
                                      "unknown tag"};
  std::vector<std::vector<uint8_t>> heads = {
      std::vector<uint8_t>(300, 'x'),
      with(pcm, 24, 384000, 4),
      with(pcm, 34, 8, 2),
      with(with(pcm, 20, 0x55, 2), 28, 0xFFFFFFFFu, 4),
      with(pcm, 20, 0x50, 2),
      with(pcm, 20, 0x1234, 2),
  };
  for (size_t i = 0; i < heads.size(); i++) {
    SCOPED_TRACE(names[i]);
    std::vector<uint8_t> recorded = heads[i];
    recorded.resize(recorded.size() + 100000, 0x42);  // audio that must survive
    WriteAll(Path("d.PCM"), recorded);
    std::filesystem::remove(Path("d.PCM.unreadable"));
    HourFile hf = Writer("PCM LOG", 2, 32000, "d.PCM");
    ConsoleClear();
    ASSERT_EQ(HourFileOpen(&hf), 0);
    EXPECT_STREQ(hf.formatName, "PCM LOG");
    EXPECT_EQ(hf.writeAt, 44);
    HourFileClose(&hf);
    EXPECT_EQ(std::filesystem::file_size(Path("d.PCM")), 44u) << "a new file in the configured format";
    EXPECT_EQ(ReadAll(Path("d.PCM.unreadable")), recorded);
    EXPECT_TRUE(ConsoleHas("Hour file <" + Path("d.PCM") + "> cannot be recorded into; kept as <" +
                           Path("d.PCM.unreadable") + ">"));
  }
  // A second damaged file of that name keeps the first one aside too.
  WriteAll(Path("d.PCM"), std::vector<uint8_t>(500, 'y'));
  HourFile hf = Writer("PCM LOG", 2, 32000, "d.PCM");
  ASSERT_EQ(HourFileOpen(&hf), 0);
  HourFileClose(&hf);
  EXPECT_EQ(ReadAll(Path("d.PCM.unreadable2")), std::vector<uint8_t>(500, 'y'));
  EXPECT_EQ(std::filesystem::file_size(Path("d.PCM.unreadable")), heads.back().size() + 100000);
}

TEST_F(HourFileTest, ReadingStartsAtTheFirstAudioByte) {
  for (const char* format : {"PCM 16Bit", "PCM LOG", "MPEG2 64K"}) {
    SCOPED_TRACE(format);
    HourFile w = Writer(format, 2, 32000, "o.PCM");
    ASSERT_EQ(HourFileCreate(&w), 0);
    std::vector<uint8_t> audio(1000);
    for (int i = 0; i < 1000; i++) audio[i] = uint8_t(i * 13 + 1);
    FileWrite(w.file, audio.data(), 1000);
    int64_t origin = w.dataOrigin;
    HourFileClose(&w);
    HourFile r = Reader("o.PCM");
    ASSERT_EQ(HourFileOpen(&r), 0);
    EXPECT_EQ(r.dataOrigin, origin);
    EXPECT_EQ(HourFileSeek(r.file, 0, r.formatName), origin);
    uint8_t got[8];
    ASSERT_EQ(FileRead(r.file, got, 8), 8);
    EXPECT_EQ(0, memcmp(got, audio.data(), 8)) << "no audio skipped at the start";
    EXPECT_EQ(HourFileSeek(r.file, 400, r.formatName), origin + int64_t(HourFileStoredOffset(400, r.formatName)));
    HourFileClose(&r);
  }
}

TEST_F(HourFileTest, ForeignRiffLayouts) {
  // A LIST chunk before the data, and a PCM 8-bit file: the data chunk is found.
  std::vector<uint8_t> list(300, 'x');
  std::vector<uint8_t> f = Riff({{"fmt ", FmtBody(1, 1, 8000, 8000, 1, 8)}, {"LIST", list}, {"data", {}}}, 9999);
  f.insert(f.end(), {10, 20, 30});
  WriteAll(Path("l.wav"), f);
  HourFile r = Reader("l.wav");
  ASSERT_EQ(HourFileOpen(&r), 0);
  EXPECT_STREQ(r.formatName, "PCM 8Bit");
  EXPECT_EQ(r.dataOrigin, int64_t(f.size() - 3));
  HourFileSeek(r.file, 0, r.formatName);
  uint8_t b = 0;
  FileRead(r.file, &b, 1);
  EXPECT_EQ(b, 10);
  HourFileClose(&r);

  // Unknown tag: opens as "FORMAT %d" with the fmt body kept.
  WriteAll(Path("u.wav"), Riff({{"fmt ", FmtBody(0x11, 2, 22050, 11000, 512, 4)}, {"data", {}}}));
  r = Reader("u.wav");
  ASSERT_EQ(HourFileOpen(&r), 0);
  EXPECT_STREQ(r.formatName, "FORMAT 17");
  EXPECT_EQ(r.waveFormat[0], 0x11);
  HourFileClose(&r);

  // Layer 3 in RIFF: named by its byte rate, read as 44100 Hz stereo.
  std::vector<uint8_t> l3 = FmtBody(0x55, 1, 22050, 4000, 1, 0);
  l3.resize(30, 0);
  WriteAll(Path("m3.wav"), Riff({{"fmt ", l3}, {"data", {}}}));
  r = Reader("m3.wav");
  ASSERT_EQ(HourFileOpen(&r), 0);
  EXPECT_STREQ(r.formatName, "MPEG3 32K");
  EXPECT_EQ(r.channels, 2);
  EXPECT_EQ(r.sampleRate, 44100u);
  EXPECT_EQ(r.bytesPerSecond, 4000u);
  EXPECT_EQ(HourFileTimeToOffset(&r, 1500), 6000u);
  HourFileClose(&r);
}

TEST_F(HourFileTest, BadHeaders) {
  std::vector<uint8_t> good = Riff({{"fmt ", FmtBody(1, 2, 32000, 128000, 4, 16)}, {"data", {}}});
  auto withFmtField = [&](int at, uint32_t v, int n) {
    std::vector<uint8_t> b = good;
    for (int i = 0; i < n; i++) b[size_t(at + i)] = uint8_t(v >> (8 * i));
    return b;
  };
  static const char* const names[] = {"empty", "three bytes", "RIFF only", "truncated fmt",
                                      "no data chunk", "fmt size 8", "absurd fmt size",
                                      "0 channels", "9 channels", "rate 0", "no sync"};
  std::vector<std::vector<uint8_t>> files = {
      {},
      {'R', 'I', 'F'},
      {'R', 'I', 'F', 'F'},
      std::vector<uint8_t>(good.begin(), good.begin() + 30),
      Riff({{"fmt ", FmtBody(1, 2, 32000, 128000, 4, 16)}}),
      withFmtField(16, 8, 4),
      withFmtField(16, 0xFFFFFFF0u, 4),
      withFmtField(22, 0, 2),
      withFmtField(22, 9, 2),
      withFmtField(24, 0, 4),
      std::vector<uint8_t>(292, 0x41),
  };
  for (size_t i = 0; i < files.size(); i++) {
    SCOPED_TRACE(names[i]);
    WriteAll(Path("bad.PCM"), files[i]);
    ConsoleClear();
    HourFile r = Reader("bad.PCM");
    EXPECT_EQ(HourFileOpen(&r), 3);
    EXPECT_EQ(r.file, nullptr);
    if (files[i].size() < 4) {
      EXPECT_TRUE(ConsoleHas("FailedHeader " + std::to_string(files[i].size()) + " "));
    }
  }
}

TEST_F(HourFileTest, RandomBytesNeverCrash) {
  std::mt19937 rng(11);
  int opened = 0, mp3 = 0;
  for (int n = 0; n < 300; n++) {
    std::vector<uint8_t> bytes(rng() % 400);
    for (auto& b : bytes) b = uint8_t(rng());
    if (n % 3 == 0 && bytes.size() >= 4) memcpy(bytes.data(), "RIFF", 4);
    WriteAll(Path("r.PCM"), bytes);
    HourFile r = Reader("r.PCM");
    int rc = HourFileOpen(&r);
    ASSERT_TRUE(rc == 0 || rc == 3) << rc;
    if (rc == 0) {
      opened++;
      if (strncmp(r.formatName, "MP3 ", 4) == 0) mp3++;
      EXPECT_LT(strlen(r.formatName), size_t(HOURFILE_FORMAT_CHARS));
      HourFileTimeToOffset(&r, 3599999);
      HourFileClose(&r);
    }
  }
  // Random bytes often hold a frame sync; none is taken for MP3 without a second frame.
  EXPECT_EQ(mp3, 0) << opened;
}

// A raw MP3 hour file is recognised by a frame header followed by a second one where its
// length says (or, at the head, the recorder's lone header followed by a frame or by the zero
// padding of older recordings); a chance sync in a damaged header block is refused.
TEST_F(HourFileTest, Mp3IsTakenOnlyWithASecondFrameWhereTheFirstSaysItEnds) {
  uint8_t frame[288];
  ASSERT_EQ(Mp3SilentFrameBuild(frame, sizeof frame, 2, 32000, 64000, false), 288);
  std::vector<uint8_t> head(frame, frame + 4), one(frame, frame + 288);
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  std::vector<uint8_t> junk(300);
  for (size_t i = 0; i < junk.size(); i++) junk[i] = uint8_t(i * 37 + 11);
  std::vector<uint8_t> sync = junk;
  memcpy(&sync[100], frame, 4);  // a chance sync, a valid-looking header, in junk
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int want;
  } cases[] = {
      {"recorded: lone header, then frames", cat({head, one, one}), 0},
      {"older recording: lone header, then zero padding", cat({head, std::vector<uint8_t>(600, 0)}), 0},
      {"a plain stream: frame after frame", cat({one, one}), 0},
      {"a sync in a damaged block", sync, 3},
      {"a header at the head, then junk", cat({head, junk}), 3},
      {"a frame, then junk where the next should be", cat({one, junk}), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(Path("m.PCM"), c.bytes);
    HourFile r = Reader("m.PCM");
    EXPECT_EQ(HourFileOpen(&r), c.want);
    if (r.file) HourFileClose(&r);
  }
}

TEST_F(HourFileTest, FrameHeaderFields) {
  static const struct {
    uint32_t h;
    int bitRate, mode, rate;
  } cases[] = {
      {0xFFFA5880, 64000, 2, 32000}, {0xFFFA90C0, 128000, 3, 44100}, {0xFFF28080, 64000, 2, 22050},
      {0xFFFD1000, 32000, 0, 44100},                          // layer II index 1
      {0xFFFF1000, 32000, 0, 44100},                          // layer I index 1
      {0xFFF90000, 128000, 0, 44100},                         // layer bits 0: reserved
      {0xFFFAF000, 128000, 0, 44100},                         // index 15
      {0xFFFA0C00, 1000, 0, 44100},                           // rate index 3; bit-rate index 0
      {0xFFE20800, 1000, 0, 8000},                            // MPEG-2.5
      {0xFFEA0000 | (1u << 19), 1000, 0, 44100},              // version bits 1
      {0x12345678, 128000, 2, 44100},                         // no header
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.h);
    EXPECT_EQ(Mp3FrameBitRate(c.h), c.bitRate);
    EXPECT_EQ(Mp3FrameMode(c.h), c.mode);
    EXPECT_EQ(Mp3FrameSampleRate(c.h), c.rate);
  }
  uint8_t out[4] = {1, 2, 3, 4};
  EXPECT_EQ(Mp3BuildFrameHeader(out, 2, 37000, 64000), 0u);
  EXPECT_EQ(out[0], 1) << "left untouched";
  const uint8_t b[] = {0, 0xFF, 0xFA, 0x58, 0x80, 0};
  EXPECT_EQ(Mp3FindFrameHeader(b, 6), 0xFFFA5880u);
  EXPECT_EQ(Mp3FindFrameHeader(b, 5), 0u) << "the search stops 4 bytes before the end";
  EXPECT_EQ(Mp3FindFrameHeader(nullptr, 100), 0u);
}
