// Hours that have left the disk, read back from the logger's archive (its ARCH remote): the
// store's fallback for hours no folder holds. Off the ticking thread an hour is read in ranges
// ("rclone cat --offset --count"), only the bytes its reader touches; the ticking thread, which
// must not wait, has the whole hour copied in the background and plays it once it is there.
// Either way the hour's path is "<working folder>/from the archive/<station>/<name>".
#pragma once
#include <cstddef>
#include <cstdint>

enum : int64_t {
  ARCHIVEREAD_PAGE = 256 * 1024,       // bytes brought in at a time, at least
  ARCHIVEREAD_AHEAD = 16,              // pages a reader that reads on is given at once
  ARCHIVEREAD_RANGE_TIMEOUT_MS = 60000,  // one ranged read at most
  ARCHIVEREAD_HOUR_TIMEOUT_MS = 1800000, // one whole hour's copy at most
  ARCHIVEREAD_MISS_AGAIN_MS = 60000,   // an hour the archive lacked is asked for again after this
};

extern const char ARCHIVEREAD_FOLDER[];  // "from the archive"

// Reads hours back from the archive of every logger with an ARCH line (the rclone remotes of
// the configuration the process has loaded), into "from the archive" under workDir. ticking:
// the calling thread must never wait (the main thread with its tick); false for a tool, whose
// one thread may. Cannot fail.
void ArchiveReadStart(const char* workDir, bool ticking);
// The tick's part: under the virtual clock it waits for the whole-hour copies under way, so
// they take no simulated time (a simulated run is the same each time); nothing on the real
// clock. Ticking thread. Cannot fail.
void ArchiveReadTick();
// No more reading from the archive: a whole hour's copy under way is cut off and waited for
// (readers still open keep what they have). Cannot fail.
void ArchiveReadStop();
// The fallback itself: the path of the hour file named name ("YYYYMMDD_HH.PCM") of logger's
// archive into out, 0; 1 for a logger without an archive, an hour it lacks or that cannot be
// reached (asked again after a minute; console line), and on the ticking thread until the
// whole hour is here. Any thread.
int ArchiveHourFetch(int logger, const char* name, char* out, size_t size);

// The archive view's hours, read the same way: path (any local path that is no file) becomes a
// ranged copy of the archived file at remotePath (name for the console). 0 known; 1 the archive
// lacks it or cannot be reached (asked again after a minute). Not on a ticking thread.
int ArchiveReadRangedAt(const char* path, const char* remotePath, const char* name);
// Reads ArchiveReadRangedAt's paths in ranges from now on, without any ARCH line and with no
// ticking thread (the archive view). Cannot fail.
void ArchiveReadRangedStart();
