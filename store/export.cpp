// Exports: the log text writer, the audio-block copy (MP3 frames, or a decoded WAV) on an idle
// worker, and the "Save Progress" window the main thread shows meanwhile.
#include "store/export.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "model/eventlist.h"
#include "model/logger.h"
#include "audio/codec.h"
#include "audio/hourfile.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/mp3/mp3dec_mpg123.h"
#include "platform/msgqueue.h"
#include "platform/process.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/gfx.h"
#include "platform/toolkit/requester.h"
#include "platform/toolkit/window.h"
#include "store/config.h"
#include "store/hourstore.h"
#include "store/textfile.h"
#include "ui/mainwindow.h"

namespace {

/*=== shared state ===*/

enum : uint32_t {
  PROGRESS_OPEN = 1,
  PROGRESS_CANCEL = 2,
  PROGRESS_COPY_ENDED = 4,
};

// One instance shared by both exports. The copy thread writes total, done and finished; the
// main thread the rest.
struct SaveProgressState {
  Window* window;
  std::atomic<uint32_t> flags;
  std::atomic<int64_t> total;
  std::atomic<int64_t> done;
  uint32_t timer;
  std::atomic<uint32_t> finished;
};
SaveProgressState SaveProgress;

// The copy thread's parameter block, written before the thread starts.
struct AudioCopyJob {
  std::atomic<uint32_t> running;
  int logger;
  TimeStamp start;
  int64_t lengthMs;
  char outputPath[EXPORT_PATH_SIZE];
};
AudioCopyJob CopyJob;

char LogPath[EXPORT_PATH_SIZE] = "SLog:";
char AudioPath[EXPORT_PATH_SIZE] = "SAudio:";

bool CancelRequested() { return (SaveProgress.flags.load() & PROGRESS_CANCEL) != 0; }

Window* PointerWindow() { return MainWindowGet(); }

/*=== the log text ===*/

const char* const WEEKDAYS[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

char ChannelLetter(uint8_t mask) {
  switch (mask) {
    case CHANNEL_LEFT: return 'L';
    case CHANNEL_RIGHT: return 'R';
    case CHANNEL_STEREO: return 'S';
    case CHANNEL_EXTERNAL: return 'E';
    case CHANNEL_ALL: return 'A';
    default: return 'U';
  }
}

struct NameLine {
  uint8_t bit;
  char letter;
  int name;
};
const NameLine NAME_LINES[] = {
    {CHANNEL_LEFT, 'L', CHANNEL_NAME_LEFT},
    {CHANNEL_RIGHT, 'R', CHANNEL_NAME_RIGHT},
    {CHANNEL_STEREO, 'S', CHANNEL_NAME_STEREO},
    {CHANNEL_EXTERNAL, 'E', CHANNEL_NAME_EXTERNAL},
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

uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The position of the first real frame at or after pos: a header whose frame ends where the
// next header of the same version, layer and rate begins, or at the end of the file. A sync
// pattern inside audio data rarely passes both. size when there is none; -1 on a read error.
int64_t FrameAtOrAfter(FileHandle* f, int64_t pos, int64_t size) {
  enum { WINDOW = 16384, MAX_FRAME = 2881 };
  std::vector<uint8_t> buf(WINDOW + MAX_FRAME + 4);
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
      if (next == size) return pos + i;
      if (next + 4 > size || i + len + 4 > got) continue;
      uint32_t h2 = Be32(&buf[i + len]);
      if (FrameLength(h2) > 0 && (h2 & 0xFFFE0C00u) == (h & 0xFFFE0C00u)) return pos + i;
    }
    pos += WINDOW;
  }
  return size;
}

/*=== planning the block ===*/

// One hour of the block: the file that holds it and the byte range of the block in it.
struct HourPart {
  char path[HOURFILE_PATH_CHARS];
  char formatName[HOURFILE_FORMAT_CHARS];
  uint8_t storage;
  uint8_t codec;
  uint32_t sampleRate;
  uint16_t channels;
  uint16_t bits;
  int64_t from, to;  // bytes of the file, from the first to past the last to read
};

bool Frames(uint8_t storage) { return storage == AUDIOFORMAT_MP3 || storage == AUDIOFORMAT_RIFF_MPEG3; }
bool Mpeg(uint8_t storage) { return storage != AUDIOFORMAT_RIFF_PCM; }

// Finds and opens the hour file of t in the logger's folders 0-3 for reading. 0 with hf open.
int HourPartOpen(int logger, TimeStamp t, HourFile* hf) {
  char name[16];
  HourFileNameOf(t, name, sizeof name);
  for (int i = 0; i < LOGGER_PATHS; i++) {
    *hf = HourFile{};
    if (FilePathJoin(hf->path, sizeof hf->path, Loggers[logger].storagePaths[i], name) < 0)
      continue;  // a cut path would name another file
    Printf("Opening <%s>\n", hf->path);
    if (HourFileOpen(hf) == 0 && hf->file) return 0;
  }
  return 1;
}

// The byte range of [fromMs, toMs) of the hour in the open file; toMs of a whole hour reads to
// the end of the file. MPEG ranges start and end on real frames; the others on whole samples.
int HourPartRange(HourFile* hf, const AudioFormat* fmt, int32_t fromMs, int32_t toMs,
                  HourPart* p) {
  int64_t size = FileSize(hf->file);
  if (size < 0) return 1;
  int64_t origin = hf->dataOrigin;
  if (Mpeg(fmt->storage)) {
    // A raw MP3 hour file begins with a lone frame header before the encoder's first frame.
    int64_t first = origin + (fmt->storage == AUDIOFORMAT_MP3 ? HOURFILE_HEADER_MP3 : 0);
    int64_t at = origin + HourFileTimeToOffset(hf, uint32_t(fromMs));
    p->from = FrameAtOrAfter(hf->file, at > first ? at : first, size);
    p->to = toMs >= TIME_MS_PER_HOUR
                ? size
                : FrameAtOrAfter(hf->file, origin + HourFileTimeToOffset(hf, uint32_t(toMs)), size);
  } else {
    int unit = hf->channels * (hf->bitsPerSample == 8 ? 1 : 2) / fmt->ratio;
    if (unit < 1) unit = 1;
    auto stored = [&](int32_t ms) {
      return origin + HourFileStoredOffset(HourFileTimeToOffset(hf, uint32_t(ms)), hf->formatName);
    };
    p->from = stored(fromMs);
    p->to = toMs >= TIME_MS_PER_HOUR ? size : stored(toMs);
    if (p->to > size) p->to = size;
    p->to -= (p->to - origin) % unit;
  }
  if (p->from < 0 || p->to < 0) return 1;
  if (p->to < p->from) p->to = p->from;
  return 0;
}

// Opens every hour of the block that exists, up to the first missing one (and, for a decoded
// block, up to the first whose rate or channels differ from the first hour's).
int BlockPlan(int logger, TimeStamp start, int64_t lengthMs, std::vector<HourPart>* parts) {
  int32_t offsetMs = start.ms % TIME_MS_PER_HOUR;
  TimeStamp hour = TimeMake(start.day, start.ms - offsetMs);
  int64_t endMs = offsetMs + lengthMs;  // from the start of the first hour
  for (int j = 0; j < EXPORT_COPY_HOURS && int64_t(j) * TIME_MS_PER_HOUR < endMs; j++) {
    int32_t fromMs = j == 0 ? offsetMs : 0;
    int64_t rest = endMs - int64_t(j) * TIME_MS_PER_HOUR;
    int32_t toMs = rest >= TIME_MS_PER_HOUR ? TIME_MS_PER_HOUR : int32_t(rest);
    HourFile hf;
    TimeStamp t = TimeAdd(hour, TimeMake(0, j * TIME_MS_PER_HOUR));
    if (HourPartOpen(logger, t, &hf) != 0) {
      if (j > 0) Printf("COPY: no hour file for hour %d of the block; the copy ends there\n", j);
      break;
    }
    const AudioFormat* fmt = AudioFormatFind(hf.formatName);
    HourPart p = {};
    bool ok = fmt != nullptr;
    if (ok) {
      snprintf(p.path, sizeof p.path, "%s", hf.path);
      snprintf(p.formatName, sizeof p.formatName, "%s", hf.formatName);
      p.storage = fmt->storage;
      p.codec = fmt->codec;
      p.sampleRate = hf.sampleRate;
      p.channels = hf.channels;
      p.bits = hf.bitsPerSample;
      ok = HourPartRange(&hf, fmt, fromMs, toMs, &p) == 0;
    }
    HourFileClose(&hf);
    if (!ok) {
      Printf("COPY: <%s> cannot be read; the copy ends there\n", hf.path);
      break;
    }
    parts->push_back(p);
  }
  return parts->empty() ? 1 : 0;
}

/*=== writing the block ===*/

struct CopyOut {
  FileHandle* file;
  int64_t dataBytes;
  int result;
};

// Writes n bytes; false (result set) on a short write.
bool OutWrite(CopyOut* o, const void* p, int64_t n) {
  if (n <= 0) return true;
  if (FileWrite(o->file, p, n) != n) {
    o->result = AUDIOCOPY_WRITE;
    return false;
  }
  o->dataBytes += n;
  return true;
}

void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { Put16(p, v), Put16(p + 2, v >> 16); }

}  // namespace

void ExportWavHeader(uint8_t h[44], uint32_t rate, uint16_t channels, int64_t dataBytes) {
  int64_t riff = dataBytes + 36;
  memcpy(h, "RIFF", 4);
  Put32(h + 4, riff > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(riff));
  memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, 1);
  Put16(h + 22, channels);
  Put32(h + 24, rate);
  Put32(h + 28, rate * channels * 2);
  Put16(h + 32, uint16_t(channels * 2));
  Put16(h + 34, 16);
  memcpy(h + 36, "data", 4);
  Put32(h + 40, dataBytes > 0xFFFFFFFFll - 36 ? 0xFFFFFFFFu : uint32_t(dataBytes));
}

namespace {

// Reads the part's range in chunks and hands each to sink; false when the copy must stop.
template <typename Sink>
bool PartRead(const HourPart& p, CopyOut* o, Sink sink) {
  FileHandle* f = FileOpen(p.path, FILE_READ);
  if (!f) {
    Printf("COPY: <%s> cannot be read; the copy ends there\n", p.path);
    return false;
  }
  static thread_local uint8_t buffer[EXPORT_COPY_BUFFER];
  bool go = FileSeek(f, p.from, FILE_SEEK_START) == p.from;
  for (int64_t pos = p.from; go && pos < p.to;) {
    int64_t want = std::min<int64_t>(p.to - pos, EXPORT_COPY_BUFFER);
    int64_t n = FileRead(f, buffer, want);
    if (n < 1) break;
    pos += n;
    if (!sink(buffer, int(n))) go = false;
    SaveProgress.done.fetch_add(n);
    if (CancelRequested()) {
      o->result = AUDIOCOPY_CANCELLED;
      go = false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FileClose(f);
  return go && o->result == AUDIOCOPY_DONE;
}

// One PCM-family hour decoded by its codec into 16-bit samples.
bool PartDecodePcm(const HourPart& p, CopyOut* o) {
  DeltaDecoderState dds = {};
  static thread_local uint8_t pcm[EXPORT_COPY_BUFFER * 2];
  return PartRead(p, o, [&](const uint8_t* in, int n) {
    if (p.bits == 8) {
      for (int i = 0; i < n; i++) Put16(pcm + 2 * i, uint32_t(int(in[i]) - 128) << 8);
      return OutWrite(o, pcm, 2 * int64_t(n));
    }
    if (p.codec == CODEC_NONE) return OutWrite(o, in, n);
    if (SampleDecode(pcm, in, n, p.codec, &dds) != 0) return true;
    return OutWrite(o, pcm, 2 * int64_t(n));
  });
}

// One MPEG hour decoded into 16-bit samples of the block's channels and rate.
bool PartDecodeMpeg(const HourPart& p, CopyOut* o, uint16_t channels, uint32_t rate) {
  Mp3DecMpg123* d = Mp3DecMpg123Open(channels, rate);
  if (!d) {
    Printf("COPY: no MPEG decoder for <%s>; the copy ends there\n", p.path);
    return false;
  }
  std::vector<uint8_t> pcm(65536);
  auto drain = [&] {
    for (uint32_t n; (n = Mp3DecMpg123Convert(d, pcm.data(), uint32_t(pcm.size()))) > 0;)
      if (!OutWrite(o, pcm.data(), n)) return false;
    return true;
  };
  bool ok = PartRead(p, o, [&](const uint8_t* in, int n) {
    return Mp3DecMpg123Feed(d, in, uint32_t(n)) == 0 && drain();
  });
  Mp3DecMpg123Close(d);
  return ok;
}

}  // namespace

/*=== the writers ===*/

int64_t ExportSpanMs(TimeStamp a, TimeStamp b) {
  return (int64_t(b.day) - a.day) * TIME_MS_PER_DAY + (int64_t(b.ms) - a.ms);
}

void ExportLengthFormat(int64_t ms, char* out, int size) {
  if (ms < 0) ms = 0;
  snprintf(out, size_t(size), "%2.2lld:%2.2d:%2.2d.%d", static_cast<long long>(ms / 3600000),
           int(ms % 3600000 / 60000), int(ms % 60000 / 1000), int(ms % 1000 / 100));
}

bool ExportTargetProtected(const char* path) {
  if (HourFileNameIs(path)) return true;
  if (FileSame(path, CONFIG_FILE_NAME)) return true;
  for (const LoggerState& l : Loggers)
    if (l.logFileName[0] && FileSame(path, l.logFileName)) return true;
  return false;
}

int ExportLogFormat(const EventList* list, const char (*channelNames)[LOGGER_NAME_SIZE],
                    uint8_t filter, ExportLogSink sink, void* user) {
  for (const NameLine& n : NAME_LINES)
    if (filter & n.bit) TextAppendF(sink.text, "%c=%.*s\n", n.letter, LOGGER_NAME_SIZE - 1, channelNames[n.name]);
  *sink.text += "LRSE\tType\tChan\tDate\tDay\tTime\tLength\tText\n";
  EventRecord* first = EventListHead(list);
  TimeStamp previous = first ? first->time : TimeStamp{0, 0};
  for (EventRecord* e = first; e; e = EventNext(e)) {
    int64_t length = ExportSpanMs(e->time, previous);
    if (e->channels & filter) {
      previous = e->time;
      CalendarTime c = TimeToCalendarShown(e->time);
      char len[32];
      ExportLengthFormat(length, len, sizeof len);
      TextAppendF(sink.text, "%c\t%4.4X\t%4.4X\t%4.4d-%2.2d-%2.2d\t%s\t%2.2d:%2.2d:%2.2d\t%s\t%.*s\n",
                  ChannelLetter(e->channels), EventCodeWord(e), e->channels, c.year, c.month,
                  c.monthDay, WEEKDAYS[c.weekday % 7], c.hour, c.minute, c.second, len,
                  EVENT_TEXT_SIZE - 1, e->text);
    }
    if (sink.step && !sink.step(e, user)) return 3;
  }
  return sink.step && !sink.step(nullptr, user) ? 2 : 0;
}

namespace {

// Where the window's log export goes: a file, in blocks, with the progress window's figures.
struct LogFileOut {
  FileHandle* file;
  std::string text;
  bool ok;
  bool shown;
  const EventRecord* first;
};

bool LogFileStep(const EventRecord* e, void* user) {
  auto* o = static_cast<LogFileOut*>(user);
  // The lines go out in blocks: one write per line kept the main thread 0.2 s on 50,000 events.
  if (!e || o->text.size() > 65536) {
    o->ok &= FileWrite(o->file, o->text.data(), int64_t(o->text.size())) == int64_t(o->text.size());
    o->text.clear();
  }
  if (!e) return o->ok;
  if (!o->shown) return o->ok;
  SaveProgress.done = int64_t(o->first->time.day) - e->time.day;
  return o->ok && !CancelRequested();
}

}  // namespace

int ExportLogWrite(int logger, uint8_t filter, const char* path) {
  EventList* list = LoggerEvents(logger);
  if (!list) return 1;
  // One click on a listed file in the requester must not replace the recording or the logger's
  // own files with a text export.
  if (ExportTargetProtected(path)) {
    Printf("SaveLog: `%s' is one of the logger's own files; nothing written\n", path);
    return 4;
  }
  EventRecord* first = EventListHead(list);
  EventRecord* last = EventListTailPred(list);
  // The progress and its cancel belong to a copy that runs meanwhile.
  bool shown = !(CopyJob.running.load() & 1);
  if (shown) {
    SaveProgress.total = first ? int64_t(first->time.day) - last->time.day : 0;
    SaveProgress.done = 0;
  }
  FileHandle* f = FileOpen(path, FILE_CREATE);
  if (!f) return 1;
  LogFileOut o = {f, std::string(), true, shown, first};
  int rc = ExportLogFormat(list, Loggers[logger].channelNames, filter,
                           ExportLogSink{&o.text, LogFileStep}, &o);
  if (rc == 3) LogFileStep(nullptr, &o);  // what was formatted before the cancel stays
  if (FileClose(f) != 0) o.ok = false;
  return o.ok ? (rc == 3 ? 3 : 0) : 2;
}

int ExportFilterParse(const char* letters, uint8_t* mask) {
  static const char LETTERS[] = "SLRE";  // bit 0 stereo, 1 left, 2 right, 3 external
  uint8_t m = 0;
  for (const char* p = letters; *p; p++) {
    const char* at = strchr(LETTERS, *p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p);
    if (!at) return 1;
    m |= uint8_t(1u << (at - LETTERS));
  }
  if (!m) return 1;
  *mask = m;
  return 0;
}

int ExportNameFix(char* path, int size, const char* ext) {
  size_t n = strlen(path), e = strlen(ext);
  if (n >= 5 && strcasecmp(path + n - e, ext) == 0) return 0;
  if (n + e + 1 > size_t(size)) return 1;
  memcpy(path + n, ext, e + 1);
  return 0;
}

int AudioBlockCopy(int logger, TimeStamp start, int64_t lengthMs, char* path, int size) {
  if (lengthMs <= 0) return AUDIOCOPY_EMPTY;
  if (logger < 0 || logger >= LOGGER_COUNT) logger = 0;
  std::vector<HourPart> parts;
  if (BlockPlan(logger, start, lengthMs, &parts) != 0) return AUDIOCOPY_NO_AUDIO;
  // MP3 hours are copied frame for frame; anything else is decoded into one PCM stream.
  bool frames = true;
  for (const HourPart& p : parts) frames &= Frames(p.storage);
  uint32_t rate = parts[0].sampleRate;
  uint16_t channels = parts[0].channels;
  if (!frames) {
    for (size_t i = 1; i < parts.size(); i++) {
      if (parts[i].sampleRate == rate && parts[i].channels == channels) continue;
      Printf("COPY: <%s> has another rate or channel count; the copy ends there\n", parts[i].path);
      parts.resize(i);
      break;
    }
  }
  int64_t total = 0;
  for (const HourPart& p : parts) total += p.to - p.from;
  SaveProgress.total = total;
  SaveProgress.done = 0;
  CopyOut o = {nullptr, 0, AUDIOCOPY_DONE};
  if (ExportNameFix(path, size, frames ? ".mp3" : ".wav") == 0) o.file = FileOpen(path, FILE_CREATE);
  if (!o.file) {
    Printf("COPY: `%s' failed to open\n", path);
    return AUDIOCOPY_OUTPUT;
  }
  uint8_t header[44];
  if (!frames) {
    ExportWavHeader(header, rate, channels, 0);
    if (FileWrite(o.file, header, sizeof header) != int64_t(sizeof header)) o.result = AUDIOCOPY_WRITE;
  }
  for (const HourPart& p : parts) {
    if (o.result != AUDIOCOPY_DONE) break;
    Printf("Copy To <%s> From <%s>\n", path, p.path);
    bool go = frames ? PartRead(p, &o, [&o](const uint8_t* b, int n) { return OutWrite(&o, b, n); })
              : Mpeg(p.storage) ? PartDecodeMpeg(p, &o, channels, rate)
                                : PartDecodePcm(p, &o);
    if (!go) break;
  }
  if (!frames && o.result != AUDIOCOPY_WRITE) {
    // The sizes are known only now; a cancelled copy still leaves a file that plays.
    ExportWavHeader(header, rate, channels, o.dataBytes);
    if (FileSeek(o.file, 0, FILE_SEEK_START) != 0 ||
        FileWrite(o.file, header, sizeof header) != int64_t(sizeof header))
      o.result = AUDIOCOPY_WRITE;
  }
  if (FileClose(o.file) != 0 && o.result == AUDIOCOPY_DONE) o.result = AUDIOCOPY_WRITE;
  return o.result;
}

/*=== the copy thread ===*/

namespace {

void AudioCopyThread(void* arg) {
  auto* job = static_cast<AudioCopyJob*>(arg);
  AudioBlockCopy(job->logger, job->start, job->lengthMs, job->outputPath, sizeof job->outputPath);
  SaveProgress.finished.fetch_or(PROGRESS_COPY_ENDED);
  job->running.store(0);
}

/*=== the progress window ===*/

void ProgressDraw() {
  Window* w = SaveProgress.window;
  if (!w) return;
  int64_t total = SaveProgress.total.load(), done = SaveProgress.done.load();
  double f = total != 0 ? double(done) / double(total) * 256.0 : double(done) * 256.0 * 0.001;
  int a = f < 0 ? 0 : f > 256 ? 256 : int(f);
  Img* img = WindowImg(w);
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(0x12));
  ImgDrawRectFill(img, a + 10, 5, 256 - a, 15);
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(8));
  ImgDrawRectFill(img, 10, 5, a, 15);
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(0x0B));
  ImgDrawMove(img, 10, 5);
  ImgDrawLine(img, 10, 20);
  ImgDrawLine(img, 266, 20);
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(0x0A));
  ImgDrawLine(img, 266, 5);
  ImgDrawLine(img, 10, 5);
}

int32_t ProgressProc(Window* w, Msg* m) {
  switch (m->type) {
    case MSG_POINTER:
      MousePointerSet(w, POINTER_NORMAL);
      return 1;
    case MSG_GADGET: {
      Gadget* g = m->gadget;
      bool released = (m->inputFlags & GADGET_IN_RELEASE) != 0;
      if (g && (g->id == GADGET_ID_EXIT || g->id == GADGET_ID_EXIT2)) {
        GadgetDraw(g, 0);
        if (released) SaveProgress.flags.fetch_or(PROGRESS_CANCEL);
      } else if (g && g->id == GADGET_ID_MINIMISE) {
        GadgetDraw(g, 0);
        if (released) WindowSetMode(w, WINDOW_MODE_MINIMISE);
      } else if (g) {
        GadgetDefaultProc(g, m);
      }
      return 1;
    }
    case MSG_REFRESH: {
      Img* img = WindowImg(w);
      ImgSetPen(img, IMG_PEN_FORE, ImgPal(0x12));
      ImgDrawRectFill(img, m->refresh[0], m->refresh[1], m->refresh[2], m->refresh[3]);
      for (Gadget* g = w->firstGadget; g; g = g->next) GadgetDraw(g, 0x1f0000);
      ProgressDraw();
      return 1;
    }
    default:
      return 0;
  }
}

// Opens the progress window at (x, y) of the screen. Cannot fail (without a window the export
// runs all the same).
void ProgressOpen(int x, int y) {
  ProgressClose();
  WindowSpec s;
  s.x = x, s.y = y, s.w = 300, s.h = 50;
  s.title = "Save Progress";
  s.handler = ProgressProc;
  s.flags = WINDOW_FRAME;
  SaveProgress.window = WindowCreate(s);
  SaveProgress.total = 0;
  SaveProgress.done = 0;
  if (SaveProgress.window) {
    GadgetWindowDraw(SaveProgress.window, 0x1f0000);
    ProgressDraw();
    SaveProgress.timer = MsgTimerStart(EXPORT_PROGRESS_TIMER, 100);
  }
  SaveProgress.finished = 0;
  SaveProgress.flags = PROGRESS_OPEN;
}

}  // namespace

/*=== the window's exports ===*/

uint32_t AudioCopyRunning() { return CopyJob.running.load(); }
uint32_t SaveProgressFinished() { return SaveProgress.finished.load(); }
Window* ProgressWindow() { return SaveProgress.window; }

void ProgressClose() {
  if (!(SaveProgress.flags.load() & PROGRESS_OPEN)) return;
  SaveProgress.finished = 0;
  if (SaveProgress.timer) MsgTimerStop(SaveProgress.timer);
  SaveProgress.timer = 0;
  WindowDelete(SaveProgress.window);
  SaveProgress.window = nullptr;
  SaveProgress.flags = 0;
}

void ProgressTimer(uint32_t timerId) {
  if (SaveProgress.window && SaveProgress.timer && timerId == SaveProgress.timer) ProgressDraw();
}

void SaveLogData() {
  int logger = CurrentLogger.load();
  if (logger < 0 || logger >= LOGGER_COUNT) logger = 0;
  if (ReqFileSimple(nullptr, LogPath, sizeof LogPath, 0x411, "Save Log Data", "*") <= 0) return;
  // While a copy runs, the progress window and the busy pointer stay the copy's.
  bool own = !(AudioCopyRunning() & 1);
  if (own) {
    MousePointerSet(PointerWindow(), POINTER_BUSY);
    ProgressOpen(10, 50);
  }
  if (ExportLogWrite(logger, EventFilter, LogPath) == 1) Printf("SaveLog: `%s' failed to open\n", LogPath);
  if (own) {
    ProgressClose();
    MousePointerSet(PointerWindow(), POINTER_NORMAL);
  }
}

int SaveAudioBlock() {
  if (CopyJob.running.load() & 1) return 0;
  int64_t lengthMs = ExportSpanMs(BlockStart, BlockEnd);
  if (!TimeGreater(BlockEnd, BlockStart) || lengthMs <= 0) {
    Printf("Save Audio: no block marked (F5 sets its start, F6 its end)\n");
    return 0;
  }
  // The requester suggests a name from the block's start, in the folder last saved to.
  CalendarTime c = TimeToCalendar(TimeNormalize(BlockStart.day, BlockStart.ms));
  snprintf(AudioPath, sizeof AudioPath, "SAudio:%4.4d%2.2d%2.2d_%2.2d%2.2d%2.2d", int(c.year),
           int(c.month), int(c.monthDay), int(c.hour), int(c.minute), int(c.second));
  int r = ReqFileSimple(nullptr, AudioPath, sizeof AudioPath, 0x411, "Save Audio Block", "*");
  if (r <= 0) return r;
  MousePointerSet(PointerWindow(), POINTER_BUSY);
  ProgressOpen(10, 50);
  int logger = CurrentLogger.load();
  CopyJob.logger = logger < 0 || logger >= LOGGER_COUNT ? 0 : logger;
  CopyJob.start = TimeNormalize(BlockStart.day, BlockStart.ms);
  CopyJob.lengthMs = lengthMs;
  snprintf(CopyJob.outputPath, sizeof CopyJob.outputPath, "%s", AudioPath);
  CopyJob.running = 1;
  if (ProcessThreadStartIdle(AudioCopyThread, &CopyJob) != 0) {
    Printf("COPY: the copy thread could not be started\n");
    CopyJob.running = 0;
    SaveProgress.finished.fetch_or(PROGRESS_COPY_ENDED);
    return 0;
  }
  return 1;
}
