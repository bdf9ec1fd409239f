// Hour files: the format table, the RIFF and raw MP3 headers, the time mapping and padding.
// The bytes are written exactly as other installations and archives expect them.
#include "audio/hourfile.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "model/notify.h"
#include "platform/console.h"

/*=== tables ===*/

const AudioFormat AudioFormatTable[] = {
    // name          prefix creatable storage                codec        tag                      ratio bits
    {"PCM 8Bit",     false, false, AUDIOFORMAT_RIFF_PCM,   CODEC_NONE,  HOURFILE_TAG_PCM,        1, 8},
    {"PCM 16Bit",    false, true,  AUDIOFORMAT_RIFF_PCM,   CODEC_NONE,  HOURFILE_TAG_PCM,        1, 16},
    {"PCM LOG",      false, true,  AUDIOFORMAT_RIFF_PCM,   CODEC_LOG,   HOURFILE_TAG_LOG,        2, 16},
    {"PCM DELTA",    false, true,  AUDIOFORMAT_RIFF_PCM,   CODEC_DELTA, HOURFILE_TAG_DELTA,      2, 16},
    // No 4:1 codec exists: its samples are stored as plain 16-bit PCM, so its ratio is 1.
    {"PCM DELTA4:1", false, true,  AUDIOFORMAT_RIFF_PCM,   CODEC_NONE,  HOURFILE_TAG_DELTA41,    1, 16},
    {"MPEG2 ",       true,  true,  AUDIOFORMAT_RIFF_MPEG2, CODEC_NONE,  HOURFILE_TAG_MPEG,       1, 0},
    {"MPEG3 ",       true,  false, AUDIOFORMAT_RIFF_MPEG3, CODEC_NONE,  HOURFILE_TAG_MPEGLAYER3, 1, 0},
    {"MP3 ",         true,  true,  AUDIOFORMAT_MP3,        CODEC_NONE,  0,                       1, 16},
};
const int AudioFormatCount = sizeof AudioFormatTable / sizeof AudioFormatTable[0];

int32_t KBytesPerHour = 28125;

const uint32_t MpegBitRateTable[2][3][16] = {
    {
        {1000, 32000, 64000, 96000, 128000, 160000, 192000, 224000, 256000, 288000, 320000,
         352000, 384000, 416000, 448000, 0},
        {1000, 32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000,
         256000, 320000, 384000, 0},
        {1000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000,
         224000, 256000, 320000, 0},
    },
    {
        {1000, 32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 144000, 160000, 176000,
         192000, 224000, 256000, 0},
        {1000, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000,
         128000, 144000, 160000, 0},
        {1000, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000,
         128000, 144000, 160000, 0},
    },
};

const uint32_t MpegSampleRateTable[3][4] = {
    {44100, 48000, 32000, 0},
    {22050, 24000, 16000, 0},
    {11025, 12000, 8000, 0},
};

static const int HOURFILE_MPEG2_RATES[] = {32, 48, 56, 64, 80, 96, 112, 128};

/*=== little helpers ===*/

static void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
static void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
static uint32_t Get16(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8; }
static uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }

static bool HasPrefixNoCase(const char* name, const char* prefix) {
  return strncasecmp(name, prefix, strlen(prefix)) == 0;
}

// The name of a descriptor as a bounded string (formatName may lack its terminator).
static void CopyName(char* dst, size_t size, const char* src) {
  snprintf(dst, size, "%s", src);
}

/*=== formats ===*/

const AudioFormat* AudioFormatFind(const char* name) {
  if (!name) return nullptr;
  for (const AudioFormat& f : AudioFormatTable) {
    if (f.prefix ? HasPrefixNoCase(name, f.name) : strcasecmp(name, f.name) == 0) return &f;
  }
  return nullptr;
}

int AudioFormatBitRate(const char* name) {
  const AudioFormat* f = AudioFormatFind(name);
  if (!f || !f->prefix) return 0;
  int n = 0;
  for (const char* p = name + strlen(f->name); *p >= '0' && *p <= '9' && n < 100000; p++) {
    n = n * 10 + (*p - '0');
  }
  return n;
}

/*=== MPEG frame headers ===*/

static bool IsFrameHeader(uint32_t h) { return (h & 0xFFE00000u) == 0xFFE00000u; }

uint32_t Mp3FindFrameHeader(const uint8_t* bytes, int count) {
  if (!bytes) return 0;
  for (int i = 0; i < count - 4; i++) {
    if (bytes[i] == 0xFF && (bytes[i + 1] & 0xE0) == 0xE0) {
      return uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 |
             uint32_t(bytes[i + 2]) << 8 | bytes[i + 3];
    }
  }
  return 0;
}

int Mp3FrameBitRate(uint32_t h) {
  uint32_t layer = (h >> 17) & 3, index = (h >> 12) & 15;
  if (!IsFrameHeader(h) || layer == 0 || index == 15) return 128000;
  int version = ((h >> 19) & 3) == 3 ? 0 : 1;
  return int(MpegBitRateTable[version][3 - layer][index]);
}

int Mp3FrameMode(uint32_t h) { return IsFrameHeader(h) ? int((h >> 6) & 3) : 2; }

int Mp3FrameSampleRate(uint32_t h) {
  uint32_t version = (h >> 19) & 3, index = (h >> 10) & 3;
  if (!IsFrameHeader(h) || index == 3 || version == 1) return 44100;
  int row = version == 3 ? 0 : version == 2 ? 1 : 2;
  return int(MpegSampleRateTable[row][index]);
}

uint32_t Mp3BuildFrameHeader(uint8_t out[4], int channels, uint32_t sampleRate, uint32_t bitRate) {
  static const uint32_t versionBits[3] = {3, 2, 0};
  for (int row = 0; row < 3; row++) {
    for (int si = 0; si < 4; si++) {
      if (MpegSampleRateTable[row][si] != sampleRate || sampleRate == 0) continue;
      const uint32_t* rates = MpegBitRateTable[row == 0 ? 0 : 1][2];
      uint32_t bi = 15;
      for (uint32_t i = 0; i < 15; i++) {
        if (rates[i] == bitRate) {
          bi = i;
          break;
        }
      }
      uint32_t mode = channels == 1 ? 3 : 2;
      uint32_t h = 0xFFE00000u | versionBits[row] << 19 | 1u << 17 | bi << 12 | uint32_t(si) << 10 |
                   mode << 6;
      out[0] = uint8_t(h >> 24);
      out[1] = uint8_t(h >> 16);
      out[2] = uint8_t(h >> 8);
      out[3] = uint8_t(h);
      return h;
    }
  }
  return 0;
}

// Row of MpegSampleRateTable holding the rate (0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5), or -1.
static int Mp3RateRow(uint32_t sampleRate, int* index) {
  for (int row = 0; row < 3; row++) {
    for (int si = 0; si < 3; si++) {
      if (MpegSampleRateTable[row][si] == sampleRate) {
        if (index) *index = si;
        return row;
      }
    }
  }
  return -1;
}

// Bit-rate index of a layer III rate for the rate row; 0 when MPEG has no such rate.
static uint32_t Mp3BitRateIndex(int row, uint32_t bitRate) {
  const uint32_t* rates = MpegBitRateTable[row == 0 ? 0 : 1][2];
  for (uint32_t i = 1; i < 15; i++) {
    if (rates[i] == bitRate) return i;
  }
  return 0;
}

bool Mp3BitRateAllowed(uint32_t sampleRate, int kbps) {
  int row = Mp3RateRow(sampleRate, nullptr);
  return row >= 0 && kbps > 0 && Mp3BitRateIndex(row, uint32_t(kbps) * 1000) != 0;
}

int Mp3FrameBytes(uint32_t sampleRate, uint32_t bitRate, bool padded) {
  int row = Mp3RateRow(sampleRate, nullptr);
  if (row < 0 || Mp3BitRateIndex(row, bitRate) == 0) return 0;
  // 1152 samples a frame in MPEG-1, 576 in MPEG-2 and 2.5.
  uint32_t perFrame = row == 0 ? 144 : 72;
  return int(perFrame * bitRate / sampleRate) + (padded ? 1 : 0);
}

int Mp3SilentFrameBuild(uint8_t* out, int room, int channels, uint32_t sampleRate,
                        uint32_t bitRate, bool padded) {
  static const uint32_t versionBits[3] = {3, 2, 0};
  int si = 0, row = Mp3RateRow(sampleRate, &si);
  int bytes = Mp3FrameBytes(sampleRate, bitRate, padded);
  if (row < 0 || bytes == 0 || bytes > room) return 0;
  // As the encoder writes its frames: no CRC (protection bit set), private 0, copyright 0,
  // original 1, and the stream's own channel mode.
  uint32_t mode = channels == 1 ? 3 : 2;
  uint32_t h = 0xFFE00000u | versionBits[row] << 19 | 1u << 17 | 1u << 16 |
               Mp3BitRateIndex(row, bitRate) << 12 | uint32_t(si) << 10 |
               uint32_t(padded ? 1 : 0) << 9 | mode << 6 | 1u << 2;
  memset(out, 0, size_t(bytes));
  out[0] = uint8_t(h >> 24);
  out[1] = uint8_t(h >> 16);
  out[2] = uint8_t(h >> 8);
  out[3] = uint8_t(h);
  // All-zero side info: main data begins here, no granule holds a coded bit, so every
  // decoder rebuilds zero samples; the zero main data after it is never read.
  return bytes;
}

/*=== headers ===*/

int HourFileBuildHeader(const HourFile* hf, HourFileHeader* out) {
  char name[HOURFILE_FORMAT_CHARS];
  CopyName(name, sizeof name, hf->formatName);
  const AudioFormat* fmt = AudioFormatFind(name);
  if (!fmt || !fmt->creatable) return 2;
  HourFileHeader h = {};
  if (fmt->storage == AUDIOFORMAT_MP3) {
    int kbps = AudioFormatBitRate(name);
    // Another rate would be written by the encoder as its nearest rate, while the time
    // mapping used the named one.
    if (!Mp3BitRateAllowed(hf->sampleRate, kbps)) return 2;
    if (!Mp3BuildFrameHeader(h.bytes, hf->channels, hf->sampleRate, uint32_t(kbps) * 1000)) return 2;
    h.length = HOURFILE_HEADER_MP3;
    *out = h;
    return 0;
  }
  uint32_t fmtSize = 16, avg, align, bits = 16;
  if (fmt->storage == AUDIOFORMAT_RIFF_MPEG2) {
    int kbps = AudioFormatBitRate(name);
    if (std::find(std::begin(HOURFILE_MPEG2_RATES), std::end(HOURFILE_MPEG2_RATES), kbps) ==
        std::end(HOURFILE_MPEG2_RATES)) {
      return 2;
    }
    fmtSize = 40;
    avg = uint32_t(kbps) * 1000 / 8 * hf->channels;
    align = avg * 36 / 1000;
    uint8_t* x = h.bytes + 36;
    Put16(x, 22);                                       // extra size
    Put16(x + 2, 2);                                    // head layer
    Put32(x + 4, uint32_t(hf->channels) * kbps * 1000); // head bit rate, all channels
    Put16(x + 8, hf->channels == 2 ? 4 : 8);            // head mode
    Put16(x + 10, 15);                                  // head mode extension
    Put16(x + 12, 1);                                   // head emphasis
    Put16(x + 14, 0x18);                                // head flags
    // PTS low and high stay 0.
  } else {
    avg = hf->sampleRate * hf->channels * 2 / fmt->ratio;
    align = 4;  // whatever the channel count, as every installation writes it
  }
  memcpy(h.bytes, "RIFF", 4);
  Put32(h.bytes + 4, HOURFILE_HEADER_BLOCK);  // fixed, never the file length
  memcpy(h.bytes + 8, "WAVE", 4);
  memcpy(h.bytes + 12, "fmt ", 4);
  Put32(h.bytes + 16, fmtSize);
  Put16(h.bytes + 20, fmt->tag);
  Put16(h.bytes + 22, hf->channels);
  Put32(h.bytes + 24, hf->sampleRate);
  Put32(h.bytes + 28, avg);
  Put16(h.bytes + 32, align);
  Put16(h.bytes + 34, bits);
  memcpy(h.bytes + 20 + fmtSize, "data", 4);
  Put32(h.bytes + 24 + fmtSize, 0);  // fixed, never updated
  h.length = 28 + fmtSize;
  *out = h;
  return 0;
}

/*=== reading ===*/

enum { HOURFILE_MAX_CHUNKS = 64 };

// Finds the fmt body and the first audio byte of a RIFF file by walking its chunks. The fmt
// chunk must lie within the header block; the data chunk may come later in the file.
// 0 with *fmtAt (offset in block) and *fmtLen set and *origin; 3 when unusable.
static int RiffLocate(FileHandle* f, const uint8_t* block, int count, int* fmtAt, int* fmtLen,
                      int64_t* origin) {
  int64_t size = FileSize(f);
  int64_t pos = 12;
  *fmtAt = -1;
  for (int n = 0; n < HOURFILE_MAX_CHUNKS && pos + 8 <= size; n++) {
    uint8_t head[8];
    if (pos + 8 <= count) {
      memcpy(head, block + pos, 8);
    } else if (FileSeek(f, pos, FILE_SEEK_START) != pos || FileRead(f, head, 8) != 8) {
      break;
    }
    uint32_t len = Get32(head + 4);
    if (memcmp(head, "fmt ", 4) == 0 && *fmtAt < 0) {
      if (len < 16 || pos + 8 + 16 > count) return 3;
      *fmtAt = int(pos + 8);
      *fmtLen = int(std::min<int64_t>(len, count - (pos + 8)));
    } else if (memcmp(head, "data", 4) == 0) {
      if (*fmtAt < 0) return 3;
      *origin = pos + 8;
      return 0;
    }
    pos += 8 + int64_t(len) + (len & 1);
  }
  return 3;
}

// Copies up to n bytes of the fmt body into waveFormat, zeroing the rest.
static void CopyWaveFormat(HourFile* hf, const uint8_t* body, int have, int n) {
  memset(hf->waveFormat, 0, sizeof hf->waveFormat);
  memcpy(hf->waveFormat, body, size_t(std::clamp(std::min(have, n), 0, int(HOURFILE_WAVEFORMAT_BYTES))));
}

static int ReadRiffHeader(HourFile* hf, FileHandle* f, const uint8_t* block, int count) {
  int at = 0, len = 0;
  int64_t origin = 0;
  if (RiffLocate(f, block, count, &at, &len, &origin) != 0) return 3;
  const uint8_t* body = block + at;
  uint32_t tag = Get16(body), channels = Get16(body + 2), rate = Get32(body + 4);
  uint32_t avg = Get32(body + 8), bits = Get16(body + 14);
  if (tag != HOURFILE_TAG_MPEGLAYER3 && (channels < 1 || channels > 2 || rate < 1 || rate > 384000)) {
    return 3;  // no stream could play it, and the time mapping would be meaningless
  }
  const char* name = nullptr;
  switch (tag) {
    case HOURFILE_TAG_PCM:
      snprintf(hf->formatName, sizeof hf->formatName, "PCM %uBit", bits);
      break;
    case HOURFILE_TAG_LOG: name = "PCM LOG"; break;
    case HOURFILE_TAG_DELTA: name = "PCM DELTA"; break;
    case HOURFILE_TAG_DELTA41: name = "PCM DELTA4:1"; break;
    case HOURFILE_TAG_MPEG: {
      if (len < 24) return 3;
      uint32_t perChannel = Get32(body + 20) / channels;
      snprintf(hf->formatName, sizeof hf->formatName, "MPEG2 %uK", perChannel / 1000);
      CopyWaveFormat(hf, body, count - at, 40);
      break;
    }
    case HOURFILE_TAG_MPEGLAYER3: {
      uint32_t bitRate = avg * 8;
      channels = 2;
      rate = 44100;
      bits = 16;
      hf->bytesPerSecond = bitRate / 8;
      snprintf(hf->formatName, sizeof hf->formatName, "MPEG3 %uK", bitRate / 1000);
      CopyWaveFormat(hf, body, count - at, 30);
      break;
    }
    default:
      CopyWaveFormat(hf, body, count - at, HOURFILE_WAVEFORMAT_BYTES);
      snprintf(hf->formatName, sizeof hf->formatName, "FORMAT %u", tag);
      break;
  }
  if (name) CopyName(hf->formatName, sizeof hf->formatName, name);
  hf->channels = uint16_t(channels);
  hf->sampleRate = rate;
  hf->bitsPerSample = uint16_t(bits);
  // Time counts from the first audio byte, not from the end of the header block.
  hf->dataOrigin = origin;
  FileSetDataOrigin(f, origin, -1);
  return 0;
}

// Bytes of the layer III frame that header h begins; 0 when h is no such header (reserved
// version or rate, free or bad bit rate).
static int Mp3HeaderFrameBytes(uint32_t h) {
  uint32_t version = (h >> 19) & 3, layer = (h >> 17) & 3, index = (h >> 12) & 15;
  if (!IsFrameHeader(h) || version == 1 || layer != 1 || index == 0 || index == 15 || ((h >> 10) & 3) == 3) {
    return 0;
  }
  return Mp3FrameBytes(uint32_t(Mp3FrameSampleRate(h)), uint32_t(Mp3FrameBitRate(h)), (h >> 9) & 1);
}

static uint32_t Be32(const uint8_t* b) {
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// Whether a frame of h's kind (version, layer, rate) begins at byte `at` of the file.
static bool Mp3HeaderAt(FileHandle* f, const uint8_t* block, int count, int64_t at, uint32_t h) {
  uint8_t b[4];
  if (at + 4 <= count) {
    memcpy(b, block + at, 4);
  } else if (FileSeek(f, at, FILE_SEEK_START) != at || FileRead(f, b, 4) != 4) {
    return false;
  }
  uint32_t g = Be32(b);
  return Mp3HeaderFrameBytes(g) > 0 && (g & 0xFFFE0C00u) == (h & 0xFFFE0C00u);
}

// The first frame header of the block that a second one follows where its length says (or,
// at the head of an hour file, the recorder's lone header followed by the encoder's first
// frame or by the zero bytes older recordings padded with); 0 when there is none. A chance
// sync in a damaged header block is not taken for MP3.
static uint32_t Mp3FindConfirmedHeader(FileHandle* f, const uint8_t* block, int count) {
  for (int i = 0; i + 4 <= count; i++) {
    if (block[i] != 0xFF || (block[i + 1] & 0xE0) != 0xE0) continue;
    uint32_t h = Be32(block + i);
    int len = Mp3HeaderFrameBytes(h);
    if (len == 0) continue;
    if (i == 0 && count >= 8) {
      if (Mp3HeaderAt(f, block, count, 4, h)) return h;
      bool zeros = true;
      for (int k = 4; k < count && zeros; k++) zeros = block[k] == 0;
      if (zeros) return h;
    }
    if (Mp3HeaderAt(f, block, count, i + len, h)) return h;
  }
  return 0;
}

static int ReadMp3Header(HourFile* hf, FileHandle* f, const uint8_t* block, int count) {
  uint32_t h = Mp3FindConfirmedHeader(f, block, count);
  if (!h) return 3;
  uint32_t bitRate = uint32_t(Mp3FrameBitRate(h));
  hf->channels = Mp3FrameMode(h) == 3 ? 1 : 2;
  hf->bytesPerSecond = bitRate / 8;
  hf->sampleRate = uint32_t(Mp3FrameSampleRate(h));
  hf->bitsPerSample = 16;
  uint8_t* w = hf->waveFormat;
  memset(w, 0, sizeof hf->waveFormat);
  Put16(w, HOURFILE_TAG_MPEGLAYER3);
  Put16(w + 2, hf->channels);
  Put32(w + 4, hf->sampleRate);
  Put32(w + 8, bitRate / 8);
  Put16(w + 12, 1);     // block align
  Put16(w + 14, 0);     // bits per sample
  Put16(w + 16, 12);    // extra size
  Put16(w + 18, 1);     // id
  Put32(w + 20, 2);     // flags
  Put16(w + 24, 1);     // block size
  Put16(w + 26, 1);     // frames per block
  Put16(w + 28, 1393);  // codec delay
  snprintf(hf->formatName, sizeof hf->formatName, "MP3 %uK", bitRate / 1000);
  // The header takes no time: the hour's time counts from the byte after it.
  hf->dataOrigin = HOURFILE_HEADER_MP3;
  FileSetDataOrigin(f, HOURFILE_HEADER_MP3, INT32_MAX);
  return 0;
}

// A first character below "0" marks "no path" (empty or blank); here '/' and '.' begin real
// paths, absolute and relative.
static bool HasPath(const HourFile* hf) {
  char c = hf->path[0];
  return c >= '0' || c == '/' || c == '.';
}

int HourFileReadHeader(HourFile* hf) {
  if (!hf) return 1;
  hf->path[HOURFILE_PATH_CHARS - 1] = 0;
  if (!HasPath(hf)) return 4;
  bool write = hf->flags == HOURFILE_WRITE;
  // Opening for update must not make a file that is not there.
  FileHandle* f = FileOpen(hf->path, FILE_READ);
  if (f && write) {
    FileClose(f);
    f = FileOpen(hf->path, FILE_READWRITE);
  }
  if (!f) return 2;
  uint8_t block[HOURFILE_HEADER_BLOCK] = {};
  int64_t got = FileRead(f, block, sizeof block);
  int count = got < 0 ? 0 : int(got);
  if (count < 4) {
    FileClose(f);
    hf->file = nullptr;
    Printf("FailedHeader %d \n", count);
    return 3;
  }
  int rc = memcmp(block, "RIFF", 4) == 0 ? ReadRiffHeader(hf, f, block, count)
                                         : ReadMp3Header(hf, f, block, count);
  if (rc != 0) {
    FileClose(f);
    hf->file = nullptr;
    return rc;
  }
  // The position is left after the header block.
  FileSeek(f, count, FILE_SEEK_START);
  hf->file = f;
  return 0;
}

/*=== creating ===*/

int HourFileCreate(HourFile* hf) {
  if (!hf) return 1;
  if (!hf->formatName[0] || hf->channels == 0 || hf->sampleRate == 0) {
    CopyName(hf->formatName, sizeof hf->formatName, "PCM 16Bit");
    hf->channels = 1;
    hf->bitsPerSample = 16;
    hf->sampleRate = 11025;
  }
  hf->formatName[HOURFILE_FORMAT_CHARS - 1] = 0;
  HourFileHeader header;
  if (HourFileBuildHeader(hf, &header) != 0) {
    Printf("NEW Invalid Format <%s>\n", hf->formatName);
    return 2;
  }
  const AudioFormat* fmt = AudioFormatFind(hf->formatName);
  if (fmt->storage == AUDIOFORMAT_MP3) {
    int kbps = AudioFormatBitRate(hf->formatName);
    uint32_t bitRate = uint32_t(kbps) * 1000;
    KBytesPerHour = int32_t((bitRate / 8 * 3600) / 1024);
    hf->bytesPerSecond = bitRate / 8;
    hf->mp3BitRate = bitRate;
    // Only the frame header: what an earlier format left behind (a block align) would bend
    // the time mapping.
    memset(hf->waveFormat, 0, sizeof hf->waveFormat);
    memcpy(hf->waveFormat, header.bytes, HOURFILE_HEADER_MP3);
    if (HasPath(hf)) Printf("Format MP3 %dK\n", kbps);  // not for a descriptor that stores nothing
  } else if (fmt->storage == AUDIOFORMAT_RIFF_MPEG2) {
    memset(hf->waveFormat, 0, sizeof hf->waveFormat);
    memcpy(hf->waveFormat, header.bytes + 20, 40);
  } else {
    hf->bitsPerSample = 16;
    // The hours left on a disk are those of what is recorded: a PCM hour takes many times
    // an MP3 one. A descriptor that stores nothing has no say.
    if (HasPath(hf) && fmt->ratio > 0) {
      uint64_t perSecond = uint64_t(hf->sampleRate) * hf->channels * 2 / fmt->ratio;
      KBytesPerHour = int32_t(perSecond * 3600 / 1024);
    }
  }
  hf->file = nullptr;
  hf->path[HOURFILE_PATH_CHARS - 1] = 0;
  if (!HasPath(hf)) return 0;  // levels are measured, nothing is stored
  FileHandle* f = FileOpen(hf->path, FILE_CREATE);
  // A file without its header could never be read back: a failed write is a failed create.
  if (!f || FileWrite(f, header.bytes, header.length) != int64_t(header.length)) {
    FileClose(f);
    Printf("NEWFailedCreate <%s>\n", hf->path);
    return 2;
  }
  hf->dataOrigin = header.length;  // for MP3, time counts from the byte after its header
  FileSetDataOrigin(f, hf->dataOrigin, -1);
  hf->file = f;
  return 0;
}

/*=== open and close ===*/

bool HourFileAppendable(const HourFile* hf) {
  const AudioFormat* fmt = AudioFormatFind(hf->formatName);
  if (!fmt || !fmt->creatable || fmt->storage == AUDIOFORMAT_RIFF_MPEG2) return false;
  if (hf->channels < 1 || hf->channels > 2 || hf->bitsPerSample != 16) return false;
  if (Mp3RateRow(hf->sampleRate, nullptr) < 0) return false;
  return fmt->storage != AUDIOFORMAT_MP3 ||
         Mp3BitRateAllowed(hf->sampleRate, int(hf->bytesPerSecond * 8 / 1000));
}

// Moves a recorded file that cannot be continued out of the way, under the first free name of
// NAME.unreadable, NAME.unreadable2, ... 0 when moved.
static int HourFileSetAside(const char* path) {
  char aside[HOURFILE_PATH_CHARS + 24];
  for (int n = 1; n < 100; n++) {
    if (n == 1) {
      snprintf(aside, sizeof aside, "%s.unreadable", path);
    } else {
      snprintf(aside, sizeof aside, "%s.unreadable%d", path, n);
    }
    if (FileExists(aside)) continue;
    if (FileRename(path, aside) != 0) break;
    Printf("Hour file <%s> cannot be recorded into; kept as <%s>\n", path, aside);
    return 0;
  }
  Printf("Hour file <%s> cannot be recorded into and cannot be moved aside\n", path);
  return 1;
}

int HourFileOpen(HourFile* hf) {
  if (!hf) return 1;
  if (hf->flags != HOURFILE_WRITE) return HourFileReadHeader(hf);
  hf->gapCount = 0;  // the gaps are this opening's
  hf->gapsMore = 0;
  hf->appended = false;
  const HourFile wanted = *hf;
  // A link in the place of the hour file would send this hour into its target: the link is
  // moved aside whole, wherever it points, and a file of its own is made.
  hf->path[HOURFILE_PATH_CHARS - 1] = 0;
  if (HasPath(hf) && FileIsLink(hf->path) && HourFileSetAside(hf->path) != 0) return 2;
  int rc = HourFileReadHeader(hf);
  if (rc == 0) {
    int64_t end = FileSeek(hf->file, 0, FILE_SEEK_END);
    if (end > 0 && HourFileAppendable(hf)) {
      hf->writeAt = end;
      hf->appended = end > hf->dataOrigin;
      return 0;  // append in the file's own format
    }
    // Only looked at, never recorded into: nothing to tell of its closing.
    FileClose(hf->file);
    hf->file = nullptr;
  }
  // What the header read left in the descriptor must not shape the new file.
  *hf = wanted;
  hf->file = nullptr;
  hf->path[HOURFILE_PATH_CHARS - 1] = 0;
  if (HasPath(hf) && FileExists(hf->path)) {
    // A recorded file is never truncated: one that cannot be continued is set aside whole. One
    // that may not be written (read only) is not ours to move: it stays as it is.
    if (!FileWritable(hf->path)) return 2;
    FileHandle* f = FileOpen(hf->path, FILE_READ);
    if (!f) return 2;
    int64_t size = FileSize(f);
    FileClose(f);
    // A bare MP3 frame header (a stop right after the hour began) holds no audio.
    if (size > HOURFILE_HEADER_MP3 && HourFileSetAside(hf->path) != 0) return 2;
  }
  rc = HourFileCreate(hf);
  if (rc == 0 && hf->file) hf->writeAt = FilePos(hf->file);
  return rc;
}

static const HourFile* Closing = nullptr;

const HourFile* HourFileClosing() { return Closing; }

int HourFileClose(HourFile* hf) {
  if (!hf) return 1;
  if (!hf->file) return 2;
  FileClose(hf->file);
  hf->file = nullptr;
  // A recorded file is complete as it stands now: what proves the record takes it from here.
  if (hf->flags == HOURFILE_WRITE && hf->path[0]) {
    Closing = hf;
    ViewNotify(VIEW_HOUR_CLOSED, -1, nullptr, hf->path);
    Closing = nullptr;
  }
  return 0;
}

int64_t HourFileBytesMs(const HourFile* hf, int64_t n) {
  const AudioFormat* fmt = hf ? AudioFormatFind(hf->formatName) : nullptr;
  if (!fmt || hf->sampleRate == 0) return 0;
  if (fmt->storage != AUDIOFORMAT_RIFF_PCM) return hf->bytesPerSecond ? n * 1000 / hf->bytesPerSecond : 0;
  int64_t frameBytes = int64_t(hf->channels ? hf->channels : 1) * (hf->bitsPerSample ? hf->bitsPerSample / 8 : 2);
  return n * fmt->ratio * 1000 / (frameBytes * hf->sampleRate);
}

void HourFileGapAdd(HourFile* hf, int64_t at, int64_t bytes, uint8_t why) {
  if (!hf || bytes <= 0) return;
  if (hf->gapCount > 0 && hf->gapsMore == 0) {
    // A stretch the input gave nothing for comes buffer by buffer: one entry for all of it.
    HourFileGap& last = hf->gaps[hf->gapCount - 1];
    if (last.why == why && at >= last.at && at <= last.at + last.bytes) {
      last.bytes = std::max(last.bytes, at + bytes - last.at);
      return;
    }
  }
  if (hf->gapCount == HOURFILE_GAPS_MAX) {
    hf->gapsMore++;
    return;
  }
  hf->gaps[hf->gapCount++] = HourFileGap{at, bytes, why};
}

// A stretch about to be stored as padding: the first of a file is its start (or, continuing a
// file that was there, its restart); any later one, and audio lost to failed writes, an outage.
static void HourFileGapNote(HourFile* hf, int64_t from, int64_t bytes, bool lost) {
  if (bytes <= 0) return;
  uint8_t why = HOURFILE_GAP_OUTAGE;
  if (!lost && hf->gapCount == 0 && hf->gapsMore == 0)
    why = hf->appended ? HOURFILE_GAP_RESTART : from <= hf->dataOrigin ? HOURFILE_GAP_START : HOURFILE_GAP_OUTAGE;
  HourFileGapAdd(hf, from - hf->dataOrigin, bytes, why);
}

/*=== time and position ===*/

uint32_t HourFileTimeToOffset(const HourFile* hf, uint32_t ms) {
  uint64_t s = ms / 1000, f = ms % 1000, offset;
  // Letter case is ignored here too: a name from the configuration such as "mp3 64k" records
  // MP3, and its moments must map as MP3.
  if (HasPrefixNoCase(hf->formatName, "MPEG2")) {
    uint64_t hb = Get32(hf->waveFormat + 20);
    offset = (s * hb) / 8 + (f * hb) / 8000;
  } else if (HasPrefixNoCase(hf->formatName, "MP3 ") || HasPrefixNoCase(hf->formatName, "MPEG3")) {
    uint64_t bps = hf->bytesPerSecond;
    offset = s * bps + (f * bps) / 1000;
    uint32_t align = Get16(hf->waveFormat + 12);
    if (align > 1) offset -= offset % align;
  } else {
    uint64_t rate = hf->sampleRate;
    offset = s * rate + (f * rate) / 1000;
    if (hf->channels) offset *= hf->channels;
    if (hf->bitsPerSample == 16) offset *= 2;
    offset &= ~uint64_t(3);
  }
  return uint32_t(std::min<uint64_t>(offset, UINT32_MAX));
}

uint32_t HourFileStoredOffset(uint32_t offset, const char* formatName) {
  const AudioFormat* fmt = AudioFormatFind(formatName);
  return fmt ? offset / fmt->ratio : offset;
}

int64_t HourFileSeek(FileHandle* f, uint32_t offset, const char* formatName) {
  return FileSeek(f, HourFileStoredOffset(offset, formatName), FILE_SEEK_DATA);
}

/*=== MP3 time ===*/

uint64_t Mp3SampleOfByte(const HourFile* hf, int64_t b) {
  if (!hf || hf->bytesPerSecond == 0) return 0;
  int64_t stored = std::max<int64_t>(b - HOURFILE_HEADER_MP3, 0);
  return uint64_t(stored) * hf->sampleRate / hf->bytesPerSecond;
}

int64_t Mp3ByteOfSample(const HourFile* hf, uint64_t sample) {
  if (!hf || hf->sampleRate == 0) return HOURFILE_HEADER_MP3;
  return HOURFILE_HEADER_MP3 + int64_t(sample * hf->bytesPerSecond / hf->sampleRate);
}

uint64_t HourFileHourFrames(const HourFile* hf) { return hf ? uint64_t(HOURFILE_HOUR_SECONDS) * hf->sampleRate : 0; }

/*=== recording ===*/

// Writes bytes of silence at f's position for the format of hf: whole silent frames for MP3, as
// many as fit, so that no junk lies between them; zero bytes otherwise, added at once (a hole).
// block is the caller's room for the frames. 0, or 1 when a write failed.
static int HourFileFill(const HourFile* hf, FileHandle* f, int64_t bytes, uint8_t* block, int blockSize) {
  const AudioFormat* fmt = AudioFormatFind(hf->formatName);
  int frame = 0, padded = 0;
  uint8_t silent[2][2048];
  if (fmt && fmt->storage == AUDIOFORMAT_MP3) {
    uint32_t bitRate = hf->bytesPerSecond * 8;
    frame = Mp3SilentFrameBuild(silent[0], sizeof silent[0], hf->channels, hf->sampleRate, bitRate, false);
    padded = Mp3SilentFrameBuild(silent[1], sizeof silent[1], hf->channels, hf->sampleRate, bitRate, true);
  }
  // As many frames as the span lasts: an encoder mixes padded frames in so that its frames
  // average perFrame * bitRate / rate bytes, and counting unpadded ones would make the silence
  // last longer than its bytes stand for (16 s in an hour at 44.1 kHz). Of the n frames,
  // `extra` carry the padding byte so that they fill the span; what is left over (less than a
  // frame) stays zero bytes, before them.
  int64_t frames = 0;
  if (frame > 0) {
    int64_t perFrame = Mp3RateRow(hf->sampleRate, nullptr) == 0 ? 144 : 72;
    frames = bytes * int64_t(hf->sampleRate) / (perFrame * int64_t(hf->bytesPerSecond) * 8);
    // One frame more, when it still fits, takes up the rest without zero bytes (at most a frame
    // longer than the span).
    if (bytes - frames * frame > frames && bytes - (frames + 1) * frame >= 0) frames++;
  }
  int64_t extra = frames > 0 ? std::min<int64_t>(bytes - frames * frame, frames) : 0;
  int64_t zeros = bytes - frames * frame - extra;
  if (zeros > 0) {
    // At the end a hole; inside the file (the padding worker) the zeros are there already.
    int64_t pos = FilePos(f), size = FileSize(f);
    if (pos >= size ? FileGrow(f, zeros) != 0 : FileSeek(f, pos + zeros, FILE_SEEK_START) != pos + zeros) return 1;
  }
  while (frames > 0) {
    int used = 0;
    while (frames > 0 && used + padded <= blockSize) {
      bool pad = extra > 0;
      const uint8_t* src = silent[pad ? 1 : 0];
      int len = pad ? padded : frame;
      memcpy(block + used, src, size_t(len));
      used += len;
      frames--;
      if (pad) extra--;
    }
    if (FileWrite(f, block, used) != used) return 1;
  }
  return 0;
}

/*=== the padding worker ===*/

// Minutes of MP3 padding (28 MB for a start at :59) are written by a worker into the hole the
// main thread leaves for them, so that the first recorded buffer is stored at once. One job at
// a time; until it is done the span reads as zero bytes, which every reader takes as silence.
namespace {
enum : int64_t { HOURFILE_PAD_WORKER_BYTES = 256 * 1024 };
std::mutex PadLock;
std::condition_variable PadDone;
bool PadBusy = false;
std::atomic<uint32_t> PadFailures{0};
}  // namespace

static void HourFilePadWork(HourFile fmt, int64_t from, int64_t bytes) {
  std::vector<uint8_t> block(1 << 20);
  FileHandle* f = FileExists(fmt.path) ? FileOpen(fmt.path, FILE_READWRITE) : nullptr;
  bool ok = f && FileSeek(f, from, FILE_SEEK_START) == from &&
            HourFileFill(&fmt, f, bytes, block.data(), int(block.size())) == 0;
  if (FileClose(f) != 0 || !ok) PadFailures++;
  std::lock_guard<std::mutex> g(PadLock);
  PadBusy = false;
  PadDone.notify_all();
}

void HourFilePadWait() {
  std::unique_lock<std::mutex> g(PadLock);
  PadDone.wait(g, [] { return !PadBusy; });
}

// Leaves a hole of bytes at the end of hf's file for the worker to fill. 0, or 1 (nothing
// changed: the caller fills it itself).
static int HourFilePadLater(HourFile* hf, int64_t end, int64_t bytes) {
  HourFilePadWait();
  if (FileGrow(hf->file, bytes) != 0) return 1;
  HourFile fmt = *hf;
  fmt.file = nullptr;
  {
    std::lock_guard<std::mutex> g(PadLock);
    PadBusy = true;
  }
  std::thread(HourFilePadWork, fmt, end, bytes).detach();
  return 0;
}

// Main thread: the room for the frames of a short fill.
static int HourFileFillHere(HourFile* hf, int64_t bytes) {
  static uint8_t block[64 * 1024];
  return HourFileFill(hf, hf->file, bytes, block, int(sizeof block));
}

int64_t HourFilePadTo(HourFile* hf, uint32_t offset) {
  if (!hf || !hf->file) return -1;
  int64_t end = FileSeek(hf->file, 0, FILE_SEEK_END);
  if (end < 0) return -1;
  int64_t at = hf->dataOrigin + HourFileStoredOffset(offset, hf->formatName);
  if (end > at) {
    // The clock went back (a daylight-saving change, a correction): what is there was
    // recorded and stays; the new audio goes after it, later than its moment.
    Printf("Hour file <%s> already runs past this moment; recording continues at its end\n", hf->path);
    hf->writeAt = end;
    return end;
  }
  hf->writeAt = at;
  HourFileGapNote(hf, end, at - end, false);
  const AudioFormat* fmt = AudioFormatFind(hf->formatName);
  bool later = fmt && fmt->storage == AUDIOFORMAT_MP3 && at - end >= HOURFILE_PAD_WORKER_BYTES;
  if (later && HourFilePadLater(hf, end, at - end) == 0) return at;
  // A failed fill (disk full) is audio lost; the next write fills again from where it stopped.
  if (HourFileFillHere(hf, at - end) != 0) hf->writeErrors++;
  return at;
}

// A failed write: audio from the file position `from` on did not reach the file.
static void HourFileLosing(HourFile* hf, int64_t from) {
  hf->writeErrors++;
  if (hf->losing) return;
  hf->losing = true;
  hf->lostFrom = from;
}

int64_t HourFileStore(HourFile* hf, const uint8_t* bytes, int64_t n) {
  if (!hf || !hf->file || !bytes || n < 0) return -1;
  int64_t end = FilePos(hf->file);
  if (end < 0) {
    hf->writeErrors++;
    return 0;
  }
  int64_t at = std::max(hf->writeAt, end);
  hf->writeAt = at + n;
  // A padding the worker could not write is audio lost too (told once it is known).
  if (PadFailures.load(std::memory_order_relaxed) != 0) hf->writeErrors += PadFailures.exchange(0);
  // What failed writes lost stays silence, so that these bytes land at their own moment.
  if (at > end && HourFileFillHere(hf, at - end) != 0) {
    HourFileLosing(hf, end);
    return 0;
  }
  int64_t w = FileWrite(hf->file, bytes, n);
  if (w < n) {
    HourFileLosing(hf, at + w);  // disk full or folder gone: audio is being lost
  } else if (hf->losing) {
    // Stored again: what lies between is silence, and the store tells how long it lasted.
    hf->losing = false;
    hf->resumedLost += std::max<int64_t>(at - hf->lostFrom, 0);
    HourFileGapNote(hf, hf->lostFrom, at - hf->lostFrom, true);
  }
  return w;
}
