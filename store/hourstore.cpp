// Hour-file store: folder choice, rotation under the running record stream, purge, free-space
// reports. Runs on the main thread, which also drains the audio ring: every step here is a
// handful of system calls per folder, never a scan of file contents.
#include "store/hourstore.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "model/eventlist.h"
#include "model/logger.h"
#include "model/notify.h"
#include "audio/hourfile.h"
#include "audio/hoursplit.h"
#include "audio/mp3.h"
#include "audio/record.h"
#include "audio/stream.h"
#include "proof/hold.h"
#include "proof/manifest.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/process.h"
#include "store/config.h"
#include "store/folderlock.h"

enum {
  HOURSTORE_LOCK_MODE = 0x7000,
  HOURSTORE_FIND_FLAGS = 0x10000,
  HOURSTORE_PATH_MAX = 127,  // the path field of an hour file
};

static const char HOURSTORE_NO_FOLDER_TEXT[] = " --- NEW Hour FILE ERROR---";
static const char HOURSTORE_OPEN_ERROR_TEXT[] = " --- NEW Hour FILE ERROR ---";
static const char HOURSTORE_WRITE_ERROR_TEXT[] = " --- Hour FILE WRITE ERROR ---";
static const char HOURSTORE_LOST_TEXT[] = " --- Hour FILE REMOVED OR REPLACED ---";
static const char HOURSTORE_RESUMED_TEXT[] = " --- Hour FILE Recording Resumed ---";
static const char HOURSTORE_READ_ONLY_TEXT[] = " --- Hour FILE READ ONLY: kept ---";
static const char HOURSTORE_LINK_TEXT[] = " --- Hour FILE WAS A LINK: set aside ---";
static const char HOURSTORE_MARKER_PREFIX[] = "- - NEW Hour - - ";
static const char HOURSTORE_NOT_STORED[] = " NOT STORED";

void HourFileNameOf(TimeStamp t, char* out, int size, int pass) {
  CalendarTime c = TimeToCalendar(t);
  snprintf(out, (size_t)size, "%4.4d%2.2d%2.2d_%2.2d%s.PCM", (int)c.year, (int)c.month,
           (int)c.monthDay, (int)c.hour, pass == 2 ? "b" : "");
}

int HourFileNameParse(const char* path, TimeStamp* start, int* pass) {
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  size_t n = strlen(name);
  if (n < 15 || n > 18 || strcasecmp(name + n - 4, ".PCM") != 0 || name[8] != '_') return 1;
  for (int i = 0; i < 11; i++)
    if (i != 8 && (name[i] < '0' || name[i] > '9')) return 1;
  // What may stand between the hour and ".PCM": nothing, "b", "-N" or "b-N".
  const char* rest = name + 11;
  size_t restLen = n - 15;
  bool second = restLen > 0 && (rest[0] == 'b' || rest[0] == 'B');
  if (second) rest++, restLen--;
  if (restLen != 0 && !(restLen == 2 && rest[0] == '-' && rest[1] >= '0' && rest[1] <= '9')) return 1;
  int v[4] = {};
  const int at[4] = {0, 4, 6, 9}, width[4] = {4, 2, 2, 2};
  for (int f = 0; f < 4; f++)
    for (int i = 0; i < width[f]; i++) v[f] = v[f] * 10 + (name[at[f] + i] - '0');
  // Named like an hour file, it is one (a folder check lists it); only its time needs real fields.
  if (start && (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23)) return 1;
  if (start) *start = TimeMake(TimeDayOfDate(v[0], v[1], v[2]), v[3] * TIME_MS_PER_HOUR);
  if (pass) *pass = second ? 2 : 1;
  return 0;
}

bool HourFileNameIs(const char* path) { return HourFileNameParse(path, nullptr, nullptr) == 0; }

bool StorageFolderTakesPart(const char* folder) {
  unsigned char c = (unsigned char)folder[0];
  return c > ' ' && c < 128;
}

int HourStoreFreeKBytes(const char* folder, uint32_t* freeKBytes, uint64_t* freeBytes) {
  FileSysInfo info{};
  if (FileQuerySysInfo(folder, &info) != 0) return 1;
  // The figure is 32-bit; a volume with more than 4 TiB free would wrap to a small number, so
  // it stops at the largest value instead.
  uint64_t kb = (info.freeUnits / 1024) * info.sectorsPerUnit * info.bytesPerSector;
  *freeKBytes = kb > UINT32_MAX ? UINT32_MAX : (uint32_t)kb;
  // Volumes count in units of different sizes (network volumes in 1 MiB): bytes compare.
  if (freeBytes != nullptr) {
    uint64_t unit = (uint64_t)info.sectorsPerUnit * info.bytesPerSector;
    *freeBytes = unit != 0 && info.freeUnits > UINT64_MAX / unit ? UINT64_MAX : info.freeUnits * unit;
  }
  return 0;
}

TimeStamp HourStoreLastWritten(int logger) {
  const EventRecord* marker = LoggerHourMarker(logger);
  const size_t prefix = sizeof HOURSTORE_MARKER_PREFIX - 1;
  if (!marker || ClockIsVirtual() || strncmp(marker->text, HOURSTORE_MARKER_PREFIX, prefix) != 0) return {0, 0};
  const char* path = marker->text + prefix;
  int64_t ago = 0;
  if (strstr(path, "...") || FileModifiedAgoMs(path, &ago) != 0) return {0, 0};
  return TimeDiff(TimeNow(), TimeMake(int32_t(ago / TIME_MS_PER_DAY), int32_t(ago % TIME_MS_PER_DAY)));
}

int32_t HourStoreHoursLeft(const char* folder, uint32_t freeKBytes) {
  if (KBytesPerHour <= 0) return -1;
  // The loggers share one format and rate: each one recording on the volume takes an hour's
  // kilobytes of it every hour, so eight on one disk leave an eighth of the hours.
  uint32_t loggers = 0;
  uint64_t volume = 0;
  if (FileVolumeId(folder, nullptr, &volume) == 0) {
    for (int i = 0; i < LOGGER_COUNT; i++) {
      HourFile* hf = RecordFile(i);
      uint64_t id = 0;
      if (LoggerRecords(i) && hf->file && FileVolumeId(nullptr, hf->file, &id) == 0 && id == volume) loggers++;
    }
  }
  return int32_t(freeKBytes / (uint32_t(KBytesPerHour) * std::max(loggers, 1u)));
}

/*=== rotation ===*/

static void HourStoreCopy(char* out, size_t size, const char* text) {
  size_t n = strnlen(text, size - 1);
  memcpy(out, text, n);
  out[n] = '\0';
}

// What the store watches of one logger's hour between rotations.
enum { HOURSTORE_WHY_CHARS = 256 };

struct HourWatch {
  bool waiting;              // the hour has no file: the folders are asked again
  int64_t dueMs;             // ClockMonoMs of the next look
  bool writeErrorReported;   // the write error of the current file (once per failing span)
  uint32_t errorsTold;       // the file's write errors when storing last resumed
  char why[HOURSTORE_WHY_CHARS];  // why nothing is stored now; "" while storing
  char inUse[HOURSTORE_WHY_CHARS];  // a folder the last choice left to another logger; ""
  int pass;                  // the pass of the hour rotated to (2: a repeated hour's second)
};
static HourWatch Watch[LOGGER_COUNT];

const char* HourStoreNotStoredWhy(int logger) {
  return logger >= 0 && logger < LOGGER_COUNT ? Watch[logger].why : "";
}

// The configuration file's full path, for the lines that say what to change.
static void HourStoreConfigPath(char* out, size_t size) {
  char dir[LOGGER_PATH_SIZE];
  ProcessGetWorkDir(dir, sizeof dir);
  snprintf(out, size, "%s/%s", strcmp(dir, "/") == 0 ? "" : dir, CONFIG_FILE_NAME);
}

// Sets why the logger's hour is not stored from the rotation's or retry's result (0 stored).
static void HourStoreWhySet(int logger, int rc) {
  char* why = Watch[logger].why;
  if (rc == 0) {
    why[0] = '\0';
    return;
  }
  char cfg[LOGGER_PATH_SIZE + 32];
  HourStoreConfigPath(cfg, sizeof cfg);
  bool any = false;
  for (const char* folder : Loggers[logger].storagePaths) any = any || StorageFolderTakesPart(folder);
  if (rc == 2) snprintf(why, HOURSTORE_WHY_CHARS, "the hour file %.100s cannot be made", RecordFile(logger)->path);
  else if (Watch[logger].inUse[0]) HourStoreCopy(why, HOURSTORE_WHY_CHARS, Watch[logger].inUse);
  else if (!any) snprintf(why, HOURSTORE_WHY_CHARS, "no storage folder set: AUDO lines of LOGR %d in %.120s", logger, cfg);
  else snprintf(why, HOURSTORE_WHY_CHARS, "no storage folder can take the hour file (missing, full or not writable): AUDO lines of LOGR %d in %.80s", logger, cfg);
}

// Whether an hour file found at path can take the recording. One that may be read but not
// written stays where it is, untouched, and the hour goes elsewhere (said when report). A
// link counts as usable: the open sets it aside and makes a file of its own.
static bool HourStoreUsable(int logger, const char* path, bool report) {
  if (FileIsLink(path) || FileWritable(path)) return true;
  if (report) {
    EventLogFor(logger, 15, HOURSTORE_READ_ONLY_TEXT, 8);
    Printf("Hour file <%s> cannot be written: left as it is, the hour is recorded elsewhere\n", path);
  }
  return false;
}

// A name for the hour beside a file of its name that cannot be written: NAME-2.PCM, -3, ...,
// the first that is free or can be continued. It sorts just before the hour's own name, so
// the purge takes it with its hour. 0 with the name in name (size >= 32).
static int HourStoreOtherName(const char* folder, char* name, int size) {
  char base[32];
  HourStoreCopy(base, sizeof base, name);
  char* dot = strrchr(base, '.');
  if (dot != nullptr) *dot = '\0';
  for (int n = 2; n < 10; n++) {
    char other[40], path[HOURSTORE_PATH_MAX + 1];
    snprintf(other, sizeof other, "%s-%d.PCM", base, n);
    if (FilePathJoin(path, sizeof path, folder, other) < 0) return 1;
    if (!FileExists(path) || FileIsLink(path) || FileWritable(path)) {
      snprintf(name, (size_t)size, "%s", other);
      return 0;
    }
  }
  return 1;
}

// Chooses among the logger's folders: the most free bytes, ties to the earlier folder, and a
// folder that already holds this hour's file wins outright. When the only file of the hour
// cannot be written, another name beside it (name changed). -1 when none can be used. The
// free-space lines and the read-only event only when report.
// A folder another running logger holds is left to it: an error event naming that one when
// report (each rotation), and the reason kept for the views.
static void HourStoreFolderInUse(int logger, const char* folder, const char* other, bool report) {
  snprintf(Watch[logger].inUse, HOURSTORE_WHY_CHARS, "storage folder %.60s is in use by the logger of %.100s", folder, other);
  if (!report) return;
  char text[EVENT_TEXT_SIZE];
  EventTextCompose(text, " --- FOLDER IN USE by ", other, " ---");
  EventLogFor(logger, 15, text, 8);
  Printf("Storage folder <%s> is in use by the logger of %s: not used; give each installation "
         "folders of its own\n", folder, other);
}

static int HourStoreChooseFolder(int logger, char* name, int nameSize, bool report) {
  LoggerState* lg = &Loggers[logger];
  int chosen = -1, readOnly = -1;
  uint64_t best = 0;
  Watch[logger].inUse[0] = '\0';
  for (int i = 0; i < 4; i++) {
    const char* folder = lg->storagePaths[i];
    if (!StorageFolderTakesPart(folder)) continue;
    // Checked at every choice: another installation writing here would write the same files.
    char other[FOLDERLOCK_OWNER_CHARS];
    if (FolderLockTake(folder, other, sizeof other) != 0) {
      HourStoreFolderInUse(logger, folder, other, report);
      continue;
    }
    uint32_t kb = 0;
    uint64_t bytes = 0;
    if (HourStoreFreeKBytes(folder, &kb, &bytes) != 0) continue;
    if (report) {
      Printf("Free <%s> %dMB, %d Hours\n", folder, (int)(kb >> 10),
             (int)(kb / HOURSTORE_KB_PER_HOUR_ROTATE));
    }
    char path[HOURSTORE_PATH_MAX + 1];
    if (FilePathJoin(path, sizeof path, folder, name) < 0) {
      // A cut path would name another file; such a folder cannot take the hour file.
      if (report) Printf("Storage path too long <%s>\n", folder);
      continue;
    }
    FileLockHandle* lock = FileLock(folder, name, HOURSTORE_LOCK_MODE);
    if (lock != nullptr) {
      FileUnLock(lock);
      if (HourStoreUsable(logger, path, report)) return i;
      if (readOnly < 0) readOnly = i;
      continue;
    }
    if (bytes > best) {
      best = bytes;
      chosen = i;
    }
  }
  if (chosen < 0 && readOnly >= 0 &&
      HourStoreOtherName(lg->storagePaths[readOnly], name, nameSize) == 0) {
    chosen = readOnly;
  }
  return chosen;
}

// The events above tell that the hour is lost; this line tells the operator how to mend it.
static void HourStoreSayWhatToDo(int logger) {
  char cfg[LOGGER_PATH_SIZE + 32];
  HourStoreConfigPath(cfg, sizeof cfg);
  Printf("No storage folder can take the hour file: set the AUDO lines of LOGR %d in %s "
         "(Drives in the options window) to a folder that exists and has room; the folders "
         "are asked again every few seconds\n",
         logger, cfg);
}

// Puts the hour file at path under the logger's running record stream. The new file is opened
// first: when it holds another format, rate or channel count than the stream records (a
// restart in an hour recorded with other settings), the stream is reopened in the file's own
// format for the rest of the hour, after its encoder has flushed into the file it belongs to.
// A failed open is an error event when report. 0 when the file is open.
static int HourStoreOpen(int logger, const char* path, int32_t intoHour, bool report) {
  HourFile* hf = RecordFile(logger);
  AudioStream* rec = RecordStream(logger);
  HourFile next = {};
  next.sampleRate = (uint32_t)RecordSampleRate;
  next.bitsPerSample = 16;
  next.channels = 2;
  snprintf(next.formatName, sizeof next.formatName, "%.15s", RecordFormatName);
  next.flags = HOURFILE_WRITE;
  HourStoreCopy(next.path, sizeof next.path, path);
  if (FileIsLink(path)) {
    EventLogFor(logger, 15, HOURSTORE_LINK_TEXT, 8);
    Printf("Hour file <%s> is a link: set aside, the hour gets a file of its own\n", path);
  }
  if (HourFileOpen(&next) != 0 && report) EventLogFor(logger, 15, HOURSTORE_OPEN_ERROR_TEXT, 8);

  bool same = strcasecmp(hf->formatName, next.formatName) == 0 &&
              hf->sampleRate == next.sampleRate && hf->channels == next.channels;
  Watch[logger].writeErrorReported = false;
  Watch[logger].errorsTold = 0;
  if (same) {
    // The old file keeps the frames up to its hour's end, its encoder flushed into it; the new
    // one begins with the frame after, with an encoder of its own. A rotation (report) brings
    // the next hour; a retry takes the same hour up again.
    RecordHandOver(rec, hf, &next, report);
  } else {
    RecordClose(logger);
    *hf = next;
    rec->hourFile = hf;
    StreamOpen(rec);
    StreamRecord(rec);
    StreamSetVolume(rec, 50, 50);
  }
  // The window shows the format of the logger it shows.
  if (logger == CurrentLogger.load()) FormatShownSet(logger, hf->formatName);
  if (hf->file != nullptr) {
    // What the stream recorded before it had this file (the start-up, an hour with no folder,
    // the time since its file was lost) is placed at its moment: to the frame where the frames
    // counted it, else by the clock. What came before the hour began is not this file's.
    int64_t from = 0;
    if (RecordPlaceOf(rec, &from)) {
      if (from > 0) StreamSeekRecordFrame(rec, uint64_t(from));
      RecordEarlyStore(rec, uint64_t(from < 0 ? -from : 0));
    } else {
      int64_t age = RecordEarlyAgeMs(rec);
      int64_t ms = age < 0 ? intoHour : int64_t(intoHour) - age;
      if (intoHour > HOURSTORE_PAD_AFTER_MS) StreamSeekRecord(rec, uint32_t(std::max<int64_t>(ms, 0)));
      RecordEarlyStore(rec, uint64_t(ms < 0 ? -ms : 0) * hf->sampleRate / 1000);
    }
  }
  return hf->file != nullptr ? 0 : 1;
}

// The hour's audio has no file to go into for now (named path, for its marker): the stream
// hands the file it had over to a descriptor without one and keeps what it records, placed at
// its moment once a file comes. nextHour: the path is the next hour's. Cannot fail.
static void HourStoreGoWithoutFile(int logger, const char* path, bool nextHour) {
  HourFile* hf = RecordFile(logger);
  HourFile none = {};
  none.flags = HOURFILE_WRITE;
  none.sampleRate = hf->sampleRate;
  none.bitsPerSample = hf->bitsPerSample;
  none.channels = hf->channels;
  HourStoreCopy(none.formatName, sizeof none.formatName, hf->formatName);
  HourStoreCopy(none.path, sizeof none.path, path);
  RecordHandOver(RecordStream(logger), hf, &none, nextHour);
  Watch[logger].writeErrorReported = false;
  Watch[logger].errorsTold = 0;
}

// Chooses a folder for the hour of t and opens its file there. 0 when a file is open; 1 when
// no folder can take it (the descriptor unchanged); 2 when the open failed. A rotation
// (report) that finds no room purges and asks again (*purged then set).
static int HourStoreTake(int logger, TimeStamp t, bool report, bool* purged) {
  LoggerState* lg = &Loggers[logger];
  char name[32];
  HourFileNameOf(t, name, sizeof name, Watch[logger].pass);
  int chosen = HourStoreChooseFolder(logger, name, sizeof name, report);
  if (chosen < 0 && report) {
    // Full disks: what has expired goes first (now, not on the deleting thread's time), then
    // the folders are asked again.
    StoragePurgeLogger(logger);
    FileDeleteFlush();
    *purged = true;
    chosen = HourStoreChooseFolder(logger, name, sizeof name, report);
  }
  if (chosen < 0) return 1;
  // The folder choice left out folders too long for the path field, so nothing is cut here.
  char path[LOGGER_PATH_SIZE + 32];
  FilePathJoin(path, sizeof path, lg->storagePaths[chosen], name);
  if (report) Printf("NewFile 32K <%s>\n", path);
  return HourStoreOpen(logger, path, t.ms % 3600000, report) == 0 ? 0 : 2;
}

// The hour is not stored: the stream keeps measuring levels, and the descriptor names this
// hour's file so its marker is its own; its audio never goes into another hour's file.
static void HourStoreNoFolder(int logger, TimeStamp t) {
  EventLogFor(logger, 15, HOURSTORE_NO_FOLDER_TEXT, 8);
  Printf("NewFile No Free Drive Space\n");
  HourStoreSayWhatToDo(logger);
  LoggerState* lg = &Loggers[logger];
  char name[32];
  HourFileNameOf(t, name, sizeof name, Watch[logger].pass);
  const char* folder = "";
  for (int i = 0; i < 4 && folder[0] == '\0'; i++) {
    if (StorageFolderTakesPart(lg->storagePaths[i])) folder = lg->storagePaths[i];
  }
  char path[HOURFILE_PATH_CHARS];
  if (FilePathJoin(path, sizeof path, folder, name) < 0) FilePathJoin(path, sizeof path, "", name);
  // The old file takes its hour's last frames first; the rest waits for a file of this hour.
  HourStoreGoWithoutFile(logger, path, true);
}

void HourRotateLogger(int logger, TimeStamp t, int pass) {
  if (!LoggerRecords(logger)) return;
  bool purged = false;
  Watch[logger].pass = pass;
  int rc = HourStoreTake(logger, t, true, &purged);
  if (rc == 1) HourStoreNoFolder(logger, t);
  HourStoreWhySet(logger, rc);
  // Until the hour has a file, the folders are asked again every few seconds.
  Watch[logger].waiting = rc != 0;
  Watch[logger].dueMs = ClockMonoMs() + HOURSTORE_CHECK_MS;
  if (!purged) StoragePurgeLogger(logger);
}

void HourRotate(TimeStamp t, int pass) {
  ConfigRecordFormatCheck();
  for (int i = 0; i < LOGGER_COUNT; i++) HourRotateLogger(i, t, pass);
  FolderLocksPrune();  // a folder set aside in the options is free for others from now on
  EventListTrim();
}

void HourMarkerTextOf(const char* path, char* out) {
  // The file name tells the hours apart (and a restart from a new hour): it stays whole, a
  // long folder gives way in its middle.
  const char* slash = strrchr(path, '/');
  char folder[HOURFILE_PATH_CHARS] = "";
  if (slash != nullptr) snprintf(folder, sizeof folder, "%.*s", (int)(slash - path), path);
  EventTextCompose(out, HOURSTORE_MARKER_PREFIX, folder, slash != nullptr ? slash : path);
}

void HourMarkerTextFor(int logger, TimeStamp t, char* out) {
  const HourFile* hf = RecordFile(logger);
  if (!Watch[logger].waiting && hf->file != nullptr) {
    HourMarkerTextOf(hf->path, out);
    return;
  }
  // The name keeps the hours apart (a restart within the hour is still told from a new hour).
  char name[32];
  HourFileNameOf(t, name, sizeof name, Watch[logger].pass);
  EventTextCompose(out, HOURSTORE_MARKER_PREFIX, name, HOURSTORE_NOT_STORED);
}

// The hour marker names the file the hour went into once it has one.
static void HourStoreMarkerFollow(int logger) {
  EventRecord* marker = LoggerHourMarker(logger);
  if (marker == nullptr) return;
  char text[EVENT_TEXT_SIZE];
  HourMarkerTextOf(RecordFile(logger)->path, text);
  HourStoreCopy(marker->text, sizeof marker->text, text);
}

// The open file was removed or replaced under the logger: an error event, and the hour is
// taken up again (at the path, or in another folder) at once.
static void HourStoreFileLost(int logger) {
  EventLogFor(logger, 15, HOURSTORE_LOST_TEXT, 8);
  Printf("Hour file <%s> was removed or replaced while recording: opening it again\n",
         RecordFile(logger)->path);
  Watch[logger].waiting = true;
}

// When a retry last took its hour's file. It stores up to RECORD_KEEP_MS of kept audio at once
// (30 s of MP3 takes about 0.3 s to encode): one a tick, so loggers that all waited for one
// folder never hold the main thread longer than one of them.
static int64_t TakenAtMs = -1;

void HourStoreCheck(int logger) {
  if (logger < 0 || logger >= LOGGER_COUNT) return;
  HourWatch* w = &Watch[logger];
  int64_t now = ClockMonoMs();
  if (now < w->dueMs || (w->waiting && TakenAtMs == now)) return;
  w->dueMs = now + HOURSTORE_CHECK_MS;
  HourFile* hf = RecordFile(logger);
  bool lost = hf->file != nullptr && !FileStillAt(hf->file, hf->path);
  if (lost) HourStoreFileLost(logger);
  if (!w->waiting) return;
  // The lost file stays open until its successor is: the encoder's last frames go into it.
  bool purged = false;
  if (HourStoreTake(logger, TimeNow(), false, &purged) != 0) {
    if (lost && hf->file != nullptr) {
      char path[HOURFILE_PATH_CHARS];
      HourStoreCopy(path, sizeof path, hf->path);
      HourStoreGoWithoutFile(logger, path, false);
    }
    return;
  }
  w->waiting = false;
  TakenAtMs = now;
  HourStoreWhySet(logger, 0);
  HourStoreMarkerFollow(logger);
  EventLogFor(logger, 15, HOURSTORE_RESUMED_TEXT, 8);
  Printf("Recording resumed into <%s>\n", hf->path);
}

// Writes into the file succeed again (a full disk freed): when, and how long was lost.
static void HourStoreWritesResumed(int logger, HourFile* hf) {
  uint32_t perSecond = HourFileStoredOffset(HourFileTimeToOffset(hf, 1000), hf->formatName);
  int64_t lostMs = perSecond ? hf->resumedLost * 1000 / perSecond : 0;
  hf->resumedLost = 0;
  HourWatch* w = &Watch[logger];
  w->writeErrorReported = false;  // a later failure is told again
  w->errorsTold = hf->writeErrors;
  w->why[0] = '\0';
  char text[EVENT_TEXT_SIZE];
  snprintf(text, sizeof text, " --- Hour FILE Storing Resumed, %d.%d s lost ---", (int)(lostMs / 1000),
           (int)(lostMs % 1000 / 100));
  EventLogFor(logger, 15, text, 8);
  Printf("Storing into <%s> resumed: %d.%d s of audio were lost (silence in the file)\n", hf->path,
         (int)(lostMs / 1000), (int)(lostMs % 1000 / 100));
}

// A failing write loses audio until the writes succeed again or the next rotation chooses a
// folder afresh: the operator must see both, while recording goes on.
void HourStoreWriteCheck() {
  for (int i = 0; i < LOGGER_COUNT; i++) {
    if (!LoggerRecords(i)) continue;
    HourFile* hf = RecordFile(i);
    HourWatch* w = &Watch[i];
    if (hf->writeErrors > w->errorsTold && !w->writeErrorReported) {
      w->writeErrorReported = true;
      EventLogFor(i, 15, HOURSTORE_WRITE_ERROR_TEXT, 8);
      Printf("Write error <%s>: audio is not being stored\n", hf->path);
      if (hf->losing) snprintf(w->why, HOURSTORE_WHY_CHARS, "writes into the hour file %.100s fail", hf->path);
    }
    if (hf->resumedLost > 0) HourStoreWritesResumed(i, hf);
  }
}

/*=== purge ===*/

// What the purge shows, for the views (the "Logging Progress" window draws it).
static PurgeShown Shown = {PURGE_SHOW_BLANK, nullptr, nullptr};

const PurgeShown* PurgeShownGet() { return &Shown; }

static void PurgeShow(int step, const char* name, const char* folder) {
  Shown = PurgeShown{step, name, folder};
  ViewNotify(VIEW_PURGE, 0);
  Shown = PurgeShown{step, nullptr, nullptr};  // the texts are valid during the notice only
}

// The hour an hour file's name stands for ("YYYYMMDD_HH..."); false for another name.
static bool HourOfName(const char* n, TimeStamp* out) {
  if (!HourFileNameIs(n)) return false;
  int v[4] = {0, 0, 0, 0};
  const int at[4] = {0, 4, 6, 9}, len[4] = {4, 2, 2, 2};
  for (int k = 0; k < 4; k++)
    for (int i = 0; i < len[k]; i++) v[k] = v[k] * 10 + (n[at[k] + i] - '0');
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23) return false;
  *out = TimeMake(TimeDayOfDate(v[0], v[1], v[2]), v[3] * 3600000);
  return true;
}

int PurgeFolder(TimeStamp cutoff, const char* folder, int logger) {
  PurgeShow(PURGE_SHOW_START, nullptr, folder);
  char limit[32];
  HourFileNameOf(cutoff, limit, sizeof limit);
  FileFind* ff = FileFindOpen(folder, "*.PCM", HOURSTORE_FIND_FLAGS);
  if (ff == nullptr) return 0;
  // Names sort by date and hour, so one comparison per file decides.
  int deleted = 0, kept = 0;
  char firstKept[32] = "", lastDayLeft[16] = "";
  for (const char* n = FileFindNext(ff); n != nullptr; n = FileFindNext(ff)) {
    PurgeShow(PURGE_SHOW_CHECK, n, folder);
    TimeStamp hour;
    bool expired = strcmp(n, limit) <= 0;
    if (expired && logger >= 0 && HourOfName(n, &hour) && HoldsKeepHour(logger, hour)) {
      if (!kept++) snprintf(firstKept, sizeof firstKept, "%s", n);
      expired = false;
    }
    if (!expired) {
      // The oldest day an hour file is left of keeps its manifest.
      if (HourFileNameIs(n) && (!lastDayLeft[0] || strncmp(n, lastDayLeft, 8) < 0))
        snprintf(lastDayLeft, sizeof lastDayLeft, "%.8s", n);
      continue;
    }
    PurgeShow(PURGE_SHOW_DELETE, n, folder);
    // Freeing an hour file of PCM takes long enough to stall the audio ring: another thread
    // does it. Should the queue be full, the file goes at once.
    if (FileDeleteQueued(folder, n) == 0 || FileDelete(folder, n) == 0) deleted++;
    char sidecar[HOURFILE_PATH_CHARS];
    snprintf(sidecar, sizeof sidecar, "%s.json", n);
    FileDelete(folder, sidecar);  // the hour's sidecar goes with it (none: nothing done)
  }
  PurgeShow(PURGE_SHOW_BLANK, nullptr, nullptr);
  FileFindClose(ff);
  if (kept) Printf("Purge kept %d hour files of <%s> under a hold, from %s\n", kept, folder, firstKept);
  // A day's manifest and its signature go with the day's last hour: days before the cutoff's
  // and before every day an hour file is left of.
  if ((ff = FileFindOpen(folder, "*.sha256*", HOURSTORE_FIND_FLAGS)) != nullptr) {
    for (const char* n = FileFindNext(ff); n != nullptr; n = FileFindNext(ff)) {
      char day[16];
      snprintf(day, sizeof day, "%.8s.sha256", n);
      bool manifest = ManifestNameIs(n) || (ManifestNameIs(day) && strcmp(n + 8, ".sha256.minisig") == 0);
      bool gone = strncmp(n, limit, 8) < 0 && (!lastDayLeft[0] || strncmp(n, lastDayLeft, 8) < 0);
      if (manifest && gone) FileDelete(folder, n);
    }
    FileFindClose(ff);
  }
  // The loudness files ("YYYYMMDD_HH.PCM.loud") go with their hours, and stay with those a
  // hold keeps: by the date and hour of the name alone.
  if ((ff = FileFindOpen(folder, "*.PCM.loud", HOURSTORE_FIND_FLAGS)) != nullptr) {
    for (const char* n = FileFindNext(ff); n != nullptr; n = FileFindNext(ff)) {
      char hourName[32];
      snprintf(hourName, sizeof hourName, "%.11s.PCM", n);
      TimeStamp hour;
      if (strncmp(n, limit, 11) > 0 || !HourOfName(hourName, &hour)) continue;
      if (logger >= 0 && HoldsKeepHour(logger, hour)) continue;
      if (FileDelete(folder, n) == 0) deleted++;
    }
    FileFindClose(ff);
  }
  return deleted;
}

void StoragePurgeLogger(int logger) {
  if (!LoggerRecords(logger)) return;
  TimeStamp cutoff = TimeDiff(TimeNow(), StorageTime);
  LoggerState* lg = &Loggers[logger];
  for (int i = 0; i < 4; i++) {
    // Another installation's folder holds its files, not ours.
    const char* folder = lg->storagePaths[i];
    if (StorageFolderTakesPart(folder) && FolderLockTake(folder, nullptr, 0) == 0) PurgeFolder(cutoff, folder, logger);
  }
  PurgeShow(PURGE_SHOW_END, nullptr, nullptr);
}

void StoragePurge() {
  for (int i = 0; i < LOGGER_COUNT; i++) StoragePurgeLogger(i);
}

/*=== reports ===*/

void DiskStatusPrint(int logger) {
  if (logger < 0) logger = 0;
  if (logger > 7) logger = 7;
  Printf("-------- Disk Storage Status for Logger %d ----------\n", logger);  // as its button
  LoggerState* lg = &Loggers[logger];
  for (int i = 0; i < 4; i++) {
    const char* folder = lg->storagePaths[i];
    if (!StorageFolderTakesPart(folder)) continue;
    uint32_t kb = 0;
    if (HourStoreFreeKBytes(folder, &kb, nullptr) != 0) continue;
    if (KBytesPerHour != 0) {
      Printf("Free <%s> %dMB, %d Hours\n", folder, (int)(kb >> 10), (int)(kb / KBytesPerHour));
    } else {
      Printf("Free <%s> %dMB, ? Hours\n", folder, (int)(kb >> 10));
    }
  }
  Printf("------------------------------------------------\n");
}
