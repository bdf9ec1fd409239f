// Hour-file store: folder choice, rotation under the running record stream, purge, free-space
// reports. Runs on the main thread, which also drains the audio ring: every step here is a
// handful of system calls per folder, never a scan of file contents.
#include "store/hourstore.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "model/eventlist.h"
#include "model/logger.h"
#include "audio/hourfile.h"
#include "audio/mp3.h"
#include "audio/record.h"
#include "audio/stream.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/gfx.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/window.h"
#include "store/config.h"
#include "ui/mainwindow.h"

enum {
  HOURSTORE_LOCK_MODE = 0x7000,
  HOURSTORE_FIND_FLAGS = 0x10000,
  HOURSTORE_PATH_MAX = 127,  // the path field of an hour file
};

static const char HOURSTORE_NO_FOLDER_TEXT[] = " --- NEW Hour FILE ERROR---";
static const char HOURSTORE_OPEN_ERROR_TEXT[] = " --- NEW Hour FILE ERROR ---";
static const char HOURSTORE_WRITE_ERROR_TEXT[] = " --- Hour FILE WRITE ERROR ---";

// Whether the write error of the current hour file has been reported (once per file).
static bool WriteErrorReported = false;

void HourFileNameOf(TimeStamp t, char* out, int size) {
  CalendarTime c = TimeToCalendar(t);
  snprintf(out, (size_t)size, "%4.4d%2.2d%2.2d_%2.2d.PCM", (int)c.year, (int)c.month,
           (int)c.monthDay, (int)c.hour);
}

bool HourFileNameIs(const char* path) {
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  if (strlen(name) != 15 || strcasecmp(name + 11, ".PCM") != 0 || name[8] != '_') return false;
  for (int i = 0; i < 11; i++)
    if (i != 8 && (name[i] < '0' || name[i] > '9')) return false;
  return true;
}

// A folder takes part when its text begins with a printable character (bytes above 127 do not).
static bool FolderTakesPart(const char* folder) {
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

/*=== rotation ===*/

static void HourStoreCopy(char* out, size_t size, const char* text) {
  size_t n = strnlen(text, size - 1);
  memcpy(out, text, n);
  out[n] = '\0';
}

// Chooses among logger 0's folders: the most free bytes, ties to the earlier folder, and a
// folder that already holds this hour's file wins outright. -1 when none can be used.
static int HourStoreChooseFolder(LoggerState* lg, const char* name) {
  int chosen = -1;
  uint64_t best = 0;
  for (int i = 0; i < 4; i++) {
    const char* folder = lg->storagePaths[i];
    if (!FolderTakesPart(folder)) continue;
    uint32_t kb = 0;
    uint64_t bytes = 0;
    if (HourStoreFreeKBytes(folder, &kb, &bytes) != 0) continue;
    Printf("Free <%s> %dMB, %d Hours\n", folder, (int)(kb >> 10),
           (int)(kb / HOURSTORE_KB_PER_HOUR_ROTATE));
    char path[HOURSTORE_PATH_MAX + 1];
    if (FilePathJoin(path, sizeof path, folder, name) < 0) {
      // A cut path would name another file; such a folder cannot take the hour file.
      Printf("Storage path too long <%s>\n", folder);
      continue;
    }
    if (bytes > best) {
      best = bytes;
      chosen = i;
    }
    FileLockHandle* lock = FileLock(folder, name, HOURSTORE_LOCK_MODE);
    if (lock != nullptr) {
      FileUnLock(lock);
      return i;
    }
  }
  return chosen;
}

// The events above tell that the hour is lost; this line tells the operator how to mend it.
static void HourStoreSayWhatToDo() {
  char dir[LOGGER_PATH_SIZE];
  ProcessGetWorkDir(dir, sizeof dir);
  Printf("No storage folder can take the hour file: set the AUDO lines of LOGR 0 in %s/%s "
         "(Drives in the options window) to a folder that exists and has room\n",
         strcmp(dir, "/") == 0 ? "" : dir, CONFIG_FILE_NAME);
}

// Puts the hour file at path under logger 0's running record stream. The new file is opened
// first: when it holds another format, rate or channel count than the stream records (a
// restart in an hour recorded with other settings), the stream is reopened in the file's own
// format for the rest of the hour, after its encoder has flushed into the file it belongs to.
static void HourStoreOpen(int logger, const char* path, int32_t intoHour) {
  HourFile* hf = RecordFile(logger);
  AudioStream* rec = RecordStream(logger);
  HourFile next = {};
  next.sampleRate = (uint32_t)RecordSampleRate;
  next.bitsPerSample = 16;
  next.channels = 2;
  snprintf(next.formatName, sizeof next.formatName, "%.15s", RecordFormatName);
  next.flags = HOURFILE_WRITE;
  HourStoreCopy(next.path, sizeof next.path, path);
  if (HourFileOpen(&next) != 0) EventLog(15, HOURSTORE_OPEN_ERROR_TEXT, 8);

  bool same = strcasecmp(hf->formatName, next.formatName) == 0 &&
              hf->sampleRate == next.sampleRate && hf->channels == next.channels;
  // The encoder holds the last tens of milliseconds of this hour: flushed into this hour's
  // file, and the next file begins with a fresh encoder, so each file keeps time from its first
  // frame and needs nothing of the one before.
  bool encoder = same && rec->mp3.handle != nullptr && (rec->flags & STREAM_RECORD);
  if (encoder) Mp3EncoderClose(rec);
  if (same) {
    HourFileClose(hf);
  } else {
    RecordClose(logger);
  }
  *hf = next;
  rec->hourFile = hf;
  WriteErrorReported = false;
  if (!same) {
    StreamOpen(rec);
    StreamRecord(rec);
    StreamSetVolume(rec, 50, 50);
  } else if (encoder && Mp3EncoderOpen(rec) != 0) {
    // Without an encoder every chunk counts as a write error: the operator sees it.
    Printf("MP3 encoder lost at the hour change\n");
  }
  if (Gadget* form = MainGadgetGet(MAIN_FORM)) {
    GadgetSetText(form, hf->formatName);
    GadgetDraw(form, 0);
  }
  if (hf->file != nullptr && intoHour > HOURSTORE_PAD_AFTER_MS) StreamSeekRecord(rec, intoHour);
}

void HourRotate(TimeStamp t) {
  LoggerState* lg = &Loggers[0];
  char name[32];
  HourFileNameOf(t, name, sizeof name);
  ConfigRecordFormatCheck();
  int chosen = HourStoreChooseFolder(lg, name);
  bool purged = false;
  if (chosen < 0) {
    // Full disks: what has expired goes first (now, not on the deleting thread's time), then
    // the folders are asked again.
    StoragePurge();
    FileDeleteFlush();
    purged = true;
    chosen = HourStoreChooseFolder(lg, name);
  }
  if (chosen < 0) {
    EventLog(15, HOURSTORE_NO_FOLDER_TEXT, 8);
    Printf("NewFile No Free Drive Space\n");
    HourStoreSayWhatToDo();
    // This hour's audio has no file; it never goes into another hour's. The stream keeps
    // measuring levels, and the descriptor names this hour's file so its marker is its own.
    HourFile* hf = RecordFile(0);
    HourFileClose(hf);
    const char* folder = "";
    for (int i = 0; i < 4 && folder[0] == '\0'; i++) {
      if (FolderTakesPart(lg->storagePaths[i])) folder = lg->storagePaths[i];
    }
    if (FilePathJoin(hf->path, sizeof hf->path, folder, name) < 0) FilePathJoin(hf->path, sizeof hf->path, "", name);
    hf->writeErrors = 0;
    WriteErrorReported = false;
  } else {
    // The folder choice left out folders too long for the path field, so nothing is cut here.
    char path[LOGGER_PATH_SIZE + 32];
    FilePathJoin(path, sizeof path, lg->storagePaths[chosen], name);
    Printf("NewFile 32K <%s>\n", path);
    HourStoreOpen(0, path, t.ms % 3600000);
  }
  if (!purged) StoragePurge();
  EventListTrim();
}

// A failing write loses audio until the next rotation chooses a folder afresh: the operator
// must see it, once per hour file, while recording goes on.
void HourStoreWriteCheck() {
  HourFile* hf = &LoggerAudio[0].hourFile;
  if (hf->writeErrors == 0 || WriteErrorReported) return;
  WriteErrorReported = true;
  EventLog(15, HOURSTORE_WRITE_ERROR_TEXT, 8);
  Printf("Write error <%s>: audio is not being stored\n", hf->path);
}

/*=== purge ===*/

// The purge shows what it checks and deletes in the top strip of the "Logging Progress" window
// (nothing while no window exists).
enum { PURGE_SHOW_CHECK = 0, PURGE_SHOW_DELETE = 1, PURGE_SHOW_BLANK = 2 };

static void PurgeShow(int what, const char* name, const char* folder) {
  Window* w = MainProgressWindow();
  if (w == nullptr) return;
  Img* img = WindowImg(w);
  if (what == PURGE_SHOW_BLANK) {
    ImgSetPen(img, 1, ImgPal(4));
    ImgSetPen(img, 0, ImgPal(10));
    ImgPrintXY(img, 20, 10, "                 ");
    ImgSetPen(img, 1, ImgPal(3));
    ImgPrintfXY(img, 150, 10, "%-30.30s", " ");
    return;
  }
  ImgSetPen(img, 1, ImgPal(4));
  ImgSetPen(img, 0, ImgPal(10));
  ImgPrintXY(img, 20, 10, what == PURGE_SHOW_CHECK ? "CHECKING LOG: " : "DELETING LOG: ");
  if (what == PURGE_SHOW_CHECK) {
    ImgSetPen(img, 1, ImgPal(3));
    ImgPrintfXY(img, 150, 10, "%-30.30s %s", name, folder);
  }
}

int PurgeFolder(TimeStamp cutoff, const char* folder) {
  if (Window* w = MainProgressWindow()) {
    Img* img = WindowImg(w);
    ImgSetPen(img, 1, ImgPal(0x12));
    ImgDrawRectFill(img, 5, 5, WindowInnerWidth(w) - 10, 15);
  }
  char limit[32];
  HourFileNameOf(cutoff, limit, sizeof limit);
  FileFind* ff = FileFindOpen(folder, "*.PCM", HOURSTORE_FIND_FLAGS);
  if (ff == nullptr) return 0;
  // Names sort by date and hour, so one comparison per file decides.
  int deleted = 0;
  for (const char* n = FileFindNext(ff); n != nullptr; n = FileFindNext(ff)) {
    PurgeShow(PURGE_SHOW_CHECK, n, folder);
    if (strcmp(n, limit) > 0) continue;
    PurgeShow(PURGE_SHOW_DELETE, n, folder);
    // Freeing an hour file of PCM takes long enough to stall the audio ring: another thread
    // does it. Should the queue be full, the file goes at once.
    if (FileDeleteQueued(folder, n) == 0 || FileDelete(folder, n) == 0) deleted++;
  }
  PurgeShow(PURGE_SHOW_BLANK, nullptr, nullptr);
  FileFindClose(ff);
  return deleted;
}

void StoragePurge() {
  TimeStamp cutoff = TimeDiff(TimeNow(), StorageTime);
  LoggerState* lg = &Loggers[0];
  for (int i = 0; i < 4; i++) {
    if (FolderTakesPart(lg->storagePaths[i])) PurgeFolder(cutoff, lg->storagePaths[i]);
  }
  if (Window* w = MainProgressWindow()) WindowSendPaintMsg(w);
}

/*=== reports ===*/

void DiskStatusPrint(int logger) {
  if (logger < 0) logger = 0;
  if (logger > 7) logger = 7;
  Printf("-------- Disk Storage Status for Logger %d ----------\n", logger + 1);
  LoggerState* lg = &Loggers[logger];
  for (int i = 0; i < 4; i++) {
    const char* folder = lg->storagePaths[i];
    if (!FolderTakesPart(folder)) continue;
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
