// The file layer: POSIX files with a data origin for seeks, directory scans, locks and volume
// queries. Large-file safe. Text from files is data, never a format.
#pragma once
#include <cstdint>
#include <cstddef>

struct FileHandle;

enum {
  FILE_READ = 1,       // existing file, read only
  FILE_READWRITE = 2,  // existing or new file, read and write, not truncated
  FILE_CREATE = 3,     // create or truncate, read and write
};

enum {
  FILE_SEEK_START = 0,
  FILE_SEEK_CURRENT = 1,
  FILE_SEEK_END = 2,
  FILE_SEEK_DATA = 8,  // from the data origin, limited to the data length, never past the end
};

// Joins folder and name with exactly one '/' between them (trailing slashes of folder count
// as one; an empty or null folder gives name alone) into out. The length written, or -1 when
// it does not fit in size (out then holds an empty text).
int FilePathJoin(char* out, size_t size, const char* folder, const char* name);

// Opens path; null on failure. Only a regular file opens (a folder, FIFO or device never
// does), and the open never waits. For writing, a link at path is never followed (no open).
// A new file gets mode 0666 less the umask.
FileHandle* FileOpen(const char* path, int mode);
// A file read from elsewhere (an archive) in ranges: fd is a sparse local copy of its full size,
// read-only with its own position, whose bytes fill(user, offset, n) brings in (0 when there)
// before they are read; done(user) runs at the close, after fd is closed.
struct FileSource {
  int fd;
  int (*fill)(void* user, int64_t offset, int64_t n);
  void (*done)(void* user);
  void* user;
};
// Where FileOpen(FILE_READ) looks for a path no file is at: fn(path, out) fills out and returns
// 0, or returns 1 (none). Null: none (the default). A read whose fill fails fails. Cannot fail.
void FileSourceSet(int (*fn)(const char* path, FileSource* out));
// Creates the temporary file of an atomic replacement of path, next to it, under a name no
// file had (PATH.tmp-PID-N, made exclusively, never through a link), with the mode of the
// regular file at path or else 0666 less the umask. Its name goes into temp. Null on failure
// (temp empty).
FileHandle* FileCreateTemp(const char* path, char* temp, size_t size);
// Deletes the regular files in folder named as FileCreateTemp names them whose writer process
// is gone (left by a kill or a crash mid-write), calling removed (when not null) for each. Call
// before this process makes temporaries there. The count deleted; 0 when the folder cannot be
// read.
int FileTempSweep(const char* folder, void (*removed)(const char* path, long pid));

// How long ago (ms, on the wall clock) the file at path was last written, into *ms: 0, or 1 when
// it cannot be told (no such file, a time in the future; *ms unchanged).
int FileModifiedAgoMs(const char* path, int64_t* ms);
// Whether the folder path's file would go into (its part before the last '/', else the working
// folder) is a folder this process may create files in. Cannot fail.
bool FileFolderWritable(const char* path);
enum { FILE_KIND_NONE = 0, FILE_KIND_REGULAR = 1, FILE_KIND_FOLDER = 2, FILE_KIND_OTHER = 3 };
// What path names, links followed: nothing, a regular file, a folder, or anything else (FIFO,
// device, socket). Cannot fail.
int FileKindOf(const char* path);
// Reserves room for bytes from the start of the file without changing its size, so that a long
// write allocates its blocks once rather than at every writeback. 0, or 1 when the file system
// cannot (nothing changes).
int FileReserve(FileHandle* f, int64_t bytes);
// Cuts or extends the file to bytes (room reserved past them is given back). 0 on success.
int FileTruncate(FileHandle* f, int64_t bytes);
// Keeps a long write from filling the page cache with dirty pages: starts the writeback of the
// n bytes at from, waits for the writeback of the n bytes before them, then drops those from
// the cache. 0, or 1 when the file system cannot (the bytes are written all the same).
int FileWriteBehind(FileHandle* f, int64_t from, int64_t n);
// Closes and frees; 0 on success, 1 when the close reported an error. Null is ignored.
int FileClose(FileHandle* f);
// Reads up to n bytes; the count read, 0 at the end, negative on error.
int64_t FileRead(FileHandle* f, void* buf, int64_t n);
// Reads one line of any length (line feed removed, a trailing CR kept), storing at most size-1
// bytes and a NUL; the rest of a longer line is skipped. Returns the stored length, -1 at end.
int FileReadLine(FileHandle* f, char* buf, int size);
// Reads the script of a simulated seam line by line: each line (NUL-terminated, line feed
// removed, at most FILE_SCRIPT_LINE_MAX - 2 bytes, no NUL byte inside) goes to
// take(user, line, why, whySize), which returns 0 to go on or 1 with the reason in why to stop.
// 0 when every line was taken; 1 with "PATH line N: why" (or "PATH: cannot open the WHAT") in err.
enum { FILE_SCRIPT_LINE_MAX = 512 };
using FileScriptLineFn = int (*)(void* user, char* line, char* why, size_t whySize);
int FileScriptRead(const char* path, const char* what, FileScriptLineFn take, void* user,
                   char* err, size_t errSize);
// Writes n bytes; the count written (less than n on error).
int64_t FileWrite(FileHandle* f, const void* buf, int64_t n);
// Formatted write with a program-fixed format; bytes written, negative on error.
int FilePrintF(FileHandle* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Moves the position; returns the new position from the start of the file, or -1 (unchanged)
// for a position before the start or a bad origin. From any origin a seek past the end stops at
// the end (padding relies on it); FILE_SEEK_DATA also stops at the data origin and length.
int64_t FileSeek(FileHandle* f, int64_t offset, int origin);
// Position from the start of the file; -1 on error.
int64_t FilePos(FileHandle* f);
// Size in bytes; -1 on error.
int64_t FileSize(FileHandle* f);
// When the file's bytes last changed, in nanoseconds since 1970; -1 on error.
int64_t FileChangedNs(FileHandle* f);
// Sets the data origin and length that FILE_SEEK_DATA counts in (length < 0: to the end; a
// negative origin counts as 0). Null is ignored. Cannot fail.
void FileSetDataOrigin(FileHandle* f, int64_t origin, int64_t length);
// Flushes to the disk (fsync); 0 on success.
int FileSync(FileHandle* f);
// Flushes the data and what is needed to read it back (fdatasync), not the times; 0 on success.
int FileSyncData(FileHandle* f);
// Adds bytes of zeros at the end of the file at once (a hole, where the file system has them:
// it takes no room until written) and leaves the position at the new end. 0, or 1 with the
// file as it was.
int FileGrow(FileHandle* f, int64_t bytes);
// Deletes folder+name (folder may be null or "" for a plain path); 0 on success.
int FileDelete(const char* folder, const char* name);
// Deletes folder+name on the file layer's own deleting thread: freeing a file of hundreds of
// megabytes takes a tenth of a second or more, which the caller must not wait for. Each is
// carried out 2 s after its request by the program's clock (under the virtual clock, by a
// scheduled event at that virtual moment). 0 when queued; 1 for a bad name or a full queue
// (nothing queued). A failed deletion leaves the file.
int FileDeleteQueued(const char* folder, const char* name);
// Waits until every queued deletion has been carried out. Cannot fail.
void FileDeleteFlush();
// Renames over an existing file atomically and flushes the folder; 0 on success.
int FileRename(const char* from, const char* to);
// True when something of that name exists, whether or not it can be opened. Cannot fail.
bool FileExists(const char* path);
// True when both paths name one existing file (the same file however it is spelt). Cannot fail.
bool FileSame(const char* a, const char* b);
// The volume (device number) that holds the open file f, or without one the file or folder at
// path, into *id: 0, or 1 when it cannot be asked (*id unchanged).
int FileVolumeId(const char* path, FileHandle* f, uint64_t* id);
// True when path itself (not followed) names the open file f: same device and inode, and f
// not deleted. False once the file was removed, renamed away or replaced. Cannot fail.
bool FileStillAt(FileHandle* f, const char* path);
// True when path is a symbolic link (dangling or not). Cannot fail.
bool FileIsLink(const char* path);
// True when path names a regular file (not through a link) that this process may open for
// writing; it is opened for the look only, nothing is changed. Cannot fail.
bool FileWritable(const char* path);
// Makes the folder path and any missing parents (mode 0755 less the umask). 0 when it is a
// folder afterwards; 1 when it cannot be made or something else has the name.
int FileMakeDirs(const char* path);

// A shared lock on folder+name, granted only for an existing file (never creates it); the
// mode is ignored. Non-null when granted.
struct FileLockHandle;
FileLockHandle* FileLock(const char* folder, const char* name, int mode);
// Releases and frees a granted lock; null is ignored. Cannot fail.
void FileUnLock(FileLockHandle* l);

// An exclusive lock on a file of its own, held until released or the process ends (a process
// killed leaves no stale lock behind), with a line saying who holds it.
struct FileOwnerLock;
// Locks the file at path without waiting, making it when missing (never through a link), and
// writes owner into it. 0 with the lock in *out; 1 when another holder has it (what that one
// wrote in other, cut to otherSize, when other is not null); 2 when no lock can be had there
// (no file can be made, the file system has no locks). Nothing held on failure.
int FileOwnerLockTake(const char* path, const char* owner, FileOwnerLock** out, char* other,
                      size_t otherSize);
// True while the held lock's file is still the one at path (not removed or replaced). Cannot
// fail.
bool FileOwnerLockStillAt(const FileOwnerLock* l, const char* path);
// Releases and frees the lock; null is ignored. Cannot fail.
void FileOwnerLockRelease(FileOwnerLock* l);

// Scans the bare names in folder matching pattern ("*.PCM", letter case ignored); folders are
// left out, names come sorted, and the files may be deleted during the scan. Flags are ignored.
struct FileFind;
FileFind* FileFindOpen(const char* folder, const char* pattern, int flags);  // null on failure
const char* FileFindNext(FileFind* ff);  // next name, null at the end; valid until next call
void FileFindClose(FileFind* ff);  // frees the scan; null is ignored

// Volume of folder: free allocation units and the bytes of one unit. 0 on success, 1 on failure
// (outputs unchanged). A test hook may fake the answer.
struct FileSysInfo {
  uint64_t freeUnits;
  uint32_t sectorsPerUnit;
  uint32_t bytesPerSector;
};
int FileQuerySysInfo(const char* folder, FileSysInfo* out);
using FileSysInfoHook = int (*)(const char* folder, FileSysInfo* out);
void FileSetSysInfoHook(FileSysInfoHook hook);  // tests only; null restores statvfs
// Tests only: hook(path of the open file) true makes FileWrite and FileGrow fail there as on a
// full volume (ENOSPC, nothing written). Null: none. Any thread may write meanwhile.
using FileFullHook = bool (*)(const char* path);
void FileSetFullHook(FileFullHook hook);

// Zero-filled block, or null. MemFree(null) is ignored.
void* MemAlloc(size_t size);
void MemFree(void* p);
