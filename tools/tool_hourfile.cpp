// The hour-file commands of kestrivon-tool. encode feeds the recorder's chunk writer with
// 4096-byte buffers as a recording stream does; decode reads as the playback stream does.
#include "tools/tool_hourfile.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/codec.h"
#include "audio/hourfile.h"
#include "audio/mp3.h"
#include "audio/stream.h"
#include "platform/file.h"
#include "model/timestamp.h"
#include "store/export.h"
#include "store/hourstore.h"
#include "tools/tool_mp3time.h"

namespace {

enum { TOOL_BUFFER = STREAM_BUFFER_BYTES };

/*=== WAV files ===*/

struct WavInfo {
  uint16_t channels, bits;
  uint32_t rate;
  int64_t dataStart, dataBytes;
};

uint32_t Le32(const uint8_t* p) {
  return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Finds the fmt and data chunks of a 16-bit PCM WAV; leaves f at the first sample. 0 or 1.
int WavOpenRead(FileHandle* f, WavInfo* w) {
  uint8_t head[12];
  if (FileRead(f, head, 12) != 12 || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0) {
    return 1;
  }
  int64_t size = FileSize(f), pos = 12;
  bool haveFmt = false;
  for (int n = 0; n < 64 && pos + 8 <= size; n++) {
    uint8_t ch[8];
    if (FileSeek(f, pos, FILE_SEEK_START) != pos || FileRead(f, ch, 8) != 8) return 1;
    uint32_t len = Le32(ch + 4);
    if (memcmp(ch, "fmt ", 4) == 0) {
      uint8_t body[16];
      if (len < 16 || FileRead(f, body, 16) != 16) return 1;
      uint16_t tag = Le16(body);
      w->channels = Le16(body + 2);
      w->rate = Le32(body + 4);
      w->bits = Le16(body + 14);
      if ((tag != 1 && tag != 0xFFFE) || w->bits != 16 || w->channels < 1 || w->channels > 2 ||
          w->rate == 0) {
        return 1;
      }
      haveFmt = true;
    } else if (memcmp(ch, "data", 4) == 0) {
      if (!haveFmt) return 1;
      w->dataStart = pos + 8;
      // 0 and 0xFFFFFFFF are what streaming writers leave: the data runs to the end.
      int64_t rest = size - w->dataStart;
      w->dataBytes = (len == 0 || len == 0xFFFFFFFFu || len > rest) ? rest : len;
      return FileSeek(f, w->dataStart, FILE_SEEK_START) == w->dataStart ? 0 : 1;
    }
    pos += 8 + int64_t(len) + (len & 1);
  }
  return 1;
}

// The local moment ms into the hour file at path, by its name (midnight of day 0 for a file
// of another name): where a decoded WAV's bext chunk says it begins.
TimeStamp DecodeStartOf(const char* path, uint32_t ms) {
  TimeStamp start = {0, 0};
  HourFileNameParse(path, &start, nullptr);
  return TimeAdd(start, TimeMake(0, int32_t(ms)));
}

// Writes the 16-bit PCM broadcast WAV header for dataBytes of audio from start. 0 or 1.
int WavWriteHeader(FileHandle* f, uint16_t channels, uint32_t rate, uint32_t dataBytes, TimeStamp start) {
  uint8_t h[EXPORT_WAV_HEADER];
  ExportWavHeader(h, rate, channels, dataBytes, start);
  return FileSeek(f, 0, FILE_SEEK_START) == 0 && FileWrite(f, h, EXPORT_WAV_HEADER) == EXPORT_WAV_HEADER ? 0 : 1;
}

int Fail(const char* what, const char* name) {
  fprintf(stderr, "kestrivon-tool: %s %s\n", what, name);
  return 1;
}

/*=== outputs ===*/

// An output is written under a temporary name made exclusively beside OUT and renamed to OUT
// only when complete: a run that fails leaves no half file under the final name, an OUT that
// was there stays as it was, and a link planted at the temporary name is never followed.
char OutputTemp[HOURFILE_PATH_CHARS + 64];

// True (message printed) when out exists and is not a regular file: a device node, FIFO or
// folder is never replaced by a rename.
bool OutputRefused(const char* out) {
  int kind = FileKindOf(out);
  if (kind != FILE_KIND_FOLDER && kind != FILE_KIND_OTHER) return false;
  Fail("refused: OUT exists and is not a regular file:", out);
  return true;
}

// Creates the temporary file of out. Null (message printed) when it cannot be made.
FileHandle* OutputOpen(const char* out) {
  FileHandle* f = FileCreateTemp(out, OutputTemp, sizeof OutputTemp);
  if (!f) Fail("cannot create", out);
  return f;
}

// Renames the finished temporary file over out when rc is 0, else deletes it. rc, or 1 when
// the rename failed (message printed).
int OutputFinish(const char* out, int rc) {
  if (!OutputTemp[0]) return rc != 0 ? rc : 1;
  if (rc == 0 && FileRename(OutputTemp, out) != 0) rc = Fail("cannot rename the finished output to", out);
  if (rc != 0) FileDelete(nullptr, OutputTemp);
  OutputTemp[0] = '\0';
  return rc;
}

// Copies a path into the descriptor; false when it does not fit.
bool SetPath(HourFile* hf, const char* path) {
  return snprintf(hf->path, sizeof hf->path, "%s", path) < int(sizeof hf->path);
}

// Opens path for reading into the cleared descriptor hf. 0, or 1 with the reason printed.
int ToolHourFileOpenRead(HourFile* hf, const char* path) {
  hf->flags = HOURFILE_READ;
  if (!SetPath(hf, path)) return Fail("path too long:", path);
  int rc = HourFileOpen(hf);
  if (rc == 2 || rc == 4) return Fail("cannot open", path);
  if (rc != 0) return Fail("no usable hour-file header in", path);
  return 0;
}

bool ParseUnsigned(const char* text, uint32_t* out) {
  char* end = nullptr;
  unsigned long v = strtoul(text, &end, 10);
  if (!*text || *end || v > UINT32_MAX || text[0] == '-') return false;
  *out = uint32_t(v);
  return true;
}

// The file of the hour before path's, beside it by the hour files' names into out; false when
// path has no hour file's name.
bool HourBeforePath(const char* path, char* out, size_t size) {
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  CalendarTime c = {};
  int y = 0, mo = 0, d = 0, h = 0;
  if (!HourFileNameIs(path) || sscanf(name, "%4d%2d%2d_%2d", &y, &mo, &d, &h) != 4) return false;
  c.year = y;
  c.month = mo;
  c.monthDay = d;
  c.hour = h;
  char before[32];
  HourFileNameOf(TimeDiff(TimeFromCalendar(c), TimeMake(0, 3600000)), before, sizeof before);
  snprintf(out, size, "%.*s%s", int(name - path), path, before);
  return true;
}

// Decodes the raw MP3 hour file hf (closed on return) to files[1] keeping time: padding and
// lost spans come out as silence. 0 or 1 (message printed).
int DecodeMp3ByTime(HourFile* hf, const char* const files[2], uint32_t from, uint32_t to) {
  FileHandle* out = OutputOpen(files[1]);
  int rc = 0;
  uint64_t written = 0;
  if (!out) {
    rc = 1;
  } else if (WavWriteHeader(out, hf->channels, hf->sampleRate, 0, DecodeStartOf(files[0], from)) != 0) {
    rc = Fail("cannot create", files[1]);
  } else {
    char before[HOURFILE_PATH_CHARS + 32];
    bool hasBefore = HourBeforePath(files[0], before, sizeof before);
    int drc = ToolMp3DecodeTimed(hf, from, to, out, &written, hasBefore ? before : nullptr);
    if (drc == 2) rc = Fail("no MP3 decoder for", files[0]);
    if (drc == 1) rc = Fail("read or write error decoding", files[0]);
    if (rc == 0 && (written > 0xFFFFFFFFull - EXPORT_WAV_HEADER ||
                    WavWriteHeader(out, hf->channels, hf->sampleRate, uint32_t(written),
                                   DecodeStartOf(files[0], from)) != 0)) {
      rc = Fail("write error in", files[1]);
    }
  }
  if (out && FileClose(out) != 0 && rc == 0) rc = Fail("write error in", files[1]);
  HourFileClose(hf);
  return OutputFinish(files[1], rc);
}

}  // namespace

/*=== info ===*/

int ToolHourFileInfo(int argc, char** argv) {
  if (argc != 1) {
    fprintf(stderr, "usage: kestrivon-tool info HOURFILE\n");
    return 2;
  }
  HourFile hf = {};
  if (ToolHourFileOpenRead(&hf, argv[0]) != 0) return 1;
  int64_t size = FileSize(hf.file);
  // The audio the time mapping gives for the stored bytes.
  double stored = double(size > hf.dataOrigin ? size - hf.dataOrigin : 0);
  const AudioFormat* fmt = AudioFormatFind(hf.formatName);
  double perSecond = HourFileTimeToOffset(&hf, 3600000) / 3600.0;
  double seconds = perSecond > 0 ? stored * (fmt ? fmt->ratio : 1) / perSecond : 0;
  printf("format %s\nrate %u\nchannels %u\nbits %u\nbytesPerSecond %u\ndataOrigin %" PRId64
         "\nsize %" PRId64 "\nseconds %.3f\n",
         hf.formatName, hf.sampleRate, unsigned(hf.channels), unsigned(hf.bitsPerSample),
         hf.bytesPerSecond, hf.dataOrigin, size, seconds);
  HourFileClose(&hf);
  return fflush(stdout) == 0 ? 0 : 1;
}

/*=== encode ===*/

int ToolHourFileEncode(int argc, char** argv) {
  const char* format = nullptr;
  const char* files[2] = {};
  int nfiles = 0;
  uint32_t rate = 0, at = 0;
  for (int i = 0; i < argc; i++) {
    if (strcmp(argv[i], "--format") == 0 && i + 1 < argc) {
      format = argv[++i];
    } else if (strcmp(argv[i], "--at") == 0 && i + 1 < argc) {
      if (!ParseUnsigned(argv[++i], &at) || at >= 3600000) return Fail("bad --at", argv[i]);
    } else if (strcmp(argv[i], "--rate") == 0 && i + 1 < argc) {
      if (!ParseUnsigned(argv[++i], &rate) || rate == 0) return Fail("bad --rate", argv[i]);
    } else if (nfiles < 2 && argv[i][0] != '-') {
      files[nfiles++] = argv[i];
    } else {
      nfiles = 3;
    }
  }
  if (!format || nfiles != 2) {
    fprintf(stderr, "usage: kestrivon-tool encode --format NAME [--rate HZ] [--at MS] IN.wav OUT\n");
    return 2;
  }
  if (FileSame(files[0], files[1])) return Fail("refused: OUT is the input file", files[1]);
  if (OutputRefused(files[1])) return 1;
  const AudioFormat* fmt = AudioFormatFind(format);
  if (!fmt || !fmt->creatable || fmt->storage == AUDIOFORMAT_RIFF_MPEG2 ||
      strlen(format) >= HOURFILE_FORMAT_CHARS) {
    return Fail("cannot record in format", format);  // MPEG layer 2 has no encoder here
  }
  FileHandle* in = FileOpen(files[0], FILE_READ);
  if (!in) return Fail("cannot open", files[0]);
  WavInfo wav = {};
  if (WavOpenRead(in, &wav) != 0) {
    FileClose(in);
    return Fail("not a 16-bit PCM WAV file (mono or stereo):", files[0]);
  }
  if (rate && rate != wav.rate) {
    fprintf(stderr, "kestrivon-tool: --rate %u does not agree with %s (%u Hz)\n", rate, files[0], wav.rate);
    FileClose(in);
    return 1;
  }
  HourFile hf = {};
  hf.flags = HOURFILE_WRITE;
  snprintf(hf.formatName, sizeof hf.formatName, "%s", format);
  hf.sampleRate = wav.rate;
  hf.channels = wav.channels;
  hf.bitsPerSample = 16;
  FileHandle* temp = OutputOpen(files[1]);
  if (!temp) {
    FileClose(in);
    return 1;
  }
  FileClose(temp);  // the hour file is made in its place
  if (!SetPath(&hf, OutputTemp)) {
    FileClose(in);
    return OutputFinish(files[1], Fail("path too long:", files[1]));
  }
  if (HourFileCreate(&hf) != 0) {
    FileClose(in);
    return OutputFinish(files[1], Fail("cannot create", files[1]));
  }
  // A recording that began late in the hour: silence up to its moment, as the recorder pads.
  if (at > 0) HourFilePadTo(&hf, HourFileTimeToOffset(&hf, at));
  AudioStream s = {};
  s.flags = STREAM_RECORD;
  s.hourFile = &hf;
  bool mp3 = fmt->storage == AUDIOFORMAT_MP3;
  if (mp3 && Mp3EncoderOpen(&s) != 0) {
    HourFileClose(&hf);
    FileClose(in);
    return OutputFinish(files[1], Fail("no MP3 encoder for", files[1]));
  }
  uint32_t frame = wav.channels * 2u;
  uint8_t buf[TOOL_BUFFER];
  int64_t left = wav.dataBytes;
  int rc = 0;
  while (left > 0) {
    int64_t want = left < int64_t(TOOL_BUFFER) ? left : int64_t(TOOL_BUFFER);
    int64_t got = FileRead(in, buf, want);
    if (got < 0) rc = Fail("read error in", files[0]);
    if (got <= 0) break;
    left -= got;
    int n = int(got - got % frame);  // whole frames only, as a sound device delivers them
    if (n > 0 && StreamWriteChunk(&s, buf, n, hf.formatName) < 0) rc = Fail("write error in", files[1]);
  }
  if (mp3) Mp3EncoderClose(&s);  // flushed: no audio lost at the end
  // A short write (disk full, file too large) returns a count, not an error: the descriptor
  // keeps the tally.
  if (rc == 0 && hf.writeErrors) rc = Fail("write error in", files[1]);
  HourFileClose(&hf);
  FileClose(in);
  return OutputFinish(files[1], rc);
}

/*=== decode ===*/

int ToolHourFileDecode(int argc, char** argv) {
  const char* files[2] = {};
  int nfiles = 0;
  uint32_t from = 0, to = UINT32_MAX;
  for (int i = 0; i < argc; i++) {
    if (strcmp(argv[i], "--from") == 0 && i + 1 < argc) {
      if (!ParseUnsigned(argv[++i], &from)) return Fail("bad --from", argv[i]);
    } else if (strcmp(argv[i], "--to") == 0 && i + 1 < argc) {
      if (!ParseUnsigned(argv[++i], &to)) return Fail("bad --to", argv[i]);
    } else if (nfiles < 2 && argv[i][0] != '-') {
      files[nfiles++] = argv[i];
    } else {
      nfiles = 3;
    }
  }
  if (nfiles != 2 || to < from) {
    fprintf(stderr, "usage: kestrivon-tool decode HOURFILE OUT.wav [--from MS] [--to MS]\n");
    return 2;
  }
  if (FileSame(files[0], files[1])) return Fail("refused: OUT is the input file", files[1]);
  if (OutputRefused(files[1])) return 1;
  HourFile hf = {};
  if (ToolHourFileOpenRead(&hf, files[0]) != 0) return 1;
  const AudioFormat* fmt = AudioFormatFind(hf.formatName);
  if (!fmt || (fmt->deviceBits != 16 && !Mp3FormatDecodes(hf.formatName)) || hf.channels < 1 ||
      hf.channels > 2) {
    HourFileClose(&hf);
    return Fail("cannot decode format", hf.formatName);
  }
  if (fmt->storage == AUDIOFORMAT_MP3) return DecodeMp3ByTime(&hf, files, from, to);
  AudioStream s = {};
  s.flags = STREAM_PLAY;
  s.hourFile = &hf;
  bool mpeg = Mp3FormatDecodes(hf.formatName);
  if (mpeg && Mp3DecoderOpen(&s) != 0) {
    HourFileClose(&hf);
    return Fail("no MP3 decoder for", files[0]);
  }
  PlaybackDeltaState = {};  // a fresh DELTA decoder each run
  HourFileSeek(hf.file, HourFileTimeToOffset(&hf, from), hf.formatName);
  if (mpeg) Mp3DecoderDiscard(&s);
  FileHandle* out = OutputOpen(files[1]);
  int rc = out ? 0 : 1;
  TimeStamp start = DecodeStartOf(files[0], from);
  if (out && WavWriteHeader(out, hf.channels, hf.sampleRate, 0, start) != 0) rc = Fail("cannot create", files[1]);
  uint32_t frame = hf.channels * 2u;
  uint64_t limit = to == UINT32_MAX ? UINT64_MAX
                                    : (uint64_t(to - from) * hf.sampleRate / 1000) * frame;
  uint64_t written = 0;
  uint8_t buf[TOOL_BUFFER];
  while (rc == 0 && written < limit && written < 0xFFFFFFFFull - 2 * TOOL_BUFFER) {
    int n = StreamReadChunk(&s, buf, TOOL_BUFFER, hf.formatName);
    if (n <= 0) break;
    uint64_t take = n;
    if (take > limit - written) take = limit - written;
    if (FileWrite(out, buf, int64_t(take)) != int64_t(take)) rc = Fail("write error in", files[1]);
    written += take;
  }
  if (rc == 0 && WavWriteHeader(out, hf.channels, hf.sampleRate, uint32_t(written), start) != 0) {
    rc = Fail("write error in", files[1]);
  }
  if (out && FileClose(out) != 0 && rc == 0) rc = Fail("write error in", files[1]);
  if (mpeg) Mp3DecoderClose(&s);
  HourFileClose(&hf);
  return OutputFinish(files[1], rc);
}
