// The hour split of an MP3 recording: across the change one encoder runs on and the two files
// hold its one stream, cut at the frame, whether the rotation comes before the hour's end (the
// old file stays as the tail) or after it (the frames past the end wait in the carry).
#include "audio/hoursplit.h"

#include <cmath>
#include <vector>

#include "audio/hourfile.h"
#include "audio/mp3.h"
#include "audio/stream.h"
#include "audio_fixture.h"
#include "platform/mp3/mp3enc_lame.h"

namespace {

enum : uint32_t { RATE = 32000, FRAME_BYTES = 4, SHIFT = 3600 * 8000, MP3_FRAME = 288 };

class HourSplitTest : public TempDirTest {};

// Stereo input whose tone changes every 1152 frames, so a frame out of place never compares equal.
std::vector<int16_t> Input(uint32_t frames) {
  std::vector<int16_t> pcm(size_t(frames) * 2);
  for (uint32_t i = 0; i < frames; i++) {
    double w = 0.01 + 0.002 * double(i / 1152 % 11);
    pcm[2 * i] = int16_t(9000 * std::sin(double(i) * w));
    pcm[2 * i + 1] = int16_t(7000 * std::sin(double(i) * w * 1.5));
  }
  return pcm;
}

// One encoder's frames of pcm, chunk by chunk, as the recorder's would be without a change.
std::vector<uint8_t> OneStream(const std::vector<int16_t>& pcm) {
  Mp3EncSettings cfg = {RATE, MP3ENC_MODE_DUAL, 64, false, false, false, true};
  uint32_t samples = 0, outSize = 0;
  Mp3EncLame* h = nullptr;
  std::vector<uint8_t> out;
  if (Mp3EncLameInitStream(&cfg, &samples, &outSize, &h) != 0) return out;
  std::vector<uint8_t> buf(outSize);
  for (size_t at = 0; at + samples <= pcm.size(); at += samples) {
    uint32_t produced = 0;
    if (Mp3EncLameEncodeChunk(h, samples, pcm.data() + at, buf.data(), &produced) == 0)
      out.insert(out.end(), buf.begin(), buf.begin() + produced);
  }
  Mp3EncLameCloseStream(h);
  return out;
}

}  // namespace

TEST_F(HourSplitTest, Mp3AcrossTheChangeIsOneStreamInBothFiles) {
  if (Mp3EncLameLoad() != 0) GTEST_SKIP() << "no MP3 encoder library on this machine";
  struct Case {
    const char* what;
    int32_t rotationMs;  // when the rotation comes, from the hour's end
  };
  const Case CASES[] = {{"rotation before the hour's end", -100}, {"rotation after it", 100}};
  const std::vector<int16_t> pcm = Input(2 * RATE);  // from 59:59 to 00:01
  const std::vector<uint8_t> want = OneStream(pcm);
  ASSERT_GT(want.size(), 40u * MP3_FRAME);
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Path("a.PCM"));
    std::filesystem::remove(Path("b.PCM"));
    HourFile a = Writer("MP3 64K", 2, RATE, "a.PCM"), b = Writer("MP3 64K", 2, RATE, "b.PCM");
    ASSERT_EQ(HourFileOpen(&a), 0);
    ASSERT_EQ(HourFileOpen(&b), 0);
    HourFilePadTo(&a, HourFileTimeToOffset(&a, 3599000));
    HourFilePadWait();
    AudioStream s = {};
    s.flags = STREAM_RECORD;
    s.hourFile = &a;
    ASSERT_EQ(Mp3EncoderOpen(&s), 0);
    RecordSplitReset(&s);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
    const size_t total = pcm.size() * 2, rotateAt = size_t(RATE + c.rotationMs * 32) * FRAME_BYTES;
    bool rotated = false;
    for (size_t at = 0; at < total; at += 4096) {
      if (!rotated && at >= rotateAt) {
        RecordHandOver(&s, &a, &b, true);  // a now describes the new hour's file
        rotated = true;
      }
      RecordStore(&s, const_cast<uint8_t*>(bytes + at), uint32_t(std::min<size_t>(4096, total - at)));
    }
    RecordSplitClose(&s);
    Mp3EncoderClose(&s);
    HourFileClose(&a);
    std::vector<uint8_t> fa = ReadAll(Path("a.PCM")), fb = ReadAll(Path("b.PCM"));

    // The old file: its hour's frames from 59:59 on and three frames past its end.
    const size_t start = 4 + 3599 * 8000, end = 4 + SHIFT;
    ASSERT_GT(fa.size(), end);
    EXPECT_GE(fa.size() - end, 2u * MP3_FRAME) << "frames past the hour's end";
    EXPECT_LE(fa.size() - end, 4u * MP3_FRAME);
    size_t cut = start;
    while (cut < end) cut += MP3_FRAME;  // the first frame standing at or past the hour's end
    // The new file: zero bytes up to that frame's moment, then the same frames on.
    ASSERT_GT(fb.size(), cut - SHIFT + 64);
    EXPECT_TRUE(std::all_of(fb.begin() + 4, fb.begin() + long(cut - SHIFT), [](uint8_t v) { return v == 0; }));
    EXPECT_TRUE(std::equal(fa.begin() + long(cut), fa.end(), fb.begin() + long(cut - SHIFT)))
        << "the frames past the old hour's end are the new file's first";
    // Together: one encoder's stream, frame for frame.
    std::vector<uint8_t> joined(fa.begin() + long(start), fa.begin() + long(cut));
    joined.insert(joined.end(), fb.begin() + long(cut - SHIFT), fb.end());
    ASSERT_GE(joined.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), joined.begin())) << "a seam at the change";
  }
}

// The input's silence (a hang paid back) from 59:59.5 to 00:00.5 reaches the store before the
// rotation: the half second past the hour's end waits in the carry, goes into the new file with
// the carry, and is listed as the new file's gap as the first half is the old file's.
TEST_F(HourSplitTest, InputSilenceCarriedPastTheHourIsTheNextFilesGap) {
  HourFile a = Writer("PCM 16Bit", 2, RATE, "a.PCM"), b = Writer("PCM 16Bit", 2, RATE, "b.PCM");
  ASSERT_EQ(HourFileOpen(&a), 0);
  ASSERT_EQ(HourFileOpen(&b), 0);
  HourFilePadTo(&a, HourFileTimeToOffset(&a, 3599000));
  HourFilePadWait();
  const int64_t padded = a.gapCount;  // the pad's own gap, if it lists one
  AudioStream s = {};
  s.flags = STREAM_RECORD;
  s.hourFile = &a;
  RecordSplitReset(&s);
  std::vector<uint8_t> pcm(size_t(2 * RATE) * FRAME_BYTES, 0x11);  // from 59:59 to 00:01
  const size_t silentFrom = size_t(RATE / 2) * FRAME_BYTES, silentTo = size_t(3 * RATE / 2) * FRAME_BYTES;
  const size_t rotateAt = size_t(RATE + 100 * 32) * FRAME_BYTES;  // 100 ms after the hour's end
  bool rotated = false;
  for (size_t at = 0; at < pcm.size(); at += 4096) {
    if (!rotated && at >= rotateAt) {
      ASSERT_EQ(a.gapCount, padded + 1) << "the old file's half of the silence";
      EXPECT_EQ(a.gaps[padded].why, HOURFILE_GAP_INPUT);
      EXPECT_EQ(a.gaps[padded].at, int64_t(3599 * RATE + RATE / 2) * FRAME_BYTES);
      EXPECT_EQ(a.gaps[padded].bytes, int64_t(RATE / 2) * FRAME_BYTES);
      RecordHandOver(&s, &a, &b, true);  // a now describes the new hour's file
      rotated = true;
    }
    const size_t n = std::min<size_t>(4096, pcm.size() - at);
    const size_t from = std::max(at, silentFrom), to = std::min(at + n, silentTo);
    const uint32_t silentAt = from < to ? uint32_t(from - at) : 0, silentBytes = from < to ? uint32_t(to - from) : 0;
    RecordStore(&s, pcm.data() + at, uint32_t(n), silentAt, silentBytes);
  }
  ASSERT_TRUE(rotated);
  ASSERT_EQ(a.gapCount, 1) << "the new file's half of the silence";
  EXPECT_EQ(a.gaps[0].why, HOURFILE_GAP_INPUT);
  EXPECT_EQ(a.gaps[0].at, 0);
  EXPECT_EQ(a.gaps[0].bytes, int64_t(RATE / 2) * FRAME_BYTES);
  RecordSplitClose(&s);
  HourFileClose(&a);
}
