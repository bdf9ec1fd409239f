// The adapter to rclone: runs it as a child process from an argument list (never a shell), its
// output read through pipes, bounded in time. Nothing here knows about hours or spools.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

enum {
  RCLONE_OK = 0,
  RCLONE_NOT_STARTED = 1,  // no rclone program, or no process left
  RCLONE_FAILED = 2,       // it ran and said no (exit status not 0)
  RCLONE_TIMED_OUT = 3,    // it took longer than allowed and was killed
  RCLONE_REFUSED = 4,      // a verb that could change a remote, while only reads are let through
  RCLONE_OUT_MAX = 1 << 20,  // bytes of standard output kept in a string
};
enum : int64_t { RCLONE_CAT_TEXT_MAX = 64 << 20 };  // bytes RcloneCat puts in a string at most

// Runs "rclone args..." until it ends or timeoutMs pass (then it is killed and reaped). Its
// standard output goes into *out (up to RCLONE_OUT_MAX bytes) or, with outFd 0 or more, to that
// descriptor; the last of its error output into *err. When *cancel turns true (cancel may be
// null) it is killed as on a timeout. RCLONE_* above.
int RcloneRun(const std::vector<std::string>& args, std::string* out, int outFd, std::string* err,
              int timeoutMs, const std::atomic<bool>* cancel = nullptr);
// The SHA-256 the remote reports for the file at remotePath, as 64 lower-case hex digits;
// download true has rclone read the file and hash it (a remote that keeps no hashes). 0; 1 the
// remote gave none (err says why). Cannot change anything on the remote.
int RcloneSha256(const std::string& remotePath, bool download, std::string* hex, std::string* err,
                 int timeoutMs, const std::atomic<bool>* cancel = nullptr);
// Reads count bytes (count < 0: to its end) from byte offset (0 or more) of the one file at
// remotePath ("remote:path/file"; a folder would give all its files) with "rclone cat --offset
// --count", into *out (outFd < 0; then 0 <= count <= RCLONE_CAT_TEXT_MAX) or to outFd (a file:
// a write that blocks would hold it past the time bound); fewer
// bytes when the file ends first. *got (may be null) the bytes delivered. RCLONE_* (RCLONE_FAILED
// also for a missing file or a bad range); bounded by timeoutMs and cancel as RcloneRun. Reads only.
int RcloneCat(const std::string& remotePath, int64_t offset, int64_t count, std::string* out,
              int outFd, int64_t* got, std::string* err, int timeoutMs,
              const std::atomic<bool>* cancel = nullptr);
// remote ("remote:" or "remote:path", a trailing '/' or not) and the path rel inside it, with
// one '/' between where needed. Cannot fail.
std::string RcloneJoin(const std::string& remote, const std::string& rel);
// The size in bytes of the one file at remotePath into *size ("rclone lsjson --stat"). 0; 1 it
// is not there, is a folder, or the remote cannot be reached (err says why). Reads only.
int RcloneSize(const std::string& remotePath, int64_t* size, std::string* err, int timeoutMs,
               const std::atomic<bool>* cancel = nullptr);
// From now on every run is of a verb that cannot change a remote (lsf, lsjson, cat, hashsum,
// size); any other is refused with RCLONE_REFUSED: the archive view's promise never to write
// rests on this, not on each caller. Cannot be undone. Cannot fail.
void RcloneReadOnlySet();
