// MP3 for the streams: the chunk buffering around the encoder and decoder services. The
// encoder always gets whole chunks while recording; the decoder hands out one conversion
// across several playback buffers.
#include "audio/mp3.h"

#include <algorithm>
#include <cstring>

#include "audio/hourfile.h"
#include "audio/hoursplit.h"
#include "audio/mp3worker.h"
#include "audio/stream.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/mp3/mp3dec_mpg123.h"
#include "platform/mp3/mp3enc_lame.h"

bool Mp3FormatDecodes(const char* formatName) {
  const AudioFormat* f = AudioFormatFind(formatName);
  return f && (f->storage == AUDIOFORMAT_MP3 || f->storage == AUDIOFORMAT_RIFF_MPEG2 ||
               f->storage == AUDIOFORMAT_RIFF_MPEG3);
}

static void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
static uint32_t Get32(const uint8_t* p) {
  return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static int Mp3StoreBytes(HourFile* hf, const uint8_t* bytes, uint32_t n) {
  if (!hf || !hf->file || n == 0) return 0;
  int64_t w = HourFileStore(hf, bytes, n);
  return w > 0 ? int(w) : 0;
}

// Writes the frames staged. They go out together: a write (and its seek) a frame was most of
// the recorder's system calls. Every store of encoded frames ends with it, so nothing stays
// staged while the file the stream records into may change. Bytes written.
static int Mp3StageFlush(AudioStream* s) {
  uint32_t n = s->mp3.staged;
  s->mp3.staged = 0;
  return Mp3StoreBytes(s->hourFile, s->mp3.stage, n);
}

// Stores one whole frame (or, at the end, what is left of one): at the byte of its moment, or
// across an hour change placed by the split. Bytes written so far; 0 without an open file.
static int Mp3StoreFrame(AudioStream* s, const uint8_t* bytes, uint32_t n) {
  StreamMp3& m = s->mp3;
  if (s->split.join) return Mp3StageFlush(s) + RecordJoinStore(s, bytes, n);
  int written = m.staged + n > sizeof m.stage ? Mp3StageFlush(s) : 0;
  if (n > sizeof m.stage) return written + Mp3StoreBytes(s->hourFile, bytes, n);
  memcpy(m.stage + m.staged, bytes, n);
  m.staged += n;
  return written;
}

// Length of the encoder's frame whose header is at b; 0 when b holds no frame header.
static uint32_t Mp3OutFrameBytes(const uint8_t* b) {
  uint32_t h = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  if ((h & 0xFFE00000u) != 0xFFE00000u || ((h >> 17) & 3) != 1 || ((h >> 12) & 15) == 0) return 0;
  return uint32_t(Mp3FrameBytes(uint32_t(Mp3FrameSampleRate(h)), uint32_t(Mp3FrameBitRate(h)), (h >> 9) & 1));
}

// Takes n bytes the encoder made and stores each frame once it is whole. Bytes written.
static int Mp3Append(AudioStream* s, const uint8_t* bytes, uint32_t n) {
  StreamMp3& m = s->mp3;
  int written = 0;
  while (n > 0) {
    if (m.partHave == 0 && bytes[0] != 0xFF) {
      // The rest of a frame stored before a pad: as it comes, up to the next sync.
      const void* sync = n > 1 ? memchr(bytes + 1, 0xFF, n - 1) : nullptr;
      uint32_t k = sync ? uint32_t(static_cast<const uint8_t*>(sync) - bytes) : n;
      written += Mp3StoreFrame(s, bytes, k);
      bytes += k;
      n -= k;
      continue;
    }
    uint32_t want = 4;
    if (m.partHave >= 4) {
      want = Mp3OutFrameBytes(m.part);
      if (want == 0 || want > sizeof m.part) {  // no frame of ours: stored as it came, to a sync
        const void* sync = memchr(m.part + 1, 0xFF, m.partHave - 1);
        uint32_t k = sync ? uint32_t(static_cast<const uint8_t*>(sync) - m.part) : m.partHave;
        written += Mp3StoreFrame(s, m.part, k);
        memmove(m.part, m.part + k, m.partHave - k);
        m.partHave -= k;
        continue;
      }
    }
    uint32_t k = std::min(n, want - m.partHave);
    memcpy(m.part + m.partHave, bytes, k);
    m.partHave += k;
    bytes += k;
    n -= k;
    if (m.partHave == want && want > 4) {
      written += Mp3StoreFrame(s, m.part, want);
      m.partHave = 0;
    }
  }
  return written;
}

// The end of the encoder's stream: what is held goes to the file as it is.
static int Mp3AppendRest(AudioStream* s) {
  int written = s->mp3.partHave > 0 ? Mp3StoreFrame(s, s->mp3.part, s->mp3.partHave) : 0;
  s->mp3.partHave = 0;
  return written;
}

/*=== encoder ===*/

static uint32_t Mp3Kbps(const HourFile* hf) {
  // A descriptor that was never created through HourFileCreate still names its rate.
  return hf->mp3BitRate ? hf->mp3BitRate / 1000 : uint32_t(AudioFormatBitRate(hf->formatName));
}

void Mp3ConfigBuild(const HourFile* hf, uint8_t out[MP3_CONFIG_BYTES]) {
  memset(out, 0, MP3_CONFIG_BYTES);
  Put32(out, 0);  // configuration kind: MP3
  Put32(out + 4, hf->sampleRate);
  out[8] = hf->channels == 1 ? MP3ENC_MODE_MONO : MP3ENC_MODE_DUAL;
  uint32_t kbps = Mp3Kbps(hf);
  out[9] = uint8_t(kbps);
  out[10] = uint8_t(kbps >> 8);
  Put32(out + 11, 0);  // private
  Put32(out + 15, 0);  // CRC
  Put32(out + 19, 0);  // copyright
  Put32(out + 23, 1);  // original
}

int Mp3EncoderLoad() {
  if (Mp3EncLameLoaded()) return 0;
  int rc = Mp3EncLameLoad();
  if (rc == 1) {
    Printf("Error loading %s\n", Mp3EncLameLibraryName());
    return -1;
  }
  if (rc != 0) {
    Printf("Unable to get %s interface\n", Mp3EncLameLibraryName());
    return -1;
  }
  // The library's banner stays off the console: it tells the operator nothing.
  return 0;
}

int Mp3EncoderOpen(AudioStream* s) {
  if (!s || !s->hourFile) return -1;
  if (Mp3EncoderLoad() != 0) return -1;
  StreamMp3& m = s->mp3;
  Mp3ConfigBuild(s->hourFile, m.config);
  Mp3EncSettings cfg = {Get32(m.config + 4), m.config[8], uint16_t(m.config[9] | m.config[10] << 8),
                        Get32(m.config + 11) != 0, Get32(m.config + 15) != 0,
                        Get32(m.config + 19) != 0, Get32(m.config + 23) != 0};
  uint32_t samples = 0, outSize = 0;
  Mp3EncLame* h = nullptr;
  int rc = Mp3EncLameInitStream(&cfg, &samples, &outSize, &h);
  Printf("%d=MMOpenCodec %dK %d\n", rc, int(cfg.kbps), int(outSize));
  if (rc != 0) return -1;
  auto* in = static_cast<uint8_t*>(MemAlloc(samples * 2));
  auto* out = static_cast<uint8_t*>(MemAlloc(outSize));
  // Under the virtual clock the chunks are encoded as they come: the simulation then stores
  // every frame at the same point of the run each time.
  Mp3Worker* worker = in && out ? Mp3WorkerStart(h, samples * 2, outSize, !ClockIsVirtual()) : nullptr;
  if (!worker) {
    MemFree(in);
    MemFree(out);
    Mp3EncLameCloseStream(h);
    return -1;
  }
  m.worker = worker;
  m.src = in;
  m.srcSize = samples * 2;
  m.dst = out;
  m.dstSize = outSize;
  m.fill = 0;
  m.handle = h;
  m.samplesPerChunk = samples;
  m.partHave = 0;
  return 0;
}

// Stores the encoded chunks in order: those ready, or (wait) every one queued, or (one) the
// oldest, waited for. Returns the bytes written.
static int Mp3StoreEncoded(AudioStream* s, bool wait, bool one) {
  Mp3Worker* w = s->mp3.worker;
  int written = 0;
  uint32_t produced = 0;
  while (const uint8_t* frames = Mp3WorkerTake(w, wait || one, &produced)) {
    written += Mp3Append(s, frames, produced);
    Mp3WorkerRelease(w);
    if (one) break;
  }
  return written + Mp3StageFlush(s);
}

int Mp3WriteChunk(AudioStream* s, const uint8_t* data, int length) {
  if (!s || !s->mp3.handle || !data) return 0;
  StreamMp3& m = s->mp3;
  // What the thread finished since the last buffer goes first: the frames keep their order.
  int written = Mp3StoreEncoded(s, false, false);
  while (length > 0) {
    uint32_t n = std::min(uint32_t(length), m.srcSize - m.fill);
    memcpy(m.src + m.fill, data, n);
    m.fill += n;
    data += n;
    length -= int(n);
    if (m.fill == m.srcSize) {
      // Every slot in hand: the main thread waits for the oldest rather than drop audio.
      if (Mp3WorkerFull(m.worker)) written += Mp3StoreEncoded(s, false, true);
      memcpy(Mp3WorkerInput(m.worker), m.src, m.srcSize);
      Mp3WorkerQueue(m.worker, m.samplesPerChunk);
      m.fill = 0;
    }
  }
  return written + Mp3StoreEncoded(s, false, false);
}

int Mp3EncoderSettle(AudioStream* s) {
  if (!s || !s->mp3.handle) return 0;
  // Before the file's end moves, all the encoder made is in it, a frame cut short too.
  int written = Mp3StoreEncoded(s, true, false);
  written += Mp3AppendRest(s);
  return written + Mp3StageFlush(s);
}

int Mp3EncoderClose(AudioStream* s) {
  if (!s || !s->mp3.handle) return 0;
  StreamMp3& m = s->mp3;
  auto* h = static_cast<Mp3EncLame*>(m.handle);
  // Shutdown and format changes must lose no audio: the chunks in hand, the partial chunk,
  // then the flush, all into the file s records into now.
  int written = Mp3StoreEncoded(s, true, false);
  Mp3WorkerStop(m.worker);
  m.worker = nullptr;
  uint32_t produced = 0;
  uint32_t channels = m.config[8] == MP3ENC_MODE_MONO ? 1 : 2;
  uint32_t samples = m.fill / 2 / channels * channels;
  if (samples > 0 &&
      Mp3EncLameEncodeChunk(h, samples, reinterpret_cast<int16_t*>(m.src), m.dst, &produced) == 0) {
    written += Mp3Append(s, m.dst, produced);
  }
  if (Mp3EncLameDeinitStream(h, m.dst, &produced) == 0) {
    written += Mp3Append(s, m.dst, produced);
  }
  written += Mp3AppendRest(s);
  written += Mp3StageFlush(s);
  Mp3EncLameCloseStream(h);
  MemFree(m.src);
  MemFree(m.dst);
  m.src = m.dst = nullptr;
  m.srcSize = m.dstSize = m.fill = 0;
  m.handle = nullptr;
  return written;
}

/*=== decoder ===*/

enum : uint32_t {
  MP3_CARRY = 4096,     // room for a frame cut by the end of a source read, and its successor's header
  MP3_MARKS = 32,
  MP3_LEAD_SAMPLES = 2500,  // a seek decodes from this far before the codec's delay: two frames and more
};

// Silence of `samples` sample frames, due once the decoder has given `at` sample frames.
struct Mp3Mark {
  int64_t at;
  int64_t samples;
};

// The decoder record behind StreamMp3::handle while playing.
struct Mp3Decoder {
  Mp3DecMpg123* dec;
  int64_t expectPos;      // file position after the last source read
  uint32_t readBudget;    // source bytes one call may read
  uint64_t avgBytes;      // stored bytes per second, 0 when unknown
  uint64_t silenceOwed;   // PCM bytes of silence to hand out before the decoded block
  uint64_t undecodedAfter;  // source bytes without audio that followed the decoded block
  // A raw MP3 hour keeps the one rule of MP3 time: only its frames reach the decoder, each
  // placed at the moment of its byte, and what lies between frames is silence of the time it
  // stands for, at its place.
  bool timed;
  uint32_t have;          // source bytes in src not yet walked
  int64_t srcAt;          // file byte of src[0]
  int64_t placeAt;        // hour sample where the next frame fed stands; -1 before the first
  int64_t fed, decoded;   // sample frames fed to and given by the decoder since the last reset
  int64_t perFrame;
  bool inGap, silentFed;  // walking bytes that are no frame; a silent frame pushed the last out
  int64_t gapMarkAt;
  int64_t leadFrom;       // file byte where the bytes before the first frame began; -1 none
  uint8_t lastHeader[4];
  int64_t hearFrom;       // after a seek: the hour sample to be heard first; -1 none
  int64_t dropOut;        // decoded samples still to leave out before it
  Mp3Mark marks[MP3_MARKS];
  uint32_t markHead, markCount;
};

int Mp3DecoderOpen(AudioStream* s) {
  if (!s || !s->hourFile) return 1;
  HourFile* hf = s->hourFile;
  Mp3DecMpg123* dec = Mp3DecMpg123Open(hf->channels, hf->sampleRate);
  if (!dec) return 1;
  // The source block whose decoding fills one destination block.
  uint64_t avg = Get32(hf->waveFormat + 8), pcm = uint64_t(hf->sampleRate) * hf->channels * 2;
  if (avg == 0) avg = hf->bytesPerSecond;
  uint32_t srcSize = MP3_SOURCE_FALLBACK;
  if (avg && pcm) srcSize = uint32_t(std::clamp<uint64_t>((MP3_DECODE_BLOCK * avg + pcm - 1) / pcm, 256, 65536));
  auto* rec = static_cast<Mp3Decoder*>(MemAlloc(sizeof(Mp3Decoder)));
  auto* src = static_cast<uint8_t*>(MemAlloc(srcSize + MP3_CARRY));
  auto* dst = static_cast<uint8_t*>(MemAlloc(MP3_DECODE_BLOCK));
  if (!rec || !src || !dst) {
    MemFree(rec);
    MemFree(src);
    MemFree(dst);
    Mp3DecMpg123Close(dec);
    return 1;
  }
  *rec = {};
  const AudioFormat* f = AudioFormatFind(hf->formatName);
  rec->timed = f && f->storage == AUDIOFORMAT_MP3 && hf->bytesPerSecond > 0;
  rec->perFrame = hf->sampleRate >= 32000 ? 1152 : 576;
  rec->dec = dec;
  rec->expectPos = hf->file ? FilePos(hf->file) : -1;
  rec->readBudget = std::max<uint32_t>(MP3_READ_BUDGET, 2 * srcSize);
  rec->srcAt = rec->expectPos;
  rec->placeAt = rec->leadFrom = -1;
  rec->hearFrom = -1;
  rec->avgBytes = avg;
  rec->silenceOwed = rec->undecodedAfter = 0;
  StreamMp3& m = s->mp3;
  m.src = src;
  m.srcSize = srcSize;
  m.dst = dst;
  m.dstSize = MP3_DECODE_BLOCK;
  m.handedOut = m.srcLength = m.srcLengthUsed = m.dstLengthUsed = 0;
  m.handle = rec;
  s->readHook = Mp3ReadChunk;
  return 0;
}

bool Mp3HourCarriesOn(HourFile* before, HourFile* after, int64_t end) {
  if (!before || !after || !before->file || !after->file) return false;
  const AudioFormat* f = AudioFormatFind(before->formatName);
  const AudioFormat* g = AudioFormatFind(after->formatName);
  if (!f || !g || f->storage != AUDIOFORMAT_MP3 || g->storage != AUDIOFORMAT_MP3 || before->bytesPerSecond == 0 ||
      after->bytesPerSecond != before->bytesPerSecond || after->sampleRate != before->sampleRate ||
      after->channels != before->channels) {
    return false;
  }
  const int64_t was = FilePos(before->file);
  if (end < 0) end = FileSize(before->file);
  const int64_t at = end - int64_t(HOURFILE_HOUR_SECONDS) * before->bytesPerSecond;
  uint8_t a[64], b[64];
  bool same = at - int64_t(sizeof a) >= HOURFILE_HEADER_MP3 &&
              FileSeek(before->file, end - int64_t(sizeof a), FILE_SEEK_START) >= 0 &&
              FileRead(before->file, a, sizeof a) == int64_t(sizeof a) &&
              FileSeek(after->file, at - int64_t(sizeof b), FILE_SEEK_START) >= 0 &&
              FileRead(after->file, b, sizeof b) == int64_t(sizeof b) && memcmp(a, b, sizeof a) == 0;
  FileSeek(before->file, was, FILE_SEEK_START);
  return same;
}

int Mp3DecoderCarryOn(AudioStream* s, HourFile* next) {
  if (!s || !s->mp3.handle || !s->hourFile || !s->hourFile->file || !next || !next->file) return 1;
  auto* rec = static_cast<Mp3Decoder*>(s->mp3.handle);
  HourFile* now = s->hourFile;
  const int64_t end = rec->expectPos, shift = int64_t(HOURFILE_HOUR_SECONDS) * now->bytesPerSecond;
  if (!rec->timed || !Mp3HourCarriesOn(now, next, end) || FileSeek(next->file, end - shift, FILE_SEEK_START) < 0) return 1;
  // Every place the decoder keeps moves back by the hour: the frames it waits on go on.
  rec->expectPos = end - shift;
  rec->srcAt -= shift;
  if (rec->leadFrom >= 0) rec->leadFrom -= shift;
  if (rec->placeAt >= 0) rec->placeAt -= int64_t(HourFileHourFrames(now));
  s->hourFile = next;
  return 0;
}

void Mp3DecoderDiscard(AudioStream* s) {
  if (!s || !s->mp3.handle) return;
  StreamMp3& m = s->mp3;
  auto* rec = static_cast<Mp3Decoder*>(m.handle);
  m.handedOut = m.srcLength = m.srcLengthUsed = m.dstLengthUsed = 0;
  Mp3DecMpg123Reset(rec->dec);
  rec->expectPos = s->hourFile && s->hourFile->file ? FilePos(s->hourFile->file) : -1;
  rec->silenceOwed = rec->undecodedAfter = 0;
  rec->have = 0;
  rec->srcAt = rec->expectPos;
  rec->placeAt = rec->leadFrom = -1;
  rec->fed = rec->decoded = 0;
  rec->inGap = rec->silentFed = false;
  rec->markHead = rec->markCount = 0;
  rec->hearFrom = -1;
  rec->dropOut = 0;
}

uint64_t Mp3DecoderLeadFrom(uint64_t sample) {
  return sample + MP3_CODEC_DELAY > MP3_LEAD_SAMPLES ? sample + MP3_CODEC_DELAY - MP3_LEAD_SAMPLES : 0;
}

void Mp3DecoderHearFrom(AudioStream* s, uint64_t sample) {
  if (!s || !s->mp3.handle) return;
  auto* rec = static_cast<Mp3Decoder*>(s->mp3.handle);
  if (rec->timed) rec->hearFrom = int64_t(sample);
}

// PCM bytes of the time that `stored` undecodable bytes stand for (zero padding of an older
// file, damage): whole frames, at least one, so the playback keeps its place in time.
static uint64_t Mp3SilenceFor(const HourFile* hf, const Mp3Decoder* rec, uint64_t stored) {
  uint64_t frame = uint64_t(hf->channels) * 2;
  uint64_t pcmRate = uint64_t(hf->sampleRate) * frame;
  // 8 kbit/s is the lowest MPEG rate: a header claiming less is damaged too.
  uint64_t avg = std::max<uint64_t>(rec->avgBytes, MP3_MIN_BYTES_PER_SECOND);
  uint64_t bytes = stored * pcmRate / avg;
  bytes -= bytes % frame;
  return bytes ? bytes : frame;
}


/*=== the timed path of a raw MP3 hour ===*/

int Mp3HourFrameBytes(const HourFile* hf, const uint8_t* b) {
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return 0;
  uint32_t h = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  uint32_t version = (h >> 19) & 3, layer = (h >> 17) & 3, rateIndex = (h >> 10) & 3;
  if (version == 1 || layer != 1 || rateIndex == 3) return 0;
  if (uint32_t(Mp3FrameSampleRate(h)) != hf->sampleRate) return 0;
  if ((Mp3FrameMode(h) == 3) != (hf->channels == 1)) return 0;
  uint32_t index = (h >> 12) & 15;
  if (index == 0 || index == 15) return 0;
  return Mp3FrameBytes(hf->sampleRate, uint32_t(Mp3FrameBitRate(h)), (h >> 9) & 1);
}

// Hands out the silence owed, then the decoded audio waiting, into out[*total..length).
// True when out is full.
static bool Mp3HandOut(StreamMp3* m, Mp3Decoder* rec, uint8_t* out, int length, int* total) {
  uint32_t n = uint32_t(std::min<uint64_t>(rec->silenceOwed, uint64_t(length - *total)));
  memset(out + *total, 0, n);
  rec->silenceOwed -= n;
  *total += int(n);
  n = std::min(m->dstLengthUsed - m->handedOut, uint32_t(length - *total));
  memcpy(out + *total, m->dst + m->handedOut, n);
  m->handedOut += n;
  *total += int(n);
  return *total == length;
}

// Silence of n sample frames once the decoder has given `at`; a full table joins the last.
static void Mp3MarkAdd(Mp3Decoder* rec, int64_t at, int64_t n) {
  if (n <= 0) return;
  if (rec->markCount > 0) {
    Mp3Mark& last = rec->marks[(rec->markHead + rec->markCount - 1) % MP3_MARKS];
    if (last.at == at || rec->markCount == MP3_MARKS) {
      last.samples += n;
      return;
    }
  }
  rec->marks[(rec->markHead + rec->markCount++) % MP3_MARKS] = {at, n};
}

// Hands the frame at file byte `at` to the decoder, with silence before it when it stands
// later than the frames before it end (a gap, or silent frames that carry the padding byte).
static void Mp3FrameFeed(const HourFile* hf, Mp3Decoder* rec, int64_t at, const uint8_t* b, int len) {
  int64_t want = int64_t(Mp3SampleOfByte(hf, at));
  if (rec->placeAt < 0) {
    rec->placeAt = want;
    // Its audio begins the codec's delay before its moment: up to the sample asked for, unheard.
    if (rec->hearFrom >= 0) rec->dropOut = std::max<int64_t>(rec->hearFrom - (want - MP3_CODEC_DELAY), 0);
    rec->hearFrom = -1;
  }
  // Within a run, frames that carry the padding byte may stand a little off their count.
  int64_t slack = rec->inGap ? 2 : rec->perFrame / 8;
  if (want > rec->placeAt + slack) Mp3MarkAdd(rec, rec->fed, want - rec->placeAt);
  if (want > rec->placeAt + slack || want < rec->placeAt - rec->perFrame / 2) rec->placeAt = want;
  Mp3DecMpg123Feed(rec->dec, b, uint32_t(len));
  memcpy(rec->lastHeader, b, 4);
  rec->fed += rec->perFrame;
  rec->placeAt += rec->perFrame;
  rec->inGap = false;
}

// Bytes b of [from, to) that are no frame: silence as soon as they stand for it. The decoder gives a
// frame out only once it has seen the next header, so a gap of a frame or more first pushes
// the last frame out with a silent frame of its kind. The decoder sees the bytes too: it
// knows the stream broke there (the frames after it cannot reach back into the lost ones).
static void Mp3GapWalk(const HourFile* hf, Mp3Decoder* rec, const uint8_t* b, int64_t from, int64_t to) {
  // After a seek, the rest of the frame it landed in is no gap: the first frame is heard at
  // once, as ever; a seek into padding is silence of its time.
  if (rec->placeAt < 0) {
    if (rec->leadFrom < 0) rec->leadFrom = from;
    int64_t lead = int64_t(Mp3SampleOfByte(hf, rec->leadFrom));
    if (int64_t(Mp3SampleOfByte(hf, to)) - lead < rec->perFrame) {
      Mp3DecMpg123Feed(rec->dec, b, uint32_t(to - from));
      return;
    }
    // A seek into padding: its silence counts from the moment asked for.
    if (rec->hearFrom >= 0) lead = std::max(lead, rec->hearFrom);
    rec->hearFrom = -1;
    rec->placeAt = lead;
  }
  if (!rec->inGap) {
    rec->inGap = true;
    rec->silentFed = rec->fed == 0;
    rec->gapMarkAt = rec->fed;
  }
  int64_t need = int64_t(Mp3SampleOfByte(hf, to)) - rec->placeAt;
  if (!rec->silentFed) {
    if (need < rec->perFrame) {  // the next frame's header will push the last one out
      Mp3DecMpg123Feed(rec->dec, b, uint32_t(to - from));
      return;
    }
    uint32_t h = uint32_t(rec->lastHeader[0]) << 24 | uint32_t(rec->lastHeader[1]) << 16 |
                 uint32_t(rec->lastHeader[2]) << 8 | rec->lastHeader[3];
    uint8_t frame[2048];
    int len = Mp3SilentFrameBuild(frame, sizeof frame, hf->channels, hf->sampleRate,
                                  uint32_t(Mp3FrameBitRate(h)), false);
    if (len > 0) {
      Mp3DecMpg123Feed(rec->dec, frame, uint32_t(len));
      rec->fed += rec->perFrame;
      rec->placeAt += rec->perFrame;
      need -= rec->perFrame;
    }
    rec->silentFed = true;
  }
  Mp3MarkAdd(rec, rec->gapMarkAt, need);
  if (need > 0) rec->placeAt += need;
  Mp3DecMpg123Feed(rec->dec, b, uint32_t(to - from));
}

// Walks the source bytes in src: frames to the decoder, the rest as silence; a frame cut by
// the end of what was read waits for the next read.
static void Mp3SourceWalk(const HourFile* hf, Mp3Decoder* rec, uint8_t* src) {
  uint32_t p = 0, have = rec->have;
  while (p + 4 <= have) {
    int len = Mp3HourFrameBytes(hf, src + p);
    if (len > 0) {
      // A frame counts when the next header, or zero padding, follows where it ends: a frame
      // cut short by damage, or junk that holds a sync, is no frame.
      if (p + uint32_t(len) + 4 > have) break;
      const uint8_t* next = src + p + len;
      bool zeros = next[0] == 0 && next[1] == 0 && next[2] == 0 && next[3] == 0;
      if (!zeros && Mp3HourFrameBytes(hf, next) == 0) len = 0;
    }
    if (len > 0) {
      Mp3FrameFeed(hf, rec, rec->srcAt + p, src + p, len);
      p += uint32_t(len);
      continue;
    }
    const void* sync = memchr(src + p + 1, 0xFF, have - p - 1);
    uint32_t q = sync ? uint32_t(static_cast<const uint8_t*>(sync) - src) : have;
    Mp3GapWalk(hf, rec, src + p, rec->srcAt + p, rec->srcAt + q);
    p = q;
  }
  memmove(src, src + p, have - p);
  rec->have = have - p;
  rec->srcAt += p;
}

static int Mp3ReadTimed(AudioStream* s, uint8_t* out, int length) {
  StreamMp3& m = s->mp3;
  auto* rec = static_cast<Mp3Decoder*>(m.handle);
  FileHandle* file = s->hourFile->file;
  const uint32_t fb = s->hourFile->channels * 2u;
  int total = 0;
  uint32_t read = 0;
  for (;;) {
    if (Mp3HandOut(&m, rec, out, length, &total)) return total;
    if (rec->markCount > 0 && rec->marks[rec->markHead].at <= rec->decoded) {
      rec->silenceOwed += uint64_t(rec->marks[rec->markHead].samples) * fb;
      rec->markHead = (rec->markHead + 1) % MP3_MARKS;
      rec->markCount--;
      continue;
    }
    // One conversion fills the destination block, reading more source as it needs; decoded
    // audio never runs past the place of the next silence.
    m.handedOut = m.dstLengthUsed = 0;
    uint32_t made = 0;
    for (;;) {
      int64_t room = int64_t(m.dstSize - m.dstSize % fb);
      if (rec->markCount > 0) room = std::min(room, (rec->marks[rec->markHead].at - rec->decoded) * fb);
      if (made >= room) break;
      uint32_t k = Mp3DecMpg123Convert(rec->dec, m.dst + made, uint32_t(room) - made);
      if (k > 0) {
        uint32_t drop = uint32_t(std::min<int64_t>(rec->dropOut, k / fb)) * fb;
        memmove(m.dst + made, m.dst + made + drop, k - drop);
        rec->dropOut -= drop / fb;
        made += k - drop;
        rec->decoded += k / fb;
        continue;
      }
      if (read >= rec->readBudget) break;
      int64_t got = FileRead(file, m.src + rec->have, m.srcSize);
      rec->expectPos = FilePos(file);
      if (got <= 0) break;
      read += uint32_t(got);
      rec->have += uint32_t(got);
      Mp3SourceWalk(s->hourFile, rec, m.src);
      if (rec->markCount > 0 && rec->marks[rec->markHead].at <= rec->decoded) break;
    }
    m.dstLengthUsed = made;
    bool due = rec->markCount > 0 && rec->marks[rec->markHead].at <= rec->decoded;
    if (made == 0 && !due) return total;  // the end of the data, or of this call's reading
  }
}

int Mp3ReadChunk(AudioStream* s, uint8_t* out, int length) {
  if (!s || !s->mp3.handle || !s->hourFile || !s->hourFile->file || !out || length <= 0) return 0;
  StreamMp3& m = s->mp3;
  auto* rec = static_cast<Mp3Decoder*>(m.handle);
  FileHandle* file = s->hourFile->file;
  // Someone moved the file: what was decoded belongs to the old position.
  if (FilePos(file) != rec->expectPos) Mp3DecoderDiscard(s);
  if (rec->timed) return Mp3ReadTimed(s, out, length);
  int total = 0;
  // A damaged or zero-padded file could otherwise be read to its end in one call: the main
  // thread reads at most readBudget source bytes here and hands out what that gave.
  uint32_t read = 0;
  for (;;) {
    if (Mp3HandOut(&m, rec, out, length, &total)) return total;
    if (rec->undecodedAfter > 0) {  // the bytes that followed the audio just handed out
      rec->silenceOwed += Mp3SilenceFor(s->hourFile, rec, rec->undecodedAfter);
      rec->undecodedAfter = 0;
      continue;
    }
    if (read >= rec->readBudget) return total;
    m.handedOut = m.dstLengthUsed = 0;
    // One conversion fills the whole destination block; the decoder keeps the source bytes
    // it has not used, so more are read only when it needs them.
    uint32_t made = Mp3DecMpg123Convert(rec->dec, m.dst, m.dstSize);
    uint64_t undecoded = 0;  // source bytes before any audio of this block that gave none
    while (made < m.dstSize && read < rec->readBudget) {
      int64_t got = FileRead(file, m.src, m.srcSize);
      rec->expectPos = FilePos(file);
      if (got <= 0) break;
      read += uint32_t(got);
      m.srcLength = uint32_t(got);
      if (Mp3DecMpg123Feed(rec->dec, m.src, m.srcLength) != 0) break;
      m.srcLengthUsed = m.srcLength;
      uint32_t k = Mp3DecMpg123Convert(rec->dec, m.dst + made, m.dstSize - made);
      if (k == 0 && made == 0) undecoded += uint64_t(got);
      if (k == 0 && made > 0) {  // silence after this block's audio: heard once it is out
        rec->undecodedAfter = uint64_t(got);
        break;
      }
      made += k;
    }
    m.dstLengthUsed = made;
    if (undecoded > 0) rec->silenceOwed += Mp3SilenceFor(s->hourFile, rec, undecoded);
    if (made == 0 && undecoded == 0 && rec->undecodedAfter == 0) return total;  // the end of the data
  }
}

void Mp3DecoderClose(AudioStream* s) {
  if (!s || !s->mp3.handle) return;
  StreamMp3& m = s->mp3;
  auto* rec = static_cast<Mp3Decoder*>(m.handle);
  Mp3DecMpg123Close(rec->dec);
  MemFree(rec);
  MemFree(m.src);
  MemFree(m.dst);
  m.src = m.dst = nullptr;
  m.srcSize = m.dstSize = 0;
  m.handedOut = m.srcLength = m.srcLengthUsed = m.dstLengthUsed = 0;
  m.handle = nullptr;
  s->readHook = nullptr;
}
