// LOG and DELTA codecs and the chunk reader and writer. One table look-up per sample keeps the
// record path cheap; the tables are built from the segment rules at compile time.
#include "audio/codec.h"

#include <strings.h>

#include <array>
#include <bit>
#include <cstring>

#include "audio/hourfile.h"
#include "audio/mp3.h"
#include "audio/stream.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"

DeltaDecoderState PlaybackDeltaState;

/*=== tables ===*/

// The code bits of a magnitude 0..32767 (without the sign): the segment of its highest set bit
// marks the low bits, the bits below it become the mantissa.
static constexpr uint8_t LogCodeOf(uint32_t m) {
  if (m >= 16384) return uint8_t(((m >> 7) & 0x78) + 7);
  if (m >= 8192) return uint8_t(((m >> 6) & 0x78) + 5);
  if (m >= 4096) return uint8_t(((m >> 5) & 0x78) + 3);
  if (m >= 2048) return uint8_t(((m >> 4) & 0x70) + 1);
  if (m >= 1024) return uint8_t(((m >> 3) & 0x70) + 9);
  if (m >= 512) return uint8_t(((m >> 2) & 0x70) + 14);
  if (m >= 256) return uint8_t(((m >> 1) & 0x70) + 12);
  if (m >= 128) return uint8_t((m & 0x70) + 10);
  if (m >= 64) return uint8_t(((m << 1) & 0x70) + 8);
  if (m >= 32) return uint8_t(((m << 2) & 0x70) + 6);
  if (m >= 16) return uint8_t(((m << 3) & 0x70) + 4);
  if (m >= 8) return uint8_t(((m << 4) & 0x70) + 2);
  return uint8_t((m << 4) & 0x70);
}

// The magnitude a code byte stands for, by its low nibble (7/15, 5/13, 3/11 share a row).
static constexpr int32_t LogMagnitudeOf(uint8_t b) {
  uint32_t hi3 = (b & 0x70) + 0x80, hi4 = (b & 0x78) + 0x80;
  switch (b & 15) {
    case 7: case 15: return int32_t(hi4 * 128);
    case 5: case 13: return int32_t(hi4 * 64);
    case 3: case 11: return int32_t(hi4 * 32);
    case 1: return int32_t(hi3 * 16);
    case 9: return int32_t(hi3 * 8);
    case 14: return int32_t(hi3 * 4);
    case 12: return int32_t(hi3 * 2);
    case 10: return int32_t(hi3);
    case 8: return int32_t(hi3 / 2);
    case 6: return int32_t(hi3 / 4);
    case 4: return int32_t(hi3 / 8);
    case 2: return int32_t(hi3 / 16);
    default: return int32_t((b & 0x70) / 16);
  }
}

// Code byte of every 16-bit sample, indexed by the sample's bit pattern.
static constexpr std::array<uint8_t, 65536> LOG_ENCODE = [] {
  std::array<uint8_t, 65536> t{};
  for (uint32_t u = 0; u < 65536; u++) {
    int32_t x = int16_t(uint16_t(u));
    // -32768 has no positive twin: it is coded like -32767.
    t[u] = x < 0 ? uint8_t(0x80 | LogCodeOf(x == -32768 ? 32767 : uint32_t(-x))) : LogCodeOf(uint32_t(x));
  }
  return t;
}();

// Signed sample of every code byte (0x80 gives 0).
static constexpr std::array<int16_t, 256> LOG_DECODE = [] {
  std::array<int16_t, 256> t{};
  for (uint32_t b = 0; b < 256; b++) {
    int32_t m = LogMagnitudeOf(uint8_t(b));
    t[b] = int16_t(b & 0x80 ? -m : m);
  }
  return t;
}();

/*=== codecs ===*/

// Samples are little-endian, as the host's own: one 16-bit access through memcpy (which also
// keeps the byte and sample views of one buffer free of aliasing trouble).
static_assert(std::endian::native == std::endian::little, "16-bit samples are little-endian");
static inline int16_t LoadSample(const uint8_t* p) {
  int16_t v;
  memcpy(&v, p, 2);
  return v;
}
static inline void StoreSample(uint8_t* p, int16_t v) { memcpy(p, &v, 2); }

// Resolves the in-place conventions; false when neither buffer is given.
static bool CodecBuffers(void*& out, const void*& in) {
  if (!out && !in) return false;
  if (!out) out = const_cast<void*>(in);
  if (!in) in = out;
  return true;
}

int LogEncode(void* outv, const void* inv, int count) {
  if (!CodecBuffers(outv, inv)) return -1;
  auto* out = static_cast<uint8_t*>(outv);
  auto* in = static_cast<const uint8_t*>(inv);
  // Byte i lands where sample i began: never over a sample not yet read.
  for (int i = 0; i < count; i++) out[i] = LOG_ENCODE[in[2 * i] | in[2 * i + 1] << 8];
  return 0;
}

int LogDecode(void* outv, const void* inv, int count) {
  if (!CodecBuffers(outv, inv)) return -1;
  auto* out = static_cast<uint8_t*>(outv);
  auto* in = static_cast<const uint8_t*>(inv);
  // Last to first: sample i covers codes 2i and 2i+1, which are already decoded. Blocks of 8
  // codes are read whole before their 16 bytes are written, which keeps that true.
  int i = count;
  while (i % 8) {
    i--;
    StoreSample(out + 2 * i, LOG_DECODE[in[i]]);
  }
  while (i > 0) {
    i -= 8;
    uint8_t c[8];
    memcpy(c, in + i, 8);
    int16_t v[8];
    for (int k = 0; k < 8; k++) v[k] = LOG_DECODE[c[k]];
    memcpy(out + 2 * i, v, 16);
  }
  return 0;
}

// Digital silence makes zero codes in every buffer, some thirty a second: one line a minute
// keeps the console readable and still says how much it stands for.
enum { DELTA_REPORT_MS = 60000 };
static struct {
  bool printed;
  int64_t lastMs;
  int buffers;
  int64_t zeros;
} DeltaReport;

void DeltaReportReset() { DeltaReport = {}; }

static void DeltaReportZeros(int zeros) {
  int64_t now = ClockMonoMs();
  DeltaReport.buffers++;
  DeltaReport.zeros += zeros;
  if (DeltaReport.printed && now - DeltaReport.lastMs < DELTA_REPORT_MS) return;
  if (DeltaReport.buffers == 1)
    Printf("Comp ERR %d\n", zeros);
  else
    Printf("Comp ERR %lld in %d buffers\n", (long long)DeltaReport.zeros, DeltaReport.buffers);
  DeltaReport = {true, now, 0, 0};
}

int DeltaEncode(void* outv, const void* inv, int count, DeltaEncoderState* state) {
  if (!CodecBuffers(outv, inv)) return -1;
  if (!state) return -1;
  auto* out = static_cast<uint8_t*>(outv);
  auto* in = static_cast<const uint8_t*>(inv);
  int16_t p0 = state->predictor[0], p1 = state->predictor[1];
  int zeros = 0;
  for (int i = 0; i < count; i++) {
    int16_t t = p0;  // alternate predictors: left and right of interleaved stereo
    p0 = p1;
    p1 = t;
    int16_t d = int16_t(uint16_t(LoadSample(in + 2 * i) - p1));
    uint8_t code = LOG_ENCODE[uint16_t(d)];
    // Follow exactly what the decoder will rebuild.
    p1 = int16_t(uint16_t(p1 + LOG_DECODE[code]));
    out[i] = code;
    zeros += (code & 0x7F) == 0;
  }
  state->predictor[0] = p0;
  state->predictor[1] = p1;
  if (zeros) DeltaReportZeros(zeros);
  return 0;
}

int DeltaDecode(void* outv, const void* inv, int count, DeltaDecoderState* state) {
  if (!CodecBuffers(outv, inv)) return -1;
  if (!state) return -1;
  if (count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(outv);
  LogDecode(out, inv, count);
  int32_t a0 = state->accumulator[0], a1 = state->accumulator[1];
  int64_t s0 = 0, s1 = 0;  // 64 bits: a caller may hand over more than one buffer's worth
  auto step = [](int32_t acc, int16_t d) {
    int32_t v = acc + d;
    return v > 32767 ? 32767 : v < -32767 ? -32767 : v;
  };
  int i = 0;
  for (; i + 1 < count; i += 2) {
    a0 = step(a0, LoadSample(out + 2 * i));
    a1 = step(a1, LoadSample(out + 2 * i + 2));
    StoreSample(out + 2 * i, int16_t(a0));
    StoreSample(out + 2 * i + 2, int16_t(a1));
    s0 += a0;
    s1 += a1;
  }
  if (i < count) {  // a cut-short file may end on a lone code: it belongs to the first channel
    a0 = step(a0, LoadSample(out + 2 * i));
    StoreSample(out + 2 * i, int16_t(a0));
    s0 += a0;
  }
  int32_t a[2] = {a0, a1};
  int64_t sum[2] = {s0, s1};
  for (int c = 0; c < 2; c++) {
    int32_t mean = int32_t(sum[c] / count);
    int32_t& avg = state->average[c];
    avg = avg - avg / 4 + mean;
    state->accumulator[c] = a[c] - avg / 32;  // drift back toward zero
  }
  return 0;
}

int SampleEncode(void* out, const void* in, int count, int codec, DeltaEncoderState* state) {
  if (codec == CODEC_LOG) return LogEncode(out, in, count);
  if (codec == CODEC_DELTA) return DeltaEncode(out, in, count, state);
  return 0;
}

int SampleDecode(void* out, const void* in, int count, int codec, DeltaDecoderState* state) {
  if (codec == CODEC_LOG) return LogDecode(out, in, count);
  if (codec == CODEC_DELTA) return DeltaDecode(out, in, count, state);
  return 0;
}

/*=== chunks ===*/

int HourFileReadChunk(HourFile* hf, uint8_t* buf, int length, const char* formatName,
                      DeltaDecoderState* dds) {
  if (!hf || !hf->file || !buf || length < 0) return -1;
  const AudioFormat* fmt = AudioFormatFind(formatName);
  if (fmt && fmt->storage != AUDIOFORMAT_RIFF_PCM) return 0;  // MPEG bytes are not PCM
  int codec = fmt ? int(fmt->codec) : int(CODEC_NONE);
  if (codec == CODEC_NONE) return int(FileRead(hf->file, buf, length));
  int64_t got = FileRead(hf->file, buf, length / 2);
  if (got <= 0) return int(got);
  if (SampleDecode(buf, buf, int(got), codec, dds) != 0) return -1;
  return int(got) * 2;
}

int HourFileWriteChunk(HourFile* hf, uint8_t* buf, int length, const char* formatName,
                       DeltaEncoderState* des) {
  if (!hf || !hf->file || !buf || length < 0) return -1;
  const AudioFormat* fmt = AudioFormatFind(formatName);
  if (fmt && fmt->storage == AUDIOFORMAT_MP3) return 0;
  if (!fmt || fmt->storage != AUDIOFORMAT_RIFF_PCM || fmt->deviceBits != 16) {
    // No codec here turns 16-bit PCM into this format: the chunk is lost, and said so.
    hf->writeErrors++;
    return 0;
  }
  int codec = int(fmt->codec);
  int stored = length;
  if (codec != CODEC_NONE) {
    if (SampleEncode(buf, buf, length / 2, codec, des) != 0) return -1;
    stored = length / 2;
  }
  return int(HourFileStore(hf, buf, stored));
}

int StreamReadChunk(AudioStream* s, uint8_t* buf, int length, const char* formatName) {
  if (!s) return -1;
  if (s->readHook) return s->readHook(s, buf, length);
  return HourFileReadChunk(s->hourFile, buf, length, formatName, &PlaybackDeltaState);
}

int StreamWriteChunk(AudioStream* s, uint8_t* buf, int length, const char* formatName) {
  if (!s) return -1;
  // An MP3 stream never stores raw PCM, even without an encoder.
  if (formatName && strncasecmp(formatName, "MP3 ", 4) == 0) {
    if (!s->mp3.handle && s->hourFile && s->hourFile->file) {
      s->hourFile->writeErrors++;  // audio that reaches no file is a write error
      return 0;
    }
    return Mp3WriteChunk(s, buf, length);
  }
  DeltaEncoderState des;
  memcpy(des.predictor, s->deltaPredictor, sizeof des.predictor);
  int n = HourFileWriteChunk(s->hourFile, buf, length, formatName, &des);
  memcpy(s->deltaPredictor, des.predictor, sizeof des.predictor);
  return n;
}
