// LOG and DELTA codecs bit for bit, in place, and the chunk reader and writer on real files.
#include "audio/codec.h"

#include <random>

#include "audio/stream.h"
#include "audio_fixture.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"

namespace {

// One row of the LOG table: a sample, the code it must give and the value that code must decode
// to. The codec is lossy, so decoded is often nearer zero than sample: 100 comes back as 96.
struct LogCase {
  int16_t sample;
  uint8_t code;
  int16_t decoded;
};
// The rows cover small values that survive exactly, segment starts such as 8, 16 and 4096, values
// that lose low bits, and both ends of the range. -32768 shares its code with -32767, because its
// magnitude does not fit in 15 bits.
const LogCase LOG_CASES[] = {
    {0, 0x00, 0},       {1, 0x10, 1},         {7, 0x70, 7},          {8, 0x02, 8},
    {15, 0x72, 15},     {16, 0x04, 16},       {100, 0x48, 96},       {1000, 0x7E, 960},
    {1234, 0x19, 1152}, {4096, 0x03, 4096},   {12345, 0x45, 12288},  {32767, 0x7F, 31744},
    {-1, 0x90, -1},     {-100, 0xC8, -96},    {-32767, 0xFF, -31744}, {-32768, 0xFF, -31744},
};

// The magnitude a sample keeps: the bits below its segment's mantissa cleared.
int32_t KeptMagnitude(int32_t m) {
  // The rows run from the highest segment down and the first one whose low bound fits wins, so
  // their order matters. For 1000 that is the row at 512: 1000 & 0x03C0 = 960, the value in
  // LOG_CASES. The top three rows keep one bit more below the leading one than the rows from 8 to
  // 2048.
  static const struct {
    int32_t low, mask;
  } rows[] = {{16384, 0x7C00}, {8192, 0x3E00}, {4096, 0x1F00}, {2048, 0x0F00}, {1024, 0x0780},
              {512, 0x03C0},   {256, 0x01E0},  {128, 0x00F0},  {64, 0x0078},   {32, 0x003C},
              {16, 0x001E},    {8, 0x000F},    {0, 0x0007}};
  for (const auto& r : rows) {
    if (m >= r.low) return m & r.mask;
  }
  // Reached only for a negative argument, since the last row starts at 0. Callers pass a
  // magnitude.
  return 0;
}

}  // namespace

TEST(LogCodec, KnownValues) {
  for (const LogCase& c : LOG_CASES) {
    SCOPED_TRACE(c.sample);
    int16_t in = c.sample;
    uint8_t code = 0;
    LogEncode(&code, &in, 1);
    EXPECT_EQ(code, c.code);
    int16_t out = 0;
    LogDecode(&out, &code, 1);
    EXPECT_EQ(out, c.decoded);
  }
}

// Runs all 65536 sample values through the codec and compares them with KeptMagnitude, a separate
// statement of the rounding rule, so an error outside the few rows of LOG_CASES shows up too.
TEST(LogCodec, EverySampleKeepsItsMagnitudeExactly) {
  std::vector<int16_t> in(65536), out(65536);
  for (int i = 0; i < 65536; i++) in[i] = int16_t(i - 32768);
  std::vector<uint8_t> codes(65536);
  LogEncode(codes.data(), in.data(), 65536);
  LogDecode(out.data(), codes.data(), 65536);
  int bad = 0;
  for (int i = 0; i < 65536; i++) {
    // The negation is done in 32 bits, where -(-32768) is 32768; the min then brings it to 32767,
    // the largest magnitude the codec knows.
    int32_t x = in[i], m = x < 0 ? std::min(-x, 32767) : x;
    int32_t want = x < 0 ? -KeptMagnitude(m) : KeptMagnitude(m);
    // bad grows only on a mismatch, because && stops earlier otherwise. The first five are printed
    // and the rest just counted, which keeps a broken codec from flooding the log.
    if (out[i] != want && bad++ < 5) ADD_FAILURE() << x << " decoded " << out[i] << " want " << want;
  }
  EXPECT_EQ(bad, 0);
}

// Decoding and encoding again must return the same code, so a second pass loses nothing more. The
// one exception is 0x80, a negative zero: it decodes to 0, and 0 codes as 0x00.
TEST(LogCodec, EveryCodeDecodesToAValueThatCodesBack) {
  for (int b = 0; b < 256; b++) {
    uint8_t code = uint8_t(b), again = 0;
    int16_t v = 0;
    LogDecode(&v, &code, 1);
    LogEncode(&again, &v, 1);
    EXPECT_EQ(again, b == 0x80 ? 0x00 : b) << "code " << b << " decoded " << v;
  }
  uint8_t negZero = 0x80;
  // Starts away from 0, so that the check below proves the decoder wrote the value.
  int16_t v = 123;
  LogDecode(&v, &negZero, 1);
  EXPECT_EQ(v, 0);
}

TEST(LogCodec, InPlaceMatchesSeparateBuffersAndNullMeansInPlace) {
  std::mt19937 rng(7);
  std::vector<int16_t> samples(2048);
  for (auto& s : samples) s = int16_t(rng());
  std::vector<uint8_t> codes(2048);
  LogEncode(codes.data(), samples.data(), 2048);

  // The 2048 codes end up in the first half of the 4096-byte buffer. Decoding there is the harder
  // direction: sample 0 covers bytes 0 and 1, and byte 1 still holds the code of sample 1, so
  // unread codes must not be overwritten.
  std::vector<int16_t> buf = samples;
  LogEncode(buf.data(), buf.data(), 2048);
  EXPECT_EQ(0, memcmp(buf.data(), codes.data(), 2048));
  std::vector<int16_t> decoded(2048);
  LogDecode(decoded.data(), codes.data(), 2048);
  LogDecode(nullptr, buf.data(), 2048);  // in place over in
  EXPECT_EQ(buf, decoded);

  buf = samples;
  LogEncode(buf.data(), nullptr, 2048);  // in place over out
  EXPECT_EQ(0, memcmp(buf.data(), codes.data(), 2048));
  EXPECT_EQ(LogEncode(nullptr, nullptr, 4), -1);
  EXPECT_EQ(LogDecode(nullptr, nullptr, 4), -1);
  DeltaEncoderState es = {};
  DeltaDecoderState ds = {};
  EXPECT_EQ(DeltaEncode(nullptr, nullptr, 4, &es), -1);
  EXPECT_EQ(DeltaDecode(nullptr, nullptr, 4, &ds), -1);
}

// Samples alternate between two channels, each with its own prediction, which follows the decoded
// value and not the input. On channel 0, 1000 decodes to 960, so 1100 is coded as 140, which keeps
// 128 and gives 1088. Predicting from 1000 would code 100 instead.
TEST(DeltaCodec, KnownStereoBufferAndStateAfterIt) {
  const int16_t in[8] = {1000, -1000, 1100, -900, 1000, -1000, 0, 0};
  const uint8_t wantCodes[8] = {0x7E, 0xFE, 0x0A, 0x76, 0xB8, 0xC8, 0xFE, 0x7E};
  const int16_t wantOut[8] = {960, -960, 1088, -900, 1000, -996, 40, -36};
  DeltaEncoderState es = {};
  int16_t buf[8];
  memcpy(buf, in, sizeof buf);
  DeltaEncode(buf, buf, 8, &es);
  EXPECT_EQ(0, memcmp(buf, wantCodes, 8));
  DeltaDecoderState ds = {};
  DeltaDecode(buf, buf, 8, &ds);
  for (int i = 0; i < 8; i++) EXPECT_EQ(buf[i], wantOut[i]) << "sample " << i;
  // The decoder also adjusts its state after the buffer. Channel 0 put out 960, 1088, 1000 and 40,
  // whose mean is 772; the average, starting from 0, moves halfway to 386. The accumulator then
  // stands at 28 and not at the last output 40, pulled towards zero.
  EXPECT_EQ(ds.average[0], 386);
  EXPECT_EQ(ds.average[1], -361);
  EXPECT_EQ(ds.accumulator[0], 28);
  EXPECT_EQ(ds.accumulator[1], -25);
}

TEST(DeltaCodec, ConstantInputGivesZeroCodesAndReportsThem) {
  ConsoleSetEcho(false);
  // The report is limited in time across calls, so a report from an earlier test could hold back
  // the line expected here.
  DeltaReportReset();
  ConsoleClear();
  std::vector<int16_t> in(200, 5000);
  std::vector<uint8_t> codes(200);
  DeltaEncoderState es = {};
  DeltaEncode(codes.data(), in.data(), 200, &es);
  // The count is taken from the codes themselves, because the first few are not zero. By the LOG
  // rule 5000 keeps 4864, the remaining 136 keeps 128 and the remaining 8 keeps 8, so each channel
  // needs three codes to catch up.
  int zeros = 0;
  for (int i = 0; i < 200; i++) zeros += codes[i] == 0x00;
  EXPECT_GT(zeros, 150);
  EXPECT_EQ(codes[199], 0x00) << "caught up";
  char line[32];
  snprintf(line, sizeof line, "Comp ERR %d", zeros);
  ASSERT_GT(ConsoleLineCount(), 0);
  EXPECT_STREQ(ConsoleLine(ConsoleLineCount() - 1), line);
}

// Digital silence gives zero codes in every buffer: one console line a minute at most, which
// says how many buffers (and codes) it stands for.
TEST(DeltaCodec, ZeroCodeReportAtMostOnceAMinute) {
  ConsoleSetEcho(false);
  // Virtual time lets a whole minute pass at once and puts each buffer at an exact moment.
  ClockSetVirtual(ClockLocal{2026, 7, 3, 10, 0, 0, 0});
  DeltaReportReset();
  ConsoleClear();
  std::vector<int16_t> silence(2048, 0);
  std::vector<uint8_t> codes(2048);
  DeltaEncoderState es = {};
  auto countLines = [] {
    int n = 0;
    for (int i = 0; i < ConsoleLineCount(); i++) n += strncmp(ConsoleLine(i), "Comp ERR", 8) == 0;
    return n;
  };
  int64_t t0 = ClockMonoMs();
  // The last buffer of the loop comes at 1874 * 32 = 59968 ms, just inside the minute, so only the
  // very first one has been reported, with its own 2048 codes.
  for (int b = 0; b < 1875; b++) {  // a minute of 32 ms buffers
    ClockAdvanceTo(t0 + b * 32);
    DeltaEncode(codes.data(), silence.data(), 2048, &es);
  }
  EXPECT_EQ(countLines(), 1);
  EXPECT_STREQ(ConsoleLine(ConsoleLineCount() - 1), "Comp ERR 2048");
  // Exactly 60000 ms after the first line the next one is due. It stands for the 1874 silent
  // buffers held back plus this one: 1875 * 2048 = 3840000 codes.
  ClockAdvanceTo(t0 + 60000);
  DeltaEncode(codes.data(), silence.data(), 2048, &es);
  EXPECT_EQ(countLines(), 2);
  EXPECT_STREQ(ConsoleLine(ConsoleLineCount() - 1), "Comp ERR 3840000 in 1875 buffers");
  // Clock and report limit are shared by the whole test program, so both are put back for the
  // tests that follow.
  ClockSetReal();
  DeltaReportReset();
}

TEST(DeltaCodec, EncoderDifferenceWrapsDecoderClamps) {
  // Mono through one predictor: -10000 then 30000 is a jump of 40000.
  DeltaEncoderState es = {{-10000, 0}};  // the next sample swaps -10000 into the prediction
  int16_t x = 30000;
  uint8_t code = 0;
  DeltaEncode(&code, &x, 1, &es);
  EXPECT_TRUE(code & 0x80) << "the 16-bit difference 40000 wraps to a negative one";
  // Starting from 20000, the step of +31744 would reach 51744, beyond the 16-bit range.
  DeltaDecoderState ds = {{20000, 0}, {0, 0}};
  uint8_t big[2] = {0x7F, 0x00};  // +31744 on channel 0
  int16_t out[2];
  DeltaDecode(out, big, 2, &ds);
  EXPECT_EQ(out[0], 32767) << "the decoder clamps instead of wrapping";
}

TEST(DeltaCodec, StateCarriesAcrossBuffers) {
  std::mt19937 rng(3);
  std::vector<int16_t> in(4096);
  for (size_t i = 0; i < in.size(); i++) in[i] = int16_t(8000 * std::sin(i * 0.01) + int(rng() % 200));
  std::vector<uint8_t> whole(4096), split(4096);
  DeltaEncoderState a = {}, b = {};
  DeltaEncode(whole.data(), in.data(), 4096, &a);
  DeltaEncode(split.data(), in.data(), 2048, &b);
  // Goes on with state b from the first half. The cut falls after an even number of samples, so
  // the second half starts on the first channel again.
  DeltaEncode(split.data() + 2048, in.data() + 2048, 2048, &b);
  EXPECT_EQ(whole, split);
  EXPECT_EQ(a.predictor[0], b.predictor[0]);
  EXPECT_EQ(a.predictor[1], b.predictor[1]);
}

TEST(DeltaCodec, OddCountAndZeroCountAreSafe) {
  DeltaDecoderState ds = {};
  uint8_t codes[3] = {0x7E, 0xFE, 0x7E};
  int16_t out[3];
  EXPECT_EQ(DeltaDecode(out, codes, 3, &ds), 0);
  EXPECT_EQ(out[0], 960);
  // Codes 0 and 2 both belong to channel 0 and add 960 each. The adjustment after a buffer comes
  // too late to show in this output.
  EXPECT_EQ(out[2], 1920) << "a lone last code belongs to the first channel";
  DeltaDecoderState before = ds;
  EXPECT_EQ(DeltaDecode(out, codes, 0, &ds), 0);
  EXPECT_EQ(0, memcmp(&before, &ds, sizeof ds)) << "no samples: no drift step";
}

// LOG works without a state, DELTA refuses a null one with -1, and an unknown number returns 0
// with the output left alone, so a result of 0 does not prove that anything was coded.
TEST(SampleCodec, SelectsByCodecNumber) {
  int16_t s[2] = {1000, -100};
  uint8_t viaSample[2], viaLog[2];
  EXPECT_EQ(SampleEncode(viaSample, s, 2, CODEC_LOG, nullptr), 0);
  LogEncode(viaLog, s, 2);
  EXPECT_EQ(0, memcmp(viaSample, viaLog, 2));
  uint8_t untouched[4] = {1, 2, 3, 4};
  EXPECT_EQ(SampleEncode(untouched, s, 2, 7, nullptr), 0);
  EXPECT_EQ(untouched[0], 1) << "an unknown codec does nothing";
  EXPECT_EQ(SampleEncode(untouched, s, 2, CODEC_DELTA, nullptr), -1) << "DELTA needs its state";
  DeltaEncoderState es = {};
  EXPECT_EQ(SampleEncode(viaSample, s, 2, CODEC_DELTA, &es), 0);
  EXPECT_EQ(viaSample[0], 0x7E);
}

/*=== chunks ===*/

class ChunkTest : public TempDirTest {
 protected:
  // A file holding n arbitrary bytes after the header of format, open for reading.
  void MakeReadable(const char* format, int n) {
    // Writing through the descriptor and opening the file again gives the test a real header, with
    // hf.formatName set by the open. The caller closes hf.
    HourFile w = Writer(format, 2, 32000, "c.PCM");
    ASSERT_EQ(HourFileCreate(&w), 0);
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) bytes[i] = uint8_t(i * 7);
    // A raw MP3 file is known by its first frame.
    uint8_t frame[288];
    if (strncmp(format, "MP3 ", 4) == 0 && Mp3SilentFrameBuild(frame, sizeof frame, 2, 32000, 64000, false) > 0) {
      FileWrite(w.file, frame, sizeof frame);
    }
    FileWrite(w.file, bytes.data(), n);
    HourFileClose(&w);
    hf = Reader("c.PCM");
    ASSERT_EQ(HourFileOpen(&hf), 0);
    HourFileSeek(hf.file, 0, hf.formatName);
    // A fresh stream for every call, so nothing carries over from the case before. It points at
    // the fixture's own hf and must not outlive it.
    stream = {};
    stream.hourFile = &hf;
  }
  HourFile hf = {};
  AudioStream stream = {};
};

// Lengths and results are bytes of PCM. LOG and DELTA store one byte per 16-bit sample, so 100
// stored bytes give 200, and 4096 need only 2048 from the file. The other formats give back as
// many bytes as they read.
TEST_F(ChunkTest, ReadSizes) {
  static const struct {
    const char* format;
    int inFile, length, want;
  } cases[] = {
      {"PCM LOG", 5000, 4096, 4096},   {"PCM LOG", 100, 4096, 200},
      {"PCM DELTA", 5000, 4096, 4096}, {"PCM DELTA", 100, 4096, 200},
      {"PCM 16Bit", 5000, 4096, 4096}, {"PCM 16Bit", 100, 4096, 100},
      {"PCM DELTA4:1", 5000, 4096, 4096}, {"PCM LOG", 0, 4096, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.inFile));
    MakeReadable(c.format, c.inFile);
    std::vector<uint8_t> buf(size_t(c.length));
    EXPECT_EQ(StreamReadChunk(&stream, buf.data(), c.length, hf.formatName), c.want);
    HourFileClose(&hf);
  }
}

TEST_F(ChunkTest, WriteSizes) {
  static const struct {
    const char* format;
    int stored;
  } cases[] = {{"PCM DELTA", 2048}, {"PCM LOG", 2048}, {"PCM 16Bit", 4096}, {"PCM DELTA4:1", 4096}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    HourFile w = Writer(c.format, 2, 32000, "w.PCM");
    ASSERT_EQ(HourFileCreate(&w), 0);
    AudioStream s = {};
    s.hourFile = &w;
    std::vector<uint8_t> buf(4096, 0x11);
    EXPECT_EQ(StreamWriteChunk(&s, buf.data(), 4096, w.formatName), c.stored);
    HourFileClose(&w);
    // Checked after the close: the 44-byte header plus what was stored. For LOG that is 44 + 2048
    // = 2092.
    EXPECT_EQ(std::filesystem::file_size(Path("w.PCM")), 44u + c.stored);
  }
}

TEST_F(ChunkTest, LogAndDeltaRoundTripThroughAFile) {
  const double f[2] = {440, 660};
  std::vector<int16_t> pcm = Sine(2048 * 4, 2, 32000, f, 12000);
  for (const char* format : {"PCM LOG", "PCM DELTA"}) {
    SCOPED_TRACE(format);
    HourFile w = Writer(format, 2, 32000, "rt.PCM");
    ASSERT_EQ(HourFileCreate(&w), 0);
    AudioStream rec = {};
    rec.hourFile = &w;
    for (size_t off = 0; off < pcm.size(); off += 2048) {
      // Each chunk is a copy, since coding can happen in place and pcm is needed unchanged for the
      // comparison at the end.
      std::vector<int16_t> buf(pcm.begin() + long(off), pcm.begin() + long(off) + 2048);
      StreamWriteChunk(&rec, reinterpret_cast<uint8_t*>(buf.data()), 4096, w.formatName);
    }
    HourFileClose(&w);
    hf = Reader("rt.PCM");
    ASSERT_EQ(HourFileOpen(&hf), 0);
    HourFileSeek(hf.file, 0, hf.formatName);
    AudioStream play = {};
    play.hourFile = &hf;
    // This decoder state is global. It must start from zero like the recorder's, or the end of an
    // earlier playback would shift every DELTA sample.
    PlaybackDeltaState = {};
    std::vector<int16_t> got;
    int16_t buf[2048];
    // The 16384 samples make eight full chunks; the first short read marks the end of the file.
    while (StreamReadChunk(&play, reinterpret_cast<uint8_t*>(buf), 4096, hf.formatName) == 4096) {
      got.insert(got.end(), buf, buf + 2048);
    }
    // Stops here on a wrong length, because the loop below indexes got by the size of pcm.
    ASSERT_EQ(got.size(), pcm.size());
    int worst = 0;
    for (size_t i = 0; i < pcm.size(); i++) worst = std::max(worst, std::abs(got[i] - pcm[i]));
    // One segment step of the largest magnitude: 1/32 of full scale at most.
    EXPECT_LE(worst, 1024);
    HourFileClose(&hf);
  }
}

// A missing stream or HourFile gives -1. The MP3 write returns 0 although the same stream still
// has no HourFile.
TEST_F(ChunkTest, BadArguments) {
  uint8_t buf[16];
  EXPECT_EQ(StreamReadChunk(nullptr, buf, 16, "PCM LOG"), -1);
  AudioStream s = {};
  EXPECT_EQ(StreamReadChunk(&s, buf, 16, "PCM LOG"), -1) << "no HourFile";
  EXPECT_EQ(StreamWriteChunk(&s, buf, 16, "PCM LOG"), -1);
  EXPECT_EQ(StreamWriteChunk(&s, buf, 16, "MP3 64K"), 0) << "no encoder: nothing stored";
}

TEST_F(ChunkTest, MpegBytesAreNeverHandedOutAsPcm) {
  // The file holds far more than the 4096 bytes asked for, so a result of 0 cannot come from its
  // end.
  MakeReadable("MP3 64K", 5000);
  std::vector<uint8_t> buf(4096);
  EXPECT_EQ(StreamReadChunk(&stream, buf.data(), 4096, hf.formatName), 0)
      << "without a decoder the MP3 bytes stay in the file";
  HourFileClose(&hf);
}
