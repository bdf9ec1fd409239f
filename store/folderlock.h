// Storage folders kept to one running logger installation: a lock file in each folder a
// recording logger uses, naming the process and its working folder. Not a lock between the
// loggers of one process (the configuration keeps their folders apart).
#pragma once
#include <cstddef>

enum { FOLDERLOCK_OWNER_CHARS = 320 };  // "pid N in FOLDER", as the other holder wrote it

extern const char FOLDERLOCK_FILE_NAME[];  // ".kestrivon.lock"

// Whether this process may store in folder: 0 when its lock is this process's (taken now, or
// held already and still the file in the folder), or when the folder cannot be locked at all
// (missing, read only, no locks: it is then no one's to refuse); 1 when another running
// logger holds it (who, as printable text, in other when not null). Main thread.
int FolderLockTake(const char* folder, char* other, size_t otherSize);
// Releases the locks of folders no recording logger names any more. Main thread; cannot fail.
void FolderLocksPrune();
// Releases every lock this process holds (tests). Cannot fail.
void FolderLocksReleaseAll();
