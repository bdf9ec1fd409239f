// Decoding a raw MP3 hour file by time. A decoder skips what is not a frame, so bytes of
// padding or of a lost span would vanish and everything after them come out early; here the
// file is first cut into runs of frames, and each run is decoded on its own and placed at the
// moment of its first byte by the hour file's time mapping.
#include "tools/tool_mp3time.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/hourfile.h"
#include "audio/mp3.h"
#include "platform/file.h"
#include "platform/mp3/mp3dec_mpg123.h"

namespace {

enum {
  FEED_BYTES = 64 * 1024,
  PCM_BYTES = 32 * 1024,
  WARMUP_FRAMES = 10,
};

// Bytes [start, end) of the file: frames of the file's own kind, each where the last ended.
struct FrameRun {
  int64_t start, end;
};

// Length of the frame whose header is at b, when it is a frame of the file's own kind; 0 otherwise.
int FrameAt(const HourFile& hf, const uint8_t* b) { return Mp3HourFrameBytes(&hf, b); }

// The runs of frames in data. A run starts where a frame is followed by another (or by the
// end of the file), so a lone header such as the one at the head of every hour file, or a
// chance sync in junk, starts none; a frame cut short by the end of the file is left out.
std::vector<FrameRun> FrameRunsFind(const HourFile& hf, const std::vector<uint8_t>& data) {
  std::vector<FrameRun> runs;
  const int64_t size = int64_t(data.size());
  int64_t p = 0;
  while (p + 4 <= size) {
    const uint8_t* sync = static_cast<const uint8_t*>(memchr(data.data() + p, 0xFF, size_t(size - p)));
    if (!sync) break;
    p = sync - data.data();
    if (p + 4 > size) break;
    int len = FrameAt(hf, sync);
    bool starts = len > 0 && (p + len == size || (p + len + 4 <= size && FrameAt(hf, sync + len) > 0));
    if (!starts) {
      p++;
      continue;
    }
    int64_t start = p;
    while (p + 4 <= size && (len = FrameAt(hf, data.data() + p)) > 0 && p + len <= size) p += len;
    runs.push_back({start, p});
  }
  return runs;
}

// The output: sample frames of the hour from `at` on, written only within [from, to).
struct Timeline {
  FileHandle* out;
  uint64_t from, to, at;
  uint32_t frameBytes;
  uint64_t written;
  int rc;
};

// Writes frames sample frames at t->at (pcm null: silence) and moves on past them.
void TimelineWrite(Timeline* t, const uint8_t* pcm, uint64_t frames) {
  static const uint8_t zeros[PCM_BYTES] = {};
  uint64_t a = std::max(t->at, t->from), b = std::min(t->at + frames, t->to);
  if (pcm) pcm += (a > t->at ? a - t->at : 0) * t->frameBytes;
  for (uint64_t left = a < b ? (b - a) * t->frameBytes : 0; left > 0 && t->rc == 0;) {
    uint64_t n = pcm ? left : std::min<uint64_t>(left, sizeof zeros);
    if (FileWrite(t->out, pcm ? pcm : zeros, int64_t(n)) != int64_t(n)) t->rc = 1;
    t->written += n;
    if (pcm) pcm += n;
    left -= n;
  }
  t->at += frames;
}

// Places frames decoded for sample frame `at` on: silence up to there, nothing past limit, and
// what overlaps audio already placed is dropped.
void TimelinePlace(Timeline* t, uint64_t at, const uint8_t* pcm, uint64_t frames, uint64_t limit) {
  uint64_t end = std::min(at + frames, limit);
  if (end <= t->at) return;
  if (at > t->at) TimelineWrite(t, nullptr, at - t->at);
  TimelineWrite(t, pcm + (t->at - at) * t->frameBytes, end - t->at);
}

uint64_t SampleOfByte(const HourFile& hf, int64_t b) { return Mp3SampleOfByte(&hf, b); }

// Decodes the frames [from, end) of data with a fresh decoder, placed from the moment of byte
// `from` on and cut at limit. Every frame gives the same number of samples; a frame that lies
// more than an eighth of a frame away from its byte's moment (after silent frames that carry
// the padding byte to fill a span exactly) is put back there. The encoder's own frames never
// stray that far: their padding keeps bytes and time within a byte of each other.
void RunDecode(Mp3DecMpg123* dec, const HourFile& hf, const std::vector<uint8_t>& data,
               int64_t from, int64_t end, uint64_t limit, Timeline* t, const std::vector<uint8_t>& lead = {},
               int64_t leadSamples = 0) {
  Mp3DecMpg123Reset(dec);
  // Frames of the stream before this run (the hour before's): fed first, heard not at all.
  if (!lead.empty()) Mp3DecMpg123Feed(dec, lead.data(), uint32_t(lead.size()));
  int64_t unheard = leadSamples;
  std::vector<int64_t> frames;
  for (int64_t p = from, len; p < end && (len = FrameAt(hf, data.data() + p)) > 0; p += len) frames.push_back(p);
  const int64_t perFrame = hf.sampleRate >= 32000 ? 1152 : 576;
  static uint8_t pcm[PCM_BYTES];
  int64_t decoded = 0, at = int64_t(SampleOfByte(hf, from));  // `at`: where sample `decoded` lies
  auto drain = [&] {
    while (uint32_t n = Mp3DecMpg123Convert(dec, pcm, sizeof pcm)) {
      const uint8_t* p = pcm;
      int64_t left = n / t->frameBytes, drop = std::min(left, unheard);
      unheard -= drop;
      left -= drop;
      p += drop * t->frameBytes;
      for (; left > 0;) {
        int64_t k = decoded / perFrame, into = decoded % perFrame;
        if (into == 0 && k < int64_t(frames.size())) {
          int64_t want = int64_t(SampleOfByte(hf, frames[size_t(k)]));
          if (std::abs(want - at) > perFrame / 8) at = want;
        }
        int64_t take = std::min(left, perFrame - into);
        // The codec's delay is taken off; what would lie before the hour began is dropped.
        int64_t skip = std::clamp<int64_t>(int64_t(MP3_CODEC_DELAY) - at, 0, take);
        if (take > skip) {
          TimelinePlace(t, uint64_t(at + skip - MP3_CODEC_DELAY), p + skip * t->frameBytes, uint64_t(take - skip), limit);
        }
        decoded += take;
        at += take;
        p += take * t->frameBytes;
        left -= take;
      }
    }
  };
  for (int64_t p = from; p < end && t->rc == 0; p += FEED_BYTES) {
    uint32_t n = uint32_t(std::min<int64_t>(FEED_BYTES, end - p));
    if (Mp3DecMpg123Feed(dec, data.data() + p, n) != 0) break;
    drain();
  }
  // The decoder hands a frame out once it has seen the header after it: show it one.
  Mp3DecMpg123Feed(dec, data.data() + from, 4);
  drain();
}

// The frames of the hour before's file that lead into this file's first run at `start`, when
// the recording ran across the change as one stream (the hour before holds this file's first
// frames an hour's bytes later): whole frames ending where the run begins, and their samples.
std::vector<uint8_t> LeadFrames(const HourFile& hf, const std::vector<uint8_t>& data, int64_t start,
                                const char* before, int64_t* samples) {
  *samples = 0;
  HourFile prev = {};
  prev.flags = HOURFILE_READ;
  snprintf(prev.path, sizeof prev.path, "%s", before ? before : "");
  if (!before || HourFileOpen(&prev) != 0) return {};
  std::vector<uint8_t> lead;
  const int64_t shift = int64_t(HOURFILE_HOUR_SECONDS) * hf.bytesPerSecond, at = start + shift;
  const int64_t want = 8192, check = 64;
  int64_t size = FileSize(prev.file);
  uint8_t same[check];
  if (prev.bytesPerSecond == hf.bytesPerSecond && prev.sampleRate == hf.sampleRate && prev.channels == hf.channels &&
      start + check <= int64_t(data.size()) && at + check <= size && at - want >= HOURFILE_HEADER_MP3 &&
      FileSeek(prev.file, at, FILE_SEEK_START) == at && FileRead(prev.file, same, check) == check &&
      memcmp(same, data.data() + start, check) == 0) {
    lead.resize(size_t(want));
    if (FileSeek(prev.file, at - want, FILE_SEEK_START) != at - want || FileRead(prev.file, lead.data(), want) != want) {
      lead.clear();
    }
  }
  HourFileClose(&prev);
  // Whole frames only: from the first that the next follows where its length says, to the end.
  std::vector<FrameRun> runs = FrameRunsFind(hf, lead);
  if (runs.empty() || runs.back().end != int64_t(lead.size())) return {};
  lead.erase(lead.begin(), lead.begin() + runs.back().start);
  const int64_t perFrame = hf.sampleRate >= 32000 ? 1152 : 576;
  for (int64_t p = 0, len; p < int64_t(lead.size()) && (len = FrameAt(hf, lead.data() + p)) > 0; p += len) {
    *samples += perFrame;
  }
  return lead;
}

}  // namespace

int ToolMp3DecodeTimed(HourFile* hf, uint32_t fromMs, uint32_t toMs, FileHandle* out,
                       uint64_t* bytes, const char* before) {
  *bytes = 0;
  if (!hf || !hf->file || hf->bytesPerSecond == 0 || hf->sampleRate == 0) return 1;
  int64_t size = FileSize(hf->file);
  if (size < 0 || FileSeek(hf->file, 0, FILE_SEEK_START) != 0) return 1;
  std::vector<uint8_t> data(static_cast<size_t>(size));
  if (size > 0 && FileRead(hf->file, data.data(), size) != size) return 1;
  Mp3DecMpg123* dec = Mp3DecMpg123Open(hf->channels, hf->sampleRate);
  if (!dec) return 2;

  Timeline t = {};
  t.out = out;
  t.frameBytes = hf->channels * 2u;
  t.from = uint64_t(fromMs) * hf->sampleRate / 1000;
  // Nothing stands past the hour's end: what an encoder's flush decodes to there is padding.
  t.to = std::min(toMs == UINT32_MAX ? UINT64_MAX : uint64_t(toMs) * hf->sampleRate / 1000,
                  HourFileHourFrames(hf));
  uint32_t perFrame = hf->sampleRate >= 32000 ? 1152 : 576;
  std::vector<FrameRun> runs = FrameRunsFind(*hf, data);
  for (size_t i = 0; i < runs.size() && t.rc == 0 && t.at < t.to; i++) {
    int64_t start = runs[i].start, end = runs[i].end;
    uint64_t limit = i + 1 < runs.size() ? SampleOfByte(*hf, runs[i + 1].start) : UINT64_MAX;
    if (limit <= t.from) continue;  // wholly before the part asked for
    // Decoding begins a few frames before the part asked for: the bit reservoir reaches back.
    for (int len; start < end && (len = FrameAt(*hf, data.data() + start)) > 0 &&
                  SampleOfByte(*hf, start + len) + WARMUP_FRAMES * perFrame < t.from;) {
      start += len;
    }
    int64_t leadSamples = 0;
    std::vector<uint8_t> lead = i == 0 && start == runs[i].start ? LeadFrames(*hf, data, start, before, &leadSamples)
                                                                 : std::vector<uint8_t>();
    RunDecode(dec, *hf, data, start, end, limit, &t, lead, leadSamples);
  }
  // Padding or a lost span at the end of the file is silence too.
  uint64_t last = std::min(SampleOfByte(*hf, size), t.to);
  if (t.rc == 0 && t.at < last) TimelineWrite(&t, nullptr, last - t.at);
  Mp3DecMpg123Close(dec);
  *bytes = t.written;
  return t.rc;
}
