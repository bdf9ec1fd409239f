// The webhook's spool: a file of the bodies still to be sent, written ahead of each attempt and
// flushed to disk, each delivery acknowledged in it, so a restart or a crash loses none and
// sends none twice. One thread uses a spool at a time.
#pragma once
#include <cstdint>
#include <deque>
#include <string>

enum {
  SPOOL_KEEP_MAX = 5000,        // bodies kept waiting; beyond, the oldest is dropped
  SPOOL_COMPACT_LINES = 20000,  // lines after which the file is rewritten with the waiting only
};

struct SpoolEntry {
  uint64_t seq;
  std::string body;  // one line: no line feed
};

struct Spool {
  int fd = -1;                       // the file, open for appending; -1: memory only
  char path[512] = "";
  std::deque<SpoolEntry> waiting;    // oldest first
  uint64_t nextSeq = 1;
  int lines = 0;                     // lines in the file now
};

// Opens (or makes) the spool at path and loads what was written and not acknowledged, in
// order. A torn last line (a crash mid-write) is dropped. 0 open; 1 the file cannot be read or
// written: the spool works in memory only (console line).
int SpoolOpen(Spool* s, const char* path);
// Adds a body at the end of the queue; on disk before it returns (written and flushed). 0 on
// disk; 1 kept in memory only (the write failed, console line).
int SpoolAdd(Spool* s, const std::string& body);
// Adds bodies at the end of the queue in one write and one flush; when more than keepMax would
// wait, the oldest are acknowledged unsent (in the same write) and their count is in *dropped,
// the first of them in *firstDropped. 0 on disk; 1 kept in memory only (console line).
int SpoolAddBatch(Spool* s, const std::deque<std::string>& bodies, size_t keepMax, int* dropped,
                  std::string* firstDropped);
// Acknowledges the oldest body (delivered, or dropped) and forgets it; the acknowledgement is
// on disk before it returns. Nothing to acknowledge: nothing done. Cannot fail.
void SpoolAckOldest(Spool* s);
// Rewrites the file with the waiting bodies only (a new file flushed, then renamed over). 0
// done; 1 the old file was kept (console line).
int SpoolCompact(Spool* s);
// Closes the file (what waits stays in it for the next start). Cannot fail.
void SpoolClose(Spool* s);
