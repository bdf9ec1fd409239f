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
  RCLONE_OUT_MAX = 1 << 20,  // bytes of standard output kept in a string
};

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

enum { RCLONE_REFUSED = 4 };  // a verb that could change the remote, while only reads are let through

// From now on RcloneRun runs only the verbs that cannot change a remote (lsf, lsjson, cat,
// hashsum, size) and refuses every other with RCLONE_REFUSED: the archive view's promise never
// to write rests on this, not on each caller. Cannot be undone. Cannot fail.
void RcloneReadOnlySet();
// How many runs were refused since the start (tests). Any thread.
int RcloneRefusedCount();
// count bytes of the remote file at remotePath from offset (rclone cat --offset --count;
// count below 0: to its end), written to fd where it stands; fewer at the file's end. 0; 1
// rclone failed (err says why). Reads only.
int RcloneCatRange(const std::string& remotePath, int64_t offset, int64_t count, int fd,
                   std::string* err, int timeoutMs);
