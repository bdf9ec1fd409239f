// Exports: the log text writer, the audio-block copy (MP3 frames, or a decoded WAV) on an idle
// worker, and the progress the views show meanwhile (the window's "Save Progress").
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
#include "model/notify.h"
#include "audio/hourfile.h"
#include "proof/audit.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/msgqueue.h"
#include "platform/process.h"
#include "platform/toolkit/requester.h"
#include "store/config.h"
#include "store/hourfind.h"
#include "store/hourstore.h"
#include "store/textfile.h"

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
  std::atomic<uint32_t> flags;
  std::atomic<int64_t> total;
  std::atomic<int64_t> done;
  uint32_t opened;  // counts the openings, so a view tells a new one from the one it shows
  std::atomic<uint32_t> finished;
};
SaveProgressState SaveProgress;

// The copy thread's parameter block, written before the thread starts.
struct AudioCopyJob {
  std::atomic<uint32_t> running;
  int logger;
  TimeStamp start;
  int pass;  // of start: 2 in the second run of a repeated hour
  int64_t lengthMs;
  char outputPath[EXPORT_PATH_SIZE];
  HourMarks marks;  // the event list is the main thread's: its paths are taken beforehand
};
AudioCopyJob CopyJob;

// The log writer's job: the text made on the main thread, written on the worker.
struct LogWriteJob {
  std::atomic<uint32_t> running;
  std::string text;
  char path[EXPORT_PATH_SIZE];
  bool cancelled;
  bool ownWindow;  // the progress window is the log export's: the tick closes it at the end
};
LogWriteJob LogJob;

char LogPath[EXPORT_PATH_SIZE] = "SLog:";
char AudioPath[EXPORT_PATH_SIZE] = "SAudio:";

bool CancelRequested() { return (SaveProgress.flags.load() & PROGRESS_CANCEL) != 0; }

/*=== the log text ===*/

const char* const WEEKDAYS[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

char ChannelLetter(uint8_t mask) {
  switch (mask) {
    case CHANNEL_LEFT: return 'L';
    case CHANNEL_RIGHT: return 'R';
    case CHANNEL_STEREO: return 'S';
    case CHANNEL_EXTERNAL: return 'E';
    case CHANNEL_TITLE: return 'T';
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

void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { Put16(p, v), Put16(p + 2, v >> 16); }

}  // namespace

void ExportWavHeader(uint8_t h[EXPORT_WAV_HEADER], uint32_t rate, uint16_t channels, int64_t dataBytes,
                     TimeStamp start) {
  const int64_t head = EXPORT_WAV_HEADER - 8;  // what the RIFF size counts besides the data
  int64_t riff = dataBytes + head;
  memset(h, 0, EXPORT_WAV_HEADER);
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
  // bext: description 256, originator 32, its reference 32, date 10, time 8, TimeReference 8,
  // version 2, then the UMID, loudness and reserved bytes left zero.
  uint8_t* b = h + 36;
  memcpy(b, "bext", 4);
  Put32(b + 4, EXPORT_WAV_BEXT_BYTES);
  uint8_t* f = b + 8;
  CalendarTime c = TimeToCalendarShown(start);
  char text[32];
  snprintf(text, sizeof text, "Kestrivon logger recording");
  memcpy(f, text, strlen(text));
  snprintf(text, sizeof text, "Kestrivon");
  memcpy(f + 256, text, strlen(text));
  snprintf(text, sizeof text, "%04d-%02d-%02d", int(c.year), int(c.month), int(c.monthDay));
  memcpy(f + 320, text, 10);
  snprintf(text, sizeof text, "%02d:%02d:%02d", int(c.hour), int(c.minute), int(c.second));
  memcpy(f + 330, text, 8);
  uint64_t ref = uint64_t(c.time.ms < 0 ? 0 : c.time.ms) * rate / 1000;
  Put32(f + 338, uint32_t(ref));
  Put32(f + 342, uint32_t(ref >> 32));
  Put16(f + 346, 1);
  uint8_t* d = b + 8 + EXPORT_WAV_BEXT_BYTES;
  memcpy(d, "data", 4);
  Put32(d + 4, dataBytes > 0xFFFFFFFFll - head ? 0xFFFFFFFFu : uint32_t(dataBytes));
}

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

int ExportLogFormatList(const EventList* list, const char (*channelNames)[LOGGER_NAME_SIZE],
                        uint8_t filter, std::string* text,
                        bool (*step)(const EventRecord* e, void* user), void* user, bool fileTimes) {
  // The event log file keeps whole seconds, and a back-dated time before midnight as midnight.
  auto timeOf = [fileTimes](const EventRecord* e) {
    if (!fileTimes) return e->time;
    return TimeStamp{e->time.day, e->time.ms < 0 ? 0 : e->time.ms - e->time.ms % 1000};
  };
  for (const NameLine& n : NAME_LINES)
    if (filter & n.bit) TextAppendF(text, "%c=%.*s\n", n.letter, LOGGER_NAME_SIZE - 1, channelNames[n.name]);
  *text += "LRSE\tType\tChan\tDate\tDay\tTime\tLength\tText\n";
  EventRecord* first = EventListHead(list);
  TimeStamp previous = first ? timeOf(first) : TimeStamp{0, 0};
  for (EventRecord* e = first; e; e = EventNext(e)) {
    int64_t length = ExportSpanMs(timeOf(e), previous);
    if (e->channels & filter) {
      previous = timeOf(e);
      CalendarTime c = TimeToCalendarShown(e->time);
      char len[32];
      ExportLengthFormat(length, len, sizeof len);
      TextAppendF(text, "%c\t%4.4X\t%4.4X\t%4.4d-%2.2d-%2.2d\t%s\t%2.2d:%2.2d:%2.2d\t%s\t%.*s\n",
                  ChannelLetter(e->channels), EventCodeWord(e), e->channels, c.year, c.month,
                  c.monthDay, WEEKDAYS[c.weekday % 7], c.hour, c.minute, c.second, len,
                  EVENT_TEXT_SIZE - 1, e->text);
    }
    if (step && !step(e, user)) return 3;
  }
  return 0;
}

namespace {

// An export's output file: written under a temporary name beside it, its dirty pages bounded
// as it grows, renamed over the final name only when complete.
struct ExportOut {
  FileHandle* file;
  char temp[EXPORT_PATH_SIZE + 16];
  int64_t written;
  int64_t behind;   // bytes handed to writeback so far
  bool failed;      // a write failed (disk full, I/O error)
  bool cancelled;   // the operator closed the progress window
  bool progress;    // the progress window is this export's
  bool yield;       // a background export: half the disk's time at most
};

// Opens the temporary file for path. 0; 1 when path is a folder or a special file, 2 when the
// temporary cannot be created (console line for both).
int ExportOutOpen(ExportOut* o, const char* path, const char* who) {
  int kind = FileKindOf(path);
  if (kind == FILE_KIND_FOLDER || kind == FILE_KIND_OTHER) {
    Printf("%s: `%s' is not a regular file: nothing written\n", who, path);
    return 1;
  }
  o->file = FileCreateTemp(path, o->temp, sizeof o->temp);
  if (!o->file) {
    Printf("%s: `%s' failed to open\n", who, path);
    return 2;
  }
  o->yield = ProcessThreadIsIdle();
  return 0;
}

// Writes n bytes; false when the write failed or the operator cancelled.
bool ExportOutWrite(ExportOut* o, const void* p, int64_t n) {
  if (FileWrite(o->file, p, n) != n) {
    o->failed = true;
    return false;
  }
  o->written += n;
  while (o->written - o->behind >= EXPORT_WRITE_WINDOW) {
    auto t0 = std::chrono::steady_clock::now();
    FileWriteBehind(o->file, o->behind, EXPORT_WRITE_WINDOW);
    o->behind += EXPORT_WRITE_WINDOW;
    // An export in the background also leaves the disk free as long as it had it: the device
    // queue has no idle class, and a save's fsync behind a full queue waits for all of it.
    if (o->yield) std::this_thread::sleep_for(std::chrono::steady_clock::now() - t0);
  }
  if (o->progress) SaveProgress.done = o->written;
  if (o->progress && CancelRequested()) o->cancelled = true;
  return !o->cancelled;
}

int ExportOutSink(void* user, const uint8_t* bytes, int64_t n) {
  return ExportOutWrite(static_cast<ExportOut*>(user), bytes, n) ? 0 : 1;
}

// Flushes and closes the temporary file and renames it to path, or deletes it after a failure.
// true when path now holds the output.
bool ExportOutFinish(ExportOut* o, const char* path, const char* who) {
  bool ok = !o->failed && FileSync(o->file) == 0;
  if (FileClose(o->file) != 0) ok = false;
  o->file = nullptr;
  if (ok && FileRename(o->temp, path) != 0) {
    Printf("%s: `%s' cannot be renamed to `%s'\n", who, o->temp, path);
    ok = false;
  }
  if (!ok) FileDelete(nullptr, o->temp);
  o->failed |= !ok;
  return ok;
}

}  // namespace

int ExportLogFormat(int logger, uint8_t filter, std::string* text) {
  EventList* list = LoggerEvents(logger);
  if (!list) return 1;
  EventRecord* first = EventListHead(list);
  EventRecord* last = EventListTailPred(list);
  // The progress and its cancel belong to a copy that runs meanwhile.
  bool shown = !(CopyJob.running.load() & 1);
  if (shown) {
    SaveProgress.total = first ? int64_t(first->time.day) - last->time.day : 0;
    SaveProgress.done = 0;
  }
  auto step = [](const EventRecord* e, void* user) {
    SaveProgress.done = int64_t(static_cast<const EventRecord*>(user)->time.day) - e->time.day;
    return !CancelRequested();
  };
  return ExportLogFormatList(list, Loggers[logger].channelNames, filter, text,
                             shown ? +step : nullptr, first, false);
}

void ExportLogSavedFormat(const EventList* list, const char (*channelNames)[LOGGER_NAME_SIZE], uint8_t filter,
                          std::string* text) {
  ExportLogFormatList(list, channelNames, filter, text, nullptr, nullptr, true);
}

int ExportFilterParse(const char* letters, uint8_t* mask) {
  static const char LETTERS[] = "SLRET";  // bit 0 stereo, 1 left, 2 right, 3 external, 4 titles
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

int ExportTextWrite(const char* path, const std::string& text) {
  ExportOut o = {};
  if (ExportOutOpen(&o, path, "SaveLog") != 0) return 1;
  // Large writes: one write per line kept the main thread 0.2 s on 50,000 events.
  for (size_t at = 0; at < text.size() && !o.failed; at += EXPORT_WRITE_WINDOW)
    ExportOutWrite(&o, text.data() + at, int64_t(std::min<size_t>(EXPORT_WRITE_WINDOW, text.size() - at)));
  return ExportOutFinish(&o, path, "SaveLog") ? 0 : 2;
}

int ExportLogWrite(int logger, uint8_t filter, const char* path) {
  if (!LoggerEvents(logger)) return 1;
  // One click on a listed file in the requester must not replace the recording or the logger's
  // own files with a text export.
  if (ExportTargetProtected(path)) {
    Printf("SaveLog: `%s' is one of the logger's own files; nothing written\n", path);
    return 4;
  }
  std::string text;
  int rc = ExportLogFormat(logger, filter, &text);
  if (rc == 1) return 1;
  int w = ExportTextWrite(path, text);
  return w != 0 ? w : rc;
}

int ExportNameFix(char* path, int size, const char* ext) {
  size_t n = strlen(path), e = strlen(ext);
  if (n >= 5 && strcasecmp(path + n - e, ext) == 0) return 0;
  if (n + e + 1 > size_t(size)) return 1;
  memcpy(path + n, ext, e + 1);
  return 0;
}

int AudioBlockCopy(int logger, TimeStamp start, int64_t lengthMs, char* path, int size,
                   std::vector<AudioExportGap>* gaps, const HourMarks* marks, int pass) {
  AudioExport x;
  int plan = AudioExportPlan(logger, start, lengthMs, &x, marks, pass);
  if (plan != AUDIOEXPORT_PLANNED) {
    AudioExportFree(&x);
    return plan == AUDIOEXPORT_EMPTY ? AUDIOCOPY_EMPTY : AUDIOCOPY_NO_AUDIO;
  }
  if (gaps) *gaps = x.gaps;
  SaveProgress.total = x.estimatedBytes;
  SaveProgress.done = 0;
  ExportOut o = {};
  o.progress = true;
  // A device, FIFO or folder named as the output was meant as it stands: with the suffix added
  // the copy would become a file beside it (/dev/full.wav) that nobody asked for.
  int named = FileKindOf(path);
  if (named == FILE_KIND_FOLDER || named == FILE_KIND_OTHER) {
    Printf("COPY: `%s' is not a regular file: nothing written\n", path);
    AudioExportFree(&x);
    return AUDIOCOPY_OUTPUT;
  }
  if (ExportNameFix(path, size, x.ext) != 0 || !FileFolderWritable(path)) {
    Printf("COPY: `%s' failed to open: its folder cannot be written\n", path);
    AudioExportFree(&x);
    return AUDIOCOPY_OUTPUT;
  }
  if (ExportOutOpen(&o, path, "COPY") != 0) {
    AudioExportFree(&x);
    return AUDIOCOPY_OUTPUT;
  }
  Printf("Copy To <%s>\n", path);
  // Its blocks allocated at once: the writeback of each window then adds no allocation to the
  // file system's journal, whose commits every other fsync on the disk would wait for.
  if (x.totalBytes > 0) FileReserve(o.file, x.totalBytes);
  int run = AudioExportRun(&x, 0, AudioExportSink{ExportOutSink, &o});
  if (o.cancelled && x.kind == AUDIOEXPORT_WAV && o.written >= EXPORT_WAV_HEADER) {
    // What was copied stays and plays: its header tells its own length.
    uint8_t header[EXPORT_WAV_HEADER];
    ExportWavHeader(header, x.sampleRate, x.channels, o.written - EXPORT_WAV_HEADER, x.start);
    if (FileSeek(o.file, 0, FILE_SEEK_START) != 0 || FileWrite(o.file, header, EXPORT_WAV_HEADER) != EXPORT_WAV_HEADER)
      o.failed = true;
  }
  if (o.cancelled && FileTruncate(o.file, o.written) != 0) o.failed = true;  // the room not used
  bool complete = !o.failed && (o.cancelled || run != AUDIOEXPORT_STOPPED);
  if (!complete) o.failed = true;
  bool kept = ExportOutFinish(&o, path, "COPY");
  bool partial = !x.gaps.empty() || run == AUDIOEXPORT_UNREAD;
  AudioExportFree(&x);
  if (!kept) return AUDIOCOPY_WRITE;
  if (o.cancelled) return AUDIOCOPY_CANCELLED;
  return partial ? AUDIOCOPY_PARTIAL : AUDIOCOPY_DONE;
}

/*=== the copy thread ===*/

namespace {

// Tells the operator how a copy ended; a copy that did not give the whole block never ends
// silently.
void AudioCopyReport(int rc, const char* path, const std::vector<AudioExportGap>& gaps) {
  switch (rc) {
    case AUDIOCOPY_DONE: Printf("COPY: `%s' written\n", path); break;
    case AUDIOCOPY_CANCELLED: Printf("COPY: cancelled; `%s' holds what was copied\n", path); break;
    case AUDIOCOPY_NO_AUDIO: Printf("COPY: no hour file holds the block: nothing written\n"); break;
    case AUDIOCOPY_WRITE: Printf("COPY: writing `%s' failed (disk full?): nothing kept\n", path); break;
    case AUDIOCOPY_PARTIAL: Printf("COPY: `%s' written with silence for what is missing\n", path); break;
    default: break;  // the output-open failures have said so already
  }
  for (const AudioExportGap& g : gaps) {
    char span[96];
    AudioExportGapText(g, span, sizeof span);
    Printf("COPY: missing %s\n", span);
  }
}

void LogWriteThread(void* arg) {
  auto* job = static_cast<LogWriteJob*>(arg);
  switch (ExportTextWrite(job->path, job->text)) {
    case 0:
      if (job->cancelled) Printf("SaveLog: cancelled; `%s' holds the events up to then\n", job->path);
      else Printf("SaveLog: `%s' written\n", job->path);
      break;
    case 2: Printf("SaveLog: writing `%s' failed (disk full?): nothing kept\n", job->path); break;
    default: break;  // the open failures have said so already
  }
  std::string().swap(job->text);
  if (job->ownWindow) SaveProgress.finished.fetch_or(PROGRESS_COPY_ENDED);
  job->running.store(0);
}

void AudioCopyThread(void* arg) {
  auto* job = static_cast<AudioCopyJob*>(arg);
  std::vector<AudioExportGap> gaps;
  int rc = AudioBlockCopy(job->logger, job->start, job->lengthMs, job->outputPath,
                          sizeof job->outputPath, &gaps, &job->marks, job->pass);
  AudioCopyReport(rc, job->outputPath, gaps);
  SaveProgress.finished.fetch_or(PROGRESS_COPY_ENDED);
  job->running.store(0);
}

/*=== progress ===*/

// Shows progress from 0 (a new opening for the views: the window, the busy pointer). Cannot fail.
void ProgressOpen() {
  SaveProgress.total = 0;
  SaveProgress.done = 0;
  SaveProgress.finished = 0;
  SaveProgress.flags = PROGRESS_OPEN;
  if (++SaveProgress.opened == 0) SaveProgress.opened = 1;  // 0 is no opening
  ViewNotify(VIEW_PROGRESS, CurrentLogger.load());
}

}  // namespace

/*=== the window's exports ===*/

uint32_t AudioCopyRunning() { return CopyJob.running.load(); }

uint32_t ExportLogRunning() { return LogJob.running.load(); }

void AudioCopyWait() {
  while ((CopyJob.running.load() | LogJob.running.load()) & 1)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
uint32_t SaveProgressFinished() { return SaveProgress.finished.load(); }

SaveProgressShown SaveProgressGet() {
  return SaveProgressShown{(SaveProgress.flags.load() & PROGRESS_OPEN) != 0, SaveProgress.opened,
                           SaveProgress.total.load(), SaveProgress.done.load()};
}

void SaveProgressCancel() {
  if (SaveProgress.flags.load() & PROGRESS_OPEN) SaveProgress.flags.fetch_or(PROGRESS_CANCEL);
}

void ProgressClose() {
  if (!(SaveProgress.flags.load() & PROGRESS_OPEN)) return;
  SaveProgress.finished = 0;
  SaveProgress.flags = 0;
  ViewNotify(VIEW_PROGRESS, CurrentLogger.load());
}

void SaveLogData() {
  int logger = CurrentLogger.load();
  if (logger < 0 || logger >= LOGGER_COUNT) logger = 0;
  if (LogJob.running.load() & 1) {
    Printf("SaveLog: the last Save Log Data is still being written\n");
    return;
  }
  if (ReqFileSimple(nullptr, LogPath, sizeof LogPath, 0x411, "Save Log Data", "*") <= 0) return;
  if (ExportTargetProtected(LogPath)) {
    Printf("SaveLog: `%s' is one of the logger's own files; nothing written\n", LogPath);
    return;
  }
  // While a copy runs, the progress window and the busy pointer stay the copy's.
  bool own = !(AudioCopyRunning() & 1);
  if (own) ProgressOpen();
  // The text is made here, from the list as it stands; the file is written (and flushed) on an
  // idle worker, so that the disk's pace never holds up the recorder's main thread.
  LogJob.text.clear();
  int rc = ExportLogFormat(logger, EventFilter, &LogJob.text);
  snprintf(LogJob.path, sizeof LogJob.path, "%s", LogPath);
  LogJob.cancelled = rc == 3;
  LogJob.ownWindow = own;
  LogJob.running = 1;
  AuditRecord a;
  a.kind = "export-log";
  a.user = AuditUserName();
  a.logger = logger;
  a.output = LogPath;
  AuditQueue(a);
  if (ProcessThreadStartIdle(LogWriteThread, &LogJob) != 0) LogWriteThread(&LogJob);
}

int SaveAudioBlock() {
  if (CopyJob.running.load() & 1) return 0;
  // Real time between the marks: a block may run from a repeated hour's first pass into its second.
  int64_t lengthMs = TimeSpanUtcMs(BlockStart, BlockStartPass, BlockEnd, BlockEndPass);
  if (lengthMs <= 0) {
    Printf("Save Audio: no block marked (F5 sets its start, F6 its end)\n");
    return 0;
  }
  // The requester suggests a name from the block's start, in the folder last saved to.
  CalendarTime c = TimeToCalendar(TimeNormalize(BlockStart.day, BlockStart.ms));
  snprintf(AudioPath, sizeof AudioPath, "SAudio:%4.4d%2.2d%2.2d_%2.2d%2.2d%2.2d", int(c.year),
           int(c.month), int(c.monthDay), int(c.hour), int(c.minute), int(c.second));
  int r = ReqFileSimple(nullptr, AudioPath, sizeof AudioPath, 0x411, "Save Audio Block", "*");
  if (r <= 0) return r;
  ProgressOpen();
  int logger = CurrentLogger.load();
  CopyJob.logger = logger < 0 || logger >= LOGGER_COUNT ? 0 : logger;
  CopyJob.start = TimeNormalize(BlockStart.day, BlockStart.ms);
  CopyJob.pass = BlockStartPass;
  CopyJob.lengthMs = lengthMs;
  HourMarksTake(CopyJob.logger, CopyJob.start, HourMarksSpan(CopyJob.start, lengthMs), &CopyJob.marks);
  snprintf(CopyJob.outputPath, sizeof CopyJob.outputPath, "%s", AudioPath);
  AuditRecord a;
  a.kind = "export-audio";
  a.user = AuditUserName();
  a.logger = CopyJob.logger;
  a.span = true;
  a.from = CopyJob.start;
  a.to = TimeNormalize(BlockEnd.day, BlockEnd.ms);
  a.output = AudioPath;
  AuditQueue(a);
  CopyJob.running = 1;
  if (ProcessThreadStartIdle(AudioCopyThread, &CopyJob) != 0) {
    Printf("COPY: the copy thread could not be started\n");
    CopyJob.running = 0;
    SaveProgress.finished.fetch_or(PROGRESS_COPY_ENDED);
    return 0;
  }
  return 1;
}
