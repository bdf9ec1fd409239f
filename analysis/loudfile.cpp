// Loudness files: fixed places for every second, so a restart within the hour writes on where
// the last run stopped, and a reader needs no index.
#include "analysis/loudfile.h"

#include <strings.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/file.h"
#include "store/hourstore.h"
#include "store/textfile.h"

static_assert(LOUDFILE_HIST_AT == LOUDFILE_HEADER_BYTES + LOUD_HOUR_SECONDS * int(sizeof(LoudSecond)), "the layout");
constexpr int LOUD_PATH_CHARS = int(LOGGER_PATH_SIZE) + int(LOUDFILE_NAME_CHARS);
static_assert(std::endian::native == std::endian::little, "the file is read and written as it stands");

namespace {

const char LOUDFILE_MAGIC[8] = {'K', 'V', 'L', 'O', 'U', 'D', '1', '\n'};
const char LOUDFILE_SUFFIX[] = ".loud";

struct LoudHeader {
  char magic[8];
  uint32_t recordBytes, seconds, rate, flags;
  int16_t integrated, range, truePeakMax;
  uint8_t zero[LOUDFILE_HEADER_BYTES - 30];
};
static_assert(sizeof(LoudHeader) == LOUDFILE_HEADER_BYTES, "the header is stored as it stands");

bool HeaderValid(const LoudHeader& h) {
  return memcmp(h.magic, LOUDFILE_MAGIC, 8) == 0 && h.recordBytes == sizeof(LoudSecond) &&
         h.seconds == LOUD_HOUR_SECONDS;
}

int WriteAt(FileHandle* f, int64_t at, const void* p, int64_t n) {
  // Seconds before these that no run measured read as zero records.
  if (FileSize(f) < at && FileTruncate(f, at) != 0) return 1;
  return FileSeek(f, at, FILE_SEEK_START) == at && FileWrite(f, p, n) == n ? 0 : 1;
}

int ReadAt(FileHandle* f, int64_t at, void* p, int64_t n) {
  return FileSeek(f, at, FILE_SEEK_START) == at && FileRead(f, p, n) == n ? 0 : 1;
}

// The header of the open file, made when the file is new. 0; 1 not a loudness file.
int HeaderTake(FileHandle* f, uint32_t rate, LoudHeader* h) {
  if (FileSize(f) < LOUDFILE_HEADER_BYTES) {
    *h = LoudHeader{};
    memcpy(h->magic, LOUDFILE_MAGIC, 8);
    h->recordBytes = sizeof(LoudSecond);
    h->seconds = LOUD_HOUR_SECONDS;
    h->rate = rate;
    h->integrated = h->range = h->truePeakMax = int16_t(LOUD_NONE);
    return WriteAt(f, 0, h, sizeof *h);
  }
  return ReadAt(f, 0, h, sizeof *h) == 0 && HeaderValid(*h) ? 0 : 1;
}

}  // namespace

void LoudFileNameOf(TimeStamp t, char* out, int size, int pass) {
  char name[32];
  HourFileNameOf(t, name, sizeof name, pass);
  snprintf(out, size_t(size), "%s%s", name, LOUDFILE_SUFFIX);
}

bool LoudFileNameIs(const char* path) {
  size_t n = strlen(path), s = sizeof LOUDFILE_SUFFIX - 1;
  if (n <= s || strcasecmp(path + n - s, LOUDFILE_SUFFIX) != 0) return false;
  char hour[LOUDFILE_NAME_CHARS + 256];
  if (n - s >= sizeof hour) return false;
  memcpy(hour, path, n - s);
  hour[n - s] = '\0';
  return HourFileNameIs(hour);
}

int LoudFileStore(const char* path, uint32_t rate, int first, const LoudSecond* recs, int n) {
  if (first < 0 || n < 0 || first + n > LOUD_HOUR_SECONDS) return 1;
  FileHandle* f = FileOpen(path, FILE_READWRITE);
  if (!f) return 1;
  LoudHeader h;
  int rc = HeaderTake(f, rate, &h);
  if (rc == 0 && (h.flags & LOUDFILE_SEALED)) {
    // Seconds after the seal (a restart within the hour that ended): the summary is stale.
    h.flags &= ~uint32_t(LOUDFILE_SEALED);
    rc = WriteAt(f, 0, &h, sizeof h);
  }
  if (rc == 0) rc = WriteAt(f, LOUDFILE_HEADER_BYTES + int64_t(first) * int64_t(sizeof(LoudSecond)), recs,
                            int64_t(n) * int64_t(sizeof(LoudSecond)));
  return FileClose(f) != 0 ? 1 : rc;
}

int LoudFileLoad(const char* path, LoudHour* out) {
  memset(static_cast<void*>(out), 0, sizeof *out);
  FileHandle* f = FileOpen(path, FILE_READ);
  if (!f) return 1;
  LoudHeader h;
  int rc = ReadAt(f, 0, &h, sizeof h) == 0 && HeaderValid(h) ? 0 : 1;
  if (rc == 0) {
    // A file cut short (a crash while it grew) gives the seconds it holds.
    FileSeek(f, LOUDFILE_HEADER_BYTES, FILE_SEEK_START);
    int64_t got = FileRead(f, out->sec, sizeof out->sec);
    if (got < int64_t(sizeof out->sec))
      memset(reinterpret_cast<char*>(out->sec) + (got > 0 ? got - got % sizeof(LoudSecond) : 0), 0,
             sizeof out->sec - size_t(got > 0 ? got - got % sizeof(LoudSecond) : 0));
    out->rate = h.rate ? h.rate : 1;
    if ((h.flags & LOUDFILE_SEALED) && ReadAt(f, LOUDFILE_HIST_AT, &out->sealedHist, sizeof out->sealedHist) == 0) {
      out->sealed = true;
      out->sealedFigures = {LoudValue(h.integrated), h.range == LOUD_NONE ? 0.0 : h.range / 100.0,
                            LoudValue(h.truePeakMax), 0};
    }
  }
  FileClose(f);
  if (rc != 0) memset(static_cast<void*>(out), 0, sizeof *out);
  return rc;
}

int LoudFileSeal(const char* path) {
  auto hour = std::make_unique<LoudHour>();
  if (LoudFileLoad(path, hour.get()) != 0) return 1;
  LoudHist hist{};
  LoudFigures fig;
  LoudFiguresOf(hour->sec, LOUD_HOUR_SECONDS, &fig, &hist);
  FileHandle* f = FileOpen(path, FILE_READWRITE);
  if (!f) return 1;
  LoudHeader h;
  int rc = ReadAt(f, 0, &h, sizeof h);
  h.flags |= LOUDFILE_SEALED;
  h.integrated = LoudCenti(fig.integrated);
  h.range = fig.seconds ? LoudCenti(fig.range) : int16_t(LOUD_NONE);
  h.truePeakMax = LoudCenti(fig.truePeakMax);
  // The histograms first: a header marked sealed always has them behind it.
  if (rc == 0) rc = WriteAt(f, LOUDFILE_HIST_AT, &hist, sizeof hist);
  if (rc == 0) rc = WriteAt(f, 0, &h, sizeof h);
  return FileClose(f) != 0 ? 1 : rc;
}

int LoudHourGather(const char* const folders[LOGGER_PATHS], TimeStamp t, LoudHour* out, int pass) {
  memset(static_cast<void*>(out), 0, sizeof *out);
  char name[LOUDFILE_NAME_CHARS];
  LoudFileNameOf(t, name, sizeof name, pass);
  auto one = std::make_unique<LoudHour>();
  int found = 0;
  for (int i = 0; i < LOGGER_PATHS; i++) {
    char path[LOUD_PATH_CHARS];
    if (!folders[i] || !folders[i][0] || FilePathJoin(path, sizeof path, folders[i], name) < 0) continue;
    if (LoudFileLoad(path, one.get()) != 0) continue;
    if (found++ == 0) {
      memcpy(static_cast<void*>(out), one.get(), sizeof *out);
      continue;
    }
    // The hour moved to another folder part-way: each second from whichever file measured it.
    out->sealed = false;
    for (int s = 0; s < LOUD_HOUR_SECONDS; s++)
      if (!(out->sec[s].flags & LOUD_MEASURED)) out->sec[s] = one->sec[s];
  }
  return found ? 0 : 1;
}

void LoudFiguresOfHist(const LoudHist& h, double truePeakMax, int seconds, LoudFigures* out) {
  out->integrated = LoudHistIntegrated(h);
  out->range = LoudHistRange(h);
  out->truePeakMax = truePeakMax;
  out->seconds = seconds;
}

void LoudFiguresOf(const LoudSecond* recs, int n, LoudFigures* out, LoudHist* hist) {
  auto own = std::make_unique<LoudHist>();
  LoudHist* h = hist ? hist : own.get();
  double peak = -HUGE_VAL;
  int seconds = 0;
  for (int i = 0; i < n; i++) {
    if (!(recs[i].flags & LOUD_MEASURED)) continue;
    seconds++;
    LoudHistAdd(h, recs[i]);
    peak = std::fmax(peak, LoudValue(recs[i].truePeak));
  }
  LoudFiguresOfHist(*h, peak, seconds, out);
}

int LoudSpanRead(const char* const folders[LOGGER_PATHS], TimeStamp from, TimeStamp to,
                 LoudFigures* out, std::vector<LoudSpanSecond>* series, int fromPass, int toPass) {
  // By the instants: the hours of the span follow as they were recorded.
  int64_t start = 0, end = 0;
  if (TimeUtcOf(from, fromPass, &start) != 0 || TimeUtcOf(to, toPass, &end) != 0) return 1;
  if (end <= start || end - start > int64_t(LOUDFILE_SPAN_MAX_HOURS) * TIME_MS_PER_HOUR) return 1;
  auto hour = std::make_unique<LoudHour>();
  auto hist = std::make_unique<LoudHist>();
  double peak = -HUGE_VAL;
  int seconds = 0;
  if (series) series->clear();
  int pass = fromPass;
  TimeStamp ht = TimeMake(from.day, from.ms - from.ms % TIME_MS_PER_HOUR);
  for (int64_t h = 0; TimeUtcOf(ht, pass, &h) == 0 && h < end; ht = TimeNextHour(ht, pass, &pass)) {
    if (LoudHourGather(folders, ht, hour.get(), pass) != 0) continue;
    // A second counts when it begins within the span.
    int64_t first = start > h ? (start - h + 999) / 1000 : 0;
    int64_t last = end - h >= TIME_MS_PER_HOUR ? int64_t(LOUD_HOUR_SECONDS) : (end - h + 999) / 1000;
    for (int64_t s = first; s < last; s++) {
      const LoudSecond& r = hour->sec[s];
      if (!(r.flags & LOUD_MEASURED)) continue;
      seconds++;
      LoudHistAdd(hist.get(), r);
      peak = std::fmax(peak, LoudValue(r.truePeak));
      if (series) series->push_back({TimeAdd(ht, TimeMake(0, int32_t(s * 1000))), r, pass});
    }
  }
  LoudFiguresOfHist(*hist, peak, seconds, out);
  return 0;
}
