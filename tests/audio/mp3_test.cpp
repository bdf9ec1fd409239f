// MP3 recording and playback through the real LAME and libmpg123: the configuration, chunk
// buffering, the library failure paths, the flush at close, the decoder's block hand-out,
// seeks, a decoder that cannot open, and garbage in the stream.
#include "audio/mp3.h"

#include <random>

#include "audio/codec.h"
#include "audio/stream.h"
#include "audio_fixture.h"
#include "platform/file.h"
#include "platform/mp3/mp3enc_lame.h"

class Mp3Test : public TempDirTest {
 protected:
  void TearDown() override {
    Mp3EncLameSetLibraryName(nullptr);
    TempDirTest::TearDown();
  }

  // Records pcm into name through 4096-byte buffers as a recording stream does.
  void Record(const char* name, const std::vector<int16_t>& pcm, uint16_t channels = 2,
              uint32_t rate = 32000, const char* format = "MP3 64K") {
    HourFile w = Writer(format, channels, rate, name);
    ASSERT_EQ(HourFileCreate(&w), 0);
    AudioStream s = {};
    s.hourFile = &w;
    ASSERT_EQ(Mp3EncoderOpen(&s), 0);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
    size_t total = pcm.size() * 2;
    for (size_t off = 0; off < total; off += 4096) {
      std::vector<uint8_t> buf(bytes + off, bytes + std::min(total, off + 4096));
      StreamWriteChunk(&s, buf.data(), int(buf.size()), w.formatName);
    }
    Mp3EncoderClose(&s);
    HourFileClose(&w);
  }

  // Opens name for playback with the decoder as the read hook.
  void OpenPlayback(const char* name) {
    play = Reader(name);
    ASSERT_EQ(HourFileOpen(&play), 0);
    stream = {};
    stream.hourFile = &play;
    ASSERT_EQ(Mp3DecoderOpen(&stream), 0);
    ASSERT_EQ(stream.readHook, &Mp3ReadChunk);
    HourFileSeek(play.file, 0, play.formatName);
  }
  std::vector<int16_t> PlayAll() {
    std::vector<int16_t> out;
    int16_t buf[2048];
    int n;
    while ((n = StreamReadChunk(&stream, reinterpret_cast<uint8_t*>(buf), 4096, play.formatName)) > 0) {
      out.insert(out.end(), buf, buf + n / 2);
    }
    return out;
  }
  void ClosePlayback() {
    Mp3DecoderClose(&stream);
    EXPECT_EQ(stream.readHook, nullptr);
    HourFileClose(&play);
  }
  static int Peak(const int16_t* s, size_t n) {
    int p = 0;
    for (size_t i = 0; i < n; i++) p = std::max(p, std::abs(int(s[i])));
    return p;
  }

  HourFile play = {};
  AudioStream stream = {};
};

static const double TONES[2] = {440, 660};

TEST_F(Mp3Test, ConfigurationOf64KStereo) {
  HourFile w = Writer("MP3 64K", 2, 32000, "c.PCM");
  ASSERT_EQ(HourFileCreate(&w), 0);
  uint8_t cfg[MP3_CONFIG_BYTES];
  Mp3ConfigBuild(&w, cfg);
  const uint8_t want[MP3_CONFIG_BYTES] = {0, 0, 0, 0, 0x00, 0x7D, 0, 0, 2, 64, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(0, memcmp(cfg, want, sizeof want));
  HourFile mono = Writer("MP3 128K", 1, 44100, nullptr);
  ASSERT_EQ(HourFileCreate(&mono), 0);
  Mp3ConfigBuild(&mono, cfg);
  EXPECT_EQ(cfg[8], 3);
  EXPECT_EQ(cfg[9], 128);

  AudioStream s = {};
  s.hourFile = &w;
  ConsoleClear();
  ASSERT_EQ(Mp3EncoderOpen(&s), 0);
  char line[64];
  snprintf(line, sizeof line, "0=MMOpenCodec 64K %u", s.mp3.dstSize);
  EXPECT_TRUE(ConsoleHas(line)) << line;
  EXPECT_EQ(s.mp3.samplesPerChunk, 2304u) << "1152 per channel at an MPEG-1 rate";
  EXPECT_EQ(0, memcmp(s.mp3.config, want, sizeof want));
  Mp3EncoderClose(&s);
  HourFileClose(&w);

  HourFile low = Writer("MP3 32K", 1, 16000, nullptr);
  ASSERT_EQ(HourFileCreate(&low), 0);
  s = {};
  s.hourFile = &low;
  ASSERT_EQ(Mp3EncoderOpen(&s), 0);
  EXPECT_EQ(s.mp3.samplesPerChunk, 576u) << "576 per channel at an MPEG-2 rate";
  Mp3EncoderClose(&s);
}

TEST_F(Mp3Test, EncoderGetsWholeChunksOnly) {
  HourFile w = Writer("MP3 64K", 2, 32000, "b.PCM");
  ASSERT_EQ(HourFileCreate(&w), 0);
  AudioStream s = {};
  s.hourFile = &w;
  ASSERT_EQ(Mp3EncoderOpen(&s), 0);
  ASSERT_EQ(s.mp3.srcSize, 4608u);
  std::vector<uint8_t> buf(4096, 0);
  EXPECT_EQ(Mp3WriteChunk(&s, buf.data(), 4096), 0);
  EXPECT_EQ(s.mp3.fill, 4096u) << "the first buffer only fills";
  Mp3WriteChunk(&s, buf.data(), 4096);
  EXPECT_EQ(s.mp3.fill, 3584u) << "the second completes a chunk and keeps the rest";
  Mp3EncoderClose(&s);
  EXPECT_EQ(s.mp3.handle, nullptr);
  EXPECT_EQ(s.mp3.src, nullptr);
  EXPECT_EQ(Mp3EncoderClose(&s), 0) << "closing twice does nothing";
  EXPECT_EQ(Mp3WriteChunk(&s, buf.data(), 4096), 0) << "no encoder: nothing written";
  HourFileClose(&w);
}

TEST_F(Mp3Test, MissingLibraryOrEntryPointsAndTheRetry) {
  HourFile w = Writer("MP3 64K", 2, 32000, nullptr);
  ASSERT_EQ(HourFileCreate(&w), 0);
  AudioStream s = {};
  s.hourFile = &w;
  static const struct {
    const char* library;
    const char* line;
  } cases[] = {
      {"libkv-no-such-encoder.so.0", "Error loading libkv-no-such-encoder.so.0"},
      {"libmpg123.so.0", "Unable to get libmpg123.so.0 interface"},  // a library without them
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    Mp3EncLameSetLibraryName(c.library);
    ConsoleClear();
    EXPECT_EQ(Mp3EncoderLoad(), -1);
    EXPECT_TRUE(ConsoleHas(c.line));
    EXPECT_EQ(Mp3EncoderOpen(&s), -1) << "the stream open must fail";
    EXPECT_EQ(s.mp3.handle, nullptr);
    EXPECT_EQ(s.mp3.src, nullptr);
  }
  Mp3EncLameSetLibraryName(nullptr);
  ConsoleClear();
  EXPECT_EQ(Mp3EncoderOpen(&s), 0) << "the next open tries the load again";
  EXPECT_TRUE(ConsoleHasPrefix("0=MMOpenCodec 64K "));
  // The library's banner stays off the console.
  for (int i = 0; i < ConsoleLineCount(); i++) {
    std::string line = ConsoleLine(i);
    EXPECT_EQ(line.find("LAME"), std::string::npos) << line;
    EXPECT_EQ(line.find("version"), std::string::npos) << line;
  }
  Mp3EncoderClose(&s);
}

TEST_F(Mp3Test, CloseFlushesTheLastFrames) {
  // 1 s plus a partial chunk: all of it must come back.
  const int frames = 32000 + 700;
  Record("f.PCM", Sine(frames, 2, 32000, TONES, 8000));
  OpenPlayback("f.PCM");
  std::vector<int16_t> out = PlayAll();
  ClosePlayback();
  EXPECT_GE(out.size() / 2, size_t(frames)) << "decoded frames";
  EXPECT_LE(out.size() / 2, size_t(frames + 3 * 1152)) << "only the codec's delay and padding added";
  // The tone made it through.
  EXPECT_GT(Peak(out.data() + out.size() / 2, 4000), 6000);
}

TEST_F(Mp3Test, OneConversionServesEightPlaybackBuffers) {
  Record("e.PCM", Sine(32000 * 3, 2, 32000, TONES, 8000));
  OpenPlayback("e.PCM");
  uint8_t buf[4096];
  ASSERT_EQ(StreamReadChunk(&stream, buf, 4096, play.formatName), 4096);
  EXPECT_EQ(stream.mp3.dstLengthUsed, 32768u);
  int64_t pos = FilePos(play.file);
  for (int i = 2; i <= 8; i++) {
    ASSERT_EQ(StreamReadChunk(&stream, buf, 4096, play.formatName), 4096);
    EXPECT_EQ(FilePos(play.file), pos) << "read " << i << " needs no file read";
  }
  EXPECT_EQ(stream.mp3.handedOut, 32768u);
  ClosePlayback();
}

TEST_F(Mp3Test, SeekDropsWhatWasDecodedBefore) {
  // 2 s of tone, then 2 s of silence.
  std::vector<int16_t> pcm = Sine(64000, 2, 32000, TONES, 12000);
  pcm.resize(pcm.size() * 2, 0);
  Record("s.PCM", pcm);
  for (bool explicitDiscard : {false, true}) {
    SCOPED_TRACE(explicitDiscard ? "discard called" : "seek noticed");
    OpenPlayback("s.PCM");
    int16_t buf[2048];
    for (int i = 0; i < 4; i++) {  // past the codec's delay
      ASSERT_EQ(StreamReadChunk(&stream, reinterpret_cast<uint8_t*>(buf), 4096, play.formatName), 4096);
    }
    ASSERT_GT(Peak(buf, 2048), 6000) << "the tone at the start";
    HourFileSeek(play.file, HourFileTimeToOffset(&play, 3000), play.formatName);
    if (explicitDiscard) Mp3DecoderDiscard(&stream);
    int n = StreamReadChunk(&stream, reinterpret_cast<uint8_t*>(buf), 4096, play.formatName);
    ASSERT_GT(n, 0);
    EXPECT_LT(Peak(buf, size_t(n) / 2), 300) << "silence of the new position, not the old tone";
    ClosePlayback();
  }
}

TEST_F(Mp3Test, DecoderThatCannotOpenRefusesPlayback) {
  Record("d.PCM", Sine(8000, 2, 32000, TONES, 8000));
  play = Reader("d.PCM");
  ASSERT_EQ(HourFileOpen(&play), 0);
  play.channels = 0;  // no decoder can give such a format
  stream = {};
  stream.hourFile = &play;
  EXPECT_EQ(Mp3DecoderOpen(&stream), 1);
  EXPECT_EQ(stream.readHook, nullptr);
  EXPECT_EQ(stream.mp3.src, nullptr);
  uint8_t buf[4096];
  EXPECT_EQ(StreamReadChunk(&stream, buf, 4096, play.formatName), 0)
      << "MP3 bytes never reach the device as PCM";
  HourFileClose(&play);
}

TEST_F(Mp3Test, GarbageInTheMiddleGivesNoNoise) {
  const int frames = 32000 * 4;
  Record("g.PCM", Sine(frames, 2, 32000, TONES, 8000));
  std::vector<uint8_t> file = ReadAll(Path("g.PCM"));
  std::mt19937 rng(5);
  static const struct {
    const char* name;
    int fill;     // -1 random, else the byte
    double where; // share of the file before the junk
  } kinds[] = {{"random", -1, 0.5},  {"random", -1, 0.3},     {"random", -1, 0.71},
               {"random", -1, 0.9}, {"sync bytes", 0xFF, 0.5}, {"zeros", 0, 0.5}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(std::string(k.name) + " at " + std::to_string(k.where));
    std::vector<uint8_t> bad = file;
    std::vector<uint8_t> junk(3000);
    for (auto& b : junk) b = k.fill < 0 ? uint8_t(rng()) : uint8_t(k.fill);
    bad.insert(bad.begin() + long(double(bad.size()) * k.where), junk.begin(), junk.end());
    WriteAll(Path("gb.PCM"), bad);
    OpenPlayback("gb.PCM");
    std::vector<int16_t> out = PlayAll();
    ClosePlayback();
    // Decoding resumes after the junk, which lasts as long as its bytes stand for (4 sample
    // frames a byte at 64 kbit/s).
    EXPECT_NEAR(double(out.size() / 2), double(frames + 4 * junk.size()), 2 * 1152);
    // The tone peaks at 8000; undecoded bytes would reach full scale.
    EXPECT_LT(Peak(out.data(), out.size()), 16000);
  }
}

TEST_F(Mp3Test, RandomFilesAsMp3) {
  std::mt19937 rng(9);
  for (int n = 0; n < 20; n++) {
    std::vector<uint8_t> bytes(20000);
    for (auto& b : bytes) b = uint8_t(rng());
    // The recorder's lone header and a first frame header, then junk.
    uint8_t frame[288];
    ASSERT_GT(Mp3SilentFrameBuild(frame, sizeof frame, 2, 32000, 64000, false), 0);
    memcpy(bytes.data(), frame, 4);
    memcpy(bytes.data() + 4, frame, 4);
    WriteAll(Path("rnd.PCM"), bytes);
    play = Reader("rnd.PCM");
    ASSERT_EQ(HourFileOpen(&play), 0);
    stream = {};
    stream.hourFile = &play;
    if (Mp3DecoderOpen(&stream) == 0) {
      std::vector<int16_t> out = PlayAll();
      // Bytes that decode to nothing stand for their time: at most that of the lowest MPEG
      // rate (8 kbit/s), here 20 s at up to 48 kHz stereo.
      EXPECT_LE(out.size(), 20u * 48000 * 2) << "bounded output";
      Mp3DecoderClose(&stream);
    }
    HourFileClose(&play);
  }
}

// Megabytes of zeros (an older file's padding, or damage) between two stretches of tone: no
// call of the read hook reads more than its budget, every call delivers audio or silence until
// the tone comes back, and the silence lasts as long as the zeros stand for (8000 bytes a
// second at 64 kbit/s), so the second tone keeps its place in time (unbounded, the first call
// read the whole file and the zeros were simply skipped).
TEST_F(Mp3Test, ZerosAreReadInBoundedStepsAndKeepTheirTime) {
  Record("z1.PCM", Sine(32000, 2, 32000, TONES, 8000));
  std::vector<uint8_t> file = ReadAll(Path("z1.PCM"));
  const size_t zeros = 4 * 1000 * 1000;  // 500 s at 64 kbit/s
  std::vector<uint8_t> padded = file;
  padded.insert(padded.end(), zeros, 0);
  padded.insert(padded.end(), file.begin() + 4, file.end());  // the frames again, no header
  WriteAll(Path("z.PCM"), padded);
  OpenPlayback("z.PCM");
  std::vector<int16_t> out;
  int16_t buf[2048];
  int64_t lastPos = FilePos(play.file);
  for (;;) {
    int n = StreamReadChunk(&stream, reinterpret_cast<uint8_t*>(buf), 4096, play.formatName);
    int64_t pos = FilePos(play.file);
    ASSERT_LE(pos - lastPos, MP3_READ_BUDGET) << "one call read too much";
    lastPos = pos;
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n / 2);
  }
  ClosePlayback();
  EXPECT_EQ(lastPos, int64_t(padded.size())) << "read to the end";
  // Where the second tone begins, in frames of the output.
  size_t first = 0;
  for (size_t i = size_t(40000) * 2; i < out.size(); i += 2)  // past the first tone and its delay
    if (std::abs(out[i]) > 4000) {
      first = i / 2;
      break;
    }
  const double expected = 32000.0 * (double(file.size() + zeros) / 8000.0);
  // The zeros are counted per source read: the read where they end holds audio too, so the
  // place is kept within one read (2048 bytes, 256 ms here) and the decoder's delay.
  EXPECT_NEAR(double(first), expected, 8192 + 2 * 1152) << "the tone after the zeros keeps its time";
}

// Frames, then a zero span of a length that is no multiple of a read or a frame (padding of a
// late start, or damage), then frames of a tone recorded after it: the tone comes out of the
// read hook at the moment of its first frame's byte, to a few samples, as it does from the
// same frames alone.
TEST_F(Mp3Test, AZeroGapIsSilenceOfItsTimeAtItsPlace) {
  Record("a.PCM", Sine(32000, 2, 32000, TONES, 8000));
  std::vector<int16_t> late(2 * 8000, 0);  // a quarter second of silence before the tone
  std::vector<int16_t> tone = Sine(32000, 2, 32000, TONES, 8000);
  late.insert(late.end(), tone.begin(), tone.end());
  Record("b.PCM", late);
  std::vector<uint8_t> a = ReadAll(Path("a.PCM")), b = ReadAll(Path("b.PCM"));
  auto onset = [](const std::vector<int16_t>& out, size_t from) {
    for (size_t i = from * 2; i < out.size(); i += 2)
      if (std::abs(out[i]) > 4000) return int64_t(i / 2);
    return int64_t(-1);
  };
  OpenPlayback("b.PCM");
  const int64_t alone = onset(PlayAll(), 0);
  ClosePlayback();
  ASSERT_GT(alone, 8000);
  for (size_t zeros : {size_t(1237), size_t(20011), size_t(123457), size_t(2000003)}) {
    SCOPED_TRACE(std::to_string(zeros) + " zero bytes");
    std::vector<uint8_t> file = a;
    file.insert(file.end(), zeros, 0);
    const int64_t startB = int64_t(file.size());
    file.insert(file.end(), b.begin() + 4, b.end());
    WriteAll(Path("g.PCM"), file);
    OpenPlayback("g.PCM");
    std::vector<int16_t> out = PlayAll();
    const int64_t at = int64_t(Mp3SampleOfByte(&play, startB));
    ClosePlayback();
    EXPECT_NEAR(double(onset(out, size_t(at))), double(at + alone), 8) << "the tone after the gap at its moment";
  }
}

// The padding's silent frames are of the kind the encoder writes: LAME's own frame header for
// the same settings, but for the padding bit; and a decoder makes exact silence of them, one
// frame's worth of samples each.
TEST_F(Mp3Test, SilentFramesAreTheEncodersKindAndDecodeToSilence) {
  static const struct {
    uint16_t channels;
    uint32_t rate;
    const char* format;
  } cases[] = {{2, 32000, "MP3 64K"}, {1, 44100, "MP3 128K"}, {2, 22050, "MP3 32K"}, {2, 48000, "MP3 320K"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    Record("e.PCM", Sine(int(c.rate), c.channels, c.rate, TONES, 8000), c.channels, c.rate, c.format);
    std::vector<uint8_t> lame = ReadAll(Path("e.PCM"));
    ASSERT_GT(lame.size(), 12u);
    uint32_t bitRate = uint32_t(AudioFormatBitRate(c.format)) * 1000;
    uint8_t frame[2048];
    int len = Mp3SilentFrameBuild(frame, sizeof frame, c.channels, c.rate, bitRate, false);
    ASSERT_GT(len, 0);
    EXPECT_EQ(frame[0], lame[4]);
    EXPECT_EQ(frame[1], lame[5]);
    EXPECT_EQ(frame[2] & ~2, lame[6] & ~2) << "bit rate and rate (padding bit aside)";
    EXPECT_EQ(frame[3], lame[7]) << "mode, copyright, original";

    // 40 silent frames, every other one with the padding byte, as an hour file holds them.
    std::vector<uint8_t> file(lame.begin(), lame.begin() + 4);
    for (int i = 0; i < 40; i++) {
      int n = Mp3SilentFrameBuild(frame, sizeof frame, c.channels, c.rate, bitRate, i % 2 == 1);
      ASSERT_EQ(n, Mp3FrameBytes(c.rate, bitRate, i % 2 == 1));
      file.insert(file.end(), frame, frame + n);
    }
    WriteAll(Path("s.PCM"), file);
    OpenPlayback("s.PCM");
    std::vector<int16_t> out = PlayAll();
    ClosePlayback();
    size_t perFrame = c.rate >= 32000 ? 1152 : 576;
    // The decoder holds the last frame until it sees another header.
    EXPECT_GE(out.size(), 39 * perFrame * c.channels);
    EXPECT_LE(out.size(), 40 * perFrame * c.channels);
    EXPECT_EQ(Peak(out.data(), out.size()), 0);
  }
}
