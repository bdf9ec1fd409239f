// The loudness workers. Each recorded buffer is stamped with the moment of its first frame: its
// place in the hour file it goes into (so the seconds are those of the recording), or before
// there is a file, its arrival by the clock. The worker counts frames from there and starts
// over (a fresh meter, from the next whole second) when the stamps and the count part by more
// than LOUDWORK_DRIFT_MS: a device reopened, a gap padded, the clock set.
#include "analysis/loudwork.h"

#include <strings.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/record.h"
#include "audio/stream.h"
#include "model/logger.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/process.h"
#include "store/hourstore.h"
#include "store/textfile.h"

namespace {

enum : int64_t { LOUDWORK_DRIFT_MS = 1500 };
enum { LOUDWORK_NICE_STEPS = 10, LOUDWORK_POLL_MS = 50 };
constexpr int LOUD_PATH_CHARS = int(HOURFILE_PATH_CHARS) + int(LOUDFILE_NAME_CHARS) + int(LOGGER_PATH_SIZE);

struct LoudSlot {
  uint32_t bytes;       // whole 16-bit stereo frames in data
  int64_t startUs;      // moment of its first frame (microseconds since day 0)
  uint32_t pathGen;     // the hour-file path it was recorded into (LoudWorker::path)
  int16_t data[STREAM_BUFFER_BYTES / 2];
};

struct LoudWorker {
  bool on;
  bool threaded;
  uint32_t rate;
  std::thread thread;
  std::atomic<bool> stop;
  // The queue: the main thread writes at head, the worker reads at tail.
  std::unique_ptr<LoudSlot[]> ring;
  std::atomic<uint32_t> head, tail;
  std::atomic<uint64_t> dropped;
  std::atomic<uint32_t> flushAsked, flushDone;
  // The hour file the buffers go into, as the main thread last saw it.
  std::mutex pathLock;
  char path[HOURFILE_PATH_CHARS];
  std::atomic<uint32_t> pathGen;
  char mainPath[HOURFILE_PATH_CHARS];  // main thread's copy, to see a change cheaply
  char folders[LOGGER_PATHS][LOGGER_PATH_SIZE];  // the logger's storage folders at start

  // The worker's side.
  LoudMeter* meter;
  uint32_t seenGen;
  char filePath[HOURFILE_PATH_CHARS];
  int64_t anchorUs;     // moment of the first frame since the meter started; -1 none
  uint64_t frames;      // frames since then
  uint64_t skip;        // frames still to pass before the first whole second
  int64_t secondMs;     // start of the next second to complete
  int64_t hourMs;       // the hour the records below belong to; -1 none
  int hourPass;         // and its pass: the repeated hour's second run has its own file
  LoudSecond hour[LOUD_HOUR_SECONDS];
  int dirtyFrom, dirtyTo;  // records not yet written: [from, to)

  // Handed to other threads.
  std::mutex liveLock;
  LoudLive live;
  LoudResult results[LOUDWORK_RESULTS];
  std::atomic<uint32_t> resultHead, resultTail;
};

LoudWorker* Workers[LOGGER_COUNT];

int64_t MsOf(TimeStamp t) { return int64_t(t.day) * TIME_MS_PER_DAY + t.ms; }
TimeStamp StampOf(int64_t ms) { return TimeMake(int32_t(ms / TIME_MS_PER_DAY), int32_t(ms % TIME_MS_PER_DAY)); }

/*=== the hour's file ===*/

// The loudness file of the worker's hour: beside the hour file recorded into, whose folder
// the hour's audio is in. False while no hour file is known.
bool HourPathOf(const LoudWorker& w, char* out, size_t size) {
  if (!w.filePath[0]) return false;
  char name[LOUDFILE_NAME_CHARS];
  LoudFileNameOf(StampOf(w.hourMs), name, sizeof name, w.hourPass);
  char folder[HOURFILE_PATH_CHARS];
  TextCopy(folder, sizeof folder, w.filePath);
  char* slash = strrchr(folder, '/');
  if (slash) slash[1] = '\0'; else folder[0] = '\0';
  return FilePathJoin(out, size, folder, name) >= 0;
}

void Flush(LoudWorker& w) {
  if (w.hourMs < 0 || w.dirtyFrom >= w.dirtyTo) return;
  char path[LOUD_PATH_CHARS];
  if (!HourPathOf(w, path, sizeof path)) return;  // kept until the hour has a file
  if (LoudFileStore(path, w.rate, w.dirtyFrom, w.hour + w.dirtyFrom, w.dirtyTo - w.dirtyFrom) != 0) {
    Printf("Loudness: cannot write %s\n", path);
  }
  w.dirtyFrom = w.dirtyTo = 0;
}

// The hour before `hourMs` (in pass) sealed (a restart after it ended leaves it open) and its
// figures made the last full hour's.
void PreviousHourTake(LoudWorker& w, int64_t hourMs, int pass) {
  int prevPass = 1;
  TimeStamp prev = TimePrevHour(StampOf(hourMs), pass, &prevPass);
  char name[LOUDFILE_NAME_CHARS];
  LoudFileNameOf(prev, name, sizeof name, prevPass);
  auto h = std::make_unique<LoudHour>();
  const char* folders[LOGGER_PATHS];
  for (int i = 0; i < LOGGER_PATHS; i++) folders[i] = w.folders[i];
  if (LoudHourGather(folders, prev, h.get(), prevPass) != 0) return;
  LoudFigures fig;
  LoudFiguresOf(h->sec, LOUD_HOUR_SECONDS, &fig);
  if (!h->sealed) {
    for (const char* f : folders) {
      char path[LOUD_PATH_CHARS];
      if (f[0] && FilePathJoin(path, sizeof path, f, name) >= 0 && FileExists(path)) LoudFileSeal(path);
    }
  }
  std::lock_guard<std::mutex> g(w.liveLock);
  w.live.hourKnown = true;
  w.live.hour = prev;
  w.live.lastHour = fig;
}

// The hour ended: its last records written, the file sealed, its figures the last hour's.
void HourEnd(LoudWorker& w) {
  if (w.hourMs < 0) return;
  Flush(w);
  char path[LOUD_PATH_CHARS];
  LoudFigures fig;
  auto h = std::make_unique<LoudHour>();
  // The file holds what a run before a restart within the hour measured too.
  bool filed = HourPathOf(w, path, sizeof path) && FileExists(path) && LoudFileSeal(path) == 0 &&
               LoudFileLoad(path, h.get()) == 0;
  LoudFiguresOf(filed ? h->sec : w.hour, LOUD_HOUR_SECONDS, &fig);
  std::lock_guard<std::mutex> g(w.liveLock);
  w.live.hourKnown = true;
  w.live.hour = StampOf(w.hourMs);
  w.live.lastHour = fig;
}

void SecondTake(LoudWorker& w, int64_t startMs, const LoudSecond& s) {
  int64_t hourMs = startMs - startMs % TIME_MS_PER_HOUR;
  // The stamps are local: the second pass of a repeated hour is told by the file it goes into.
  int pass = 1;
  if (w.filePath[0] && HourFileNameParse(w.filePath, nullptr, &pass) != 0) pass = 1;
  if (hourMs != w.hourMs || pass != w.hourPass) {
    bool first = w.hourMs < 0;
    HourEnd(w);
    if (first) PreviousHourTake(w, hourMs, pass);
    w.hourMs = hourMs;
    w.hourPass = pass;
    memset(static_cast<void*>(w.hour), 0, sizeof w.hour);
    w.dirtyFrom = w.dirtyTo = 0;
  }
  int at = int((startMs - hourMs) / 1000);
  if (w.dirtyFrom < w.dirtyTo && at != w.dirtyTo) Flush(w);  // records are written in runs
  if (w.dirtyFrom >= w.dirtyTo) w.dirtyFrom = w.dirtyTo = at;
  w.hour[at] = s;
  w.dirtyTo = at + 1;
  if (w.dirtyTo - w.dirtyFrom >= LOUDWORK_FLUSH_SECONDS) Flush(w);
  {
    std::lock_guard<std::mutex> g(w.liveLock);
    w.live.measured = true;
    w.live.time = StampOf(startMs);
    w.live.last = s;
  }
  uint32_t h = w.resultHead.load(std::memory_order_relaxed);
  if (h - w.resultTail.load(std::memory_order_acquire) < LOUDWORK_RESULTS) {
    w.results[h % LOUDWORK_RESULTS] = {StampOf(startMs), s};
    w.resultHead.store(h + 1, std::memory_order_release);
  }
}

/*=== measuring ===*/

void Measure(LoudWorker& w, const LoudSlot& b) {
  if (b.pathGen != w.seenGen) {
    std::lock_guard<std::mutex> g(w.pathLock);
    TextCopy(w.filePath, sizeof w.filePath, w.path);
    w.seenGen = b.pathGen;
  }
  uint32_t count = b.bytes / 4;
  if (count == 0) return;
  int64_t expected = w.anchorUs + int64_t(w.frames * 1000000 / w.rate);
  if (w.anchorUs < 0 || std::llabs(b.startUs - expected) > LOUDWORK_DRIFT_MS * 1000) {
    LoudMeterReset(w.meter);
    w.anchorUs = b.startUs;
    w.frames = 0;
    w.secondMs = (b.startUs + 999999) / 1000000 * 1000;
    w.skip = uint64_t((w.secondMs * 1000 - b.startUs) * int64_t(w.rate) / 1000000);
  }
  w.frames += count;
  const int16_t* p = b.data;
  if (w.skip > 0) {
    uint32_t n = w.skip < count ? uint32_t(w.skip) : count;
    w.skip -= n;
    p += size_t(n) * 2;
    count -= n;
  }
  LoudSecond out[4];
  int made = LoudMeterAdd(w.meter, p, count, out, 4);
  for (int i = 0; i < made; i++) {
    SecondTake(w, w.secondMs, out[i]);
    w.secondMs += 1000;
  }
}

void FlushIfAsked(LoudWorker& w) {
  uint32_t asked = w.flushAsked.load(std::memory_order_acquire);
  if (asked == w.flushDone.load(std::memory_order_relaxed)) return;
  Flush(w);
  w.flushDone.store(asked, std::memory_order_release);
  w.flushDone.notify_all();
}

void Drain(LoudWorker& w) {
  uint32_t t = w.tail.load(std::memory_order_relaxed);
  while (t != w.head.load(std::memory_order_acquire)) {
    Measure(w, w.ring[t % LOUDWORK_QUEUE_SLOTS]);
    w.tail.store(++t, std::memory_order_release);
  }
}

// The worker looks at its queue every LOUDWORK_POLL_MS: the recorder's thread only copies a
// buffer in and never wakes anyone, and the worker runs a few times a second, not per buffer.
void WorkerRun(LoudWorker* w) {
  // The queue holds seconds: the recorder's thread comes first whenever both want a core.
  ProcessThreadLower(LOUDWORK_NICE_STEPS);
  while (!w->stop.load(std::memory_order_acquire)) {
    if (w->head.load(std::memory_order_acquire) == w->tail.load(std::memory_order_relaxed) &&
        w->flushAsked.load() == w->flushDone.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(LOUDWORK_POLL_MS));
      continue;
    }
    Drain(*w);
    FlushIfAsked(*w);
  }
  Drain(*w);
  Flush(*w);
}

// The hour an hour file's name ("YYYYMMDD_HH.PCM", "YYYYMMDD_HH-N.PCM") is of, in ms; -1 for
// another name.
int64_t HourOfPath(const char* path) {
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  int y, mo, d, h;
  if (strlen(name) < 11 || name[8] != '_' || sscanf(name, "%4d%2d%2d_%2d", &y, &mo, &d, &h) != 4 || h > 23)
    return -1;
  return int64_t(TimeDayOfDate(y, mo, d)) * TIME_MS_PER_DAY + int64_t(h) * TIME_MS_PER_HOUR;
}

// The moment of a buffer's first frame: where the stream will store it in its hour file, or
// without a file, the clock less the buffer's length.
int64_t BufferStartUs(const AudioStream* s, uint32_t rate, uint32_t frames) {
  int64_t hour = s->hourFile->file && s->split.end > 0 ? HourOfPath(s->hourFile->path) : -1;
  if (hour >= 0) return hour * 1000 + int64_t(s->split.frame * 1000000 / rate);
  return MsOf(TimeNow()) * 1000 - int64_t(frames) * 1000000 / rate;
}

// The logger of a recording stream; -1 for any other.
int LoggerOf(const AudioStream* s) {
  for (int i = 0; i < LOGGER_COUNT; i++)
    if (RecordStream(i) == s) return i;
  return -1;
}

}  // namespace

void LoudWorkStart(uint32_t rate) {
  bool threaded = !ClockIsVirtual();
  for (int i = 0; i < LOGGER_COUNT; i++) {
    if (!LoggerRecords(i)) continue;
    auto w = std::make_unique<LoudWorker>();
    w->meter = LoudMeterOpen(rate);
    if (!w->meter) {
      Printf("Loudness: logger %d cannot measure at %u Hz\n", i, rate);
      continue;
    }
    w->ring = std::make_unique<LoudSlot[]>(threaded ? LOUDWORK_QUEUE_SLOTS : 1);
    w->rate = rate;
    w->threaded = threaded;
    w->anchorUs = -1;
    w->hourMs = -1;
    w->hourPass = 1;
    for (int p = 0; p < LOGGER_PATHS; p++) TextCopy(w->folders[p], LOGGER_PATH_SIZE, Loggers[i].storagePaths[p]);
    w->on = true;
    Workers[i] = w.release();
    if (threaded) Workers[i]->thread = std::thread(WorkerRun, Workers[i]);
  }
  StreamRecordTap = LoudWorkTap;
}

void LoudWorkStop() {
  StreamRecordTap = nullptr;
  for (LoudWorker*& w : Workers) {
    if (!w) continue;
    if (w->threaded) {
      w->stop.store(true, std::memory_order_release);
      w->thread.join();
    } else {
      Flush(*w);
    }
    LoudMeterClose(w->meter);
    delete w;
    w = nullptr;
  }
}

void LoudWorkTap(const AudioStream* s, const uint8_t* data, uint32_t bytes) {
  int logger = LoggerOf(s);
  LoudWorker* w = logger >= 0 ? Workers[logger] : nullptr;
  if (!w || !s->hourFile) return;
  if (strcmp(w->mainPath, s->hourFile->path) != 0) {
    TextCopy(w->mainPath, sizeof w->mainPath, s->hourFile->path);
    std::lock_guard<std::mutex> g(w->pathLock);
    TextCopy(w->path, sizeof w->path, s->hourFile->path);
    w->pathGen.fetch_add(1, std::memory_order_release);
  }
  const uint32_t slots = w->threaded ? LOUDWORK_QUEUE_SLOTS : 1;
  uint32_t h = w->head.load(std::memory_order_relaxed);
  if (h - w->tail.load(std::memory_order_acquire) >= slots) {
    // The recording goes on; only its loudness has a gap. Said once a run, then counted.
    if (w->dropped.fetch_add(1, std::memory_order_relaxed) == 0)
      Printf("Loudness: logger %d's measuring fell behind the recording: seconds of it go unmeasured\n", logger);
    return;
  }
  LoudSlot& b = w->ring[h % slots];
  b.startUs = BufferStartUs(s, w->rate, bytes / (strcasecmp(s->hourFile->formatName, "PCM 8Bit") == 0 ? 2 : 4));
  b.pathGen = w->pathGen.load(std::memory_order_relaxed);
  if (bytes > STREAM_BUFFER_BYTES) bytes = STREAM_BUFFER_BYTES;
  // "PCM 8Bit" records unsigned 8-bit samples: two bytes a frame.
  if (strcasecmp(s->hourFile->formatName, "PCM 8Bit") == 0) {
    if (bytes > STREAM_BUFFER_BYTES / 2) bytes = STREAM_BUFFER_BYTES / 2;
    for (uint32_t i = 0; i < bytes; i++) b.data[i] = int16_t((int(data[i]) - 128) * 256);
    b.bytes = bytes * 2 - bytes * 2 % 4;
  } else {
    memcpy(b.data, data, bytes);
    b.bytes = bytes - bytes % 4;
  }
  if (!w->threaded) {
    Measure(*w, b);
    return;
  }
  w->head.store(h + 1, std::memory_order_release);
}

void LoudWorkSettle(int logger) {
  LoudWorker* w = logger >= 0 && logger < LOGGER_COUNT ? Workers[logger] : nullptr;
  if (!w) return;
  if (!w->threaded) return Flush(*w);
  uint32_t asked = w->flushAsked.fetch_add(1) + 1;
  // The worker drains the queue before it answers.
  for (uint32_t done = w->flushDone.load(); int32_t(done - asked) < 0; done = w->flushDone.load())
    w->flushDone.wait(done);
}

int LoudWorkResultsTake(int logger, LoudResult* out, int max) {
  LoudWorker* w = logger >= 0 && logger < LOGGER_COUNT ? Workers[logger] : nullptr;
  if (!w) return 0;
  int n = 0;
  uint32_t t = w->resultTail.load(std::memory_order_relaxed);
  for (uint32_t h = w->resultHead.load(std::memory_order_acquire); t != h && n < max; t++)
    out[n++] = w->results[t % LOUDWORK_RESULTS];
  w->resultTail.store(t, std::memory_order_release);
  return n;
}

void LoudWorkLive(int logger, LoudLive* out) {
  *out = LoudLive{};
  LoudWorker* w = logger >= 0 && logger < LOGGER_COUNT ? Workers[logger] : nullptr;
  if (!w) return;
  std::lock_guard<std::mutex> g(w->liveLock);
  *out = w->live;
  out->dropped = w->dropped.load(std::memory_order_relaxed);
}

void LoudWorkReportPrint(int logger) {
  LoudLive live;
  LoudWorkLive(logger, &live);
  if (!live.hourKnown) {
    Printf("Loudness: no full hour measured yet\n");
    return;
  }
  CalendarTime c = TimeToCalendarShown(live.hour);
  char integrated[16] = "-", range[16] = "-", peak[16] = "-";
  const LoudFigures& f = live.lastHour;
  if (std::isfinite(f.integrated)) snprintf(integrated, sizeof integrated, "%.1f", f.integrated);
  if (f.seconds) snprintf(range, sizeof range, "%.1f", f.range);
  if (std::isfinite(f.truePeakMax)) snprintf(peak, sizeof peak, "%+.1f", f.truePeakMax);
  Printf("Loudness %02d:00-%02d:00: integrated %s LUFS, LRA %s LU, true peak max %s dBTP\n", c.hour,
         (c.hour + 1) % 24, integrated, range, peak);
}
