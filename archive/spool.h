// The archive's spool: the copies still to make, one line each in a file that only grows
// (each copy's line, then a line marking it done), flushed to disk before it is relied on, so
// a restart or a kill -9 loses none and repeats only the one under way. One thread at a time.
#pragma once
#include <cstdint>
#include <deque>
#include <string>

enum { ARCHIVESPOOL_COMPACT_LINES = 5000 };  // lines after which the file is written anew

struct ArchiveCopy {
  uint64_t seq;
  std::string local;   // the file's absolute path here
  std::string remote;  // its place under the archive: "<station>/YYYYMMDD/<name>"
};

struct ArchiveSpool {
  int fd = -1;                      // open for appending; -1: memory only
  std::string path;
  std::deque<ArchiveCopy> waiting;  // oldest first
  uint64_t nextSeq = 1;
  int lines = 0;
};

// Opens (or makes) the spool at path and loads the copies not marked done, in order (a torn
// last line is dropped), then writes it anew with those alone. 0; 1 it cannot be read or
// written: memory only (console line).
int ArchiveSpoolOpen(ArchiveSpool* s, const char* path);
// Adds a copy at the end, on disk before it returns. Paths with a line feed or a tab are
// refused. 0 on disk; 1 in memory only (console line); 2 refused (nothing added).
int ArchiveSpoolAdd(ArchiveSpool* s, const std::string& local, const std::string& remote);
// Marks the oldest copy done and forgets it, on disk before it returns; the file is written
// anew once it has grown long. Nothing waiting: nothing done. Cannot fail.
void ArchiveSpoolDone(ArchiveSpool* s);
// Closes the file (the waiting copies stay in it). Cannot fail.
void ArchiveSpoolClose(ArchiveSpool* s);
