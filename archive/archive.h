// The archive: each closed hour file with its sidecar, the day's manifest and signature, and the
// event log after each save that changed it, copied in the order they closed to the logger's
// ARCH remote ("remote:path/<station>/YYYYMMDD/<name>") through rclone, by a worker per logger
// that works from a spool on disk. Not rclone itself (archive/rclone.h) nor the spool's file.
#pragma once
#include <cstddef>
#include <cstdint>

enum : int64_t {
  ARCHIVE_RETRY_FIRST_MS = 5000,      // the first wait after a failed copy; it doubles
  ARCHIVE_RETRY_MAX_MS = 300000,      // ... up to five minutes
  ARCHIVE_FAILING_TELL_MS = 900000,   // failing this long: an error event says so
  ARCHIVE_COPY_TIMEOUT_MS = 1800000,  // one rclone run at most
};

// What /metrics shows of a logger's archive. Any thread.
struct ArchiveFigures {
  bool on;                 // the logger copies to an archive
  uint32_t pending;        // copies waiting (the one under way included)
  int64_t lastSuccessUtc;  // seconds since 1970 of the last copy made and checked; 0 none yet
  uint64_t errors;         // copies that failed since the start
};

// Starts a worker for every recording logger with an ARCH line, each with its spool
// "archive-N.spool" in the working folder (copies left from an earlier run first), and listens
// for closed hours and saved event logs. After the configuration is loaded and the hour proof
// started. The count of workers started.
int ArchiveStart();
// Ends the workers; the copy under way is cut off and what waits stays in the spool for the
// next start. Cannot fail.
void ArchiveStop();
// The tick's part: the error event when a logger's copies have failed for 15 minutes, and the
// event when one works again; ArchiveReadTick. Main thread. Cannot fail.
void ArchiveTick();
// The figures of logger's archive ({} for none). Any thread. Cannot fail.
void ArchiveFiguresOf(int logger, ArchiveFigures* out);
// The station's folder name in the archive: logger's stereo channel name (CHNS) with every
// byte but letters, digits, '.', '_' and '-' made '_', or "logger-N" when that leaves nothing
// usable. Cannot fail.
void ArchiveStationOf(int logger, char* out, size_t size);
// Changes the waits (tests: back-off and the failing time in milliseconds). Before ArchiveStart.
// Cannot fail.
void ArchiveTimesSet(int64_t retryFirstMs, int64_t retryMaxMs, int64_t failingTellMs);
// Waits until logger's spool is empty or limitMs pass; true when empty (tests, tools).
bool ArchiveDrain(int logger, int64_t limitMs);
