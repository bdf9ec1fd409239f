// Hour files checked from outside: kestrivon-tool encode and decode against ffmpeg, sox,
// mpg123 and espeak-ng, all run for real on files made at run time in a temporary folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/hourfile.h"
#include "platform/console.h"
#include "platform/file.h"

namespace {

struct Pcm {
  int channels = 0, rate = 0;
  std::vector<int16_t> samples;
  double Seconds() const { return channels && rate ? double(samples.size()) / channels / rate : 0; }
};

class HourFileInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv_interop_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ConsoleSetEcho(false);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string P(const std::string& name) const { return dir + "/" + name; }

  // Runs a shell command with its output in dir/last.err; the exit status.
  int Run(const std::string& cmd) {
    int st = system((cmd + " >'" + P("last.out") + "' 2>'" + P("last.err") + "'").c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  int Tool(const std::string& args) { return Run(std::string("'") + KV_TOOL_PATH + "/kestrivon-tool' " + args); }
  std::string Slurp(const std::string& name) const {
    std::ifstream in(P(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The samples of a 16-bit PCM WAV (any chunk layout).
  Pcm ReadWav(const std::string& name) const {
    std::string b = Slurp(name);
    Pcm p;
    auto le32 = [&](size_t at) { return uint32_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8 | uint8_t(b[at + 2]) << 16 | uint32_t(uint8_t(b[at + 3])) << 24); };
    for (size_t pos = 12; pos + 8 <= b.size();) {
      uint32_t len = le32(pos + 4);
      if (b.compare(pos, 4, "fmt ") == 0) {
        p.channels = uint8_t(b[pos + 10]) | uint8_t(b[pos + 11]) << 8;
        p.rate = int(le32(pos + 12));
      } else if (b.compare(pos, 4, "data") == 0) {
        size_t n = std::min<size_t>(len, b.size() - pos - 8) / 2;
        p.samples.resize(n);
        memcpy(p.samples.data(), b.data() + pos + 8, n * 2);
        break;
      }
      pos += 8 + len + (len & 1);
    }
    return p;
  }
  // Raw 16-bit samples of a file.
  std::vector<int16_t> ReadRaw(const std::string& name) const {
    std::string b = Slurp(name);
    std::vector<int16_t> s(b.size() / 2);
    memcpy(s.data(), b.data(), s.size() * 2);
    return s;
  }
  // A 16-bit WAV made by sox from its synth arguments.
  void Synth(const std::string& name, int rate, int channels, const std::string& synth) {
    ASSERT_EQ(Run("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                  " -b 16 '" + P(name) + "' " + synth), 0)
        << Slurp("last.err");
  }

  std::string dir;
};

// Signal-to-error ratio in dB of b against a over their common length.
double Snr(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double sig = 0, err = 0;
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++) {
    sig += double(a[i]) * a[i];
    err += double(a[i] - b[i]) * (a[i] - b[i]);
  }
  return err == 0 ? 200 : 10 * std::log10(sig / err);
}

}  // namespace

TEST_F(HourFileInterop, Mp3FilesDecodeWithFfmpegAndLibmpg123) {
  static const struct {
    int rate, channels;
    const char* format;
    int mode;  // channel mode of the encoder's frames
  } cases[] = {
      {32000, 2, "MP3 64K", 2}, {44100, 2, "MP3 128K", 2}, {44100, 1, "MP3 64K", 3},
      {22050, 2, "MP3 32K", 2}, {16000, 1, "MP3 24K", 3},  {48000, 2, "MP3 192K", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.rate) + "/" + std::to_string(c.channels));
    Synth("in.wav", c.rate, c.channels, "synth 3.3 sine 440 sine 660 vol 0.4");
    Pcm in = ReadWav("in.wav");
    ASSERT_EQ(Tool(std::string("encode --format '") + c.format + "' " + P("in.wav") + " " + P("h.PCM")), 0)
        << Slurp("last.err");
    std::string mp3 = Slurp("h.PCM");
    ASSERT_GT(mp3.size(), 8u);
    // The encoder's own first frame follows our 4-byte header: dual channel or mono, no CRC,
    // original.
    uint8_t b1 = uint8_t(mp3[5]), b3 = uint8_t(mp3[7]);
    EXPECT_EQ(uint8_t(mp3[4]), 0xFF);
    EXPECT_EQ(b3 >> 6, c.mode);
    EXPECT_EQ(b1 & 1, 1) << "no CRC";
    EXPECT_EQ((b3 >> 2) & 1, 1) << "original bit";

    ASSERT_EQ(Run("ffmpeg -v error -nostdin -y -i " + P("h.PCM") + " -f wav " + P("ff.wav")), 0) << Slurp("last.err");
    EXPECT_EQ(Slurp("last.err"), "") << "ffmpeg reports no errors";
    ASSERT_EQ(Run("mpg123 -q -w " + P("mp.wav") + " " + P("h.PCM")), 0) << Slurp("last.err");
    ASSERT_EQ(Tool("decode " + P("h.PCM") + " " + P("kv.wav")), 0) << Slurp("last.err");
    Pcm ff = ReadWav("ff.wav"), mp = ReadWav("mp.wav"), kv = ReadWav("kv.wav");
    EXPECT_NEAR(ff.Seconds(), in.Seconds(), 0.1);
    EXPECT_NEAR(mp.Seconds(), in.Seconds(), 0.1);
    EXPECT_NEAR(kv.Seconds(), in.Seconds(), 0.1);
    EXPECT_EQ(kv.rate, c.rate);
    EXPECT_EQ(kv.channels, c.channels);
    // Our decode is the same audio as the independent decoder's, without the codec's delay of
    // 1105 samples (the encoder's 576, the decoder's 529): it keeps time.
    ASSERT_GT(ff.samples.size(), size_t(1105 * c.channels));
    std::vector<int16_t> ffOnTime(ff.samples.begin() + 1105 * c.channels, ff.samples.end());
    EXPECT_GT(Snr(ffOnTime, kv.samples), 60) << "against ffmpeg";
  }
}

// Root mean square of one channel of p over [from, to) seconds.
double Rms(const Pcm& p, double from, double to) {
  size_t a = size_t(from * p.rate) * p.channels, b = std::min(p.samples.size(), size_t(to * p.rate) * p.channels);
  double sum = 0;
  for (size_t i = a; i < b; i += p.channels) sum += double(p.samples[i]) * p.samples[i];
  return b > a ? std::sqrt(sum / double((b - a) / p.channels)) : 0;
}

// Hour files that the logger started mid-hour and restarted in, as they lie on disk: every
// player reads each one whole, and kestrivon-tool decode puts the audio at its moment.
TEST_F(HourFileInterop, HourFilesStartedAndRestartedMidHourPlayEverywhere) {
  static const struct {
    int rate;
    const char* format;
  } cases[] = {{32000, "MP3 64K"}, {44100, "MP3 128K"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    std::string store = P("store") + "/";
    std::filesystem::remove_all(store);
    std::filesystem::create_directory(store);
    Synth("tone.wav", c.rate, 2, "synth 5 sine 440 sine 660 vol 0.4");
    std::ofstream(P("kestrivon.cfg")) << "VERSION 2.0\nFMAT " << c.rate << " {" << c.format
                                      << "}\nDATA {kestrivon.dat}\nAUDO {" << store << "}\n";
    // Started at 10:00:20, then again at 10:00:40, 5 s each: 20 s of padding, 5 s of tone, a
    // gap padded on the restart, and 5 s of tone.
    for (const char* at : {"10:00:20", "10:00:40"}) {
      ASSERT_EQ(Run(std::string("'") + KV_TOOL_PATH + "/kestrivon' --headless --dir " + dir +
                    " --sim-clock '2026-07-03 " + at + "' --sim-seconds 5 --sim-input " + P("tone.wav")), 0)
          << Slurp("last.err");
    }
    std::string hour = store + "20260703_10.PCM";
    ASSERT_TRUE(std::filesystem::exists(hour));
    ASSERT_EQ(Run("ffmpeg -v error -nostdin -y -i " + hour + " -f wav " + P("ff.wav")), 0) << Slurp("last.err");
    EXPECT_EQ(Slurp("last.err"), "") << "ffmpeg reports no errors";
    ASSERT_EQ(Run("mpg123 -q -w " + P("mp.wav") + " " + hour), 0) << Slurp("last.err");
    ASSERT_EQ(Run("sox -t mp3 " + hour + " " + P("sx.wav")), 0) << Slurp("last.err");
    ASSERT_EQ(Tool("decode " + hour + " " + P("kv.wav")), 0) << Slurp("last.err");
    for (const char* name : {"ff.wav", "mp.wav", "sx.wav", "kv.wav"}) {
      SCOPED_TRACE(name);
      Pcm d = ReadWav(name);
      EXPECT_EQ(d.rate, c.rate);
      // sox leaves out the last few frames of a file without an info frame.
      EXPECT_NEAR(d.Seconds(), 45.1, std::string(name) == "sx.wav" ? 0.3 : 0.15) << "not read to the end";
      // Silence where the padding stands, the tone where it was recorded.
      EXPECT_LT(Rms(d, 1, 19.5), 1);
      EXPECT_GT(Rms(d, 21, 24.5), 3000);
      EXPECT_LT(Rms(d, 26, 39.5), 1);
      EXPECT_GT(Rms(d, 41, 44.5), 3000);
    }
    // Our decode keeps time within milliseconds: the tone of each start sets in at its moment,
    // 20 s and 40 s (the starts, not the first ticks that opened the file).
    Pcm kv = ReadWav("kv.wav");
    for (double start : {20.0, 40.0}) {
      size_t first = size_t((start - 0.5) * c.rate) * 2;
      while (first < kv.samples.size() && std::abs(kv.samples[first]) < 2000) first += 2;
      EXPECT_NEAR(double(first / 2) / c.rate, start, 0.01);
    }
  }
}

// Files written before the padding was made of frames hold zero bytes up to the moment they
// were started: decoded, the zeros are silence of their length and the audio comes after.
TEST_F(HourFileInterop, OlderZeroPaddedFilesDecodeKeepingTime) {
  Synth("in.wav", 32000, 2, "synth 3 sine 440 vol 0.4");
  ASSERT_EQ(Tool("encode --format 'MP3 64K' " + P("in.wav") + " " + P("frames.PCM")), 0) << Slurp("last.err");
  std::string frames = Slurp("frames.PCM");
  // The frame header, 2.5 s of zero bytes in 1 KB blocks (20 480 bytes), then the frames.
  std::string old = frames.substr(0, 4) + std::string(20 * 1024, '\0') + frames.substr(4);
  std::ofstream(P("old.PCM"), std::ios::binary) << old;
  ASSERT_EQ(Tool("decode " + P("old.PCM") + " " + P("kv.wav")), 0) << Slurp("last.err");
  Pcm kv = ReadWav("kv.wav"), in = ReadWav("in.wav");
  // 20 480 bytes at 8000 a second are 2.56 s; the encoder's flush adds up to two frames.
  EXPECT_NEAR(kv.Seconds(), 2.56 + in.Seconds(), 0.08);
  EXPECT_LT(Rms(kv, 0, 2.5), 1);
  EXPECT_GT(Rms(kv, 2.7, 5.4), 3000);
  ASSERT_EQ(Tool("decode " + P("frames.PCM") + " " + P("plain.wav")), 0);
  Pcm plain = ReadWav("plain.wav");
  std::vector<int16_t> late(kv.samples.begin() + 81920 * 2, kv.samples.end());
  EXPECT_GT(Snr(plain.samples, late), 60) << "the same audio, 2.56 s later";
}

TEST_F(HourFileInterop, Pcm16HourFilesInFfmpegAndSox) {
  Synth("in.wav", 32000, 2, "synth 2 sine 300 sine 500 vol 0.5");
  ASSERT_EQ(Tool("encode --format 'PCM 16Bit' " + P("in.wav") + " " + P("h.PCM")), 0) << Slurp("last.err");
  ASSERT_EQ(Run("sox " + P("in.wav") + " -t s16 " + P("in.raw")), 0);
  std::vector<int16_t> want = ReadRaw("in.raw");
  // ffmpeg ignores the fixed sizes and reads the data to the end of the file.
  ASSERT_EQ(Run("ffmpeg -v error -nostdin -y -i " + P("h.PCM") + " -f s16le " + P("ff.raw")), 0) << Slurp("last.err");
  EXPECT_EQ(ReadRaw("ff.raw"), want);
  // sox believes the data size 0 and reads nothing unless told to ignore it.
  ASSERT_EQ(Run("sox -t wav --ignore-length " + P("h.PCM") + " -t s16 " + P("sx.raw")), 0) << Slurp("last.err");
  EXPECT_EQ(ReadRaw("sx.raw"), want);
  // And our own decode gives the samples back exactly.
  ASSERT_EQ(Tool("decode " + P("h.PCM") + " " + P("kv.wav")), 0);
  EXPECT_EQ(ReadWav("kv.wav").samples, want);
}

TEST_F(HourFileInterop, LogKeepsExactMagnitudes) {
  // Noise over the whole range, and a slow sweep through every segment.
  Synth("in.wav", 32000, 2, "synth 1.5 whitenoise synth 1.5 sine mix 20-8000 vol 0.99");
  ASSERT_EQ(Tool("encode --format 'PCM LOG' " + P("in.wav") + " " + P("h.PCM")), 0) << Slurp("last.err");
  ASSERT_EQ(Tool("decode " + P("h.PCM") + " " + P("out.wav")), 0) << Slurp("last.err");
  Pcm in = ReadWav("in.wav"), out = ReadWav("out.wav");
  ASSERT_EQ(out.samples.size(), in.samples.size());
  int bad = 0;
  for (size_t i = 0; i < in.samples.size(); i++) {
    int32_t x = in.samples[i], m = x < 0 ? std::min(-x, 32767) : x;
    int top = m ? 31 - __builtin_clz(uint32_t(m)) : 0;
    int keep = top <= 2 ? 3 : top >= 12 ? 5 : 4;  // mantissa bits below and with the top bit
    int32_t kept = top <= 2 ? m : m & ~((1 << (top + 1 - keep)) - 1);
    int32_t want = x < 0 ? -kept : kept;
    if (out.samples[i] != want && bad++ < 5) ADD_FAILURE() << x << " came back as " << out.samples[i] << ", want " << want;
  }
  EXPECT_EQ(bad, 0);
}

TEST_F(HourFileInterop, DeltaTracksProgrammeAudio) {
  ASSERT_EQ(Run("espeak-ng -w " + P("speech.wav") +
                " 'Good evening. This is the news at nine. Traffic on the ring road is heavy, "
                "and the weather stays dry until the weekend.'"), 0) << Slurp("last.err");
  ASSERT_EQ(Run("sox " + P("speech.wav") + " -r 32000 -c 2 -b 16 " + P("speech32.wav")), 0) << Slurp("last.err");
  Synth("tones.wav", 32000, 2, "synth 6 sine 196 sine 294 tremolo 3 60 vol 0.25");
  ASSERT_EQ(Run("sox -m " + P("speech32.wav") + " " + P("tones.wav") + " -b 16 " + P("prog.wav") + " trim 0 6"), 0)
      << Slurp("last.err");
  Pcm in = ReadWav("prog.wav");
  ASSERT_GT(in.Seconds(), 4.0);
  for (const char* format : {"PCM DELTA", "PCM LOG"}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(Tool(std::string("encode --format '") + format + "' " + P("prog.wav") + " " + P("h.PCM")), 0);
    ASSERT_EQ(Tool("decode " + P("h.PCM") + " " + P("out.wav")), 0) << Slurp("last.err");
    Pcm out = ReadWav("out.wav");
    ASSERT_EQ(out.samples.size(), in.samples.size());
    // DELTA codes small differences finely (about 41 dB here), LOG every sample coarsely (28).
    EXPECT_GT(Snr(in.samples, out.samples), std::string(format) == "PCM DELTA" ? 35 : 22);
    // Half as many bytes as 16-bit PCM.
    EXPECT_EQ(std::filesystem::file_size(P("h.PCM")), 44 + in.samples.size());
  }
}

TEST_F(HourFileInterop, DecodeAPartOfTheHour) {
  Synth("in.wav", 32000, 2, "synth 3 sine 300 sine 500 vol 0.5");
  Pcm in = ReadWav("in.wav");
  for (const char* format : {"PCM 16Bit", "PCM DELTA4:1", "PCM LOG", "MP3 64K"}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(Tool(std::string("encode --format '") + format + "' " + P("in.wav") + " " + P("h.PCM")), 0);
    ASSERT_EQ(Tool("decode " + P("h.PCM") + " " + P("part.wav") + " --from 1000 --to 2250"), 0) << Slurp("last.err");
    Pcm part = ReadWav("part.wav");
    EXPECT_EQ(part.samples.size(), 40000u * 2) << "1.25 s of stereo";
    if (format[4] == '1' || format[4] == 'D') {
      std::vector<int16_t> want(in.samples.begin() + 64000, in.samples.begin() + 64000 + 80000);
      EXPECT_EQ(part.samples, want) << "the exact samples of that second";
    }
  }
}

TEST_F(HourFileInterop, RiffMpegFilesFromOtherInstallationsPlay) {
  Synth("in32.wav", 32000, 2, "synth 3 sine 440 sine 660 vol 0.4");
  Synth("in44.wav", 44100, 2, "synth 3 sine 440 sine 660 vol 0.4");
  // Layer 2: our own 68-byte header, then frames from ffmpeg.
  ASSERT_EQ(Run("ffmpeg -v error -nostdin -y -i " + P("in32.wav") + " -c:a mp2 -b:a 256k -f mp2 " + P("l2.mp2")), 0)
      << Slurp("last.err");
  HourFile hf = {};
  hf.flags = HOURFILE_WRITE;
  snprintf(hf.formatName, sizeof hf.formatName, "MPEG2 128K");
  hf.channels = 2;
  hf.sampleRate = 32000;
  snprintf(hf.path, sizeof hf.path, "%s", P("l2.PCM").c_str());
  ASSERT_EQ(HourFileCreate(&hf), 0);
  std::string frames = Slurp("l2.mp2");
  FileWrite(hf.file, frames.data(), int64_t(frames.size()));
  HourFileClose(&hf);
  // Layer 3 in RIFF, as ffmpeg writes it (tag 0x55 with a fact chunk).
  ASSERT_EQ(Run("ffmpeg -v error -nostdin -y -i " + P("in44.wav") + " -c:a libmp3lame -b:a 128k -f wav " + P("l3.PCM")), 0)
      << Slurp("last.err");

  static const struct {
    const char* file;
    const char* format;
  } cases[] = {{"l2.PCM", "MPEG2 128K"}, {"l3.PCM", "MPEG3 128K"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(Tool(std::string("info ") + P(c.file)), 0) << Slurp("last.err");
    EXPECT_NE(Slurp("last.out").find(std::string("format ") + c.format + "\n"), std::string::npos) << Slurp("last.out");
    ASSERT_EQ(Tool(std::string("decode ") + P(c.file) + " " + P("out.wav")), 0) << Slurp("last.err");
    Pcm out = ReadWav("out.wav");
    EXPECT_NEAR(out.Seconds(), 3.0, 0.1);
    int peak = 0;
    for (int16_t s : out.samples) peak = std::max(peak, std::abs(int(s)));
    EXPECT_GT(peak, 8000) << "the tone, decoded";
    EXPECT_LT(peak, 16000) << "and nothing louder";
  }
  // Recording in layer 2 is refused.
  EXPECT_EQ(Tool("encode --format 'MPEG2 128K' " + P("in32.wav") + " " + P("x.PCM")), 1);
}

TEST_F(HourFileInterop, InfoAndRefusals) {
  Synth("in.wav", 32000, 2, "synth 2.5 sine 440 sine 660 vol 0.4");
  ASSERT_EQ(Tool("encode --format 'MP3 64K' --rate 32000 " + P("in.wav") + " " + P("h.PCM")), 0) << Slurp("last.err");
  ASSERT_EQ(Tool("info " + P("h.PCM")), 0);
  std::string info = Slurp("last.out");
  for (const char* line : {"format MP3 64K\n", "rate 32000\n", "channels 2\n", "bits 16\n",
                           "bytesPerSecond 8000\n", "dataOrigin 4\n"}) {
    EXPECT_NE(info.find(line), std::string::npos) << line << " in " << info;
  }
  double seconds = 0;
  ASSERT_NE(info.find("seconds "), std::string::npos);
  seconds = atof(info.c_str() + info.find("seconds ") + 8);
  EXPECT_NEAR(seconds, 2.5, 0.1);

  ASSERT_EQ(Tool("encode --format 'PCM LOG' " + P("in.wav") + " " + P("l.PCM")), 0);
  ASSERT_EQ(Tool("info " + P("l.PCM")), 0);
  EXPECT_NE(Slurp("last.out").find("dataOrigin 44\nsize 160044\nseconds 2.500\n"), std::string::npos) << Slurp("last.out");

  std::ofstream(P("junk.PCM")) << std::string(300, 'A');
  std::ofstream(P("short.PCM")) << "RI";
  EXPECT_EQ(Tool("info " + P("junk.PCM")), 1);
  EXPECT_NE(Slurp("last.err"), "");
  EXPECT_EQ(Tool("info " + P("short.PCM")), 1);
  EXPECT_EQ(Tool("info " + P("missing.PCM")), 1);
  EXPECT_EQ(Tool("decode " + P("junk.PCM") + " " + P("o.wav")), 1);
  EXPECT_EQ(Tool("encode --format 'MP3 64K' --rate 44100 " + P("in.wav") + " " + P("r.PCM")), 1) << "rate disagrees";
  EXPECT_EQ(Tool("encode --format 'PCM 8Bit' " + P("in.wav") + " " + P("r.PCM")), 1);
  Synth("odd.wav", 37000, 2, "synth 0.5 sine 440");
  EXPECT_EQ(Tool("encode --format 'MP3 64K' " + P("odd.wav") + " " + P("r.PCM")), 1) << "a rate outside the MPEG table";
  EXPECT_FALSE(std::filesystem::exists(P("r.PCM")));
  EXPECT_EQ(Tool("encode " + P("in.wav")), 2);
}

TEST_F(HourFileInterop, EncodeFailsWhenTheHourFileCannotTakeTheAudio) {
  Synth("in.wav", 32000, 2, "synth 2.5 sine 440 sine 660 vol 0.4");
  // A file-size limit of a few kilobytes: the header goes in, most of the audio does not. With
  // the limit's signal ignored the writes come back short instead of killing the tool.
  for (const char* format : {"PCM 16Bit", "PCM LOG", "MP3 64K"}) {
    SCOPED_TRACE(format);
    std::string cmd = std::string("ulimit -f 16; trap '' XFSZ; exec '") + KV_TOOL_PATH +
                      "/kestrivon-tool' encode --format '" + format + "' " + P("in.wav") + " " +
                      P("h.PCM");
    EXPECT_EQ(Run(cmd), 1) << "a cut-short hour file reported as made";
    EXPECT_NE(Slurp("last.err").find("write error in"), std::string::npos) << Slurp("last.err");
  }
}
