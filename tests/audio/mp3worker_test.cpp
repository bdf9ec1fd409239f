// The encoder thread: its frames come back whole and in order, whether taken as they are ready,
// only when every slot is in hand, or all at the end, and are the frames the encoder makes
// when fed on one thread; the frames in hand reach the file before a recording's pad.
#include "audio/mp3worker.h"

#include <cmath>
#include <vector>

#include "audio/codec.h"
#include "audio/hoursplit.h"
#include "audio/mp3.h"
#include "audio/stream.h"
#include "audio_fixture.h"
#include "platform/file.h"
#include "platform/mp3/mp3enc_lame.h"

namespace {

enum { CHUNKS = 3 * MP3WORKER_SLOTS + 5 };  // more than the ring holds

// A tone that changes with the chunk, so frames out of order or lost do not compare equal.
std::vector<int16_t> Programme(uint32_t samples) {
  std::vector<int16_t> pcm(samples);
  for (uint32_t i = 0; i < samples; i++)
    pcm[i] = int16_t(12000 * std::sin(double(i) * (0.01 + 0.002 * double(i / 2304 % 7))));
  return pcm;
}

Mp3EncLame* Encoder(uint32_t* samples, uint32_t* outSize) {
  Mp3EncSettings cfg = {32000, MP3ENC_MODE_DUAL, 64, false, false, false, true};
  Mp3EncLame* h = nullptr;
  return Mp3EncLameInitStream(&cfg, samples, outSize, &h) == 0 ? h : nullptr;
}

// The frames of pcm encoded chunk by chunk on this thread.
std::vector<uint8_t> EncodedHere(const std::vector<int16_t>& pcm) {
  uint32_t samples = 0, outSize = 0;
  Mp3EncLame* h = Encoder(&samples, &outSize);
  std::vector<uint8_t> out, buf(outSize);
  for (size_t at = 0; h && at + samples <= pcm.size(); at += samples) {
    uint32_t produced = 0;
    if (Mp3EncLameEncodeChunk(h, samples, pcm.data() + at, buf.data(), &produced) == 0)
      out.insert(out.end(), buf.begin(), buf.begin() + produced);
  }
  Mp3EncLameCloseStream(h);
  return out;
}

void TakeAll(Mp3Worker* w, bool wait, std::vector<uint8_t>* out) {
  uint32_t produced = 0;
  while (const uint8_t* frames = Mp3WorkerTake(w, wait, &produced)) {
    out->insert(out->end(), frames, frames + produced);
    Mp3WorkerRelease(w);
  }
}

}  // namespace

TEST(Mp3WorkerTest, FramesComeBackInOrderHoweverTheyAreTaken) {
  if (Mp3EncLameLoad() != 0) GTEST_SKIP() << "no MP3 encoder library on this machine";
  enum Taking { AS_READY, WHEN_FULL, AT_THE_END };
  const struct {
    bool threaded;
    Taking taking;
  } cases[] = {{true, AS_READY}, {true, WHEN_FULL}, {true, AT_THE_END}, {false, AS_READY}, {false, WHEN_FULL}};
  uint32_t samples = 0, outSize = 0;
  Mp3EncLameCloseStream(Encoder(&samples, &outSize));
  ASSERT_EQ(samples, 2304u);
  const std::vector<int16_t> pcm = Programme(samples * CHUNKS);
  const std::vector<uint8_t> want = EncodedHere(pcm);
  ASSERT_GT(want.size(), 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "threaded " << c.threaded << ", taking " << c.taking);
    Mp3EncLame* h = Encoder(&samples, &outSize);
    Mp3Worker* w = Mp3WorkerStart(h, samples * 2, outSize, c.threaded);
    ASSERT_NE(w, nullptr);
    uint32_t produced = 0;
    EXPECT_EQ(Mp3WorkerTake(w, true, &produced), nullptr) << "nothing queued: nothing to wait for";
    std::vector<uint8_t> got;
    for (int k = 0; k < CHUNKS; k++) {
      if (Mp3WorkerFull(w)) {
        ASSERT_NE(c.taking, AT_THE_END);
        const uint8_t* frames = Mp3WorkerTake(w, true, &produced);
        ASSERT_NE(frames, nullptr);
        got.insert(got.end(), frames, frames + produced);
        Mp3WorkerRelease(w);
      }
      memcpy(Mp3WorkerInput(w), pcm.data() + size_t(k) * samples, samples * 2);
      Mp3WorkerQueue(w, samples);
      if (c.taking == AS_READY) TakeAll(w, false, &got);
      if (c.taking == AT_THE_END && Mp3WorkerPending(w) == MP3WORKER_SLOTS) TakeAll(w, true, &got);
    }
    TakeAll(w, true, &got);
    EXPECT_EQ(Mp3WorkerPending(w), 0u);
    EXPECT_TRUE(got == want) << got.size() << " bytes, want " << want.size();
    Mp3WorkerStop(w);
    Mp3EncLameCloseStream(h);
  }
}

class Mp3WorkerStreamTest : public TempDirTest {};

TEST_F(Mp3WorkerStreamTest, TheFramesInHandReachTheFileBeforeThePad) {
  HourFile w = Writer("MP3 64K", 2, 32000, "a.PCM");
  ASSERT_EQ(HourFileCreate(&w), 0);
  AudioStream s = {};
  s.flags = STREAM_RECORD;
  s.hourFile = &w;
  if (Mp3EncoderOpen(&s) != 0) GTEST_SKIP() << "no MP3 encoder library on this machine";
  RecordSplitReset(&s);
  const std::vector<int16_t> pcm = Programme(2304 * 40);
  std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(pcm.data()),
                             reinterpret_cast<const uint8_t*>(pcm.data()) + pcm.size() * 2);
  for (size_t at = 0; at < bytes.size(); at += 4096)
    RecordStore(&s, bytes.data() + at, uint32_t(std::min<size_t>(4096, bytes.size() - at)));
  const int64_t origin = w.dataOrigin;
  ASSERT_EQ(StreamSeekRecord(&s, 60000), 0);
  const int64_t pad = w.writeAt;
  RecordSplitClose(&s);
  Mp3EncoderClose(&s);
  HourFileClose(&w);
  EXPECT_EQ(s.mp3.worker, nullptr);

  // The encoder's frames of those chunks, then only the pad's silence up to the moment.
  std::vector<uint8_t> want = EncodedHere(pcm);
  std::vector<uint8_t> file = ReadAll(Path("a.PCM"));
  ASSERT_GE(int64_t(file.size()), pad);
  ASSERT_GT(pad, origin + int64_t(want.size()));
  EXPECT_TRUE(std::equal(want.begin(), want.end(), file.begin() + origin)) << "frames lost or moved";
  EXPECT_EQ(pad, origin + int64_t(HourFileStoredOffset(HourFileTimeToOffset(&w, 60000), w.formatName)))
      << "the pad began where the frames in hand were still to go";
}
