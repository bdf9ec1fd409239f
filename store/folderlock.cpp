// Storage-folder locks: one table for the process, so its own loggers never lock each other
// out, and one flock a folder, which a killed logger cannot leave behind.
#include "store/folderlock.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "model/logger.h"
#include "platform/file.h"
#include "platform/process.h"
#include "store/hourstore.h"
#include "store/textfile.h"

const char FOLDERLOCK_FILE_NAME[] = ".kestrivon.lock";

enum { FOLDERLOCK_HELD_MAX = LOGGER_COUNT * LOGGER_PATHS };

struct FolderLock {
  char folder[LOGGER_PATH_SIZE];  // as the configuration names it; empty: a free row
  FileOwnerLock* lock;
};
static FolderLock Held[FOLDERLOCK_HELD_MAX];

// The lock file's path in folder into out; false when it would not fit.
static bool FolderLockPath(const char* folder, char* out, size_t size) {
  return FilePathJoin(out, size, folder, FOLDERLOCK_FILE_NAME) >= 0;
}

static void FolderLockDrop(FolderLock* h) {
  FileOwnerLockRelease(h->lock);
  *h = FolderLock{};
}

// What another holder wrote, made fit for an event and a console line.
static void FolderLockOwnerShown(const char* text, char* out, size_t size) {
  size_t n = 0;
  for (const char* p = text; *p && *p != '\n' && n + 1 < size; p++)
    out[n++] = (unsigned char)*p >= ' ' && (unsigned char)*p < 127 ? *p : '?';
  out[n] = '\0';
  if (n == 0) snprintf(out, size, "a logger that did not say who it is");
}

int FolderLockTake(const char* folder, char* other, size_t otherSize) {
  if (other && otherSize) other[0] = '\0';
  char path[LOGGER_PATH_SIZE + 32];
  if (!StorageFolderTakesPart(folder) || !FolderLockPath(folder, path, sizeof path)) return 0;
  FolderLock* slot = nullptr;
  for (FolderLock& h : Held) {
    if (!h.folder[0]) {
      if (!slot) slot = &h;
      continue;
    }
    if (strcmp(h.folder, folder) != 0 && !FileSame(h.folder, folder)) continue;
    // A lock file removed or replaced (the folder made again) is taken afresh.
    if (FileOwnerLockStillAt(h.lock, path)) return 0;
    if (!slot) slot = &h;
    FolderLockDrop(&h);
  }
  if (!slot) return 0;  // more folders than the loggers have: cannot happen
  char here[LOGGER_PATH_SIZE], owner[FOLDERLOCK_OWNER_CHARS];
  ProcessGetWorkDir(here, sizeof here);
  snprintf(owner, sizeof owner, "pid %d in %s\n", (int)getpid(), here);
  char theirs[FOLDERLOCK_OWNER_CHARS];
  FileOwnerLock* lock = nullptr;
  int rc = FileOwnerLockTake(path, owner, &lock, theirs, sizeof theirs);
  if (rc == 1) {
    if (other && otherSize) FolderLockOwnerShown(theirs, other, otherSize);
    return 1;
  }
  if (rc != 0) return 0;
  TextCopy(slot->folder, LOGGER_PATH_SIZE, folder);
  slot->lock = lock;
  return 0;
}

void FolderLocksPrune() {
  for (FolderLock& h : Held) {
    if (!h.folder[0]) continue;
    bool named = false;
    for (int i = 0; i < LOGGER_COUNT && !named; i++) {
      if (!LoggerRecords(i)) continue;
      for (const char* folder : Loggers[i].storagePaths) named = named || strcmp(folder, h.folder) == 0;
    }
    if (!named) FolderLockDrop(&h);
  }
}

void FolderLocksReleaseAll() {
  for (FolderLock& h : Held)
    if (h.folder[0]) FolderLockDrop(&h);
}
