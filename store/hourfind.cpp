// Hour files found by name in the logger's folders, then by what the hour markers recorded.
#include "store/hourfind.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/console.h"
#include "platform/file.h"
#include "store/hourstore.h"
#include "store/textfile.h"

static const char HOURFIND_MARKER_PREFIX[] = "- - NEW Hour - - ";
static std::atomic<int (*)(int, const char*, char*, size_t)> HourFindFallback{nullptr};
static char HourFindFallbackFolder[HOURFILE_PATH_CHARS];

void HourFindFallbackSet(int (*fn)(int logger, const char* name, char* out, size_t size), const char* folder) {
  HourFindFallback.store(nullptr);
  TextCopy(HourFindFallbackFolder, sizeof HourFindFallbackFolder, fn && folder ? folder : "");
  HourFindFallback.store(fn);
}

static std::atomic<uint32_t> HourFindArrivalCount{0};

void HourFindArrived() { HourFindArrivalCount.fetch_add(1); }

uint32_t HourFindArrivals() { return HourFindArrivalCount.load(); }

bool HourFileFromElsewhere(const char* path) {
  size_t n = strlen(HourFindFallbackFolder);
  return path && n > 0 && strncmp(path, HourFindFallbackFolder, n) == 0;
}


// The path a marker's text names when it ends in one of the files of the hour named hourName
// ("YYYYMMDD_HH.PCM"), its first pass; null otherwise (the marker of a repeated hour's second
// pass names its "b" file, found by name only). A text whose folder was shortened in its middle is taken
// too and simply opens nothing. A bare name is no recording's: every stored hour's path has
// its folder, and older logs named the working folder so for hours that were never stored.
static const char* HourMarkPath(const char* text, const char* hourName) {
  size_t prefix = sizeof HOURFIND_MARKER_PREFIX - 1;
  if (strncmp(text, HOURFIND_MARKER_PREFIX, prefix) != 0) return nullptr;
  const char* path = text + prefix;
  const char* slash = strrchr(path, '/');
  int pass = 1;
  if (slash == nullptr || HourFileNameParse(path, nullptr, &pass) != 0 || pass != 1) return nullptr;
  return strncmp(slash + 1, hourName, 11) == 0 ? path : nullptr;
}

void HourMarksTake(int logger, TimeStamp from, int hours, HourMarks* marks) {
  HourMarksTakeFrom(LoggerEvents(logger), from, hours, marks);
}

void HourMarksTakeFrom(const EventList* list, TimeStamp from, int hours, HourMarks* marks) {
  HourMarksBegin(from, hours, marks);
  if (list == nullptr) return;
  for (EventRecord* r = EventListHead(list); r != nullptr; r = EventNext(r))
    if (!HourMarksNote(marks, r->type, r->time, r->text)) break;
}

void HourMarksBegin(TimeStamp from, int hours, HourMarks* marks) {
  *marks = HourMarks{};
  if (hours > HOURFIND_HOURS) hours = HOURFIND_HOURS;
  marks->first = TimeMake(from.day, from.ms - from.ms % TIME_MS_PER_HOUR);
  marks->hours = hours < 0 ? 0 : hours;
}

bool HourMarksNote(HourMarks* marks, uint8_t type, TimeStamp time, const char* text) {
  if (type != EVENT_NEW_HOUR) return true;
  int64_t into = (int64_t(time.day) - marks->first.day) * TIME_MS_PER_DAY + (time.ms - marks->first.ms);
  if (into < 0) return false;  // older than the first hour: nothing further back counts
  // Newest first: the first marker seen of an hour is its newest, the one that counts.
  int64_t hour = into / TIME_MS_PER_HOUR;
  if (hour >= marks->hours || marks->path[hour][0] != '\0') return true;
  char name[32];
  HourFileNameOf(time, name, sizeof name);
  if (const char* path = HourMarkPath(text, name)) TextCopy(marks->path[hour], HOURFILE_PATH_CHARS, path);
  return true;
}

bool HourMarkerSecondPass(uint8_t type, const char* text, TimeStamp* hour) {
  size_t prefix = sizeof HOURFIND_MARKER_PREFIX - 1;
  if (type != EVENT_NEW_HOUR || strncmp(text, HOURFIND_MARKER_PREFIX, prefix) != 0) return false;
  // The name ends the text, or stands before " NOT STORED" when the hour had no file.
  char path[EVENT_TEXT_SIZE];
  TextCopy(path, sizeof path, text + prefix);
  if (char* blank = strrchr(path, ' ')) *blank = '\0';
  int pass = 1;
  return HourFileNameParse(path, hour, &pass) == 0 && pass == 2;
}

void EventPassesTake(const EventList* list, EventPasses* p) {
  *p = EventPasses{};
  TimeStamp hour;
  for (EventRecord* r = list ? EventListHead(list) : nullptr; r != nullptr; r = EventNext(r))
    if (HourMarkerSecondPass(r->type, r->text, &hour)) p->hours.push_back(hour), p->reached.push_back(false);
}

int EventPassOf(EventPasses* p, const EventRecord* e) { return EventPassFor(p, e->type, e->time, e->text); }

int EventPassFor(EventPasses* p, uint8_t type, TimeStamp time, const char* text) {
  TimeStamp hour = TimeMake(time.day, time.ms - time.ms % TIME_MS_PER_HOUR);
  for (size_t i = 0; i < p->hours.size(); i++) {
    if (p->hours[i].day != hour.day || p->hours[i].ms != hour.ms) continue;
    int pass = p->reached[i] ? 1 : 2;
    TimeStamp marked;
    if (HourMarkerSecondPass(type, text, &marked) && marked.day == hour.day && marked.ms == hour.ms) p->reached[i] = true;
    return pass;
  }
  return 1;
}

static bool HourSame(TimeStamp a, TimeStamp b) {
  return a.day == b.day && a.ms / TIME_MS_PER_HOUR == b.ms / TIME_MS_PER_HOUR;
}

// The second pass's marker of hour among e and the events older than it, looked for only as far
// as the hour's first marker or an event an hour before it; null when the walk finds none.
static const EventRecord* EventSecondPassMarker(const EventRecord* e, TimeStamp hour) {
  TimeStamp earliest = TimeDiff(hour, TimeMake(0, TIME_MS_PER_HOUR));
  for (const EventRecord* r = e; r != nullptr; r = EventNext(r)) {
    TimeStamp marked;
    if (HourMarkerSecondPass(r->type, r->text, &marked)) {
      if (HourSame(marked, hour)) return r;
    } else if (r->type == EVENT_NEW_HOUR && HourSame(r->time, hour)) {
      return nullptr;  // the first pass's marker: e came before the second pass
    }
    if (TimeLess(r->time, earliest)) return nullptr;
  }
  return nullptr;
}

int EventPassAt(const EventList* list, const EventRecord* e) {
  if (list == nullptr || e == nullptr || !TimeRepeated(e->time)) return 1;
  TimeStamp hour = TimeMake(e->time.day, e->time.ms - e->time.ms % TIME_MS_PER_HOUR);
  return EventSecondPassMarker(e, hour) ? 2 : 1;
}

EventRecord* EventFindAtOrBeforePass(const EventList* list, const EventRecord* start, TimeStamp t, int pass,
                                     uint8_t filter) {
  EventRecord* e = EventListFindAtOrBeforeFrom(list, start, t.day, t.ms, filter);
  if (e == nullptr || pass == 2 || !TimeRepeated(t)) return e;
  TimeStamp hour = TimeMake(t.day, t.ms - t.ms % TIME_MS_PER_HOUR);
  const EventRecord* marker = HourSame(e->time, hour) ? EventSecondPassMarker(e, hour) : nullptr;
  if (marker == nullptr) return e;
  // Older than the second pass's marker, the events run through the first pass.
  if (filter == 0) filter = CHANNEL_ANY;
  for (const EventRecord* r = EventNext(marker); r != nullptr; r = EventNext(r))
    if ((r->channels & filter) && !TimeGreater(r->time, t)) return const_cast<EventRecord*>(r);
  return nullptr;
}

int HourMarksSpan(TimeStamp start, int64_t lengthMs) {
  if (lengthMs <= 0) return 0;
  int64_t end = start.ms % TIME_MS_PER_HOUR + lengthMs;
  int64_t hours = (end + TIME_MS_PER_HOUR - 1) / TIME_MS_PER_HOUR;
  return hours > HOURFIND_HOURS ? HOURFIND_HOURS : int(hours);
}

// Opens path for reading into hf, saying so on the console unless quiet; 0 when open.
static int HourFindOpen(const char* path, HourFile* hf, bool quiet) {
  *hf = HourFile{};
  hf->flags = HOURFILE_READ;
  TextCopy(hf->path, sizeof hf->path, path);
  if (!quiet) Printf("Opening <%s>\n", hf->path);
  return HourFileOpen(hf) == 0 && hf->file != nullptr ? 0 : 1;
}

int HourFileFind(int logger, TimeStamp t, const HourMarks* marks, HourFile* hf, int pass, bool quiet) {
  if (logger < 0) logger = 0;
  char name[32];
  HourFileNameOf(t, name, sizeof name, pass);
  *hf = HourFile{};
  // A number past the table (an archive view's station) has no folders: only the fallback.
  for (int i = 0; i < LOGGER_PATHS && logger < LOGGER_COUNT; i++) {
    const char* folder = Loggers[logger].storagePaths[i];
    // An empty entry would search the working folder; a cut path would name another file.
    char path[HOURFILE_PATH_CHARS];
    if (!StorageFolderTakesPart(folder) || FilePathJoin(path, sizeof path, folder, name) < 0) continue;
    if (HourFindOpen(path, hf, quiet) == 0) return 0;
  }
  // The markers name first passes only: a second pass is found in the folders (or elsewhere).
  int64_t into = marks && pass != 2 ? (int64_t(t.day) - marks->first.day) * TIME_MS_PER_DAY + (t.ms - marks->first.ms) : -1;
  int64_t hour = into < 0 ? -1 : into / TIME_MS_PER_HOUR;
  if (marks && hour >= 0 && hour < marks->hours && marks->path[hour][0] != '\0' &&
      HourFindOpen(marks->path[hour], hf, quiet) == 0)
    return 0;
  // Last, a copy from elsewhere (the archive) of an hour that has left the disk.
  auto elsewhere = HourFindFallback.load();
  char copy[HOURFILE_PATH_CHARS];
  if (elsewhere && elsewhere(logger, name, copy, sizeof copy) == 0) return HourFindOpen(copy, hf, quiet);
  return 1;
}
