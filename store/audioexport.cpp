// The block exporter: plans a block as pieces (the WAV header, byte ranges of hour files, spans
// of silence where no file holds the audio) whose output lengths are known before a byte is
// made, then makes them in large blocks for a sink.
#include "store/audioexport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio/codec.h"
#include "audio/hourfile.h"
#include "model/logger.h"
#include "platform/console.h"
#include "platform/file.h"
#include "audio/mp3.h"
#include "audio/stream.h"
#include "platform/mp3/mp3dec_mpg123.h"
#include "store/export.h"
#include "store/hourfind.h"
#include "store/hourstore.h"

enum : int {
  ITEM_BYTES = 1,     // fixed bytes (the WAV header)
  ITEM_COPY,          // a file's bytes as they are (MP3 frames, 16-bit PCM)
  ITEM_PCM,           // a file's PCM-family bytes decoded into 16-bit samples
  ITEM_MPEG,          // a file's MPEG frames decoded into 16-bit samples
  ITEM_SILENCE,       // zero bytes (WAV samples)
  ITEM_SILENT_FRAMES, // silent MP3 frames of a neighbouring hour's kind
  ITEM_INFO,          // the info frame at the head of an MP3 output: its length, delay, padding
};

struct AudioExportItem {
  int type;
  char path[HOURFILE_PATH_CHARS];
  uint8_t codec;
  uint16_t bits;
  int64_t from, to;    // bytes of the file
  int64_t outBytes;    // what the piece makes, exactly
  uint8_t bytes[EXPORT_WAV_HEADER];  // ITEM_BYTES
  uint32_t frameHeader;  // ITEM_SILENT_FRAMES: a frame header of the kind to copy
  int64_t frames;        // ITEM_SILENT_FRAMES
  int64_t dropBytes;     // ITEM_MPEG: decoded bytes before the span's first sample
  uint32_t pads;         // ITEM_INFO: samples decoders leave out at the start (high 12 bits)
                         // and at the end (low 12 bits)
};

namespace {

enum {
  RUN_BLOCK = 1 << 20,   // bytes read (and handed on) at a time
  MAX_FRAME = 2881,      // longest MPEG audio frame
  MP3_INFO_DELAY = 576,  // the encoder's own delay, as the info frame counts it (the decoder adds 529)
  MP3_LEAD_SAMPLES = 2500,  // decoding begins this far before the block (two frames and more)
  MP3_INFO_PAD_MAX = 4095,
  MP3_INFO_BYTES = 4 + 32 + 156,  // header, the longest side info, the fields with their checksum
};

/*=== MPEG frames ===*/

// Length in bytes of the frame that header h starts, or 0 when h is no usable header (reserved
// version, layer, rate or emphasis, free or bad bit rate).
int FrameLength(uint32_t h) {
  if ((h & 0xFFE00000u) != 0xFFE00000u) return 0;
  uint32_t version = (h >> 19) & 3, layer = (h >> 17) & 3, rateIndex = (h >> 12) & 15;
  uint32_t srIndex = (h >> 10) & 3, padding = (h >> 9) & 1;
  if (version == 1 || layer == 0 || rateIndex == 0 || rateIndex == 15 || srIndex == 3 ||
      (h & 3) == 2)
    return 0;
  int mpeg1 = version == 3;
  int row = mpeg1 ? 0 : (version == 2 ? 1 : 2);
  uint32_t rate = MpegSampleRateTable[row][srIndex];
  uint32_t bitRate = MpegBitRateTable[mpeg1 ? 0 : 1][3 - layer][rateIndex];
  if (layer == 3) return int((12 * bitRate / rate + padding) * 4);  // layer I
  if (layer == 1 && !mpeg1) return int(72 * bitRate / rate + padding);  // layer III, MPEG-2/2.5
  return int(144 * bitRate / rate + padding);
}

// Samples one frame of header h stands for.
int FrameSamples(uint32_t h) {
  uint32_t version = (h >> 19) & 3, layer = (h >> 17) & 3;
  if (layer == 3) return 384;
  if (layer == 1 && version != 3) return 576;
  return 1152;
}

uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The position of the first real frame at or after pos: a header whose frame ends where the
// next header of the same version, layer and rate begins, or at the end of the file. A sync
// pattern inside audio data rarely passes both. size when there is none; -1 on a read error.
// The header found goes to *header when given.
int64_t FrameAtOrAfter(FileHandle* f, int64_t pos, int64_t size, uint32_t* header = nullptr) {
  const int64_t WINDOW = 16384;
  std::vector<uint8_t> buf(size_t(WINDOW) + MAX_FRAME + 4);
  while (pos < size) {
    if (FileSeek(f, pos, FILE_SEEK_START) != pos) return -1;
    int64_t got = FileRead(f, buf.data(), int64_t(buf.size()));
    if (got < 0) return -1;
    if (got < 4) return size;
    for (int64_t i = 0; i + 4 <= got && i < WINDOW; i++) {
      if (buf[i] != 0xFF || (buf[i + 1] & 0xE0) != 0xE0) continue;
      uint32_t h = Be32(&buf[i]);
      int len = FrameLength(h);
      if (len < 4) continue;
      int64_t next = pos + i + len;
      bool last = next == size;
      if (!last && (next + 4 > size || i + len + 4 > got)) continue;
      uint32_t h2 = last ? h : Be32(&buf[i + len]);
      if (last || (FrameLength(h2) > 0 && (h2 & 0xFFFE0C00u) == (h & 0xFFFE0C00u))) {
        if (header) *header = h;
        return pos + i;
      }
    }
    pos += WINDOW;
  }
  return size;
}

/*=== planning ===*/

bool Frames(uint8_t storage) { return storage == AUDIOFORMAT_MP3 || storage == AUDIOFORMAT_RIFF_MPEG3; }
bool Mpeg(uint8_t storage) { return storage != AUDIOFORMAT_RIFF_PCM; }

// One hour of the block as found: the file's range of it, and where the file stops holding it.
struct HourSpan {
  TimeStamp hour;        // the hour's start
  int pass;              // 2: the second pass of a repeated hour
  int32_t fromMs, toMs;  // the block's span of the hour
  bool found;            // an hour file holds some of it
  int32_t heldMs;        // the file holds [fromMs, heldMs); the rest of the span is missing
  AudioExportItem part;  // ITEM_COPY / ITEM_PCM / ITEM_MPEG
  uint8_t storage;
  uint32_t sampleRate;
  uint16_t channels;
  uint32_t frameHeader;  // MPEG: the first frame's header
  int64_t feedFrom;      // raw MP3 decoded: where the decoder starts (-1: at the part's start)
  int64_t dropSamples;   // raw MP3 decoded: its output samples before the span's first
  // Raw MP3 copied: the frame a few frames before the span's start whose stream leads into it
  // (leadFrom, standing for sample leadSample of the hour), and the frame at the hour's end
  // (endFrameAt, with its first bytes) where the next hour's file may carry on the same stream.
  int64_t leadFrom, leadSample, endFrameAt;
  uint8_t endFrame[64];
  uint32_t bytesPerSecond;
  // A block beginning in the first frames of a file that carries on the hour before's stream:
  // that file's last frames, which the decoding begins with (leadSample is then negative).
  bool hasLeadIn;
  AudioExportItem leadIn;
};

// The moment ms of the hour whose stored data ends at byte `stored` after the origin: the
// first moment the time rule places at or past it (HOUR when the file runs that long).
int32_t HeldMs(const HourFile* hf, int64_t stored) {
  int32_t lo = 0, hi = TIME_MS_PER_HOUR;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int64_t at = HourFileStoredOffset(HourFileTimeToOffset(hf, uint32_t(mid)), hf->formatName);
    if (at >= stored) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// Samples of the moment ms into an hour at rate, as the time rule counts them.
int64_t SamplesAt(int64_t ms, uint32_t rate) { return ms / 1000 * rate + ms % 1000 * rate / 1000; }

// Fills the span's part from the open file. 0, or 1 when the file cannot be read.
int SpanRange(HourFile* hf, const AudioFormat* fmt, HourSpan* s) {
  AudioExportItem& p = s->part;
  int64_t size = FileSize(hf->file);
  if (size < 0) return 1;
  int64_t origin = hf->dataOrigin;
  snprintf(p.path, sizeof p.path, "%s", hf->path);
  p.codec = fmt->codec;
  p.bits = hf->bitsPerSample;
  s->storage = fmt->storage;
  s->sampleRate = hf->sampleRate;
  s->channels = hf->channels;
  if (Mpeg(fmt->storage)) {
    // A raw MP3 hour file begins with a lone frame header before the encoder's first frame.
    int64_t first = std::max<int64_t>(origin, fmt->storage == AUDIOFORMAT_MP3 ? HOURFILE_HEADER_MP3 : 0);
    // Raw MP3 keeps to the one rule of MP3 time; the RIFF MPEG files of other installations
    // to their own header's byte rate.
    bool raw = fmt->storage == AUDIOFORMAT_MP3;
    auto byteAt = [&](int32_t ms) {
      return raw ? Mp3ByteOfSample(hf, uint64_t(SamplesAt(ms, hf->sampleRate)))
                 : origin + HourFileTimeToOffset(hf, uint32_t(ms));
    };
    if (raw) {
      uint64_t held = Mp3SampleOfByte(hf, size);
      s->heldMs = int32_t(std::min<uint64_t>((held * 1000 + hf->sampleRate - 1) / std::max<uint32_t>(hf->sampleRate, 1),
                                             uint64_t(s->toMs)));
    } else {
      s->heldMs = std::min(HeldMs(hf, size - first), s->toMs);
    }
    int64_t at = byteAt(s->fromMs);
    p.from = FrameAtOrAfter(hf->file, at > first ? at : first, size, &s->frameHeader);
    if (raw) {
      // Decoded, the span's first sample comes MP3_CODEC_DELAY samples after its frame's
      // output begins: the decoder starts some frames earlier and its output up to there is
      // left out.
      uint64_t want = uint64_t(SamplesAt(s->fromMs, hf->sampleRate));
      uint64_t early = want > MP3_CODEC_DELAY + 2 * 1152 ? want - MP3_CODEC_DELAY - 2 * 1152 : 0;
      int64_t feed = FrameAtOrAfter(hf->file, std::max(Mp3ByteOfSample(hf, early), first), size);
      if (feed >= 0 && feed <= p.from) {
        s->feedFrom = feed;
        s->dropSamples = int64_t(want) - int64_t(Mp3SampleOfByte(hf, feed)) + MP3_CODEC_DELAY;
      }
    }
    // Raw MP3 decodes the codec's delay after its frame: the frames that hold the span's last
    // sample run that much further.
    int64_t toAt = raw ? Mp3ByteOfSample(hf, uint64_t(SamplesAt(s->toMs, hf->sampleRate)) + MP3_CODEC_DELAY)
                       : byteAt(s->toMs);
    p.to = s->heldMs >= s->toMs && s->toMs < TIME_MS_PER_HOUR ? FrameAtOrAfter(hf->file, toAt, size) : size;
    if (raw) {
      // Copied, the span's frames are decoded from a frame some way before its first sample
      // (the bit reservoir reaches back), what comes before it left out by the info frame.
      s->bytesPerSecond = hf->bytesPerSecond;
      uint64_t want = uint64_t(SamplesAt(s->fromMs, hf->sampleRate));
      uint64_t lead = want + MP3_INFO_DELAY > MP3_LEAD_SAMPLES ? want + MP3_INFO_DELAY - MP3_LEAD_SAMPLES : 0;
      s->leadFrom = FrameAtOrAfter(hf->file, std::max(Mp3ByteOfSample(hf, lead), first), size);
      s->leadSample = int64_t(Mp3SampleOfByte(hf, s->leadFrom));
      s->endFrameAt = -1;
      if (s->toMs == TIME_MS_PER_HOUR) {
        // The frames past the hour's end (an encoder's flush, or the next hour's first) would
        // put what follows late: the copy ends with the hour.
        int64_t end = FrameAtOrAfter(hf->file, Mp3ByteOfSample(hf, HourFileHourFrames(hf)), size);
        if (end >= p.from && end < p.to) p.to = end;
        if (end >= 0 && end + int64_t(sizeof s->endFrame) <= size && FileSeek(hf->file, end, FILE_SEEK_START) == end &&
            FileRead(hf->file, s->endFrame, sizeof s->endFrame) == int64_t(sizeof s->endFrame)) {
          s->endFrameAt = end;
        }
      }
    }
    if (s->frameHeader == 0) FrameAtOrAfter(hf->file, first, size, &s->frameHeader);
    p.type = Frames(fmt->storage) ? ITEM_COPY : ITEM_MPEG;
  } else {
    int unit = hf->channels * (hf->bitsPerSample == 8 ? 1 : 2) / fmt->ratio;
    if (unit < 1) unit = 1;
    auto stored = [&](int32_t ms) {
      return origin + HourFileStoredOffset(HourFileTimeToOffset(hf, uint32_t(ms)), hf->formatName);
    };
    int64_t end = size - (size - origin) % unit;
    s->heldMs = std::min(HeldMs(hf, end - origin), s->toMs);
    p.from = stored(s->fromMs);
    p.to = std::min(stored(s->toMs), end);
    p.type = p.codec == CODEC_NONE && p.bits == 16 ? ITEM_COPY : ITEM_PCM;
  }
  if (p.from < 0 || p.to < 0) return 1;
  if (p.to < p.from) p.to = p.from;
  if (s->heldMs < s->fromMs) s->heldMs = s->fromMs;
  return 0;
}

// A recording that ran across the change wrote one MP3 stream into both files: the frames past
// the old file's hour are the new file's first, an hour's bytes earlier. The old file's part
// then ends at the frame at its hour's end and the new one's begins with that same frame, so
// the copy is the one stream, without a seam.
// The byte of hf (open, the span s's file) where it holds the frame at the end of prev's hour,
// when it carries that stream on; -1 when it does not.
int64_t SpanCarryAt(HourFile* hf, const HourSpan& prev, const HourSpan& s) {
  if (prev.endFrameAt < 0 || prev.storage != AUDIOFORMAT_MP3 || s.storage != AUDIOFORMAT_MP3 ||
      prev.bytesPerSecond != hf->bytesPerSecond || prev.sampleRate != hf->sampleRate) {
    return -1;
  }
  int64_t at = prev.endFrameAt - int64_t(HOURFILE_HOUR_SECONDS) * hf->bytesPerSecond;
  uint8_t b[sizeof prev.endFrame];
  if (at < HOURFILE_HEADER_MP3 || FileSeek(hf->file, at, FILE_SEEK_START) != at ||
      FileRead(hf->file, b, sizeof b) != int64_t(sizeof b) || memcmp(b, prev.endFrame, sizeof b) != 0) {
    return -1;
  }
  return at;
}

void SpanCarryOn(HourFile* hf, HourSpan* prev, HourSpan* s) {
  int64_t at = s->fromMs == 0 ? SpanCarryAt(hf, *prev, *s) : -1;
  if (at < 0) return;
  prev->part.to = prev->endFrameAt;
  s->part.from = at;
}

// A block that begins in the first frames of an hour whose file carries on the stream of the
// hour before is decoded from that hour's last frames: the codec's delay and the bit reservoir
// reach back across the change.
void SpanLeadIn(int logger, const HourMarks* marks, HourFile* hf, HourSpan* s) {
  int64_t want = SamplesAt(s->fromMs, hf->sampleRate);
  if (s->storage != AUDIOFORMAT_MP3 || s->leadFrom < 0 || want + MP3_INFO_DELAY >= MP3_LEAD_SAMPLES + s->leadSample) {
    return;  // the decoding begins inside the file
  }
  HourSpan p = {};
  // The hour before a repeated hour's second pass is its first.
  p.hour = s->pass == 2 ? s->hour : TimeDiff(s->hour, TimeMake(0, TIME_MS_PER_HOUR));
  p.fromMs = TIME_MS_PER_HOUR - 1000;
  p.toMs = TIME_MS_PER_HOUR;
  p.endFrameAt = -1;
  HourFile pf;
  if (HourFileFind(logger, p.hour, marks, &pf) != 0) return;
  const AudioFormat* fmt = AudioFormatFind(pf.formatName);
  if (fmt && SpanRange(&pf, fmt, &p) == 0) {
    int64_t at = SpanCarryAt(hf, p, *s), size = FileSize(pf.file);
    int64_t hourFrames = int64_t(HourFileHourFrames(&pf));
    int64_t from = hourFrames + want + MP3_INFO_DELAY - MP3_LEAD_SAMPLES;
    int64_t lead = FrameAtOrAfter(pf.file, Mp3ByteOfSample(&pf, uint64_t(from)), size);
    if (at >= 0 && lead >= 0 && lead < p.endFrameAt) {
      s->leadIn = p.part;
      s->leadIn.type = ITEM_COPY;
      s->leadIn.from = lead;
      s->leadIn.to = p.endFrameAt;
      s->leadFrom = at;
      s->leadSample = int64_t(Mp3SampleOfByte(&pf, lead)) - hourFrames;
      s->hasLeadIn = true;
    }
  }
  HourFileClose(&pf);
}

// Finds every hour of the block (at most EXPORT_COPY_HOURS of them).
// The hours follow each other as the recording's do: one the zone skips is none of them, the
// repeated hour comes twice.
void SpansFind(int logger, TimeStamp start, int pass, int64_t lengthMs, const HourMarks* marks,
               std::vector<HourSpan>* spans) {
  int32_t offsetMs = start.ms % TIME_MS_PER_HOUR;
  TimeStamp hour = TimeMake(start.day, start.ms - offsetMs);
  int64_t endMs = offsetMs + lengthMs;  // from the start of the first hour
  for (int j = 0; j < EXPORT_COPY_HOURS && int64_t(j) * TIME_MS_PER_HOUR < endMs; j++) {
    HourSpan s = {};
    if (j > 0) hour = TimeNextHour(hour, pass, &pass);
    s.hour = hour;
    s.pass = pass;
    s.fromMs = j == 0 ? offsetMs : 0;
    int64_t rest = endMs - int64_t(j) * TIME_MS_PER_HOUR;
    s.toMs = rest >= TIME_MS_PER_HOUR ? TIME_MS_PER_HOUR : int32_t(rest);
    s.heldMs = s.fromMs;
    s.feedFrom = -1;
    HourFile hf;
    s.endFrameAt = -1;
    if (HourFileFind(logger, s.hour, marks, &hf, s.pass) == 0) {
      const AudioFormat* fmt = AudioFormatFind(hf.formatName);
      s.found = fmt && SpanRange(&hf, fmt, &s) == 0;
      if (!s.found) Printf("COPY: <%s> cannot be read; silence in its place\n", hf.path);
      if (s.found && j > 0) SpanCarryOn(&hf, &spans->back(), &s);
      if (s.found && j == 0) SpanLeadIn(logger, marks, &hf, &s);
      HourFileClose(&hf);
    }
    spans->push_back(s);
  }
}

// Silent frames for the span [fromMs, toMs) of an hour, in the kind of header h.
int64_t FramesFor(int32_t fromMs, int32_t toMs, uint32_t h) {
  int64_t rate = Mp3FrameSampleRate(h), spf = FrameSamples(h);
  auto at = [&](int64_t ms) { return (ms * rate + spf * 500) / (spf * 1000); };  // nearest frame
  return at(toMs) - at(fromMs);
}

int SilentFrameBuild(uint32_t h, uint8_t* out, int room) {
  return Mp3SilentFrameBuild(out, room, Mp3FrameMode(h) == 3 ? 1 : 2, uint32_t(Mp3FrameSampleRate(h)),
                             uint32_t(Mp3FrameBitRate(h)), false);
}

void GapAdd(AudioExport* x, TimeStamp hour, int32_t fromMs, int32_t toMs) {
  if (toMs <= fromMs) return;
  TimeStamp at = TimeAdd(hour, TimeMake(0, fromMs));
  if (!x->gaps.empty()) {
    AudioExportGap& last = x->gaps.back();
    if (ExportSpanMs(last.start, at) == last.lengthMs) {  // one span across the hour change
      last.lengthMs += toMs - fromMs;
      return;
    }
  }
  x->gaps.push_back({at, toMs - fromMs});
}

void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }

// The MP3 output: each hour's frames, silent frames of the nearest hour's kind for the rest.
void PlanFrames(const std::vector<HourSpan>& spans, AudioExport* x) {
  uint32_t kind = 0;
  for (const HourSpan& s : spans)
    if (s.found && s.frameHeader) {
      kind = s.frameHeader;
      break;
    }
  uint8_t frame[MAX_FRAME];
  // The info frame first: players leave out what decodes before the block's first sample and
  // after its last, so the block is heard at its moments and lasts what was asked.
  AudioExportItem info = {};
  info.type = ITEM_INFO;
  info.frameHeader = kind;
  info.outBytes = kind ? SilentFrameBuild(kind, frame, sizeof frame) : 0;
  if (info.outBytes < MP3_INFO_BYTES) info.outBytes = 0;  // the lowest rates: a frame too short for it
  // Only the recorder's own hours keep the time the delay and padding are counted by.
  for (const HourSpan& s : spans)
    if (s.found && s.storage != AUDIOFORMAT_MP3) info.outBytes = 0;
  if (info.outBytes > 0) x->items->push_back(info);
  const int64_t spf = kind ? FrameSamples(kind) : 1152;
  int64_t frames = 0, startPad = -1, asked = 0;
  for (const HourSpan& s : spans) {
    if (s.found && s.frameHeader) kind = s.frameHeader;
    const int64_t rate = kind ? Mp3FrameSampleRate(kind) : 1;
    asked += SamplesAt(s.toMs, uint32_t(rate)) - SamplesAt(s.fromMs, uint32_t(rate));
    // The first part begins at its lead frame: a span whose own frames lie wholly in the
    // codec's delay still leads into the block.
    AudioExportItem p = s.part;
    bool lead = s.found && startPad < 0 && s.storage == AUDIOFORMAT_MP3 && s.leadFrom >= 0 && s.leadFrom <= p.from;
    if (lead) p.from = s.leadFrom;
    if (s.found && p.to > p.from) {
      if (lead) {
        startPad = std::max<int64_t>(SamplesAt(s.fromMs, s.sampleRate) + MP3_INFO_DELAY - s.leadSample, 0);
        if (s.hasLeadIn) {
          x->items->push_back(s.leadIn);
          x->items->back().outBytes = s.leadIn.to - s.leadIn.from;
          frames += ((s.leadIn.to - s.leadIn.from) * int64_t(s.sampleRate) / int64_t(s.bytesPerSecond) + spf / 2) / spf;
        }
      }
      if (startPad < 0) startPad = MP3_INFO_DELAY;
      x->items->push_back(p);
      x->items->back().outBytes = p.to - p.from;
      // Frames of a run keep to their bytes' time: so many samples, so many frames.
      if (s.bytesPerSecond > 0 && s.sampleRate > 0) {
        int64_t n = (p.to - p.from) * int64_t(s.sampleRate) / int64_t(s.bytesPerSecond);
        frames += (n + spf / 2) / spf;
      }
    }
    int32_t missingFrom = s.found ? s.heldMs : s.fromMs;
    int64_t silent = kind ? FramesFor(missingFrom, s.toMs, kind) : 0;
    if (silent <= 0) continue;  // under half a frame: the hour ends where its frames do
    AudioExportItem gap = {};
    gap.type = ITEM_SILENT_FRAMES;
    gap.frameHeader = kind;
    gap.frames = silent;
    frames += silent;
    gap.outBytes = silent * SilentFrameBuild(kind, frame, sizeof frame);
    x->items->push_back(gap);
    GapAdd(x, s.hour, missingFrom, s.toMs);
  }
  if (info.outBytes > 0) {
    AudioExportItem& head = (*x->items)[0];
    if (startPad < 0) startPad = MP3_INFO_DELAY;
    int64_t endPad = frames * spf - asked - startPad;
    head.frames = frames;
    head.pads = uint32_t(std::clamp<int64_t>(startPad, 0, MP3_INFO_PAD_MAX)) << 12 |
                uint32_t(std::clamp<int64_t>(endPad, 0, MP3_INFO_PAD_MAX));
  }
}

// The WAV output at the first hour's rate and channels: each hour decoded, zero samples for
// what no file holds (and for hours of another rate or channel count, which cannot join it).
void PlanWav(const std::vector<HourSpan>& spans, AudioExport* x) {
  AudioExportItem header = {};
  header.type = ITEM_BYTES;
  header.outBytes = EXPORT_WAV_HEADER;
  x->items->push_back(header);
  uint32_t rate = x->sampleRate;
  int64_t frameBytes = int64_t(x->channels) * 2;
  int64_t data = 0;
  for (const HourSpan& s : spans) {
    // What the span takes in the output; a file that stops holding it early is made up with
    // zero samples to that length.
    int64_t target = (SamplesAt(s.toMs, rate) - SamplesAt(s.fromMs, rate)) * frameBytes;
    int64_t made = 0;
    int32_t missingFrom = s.fromMs;
    bool usable = s.found && (Mpeg(s.storage) || (s.sampleRate == rate && s.channels == x->channels));
    if (s.found && !usable)
      Printf("COPY: <%s> has another rate or channel count; silence in its place\n", s.part.path);
    if (usable) {
      AudioExportItem p = s.part;
      missingFrom = s.heldMs;
      if (Mpeg(s.storage)) {
        p.type = ITEM_MPEG;  // raw MP3 frames too: decoded, never copied into a WAV
        // The decoder's output is held to the span's own samples: the hours keep their time.
        uint32_t h = s.frameHeader;
        int32_t halfFrame = h ? int32_t(FrameSamples(h) * 500 / Mp3FrameSampleRate(h)) : 0;
        if (s.toMs - missingFrom <= halfFrame) missingFrom = s.toMs;
        p.outBytes = (SamplesAt(missingFrom, rate) - SamplesAt(s.fromMs, rate)) * frameBytes;
        if (s.storage == AUDIOFORMAT_MP3 && s.feedFrom >= 0 && s.sampleRate == rate) {
          p.from = s.feedFrom;
          p.dropBytes = s.dropSamples * frameBytes;
        }
      } else {
        p.outBytes = std::min(target, (p.to - p.from) * (p.bits == 8 || p.codec != CODEC_NONE ? 2 : 1));
      }
      if (p.outBytes > 0) x->items->push_back(p);
      made = std::max<int64_t>(p.outBytes, 0);
    }
    data += made;
    if (missingFrom >= s.toMs || made >= target) continue;
    AudioExportItem gap = {};
    gap.type = ITEM_SILENCE;
    gap.outBytes = target - made;
    x->items->push_back(gap);
    data += gap.outBytes;
    GapAdd(x, s.hour, missingFrom, s.toMs);
  }
  ExportWavHeader((*x->items)[0].bytes, rate, x->channels, data, x->start);
}

}  // namespace

/*=== the plan ===*/

int AudioExportPlan(int logger, TimeStamp start, int64_t lengthMs, AudioExport* x,
                    const HourMarks* marks, int pass) {
  *x = AudioExport{};
  x->items = new std::vector<AudioExportItem>();
  x->totalBytes = -1;
  if (lengthMs <= 0) return AUDIOEXPORT_EMPTY;
  if (logger < 0) logger = 0;  // past 0-7: the archive view's stations, through HourFileFind
  std::vector<HourSpan> spans;
  SpansFind(logger, start, pass, lengthMs, marks, &spans);
  const HourSpan* first = nullptr;
  bool frames = true;
  for (const HourSpan& s : spans) {
    if (!s.found) continue;
    if (!first) first = &s;
    frames &= Frames(s.storage);
  }
  if (!first) return AUDIOEXPORT_NOTHING;
  x->kind = frames ? AUDIOEXPORT_MP3 : AUDIOEXPORT_WAV;
  x->ext = frames ? ".mp3" : ".wav";
  x->contentType = frames ? "audio/mpeg" : "audio/wav";
  x->sampleRate = first->sampleRate;
  x->start = start;
  x->channels = first->channels == 1 ? 1 : 2;
  if (frames) PlanFrames(spans, x);
  else PlanWav(spans, x);
  x->totalBytes = 0;
  for (const AudioExportItem& it : *x->items) {
    x->totalBytes += it.outBytes;
    x->fromArchive |= it.path[0] && HourFileFromElsewhere(it.path);
  }
  x->estimatedBytes = std::max<int64_t>(x->totalBytes, 1);
  return AUDIOEXPORT_PLANNED;
}

void AudioExportFree(AudioExport* x) {
  delete x->items;
  x->items = nullptr;
  x->gaps.clear();
}

void AudioExportGapText(const AudioExportGap& g, char* out, int size) {
  auto text = [](TimeStamp t, char* buf, size_t n) {
    CalendarTime c = TimeToCalendarShown(t);
    snprintf(buf, n, "%04d-%02d-%02d %02d:%02d:%02d.%03d", c.year, c.month, c.monthDay, c.hour,
             c.minute, c.second, c.millisecond);
  };
  char a[40], b[40];
  text(g.start, a, sizeof a);
  text(TimeAdd(g.start, TimeMake(int32_t(g.lengthMs / TIME_MS_PER_DAY), int32_t(g.lengthMs % TIME_MS_PER_DAY))), b, sizeof b);
  snprintf(out, size_t(size), "%s to %s", a, b);
}

/*=== making the bytes ===*/

namespace {

// The output as it is handed on: leaves out the bytes before skip.
struct Emitter {
  AudioExportSink sink;
  int64_t pos;   // output bytes made so far
  int64_t skip;
  bool stopped;
};

bool Emit(Emitter* e, const uint8_t* p, int64_t n) {
  if (e->stopped) return false;
  int64_t drop = std::min(n, std::max<int64_t>(e->skip - e->pos, 0));
  e->pos += n;
  if (n - drop > 0 && e->sink.write(e->sink.user, p + drop, n - drop) != 0) e->stopped = true;
  return !e->stopped;
}

// n zero bytes.
bool EmitZeros(Emitter* e, int64_t n, std::vector<uint8_t>* zeros) {
  if (zeros->size() < RUN_BLOCK) zeros->assign(RUN_BLOCK, 0);
  while (n > 0) {
    int64_t k = std::min<int64_t>(n, RUN_BLOCK);
    if (!Emit(e, zeros->data(), k)) return false;
    n -= k;
  }
  return true;
}

// CRC-16 of the info frame's first 190 bytes, as its last field holds it.
uint16_t InfoCrc(const uint8_t* p, int n) {
  uint16_t crc = 0;
  for (int i = 0; i < n; i++) {
    crc ^= p[i];
    for (int k = 0; k < 8; k++) crc = uint16_t(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

void PutBe(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++) p[i] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

// The info frame of it (a silent frame of the output's kind that players read as its table of
// contents): the number of audio frames, the bytes, and the samples to leave out at the start
// and at the end, in the layout every MP3 decoder knows, into out (outBytes long).
void InfoFrameBuild(const AudioExportItem& it, uint8_t* out) {
  uint32_t h = it.frameHeader;
  SilentFrameBuild(h, out, int(it.outBytes));
  bool mpeg1 = ((h >> 19) & 3) == 3, mono = Mp3FrameMode(h) == 3;
  uint8_t* p = out + 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
  memcpy(p, "Info", 4);
  PutBe(p + 4, 15, 4);  // the frame count, the byte count, the seek table and the quality follow
  PutBe(p + 8, uint32_t(it.frames), 4);
  PutBe(p + 12, uint32_t(it.frames * it.outBytes), 4);
  for (int i = 0; i < 100; i++) p[16 + i] = uint8_t(i * 256 / 100);  // constant bit rate: even steps
  PutBe(p + 116, 50, 4);
  uint8_t* x = p + 120;  // the encoder's extension: its name, then the delay and padding
  memcpy(x, "LAME3.100", 9);
  x[9] = 1;  // constant bit rate
  x[20] = uint8_t(std::min<uint32_t>(uint32_t(Mp3FrameBitRate(h) / 1000), 255));
  PutBe(x + 21, it.pads, 3);
  PutBe(x + 28, uint32_t(it.frames * it.outBytes), 4);
  int crcAt = int(x + 34 - out);
  if (crcAt + 2 <= it.outBytes) PutBe(x + 34, InfoCrc(out, crcAt), 2);
}

// Makes one piece, exactly its outBytes long. false when the sink stopped; *unread set when a
// file gave less than planned (silence fills the rest).
bool ItemMake(const AudioExportItem& it, Emitter* e, std::vector<uint8_t>* buf, bool* unread) {
  int64_t end = e->pos + it.outBytes;
  std::vector<uint8_t> zeros;
  if (it.type == ITEM_BYTES) return Emit(e, it.bytes, it.outBytes);
  if (it.type == ITEM_SILENCE) return EmitZeros(e, it.outBytes, &zeros);
  if (it.type == ITEM_INFO) {
    InfoFrameBuild(it, buf->data());
    return Emit(e, buf->data(), it.outBytes);
  }
  if (it.type == ITEM_SILENT_FRAMES) {
    uint8_t frame[MAX_FRAME];
    int len = SilentFrameBuild(it.frameHeader, frame, sizeof frame);
    if (len <= 0) return EmitZeros(e, it.outBytes, &zeros);
    int perBlock = RUN_BLOCK / len;
    for (int i = 0; i < perBlock; i++) memcpy(buf->data() + size_t(i) * size_t(len), frame, size_t(len));
    for (int64_t left = it.frames; left > 0;) {
      int64_t k = std::min<int64_t>(left, perBlock);
      if (!Emit(e, buf->data(), k * len)) return false;
      left -= k;
    }
    return true;
  }
  FileHandle* f = FileOpen(it.path, FILE_READ);
  bool go = true;
  DeltaDecoderState dds = {};
  std::vector<uint8_t> pcm;
  bool ok = f && FileSeek(f, it.from, FILE_SEEK_START) == it.from;
  for (int64_t pos = it.from; ok && go && pos < it.to && e->pos < end;) {
    int64_t n = FileRead(f, buf->data(), std::min<int64_t>(it.to - pos, RUN_BLOCK));
    if (n < 1) break;
    pos += n;
    const uint8_t* in = buf->data();
    if (it.type == ITEM_COPY) {
      go = Emit(e, in, std::min(n, end - e->pos));
      continue;
    }
    pcm.resize(size_t(n) * 2);
    if (it.bits == 8) {
      for (int64_t i = 0; i < n; i++) Put16(&pcm[size_t(2 * i)], uint32_t(int(in[i]) - 128) << 8);
    } else if (SampleDecode(pcm.data(), in, int(n), it.codec, &dds) != 0) {
      memset(pcm.data(), 0, pcm.size());
    }
    go = Emit(e, pcm.data(), std::min<int64_t>(2 * n, end - e->pos));
  }
  FileClose(f);
  if (!go) return false;
  if (e->pos < end) {
    Printf("COPY: <%s> gave less than it held when the copy began; silence in its place\n", it.path);
    *unread = true;
    return EmitZeros(e, end - e->pos, &zeros);
  }
  return true;
}

// A raw MP3 hour decoded by playback's read hook, which places every frame at its byte's
// moment (a zero or damaged span between frames is silence of its time, where it stands).
// 1 done, 0 the sink stopped, -1 not a raw MP3 hour of the output's kind (decode it as MPEG).
int ItemDecodeRawMp3(const AudioExportItem& it, const AudioExport* x, Emitter* e, std::vector<uint8_t>* buf) {
  int64_t end = e->pos + it.outBytes;
  HourFile hf = {};
  hf.flags = HOURFILE_READ;
  snprintf(hf.path, sizeof hf.path, "%s", it.path);
  if (HourFileOpen(&hf) != 0) return -1;
  const AudioFormat* fmt = AudioFormatFind(hf.formatName);
  AudioStream s = {};
  s.hourFile = &hf;
  if (!fmt || fmt->storage != AUDIOFORMAT_MP3 || hf.sampleRate != x->sampleRate || hf.channels != x->channels ||
      FileSeek(hf.file, it.from, FILE_SEEK_START) != it.from || Mp3DecoderOpen(&s) != 0) {
    HourFileClose(&hf);
    return -1;
  }
  bool go = true;
  int64_t drop = it.dropBytes;
  for (int64_t pos = FilePos(hf.file), idle = 0; go && e->pos < end && idle < 2;) {
    int n = Mp3ReadChunk(&s, buf->data(), int(buf->size()));
    int64_t now = FilePos(hf.file);
    idle = n > 0 || now != pos ? 0 : idle + 1;  // nothing given and nothing read: the end
    pos = now;
    int64_t skip = std::min<int64_t>(drop, n);
    drop -= skip;
    if (n > skip) go = Emit(e, buf->data() + skip, std::min<int64_t>(n - skip, end - e->pos));
  }
  Mp3DecoderClose(&s);
  HourFileClose(&hf);
  return go ? 1 : 0;
}

// One MPEG hour decoded into 16-bit samples of the output's channels and rate, held to exactly
// its planned length (the decoder's own delay and a short file come out as silence at the end).
bool ItemDecodeMpeg(const AudioExportItem& it, const AudioExport* x, Emitter* e,
                    std::vector<uint8_t>* buf, bool* unread) {
  int64_t end = e->pos + it.outBytes;
  std::vector<uint8_t> zeros;
  int timed = ItemDecodeRawMp3(it, x, e, buf);
  if (timed >= 0) return timed == 1 && EmitZeros(e, end - e->pos, &zeros);
  Mp3DecMpg123* d = Mp3DecMpg123Open(x->channels, x->sampleRate);
  FileHandle* f = d ? FileOpen(it.path, FILE_READ) : nullptr;
  bool go = true;
  if (f && FileSeek(f, it.from, FILE_SEEK_START) == it.from) {
    std::vector<uint8_t> pcm(RUN_BLOCK);
    int64_t drop = it.dropBytes;
    auto drain = [&] {
      for (uint32_t n; go && e->pos < end && (n = Mp3DecMpg123Convert(d, pcm.data(), uint32_t(pcm.size()))) > 0;) {
        int64_t skip = std::min<int64_t>(drop, n);
        drop -= skip;
        if (n > skip) go = Emit(e, pcm.data() + skip, std::min<int64_t>(n - skip, end - e->pos));
      }
    };
    for (int64_t pos = it.from; go && pos < it.to && e->pos < end;) {
      int64_t n = FileRead(f, buf->data(), std::min<int64_t>(it.to - pos, RUN_BLOCK));
      if (n < 1) break;
      pos += n;
      if (Mp3DecMpg123Feed(d, buf->data(), uint32_t(n)) != 0) break;
      drain();
    }
    drain();
  } else {
    Printf("COPY: <%s> cannot be decoded; silence in its place\n", it.path);
    *unread = true;
  }
  FileClose(f);
  Mp3DecMpg123Close(d);
  if (!go) return false;
  return EmitZeros(e, end - e->pos, &zeros);
}

}  // namespace

int AudioExportRun(const AudioExport* x, int64_t skip, AudioExportSink sink) {
  if (!x->items) return AUDIOEXPORT_WRITTEN;
  Emitter e = {sink, 0, skip, false};
  std::vector<uint8_t> buf(RUN_BLOCK + MAX_FRAME);
  bool unread = false;
  for (const AudioExportItem& it : *x->items) {
    if (e.pos + it.outBytes <= skip) {  // wholly before the range: not even read
      e.pos += it.outBytes;
      continue;
    }
    bool go = it.type == ITEM_MPEG ? ItemDecodeMpeg(it, x, &e, &buf, &unread)
                                   : ItemMake(it, &e, &buf, &unread);
    if (!go) return AUDIOEXPORT_STOPPED;
  }
  return unread ? AUDIOEXPORT_UNREAD : AUDIOEXPORT_WRITTEN;
}
