// The file layer over POSIX descriptors: buffered line reads, seeks with a data origin,
// directory scans, existence locks and volume queries. Not a general stream library.
#define _FILE_OFFSET_BITS 64
#include "platform/file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "the file layer needs 64-bit file offsets");

/*=== open files ===*/

enum { FILE_BUFFER_SIZE = 8192 };

struct FileHandle {
  int fd;
  int64_t dataOrigin;
  int64_t dataLength;  // < 0: to the end of the file
  // Read-ahead for FileReadLine; bufPos..bufLen are bytes read from fd but not yet consumed.
  int bufPos;
  int bufLen;
  FileSource source;  // fill null: a file of the disk's own
  char buf[FILE_BUFFER_SIZE];
};

static std::atomic<int (*)(const char*, FileSource*)> FileSourceOpen{nullptr};

void FileSourceSet(int (*fn)(const char* path, FileSource* out)) { FileSourceOpen.store(fn); }

// Has the source bring in the n bytes from the position on (up to the end). 0 when they are there.
static int FileSourceFill(FileHandle* f, int64_t n) {
  if (!f->source.fill) return 0;
  int64_t pos = FilePos(f), size = FileSize(f);
  if (pos < 0 || size < 0) return 1;
  n = std::min(n, size - pos);
  return n <= 0 ? 0 : f->source.fill(f->source.user, pos, n);
}

// Gives unread read-ahead back to the descriptor so that fd's offset is the logical position.
static int FileDropBuffer(FileHandle* f) {
  int unread = f->bufLen - f->bufPos;
  f->bufPos = f->bufLen = 0;
  if (unread > 0 && lseek(f->fd, -static_cast<off_t>(unread), SEEK_CUR) < 0) return 1;
  return 0;
}

// Length of folder without its trailing slashes, the root's own slash kept.
static size_t FileFolderLength(const char* folder) {
  size_t n = folder ? strlen(folder) : 0;
  while (n > 1 && folder[n - 1] == '/') n--;
  return n;
}

int FilePathJoin(char* out, size_t size, const char* folder, const char* name) {
  if (!out || size == 0) return -1;
  out[0] = '\0';
  size_t f = FileFolderLength(folder);
  size_t n = name ? strlen(name) : 0;
  bool slash = f > 0 && folder[f - 1] != '/';
  size_t total = f + (slash ? 1 : 0) + n;
  if (total >= size) return -1;
  if (f) memcpy(out, folder, f);
  if (slash) out[f] = '/';
  if (n) memcpy(out + f + (slash ? 1 : 0), name, n);
  out[total] = '\0';
  return static_cast<int>(total);
}

static std::string FileJoin(const char* folder, const char* name) {
  size_t f = FileFolderLength(folder);
  std::string path(folder ? folder : "", f);
  if (f > 0 && path.back() != '/') path += '/';
  path += name ? name : "";
  return path;
}

// Wraps an open descriptor (closed on failure); null when memory is out.
static FileHandle* FileHandleMake(int fd) {
  auto* f = static_cast<FileHandle*>(calloc(1, sizeof(FileHandle)));
  if (!f) {
    close(fd);
    return nullptr;
  }
  f->fd = fd;
  f->dataLength = -1;
  return f;
}

FileHandle* FileOpen(const char* path, int mode) {
  if (!path || !*path) return nullptr;
  int flags;
  switch (mode) {
    case FILE_READ: flags = O_RDONLY; break;
    // A link planted in the place of a file written here would send the writes to its target.
    case FILE_READWRITE: flags = O_RDWR | O_CREAT | O_NOFOLLOW; break;
    case FILE_CREATE: flags = O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW; break;
    default: return nullptr;
  }
  // A FIFO or device in the place of a file of ours would hold the open (or every read) for
  // ever: such a name is not even opened, and the open itself does not wait.
  int kind = FileKindOf(path);
  if (kind != FILE_KIND_NONE && kind != FILE_KIND_REGULAR) return nullptr;
  auto elsewhere = FileSourceOpen.load();
  FileSource src;
  if (kind == FILE_KIND_NONE && mode == FILE_READ && elsewhere && elsewhere(path, &src) == 0) {
    FileHandle* f = FileHandleMake(src.fd);
    if (f) f->source = src;
    else if (src.done) src.done(src.user);
    return f;
  }
  int fd;
  do fd = open(path, flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // swapped in since the look
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return FileHandleMake(fd);
}

FileHandle* FileCreateTemp(const char* path, char* temp, size_t size) {
  static std::atomic<unsigned> serial{0};
  if (!path || !*path || !temp || size == 0) return nullptr;
  temp[0] = '\0';
  // The new file takes the old one's permissions; a first file gets what the umask allows.
  struct stat old;
  bool keep = stat(path, &old) == 0 && S_ISREG(old.st_mode);
  for (int tries = 0; tries < 100; tries++) {
    int n = snprintf(temp, size, "%s.tmp-%ld-%u", path, static_cast<long>(getpid()), serial++);
    if (n < 0 || static_cast<size_t>(n) >= size) break;
    int fd;
    do fd = open(temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) break;
    if (keep && fchmod(fd, old.st_mode & 07777) != 0) {
      close(fd);
      unlink(temp);
      break;
    }
    FileHandle* f = FileHandleMake(fd);
    if (!f) unlink(temp);
    return f;
  }
  temp[0] = '\0';
  return nullptr;
}

// The writer's pid of a name made by FileCreateTemp (NAME.tmp-PID-N, NAME not empty), or 0 when
// the name is not one.
static long FileTempWriter(const char* name) {
  const char* tag = strstr(name, ".tmp-");
  while (tag && strstr(tag + 1, ".tmp-")) tag = strstr(tag + 1, ".tmp-");
  if (!tag || tag == name) return 0;
  const char* p = tag + 5;
  long pid = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9' && digits < 10; p++, digits++) pid = pid * 10 + (*p - '0');
  if (digits == 0 || *p != '-' || pid <= 0) return 0;
  int serial = 0;
  for (p++; *p >= '0' && *p <= '9'; p++) serial++;
  return serial > 0 && serial <= 10 && *p == '\0' ? pid : 0;
}

int FileTempSweep(const char* folder, void (*removed)(const char* path, long pid)) {
  DIR* d = opendir(folder && *folder ? folder : ".");
  if (!d) return 0;
  int count = 0;
  while (struct dirent* e = readdir(d)) {
    long pid = FileTempWriter(e->d_name);
    if (pid == 0) continue;
    // A writer still running (another program's process under a reused number too) keeps its
    // file; this process has written none yet, so a file of its own number is an old one's.
    if (pid != static_cast<long>(getpid()) && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
    char path[4096];
    if (FilePathJoin(path, sizeof path, folder && *folder ? folder : ".", e->d_name) < 0) continue;
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;  // never a link, folder or device
    if (unlink(path) != 0) continue;
    count++;
    if (removed) removed(path, pid);
  }
  closedir(d);
  return count;
}

int FileReserve(FileHandle* f, int64_t bytes) {
  if (!f || bytes <= 0) return 1;
  return fallocate(f->fd, FALLOC_FL_KEEP_SIZE, 0, bytes) == 0 ? 0 : 1;
}

int FileTruncate(FileHandle* f, int64_t bytes) {
  if (!f || bytes < 0) return 1;
  return ftruncate(f->fd, bytes) == 0 ? 0 : 1;
}

int FileWriteBehind(FileHandle* f, int64_t from, int64_t n) {
  if (!f || from < 0 || n <= 0) return 1;
  int rc = 0;
  if (sync_file_range(f->fd, from, n, SYNC_FILE_RANGE_WRITE) != 0) rc = 1;
  int64_t before = from - n < 0 ? 0 : from - n;
  if (from > before) {
    unsigned waitFlags = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    if (sync_file_range(f->fd, before, from - before, waitFlags) != 0) rc = 1;
    if (posix_fadvise(f->fd, before, from - before, POSIX_FADV_DONTNEED) != 0) rc = 1;
  }
  return rc;
}

int FileClose(FileHandle* f) {
  if (!f) return 0;
  int rc = close(f->fd) == 0 ? 0 : 1;
  if (f->source.done) f->source.done(f->source.user);
  free(f);
  return rc;
}

int64_t FileRead(FileHandle* f, void* buf, int64_t n) {
  if (!f || !buf || n < 0) return -1;
  char* out = static_cast<char*>(buf);
  int64_t done = 0;
  int buffered = f->bufLen - f->bufPos;
  if (buffered > 0) {
    int64_t take = std::min<int64_t>(buffered, n);
    memcpy(out, f->buf + f->bufPos, static_cast<size_t>(take));
    f->bufPos += static_cast<int>(take);
    done = take;
  }
  if (done < n && FileSourceFill(f, n - done) != 0) return done > 0 ? done : -1;
  while (done < n) {
    ssize_t r = read(f->fd, out + done, static_cast<size_t>(std::min<int64_t>(n - done, 1 << 30)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return done > 0 ? done : -1;
    if (r == 0) break;
    done += r;
  }
  return done;
}

// Refills the read-ahead; false at the end of the file or on an error.
static bool FileFill(FileHandle* f) {
  f->bufPos = f->bufLen = 0;
  if (FileSourceFill(f, sizeof f->buf) != 0) return false;
  for (;;) {
    ssize_t r = read(f->fd, f->buf, sizeof f->buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    f->bufLen = static_cast<int>(r);
    return true;
  }
}

int FileReadLine(FileHandle* f, char* buf, int size) {
  if (!f) return -1;
  int stored = 0;
  bool any = false;
  for (;;) {
    if (f->bufPos >= f->bufLen && !FileFill(f)) break;
    any = true;
    const char* start = f->buf + f->bufPos;
    int avail = f->bufLen - f->bufPos;
    // memchr, not strchr: a NUL byte is ordinary data here.
    const char* nl = static_cast<const char*>(memchr(start, '\n', static_cast<size_t>(avail)));
    int chunk = nl ? static_cast<int>(nl - start) : avail;
    int room = size > 0 ? size - 1 - stored : 0;
    int copy = std::min(chunk, room);
    if (copy > 0) {
      memcpy(buf + stored, start, static_cast<size_t>(copy));
      stored += copy;
    }
    f->bufPos += chunk;
    if (nl) {
      f->bufPos++;  // the line feed itself
      break;
    }
  }
  if (size > 0 && buf) buf[stored] = '\0';
  return any ? stored : -1;
}

int FileScriptRead(const char* path, const char* what, FileScriptLineFn take, void* user,
                   char* err, size_t errSize) {
  auto fail = [&](int lineNo, const char* why) {
    if (err && errSize) {
      if (lineNo > 0) snprintf(err, errSize, "%s line %d: %s", path ? path : "", lineNo, why);
      else snprintf(err, errSize, "%s: %s", path ? path : "", why);
    }
    return 1;
  };
  FileHandle* f = path ? FileOpen(path, FILE_READ) : nullptr;
  if (!f) return fail(0, (std::string("cannot open the ") + (what ? what : "script")).c_str());
  char line[FILE_SCRIPT_LINE_MAX];
  char why[256];
  int n, lineNo = 0;
  while ((n = FileReadLine(f, line, sizeof line)) >= 0) {
    lineNo++;
    why[0] = 0;
    if (n >= FILE_SCRIPT_LINE_MAX - 1) snprintf(why, sizeof why, "line too long");
    else if (memchr(line, '\0', static_cast<size_t>(n))) snprintf(why, sizeof why, "NUL byte in the line");
    else if (take(user, line, why, sizeof why) != 0 && !why[0]) snprintf(why, sizeof why, "bad line");
    if (why[0]) {
      FileClose(f);
      return fail(lineNo, why);
    }
  }
  FileClose(f);
  return 0;
}

static std::atomic<FileFullHook> FullHook{nullptr};

void FileSetFullHook(FileFullHook hook) { FullHook.store(hook); }

// Whether a test has the volume of f's file full.
static bool FileFullFaked(const FileHandle* f) {
  FileFullHook hook = FullHook.load();
  if (hook == nullptr) return false;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", f->fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  if (!hook(path)) return false;
  errno = ENOSPC;
  return true;
}

int64_t FileWrite(FileHandle* f, const void* buf, int64_t n) {
  if (!f || !buf || n < 0) return 0;
  if (FileDropBuffer(f) != 0 || FileFullFaked(f)) return 0;
  const char* in = static_cast<const char*>(buf);
  int64_t done = 0;
  while (done < n) {
    ssize_t w = write(f->fd, in + done, static_cast<size_t>(std::min<int64_t>(n - done, 1 << 30)));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += w;
  }
  return done;
}

int FilePrintF(FileHandle* f, const char* fmt, ...) {
  if (!f || !fmt) return -1;
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  int len = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (len < 0) return -1;
  if (static_cast<size_t>(len) < sizeof small)
    return FileWrite(f, small, len) == len ? len : -1;
  std::vector<char> big(static_cast<size_t>(len) + 1);
  va_start(ap, fmt);
  vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  return FileWrite(f, big.data(), len) == len ? len : -1;
}

int64_t FilePos(FileHandle* f) {
  if (!f) return -1;
  off_t pos = lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0) return -1;
  return pos - (f->bufLen - f->bufPos);
}

int FileGrow(FileHandle* f, int64_t bytes) {
  if (!f || bytes < 0 || FileDropBuffer(f) != 0 || FileFullFaked(f)) return 1;
  off_t end = lseek(f->fd, 0, SEEK_END);
  if (end < 0) return 1;
  if (bytes > 0 && ftruncate(f->fd, end + static_cast<off_t>(bytes)) != 0) return 1;
  return lseek(f->fd, 0, SEEK_END) == end + static_cast<off_t>(bytes) ? 0 : 1;
}

int64_t FileSize(FileHandle* f) {
  if (!f) return -1;
  struct stat st;
  if (fstat(f->fd, &st) != 0) return -1;
  return st.st_size;
}

int64_t FileChangedNs(FileHandle* f) {
  if (!f) return -1;
  struct stat st;
  if (fstat(f->fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Every seek stops at the end of the file: the hour files rely on a seek beyond the end
// landing at the end, so that padding can start from there.
int64_t FileSeek(FileHandle* f, int64_t offset, int origin) {
  if (!f) return -1;
  int64_t size = FileSize(f);
  int64_t pos = FilePos(f);
  if (size < 0 || pos < 0) return -1;
  int64_t base, low = 0, high = size;
  switch (origin) {
    case FILE_SEEK_START: base = 0; break;
    case FILE_SEEK_CURRENT: base = pos; break;
    case FILE_SEEK_END: base = size; break;
    case FILE_SEEK_DATA:
      base = f->dataOrigin;
      low = std::min(f->dataOrigin, size);
      if (f->dataLength >= 0 && f->dataLength < size - low) high = low + f->dataLength;
      break;
    default: return -1;
  }
  int64_t target;
  // Saturate: a huge offset must not wrap round to a small position.
  if (__builtin_add_overflow(base, offset, &target)) target = offset > 0 ? INT64_MAX : INT64_MIN;
  if (origin != FILE_SEEK_DATA && target < 0) return -1;
  target = std::clamp(target, low, high);
  f->bufPos = f->bufLen = 0;
  if (lseek(f->fd, static_cast<off_t>(target), SEEK_SET) < 0) {
    lseek(f->fd, static_cast<off_t>(pos), SEEK_SET);
    return -1;
  }
  return target;
}

void FileSetDataOrigin(FileHandle* f, int64_t origin, int64_t length) {
  if (!f) return;
  f->dataOrigin = origin < 0 ? 0 : origin;
  f->dataLength = length;
}

int FileSync(FileHandle* f) {
  if (!f) return 1;
  return fsync(f->fd) == 0 ? 0 : 1;
}

int FileSyncData(FileHandle* f) {
  if (!f) return 1;
  return fdatasync(f->fd) == 0 ? 0 : 1;
}

int FileDelete(const char* folder, const char* name) {
  if (!name || !*name) return 1;
  return unlink(FileJoin(folder, name).c_str()) == 0 ? 0 : 1;
}

int FileRename(const char* from, const char* to) {
  if (!from || !to) return 1;
  if (rename(from, to) != 0) return 1;
  // Make the new name itself durable: flush the folder that holds it (best effort).
  std::string dir = to;
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return 0;
}

int FileModifiedAgoMs(const char* path, int64_t* ms) {
  struct stat st;
  timespec now;
  if (!path || !ms || stat(path, &st) != 0 || clock_gettime(CLOCK_REALTIME, &now) != 0) return 1;
  int64_t ago = (int64_t(now.tv_sec) - st.st_mtim.tv_sec) * 1000 + (now.tv_nsec - st.st_mtim.tv_nsec) / 1000000;
  if (ago < 0) return 1;  // from the future: a clock set back, no moment to trust
  *ms = ago;
  return 0;
}

bool FileFolderWritable(const char* path) {
  if (!path || !*path) return false;
  const char* slash = strrchr(path, '/');
  std::string folder = slash ? std::string(path, slash == path ? 1 : size_t(slash - path)) : std::string(".");
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(folder.c_str(), W_OK | X_OK) == 0;
}

int FileKindOf(const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return FILE_KIND_NONE;
  if (S_ISREG(st.st_mode)) return FILE_KIND_REGULAR;
  return S_ISDIR(st.st_mode) ? FILE_KIND_FOLDER : FILE_KIND_OTHER;
}

bool FileExists(const char* path) {
  struct stat st;
  return path && lstat(path, &st) == 0;
}

bool FileSame(const char* a, const char* b) {
  struct stat sa, sb;
  if (!a || !b || stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int FileVolumeId(const char* path, FileHandle* f, uint64_t* id) {
  struct stat st;
  if (!id || (f ? fstat(f->fd, &st) : (path ? stat(path, &st) : -1)) != 0) return 1;
  *id = static_cast<uint64_t>(st.st_dev);
  return 0;
}

bool FileStillAt(FileHandle* f, const char* path) {
  struct stat open, named;
  if (!f || !path || fstat(f->fd, &open) != 0 || open.st_nlink == 0) return false;
  if (lstat(path, &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool FileIsLink(const char* path) {
  struct stat st;
  return path && lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

bool FileWritable(const char* path) {
  if (!path || FileKindOf(path) != FILE_KIND_REGULAR) return false;
  int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int FileMakeDirs(const char* path) {
  if (!path || !*path) return 1;
  std::string p(path);
  // Each parent in turn, so "a/b/c" works where only "a" exists; a parent made by another
  // process in between is fine.
  for (size_t at = p.find('/', 1); at != std::string::npos; at = p.find('/', at + 1)) {
    std::string parent = p.substr(0, at);
    if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return 1;
  }
  if (mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) return 1;
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : 1;
}

/*=== locks ===*/

struct FileLockHandle {
  int fd;
};

FileLockHandle* FileLock(const char* folder, const char* name, int mode) {
  if (!name || !*name) return nullptr;
  std::string path = FileJoin(folder, name);
  // O_RDONLY without O_CREAT: a lock is never granted on a name that does not exist.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || flock(fd, LOCK_SH | LOCK_NB) != 0) {
    close(fd);
    return nullptr;
  }
  auto* l = static_cast<FileLockHandle*>(calloc(1, sizeof(FileLockHandle)));
  if (!l) {
    close(fd);
    return nullptr;
  }
  l->fd = fd;
  return l;
}

void FileUnLock(FileLockHandle* l) {
  if (!l) return;
  flock(l->fd, LOCK_UN);
  close(l->fd);
  free(l);
}

struct FileOwnerLock {
  int fd;
};

int FileOwnerLockTake(const char* path, const char* owner, FileOwnerLock** out, char* other,
                      size_t otherSize) {
  if (other && otherSize) other[0] = '\0';
  if (!path || !*path || !out) return 2;
  int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return 2;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return 2;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EWOULDBLOCK && other && otherSize > 1) {
      ssize_t n = pread(fd, other, otherSize - 1, 0);
      other[n > 0 ? n : 0] = '\0';
    }
    close(fd);
    return err == EWOULDBLOCK ? 1 : 2;
  }
  // Who holds it is told to the others; should the write fail (a full disk), the lock holds.
  size_t n = owner ? strlen(owner) : 0;
  if (ftruncate(fd, 0) == 0 && n > 0 && pwrite(fd, owner, n, 0) < 0) errno = 0;
  auto* l = static_cast<FileOwnerLock*>(calloc(1, sizeof(FileOwnerLock)));
  if (!l) {
    close(fd);
    return 2;
  }
  l->fd = fd;
  *out = l;
  return 0;
}

bool FileOwnerLockStillAt(const FileOwnerLock* l, const char* path) {
  struct stat held, named;
  if (!l || !path || fstat(l->fd, &held) != 0 || held.st_nlink == 0) return false;
  if (lstat(path, &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void FileOwnerLockRelease(FileOwnerLock* l) {
  if (!l) return;
  close(l->fd);  // the lock goes with the descriptor
  free(l);
}

/*=== directory scans ===*/

// The names are read whole at open and sorted, so that a scan is repeatable and a caller may
// delete the files it is handed while it goes on scanning.
struct FileFind {
  std::vector<std::string> names;
  size_t next;
};

FileFind* FileFindOpen(const char* folder, const char* pattern, int flags) {
  std::string dir = folder && *folder ? folder : ".";
  DIR* d = opendir(dir.c_str());
  if (!d) return nullptr;
  auto* ff = new FileFind{};
  const char* pat = pattern && *pattern ? pattern : "*";
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    // Names recorded on a case-blind file system arrive in any case; match them likewise.
    if (fnmatch(pat, e->d_name, FNM_CASEFOLD | FNM_PERIOD) != 0) continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      isDir = stat(FileJoin(dir.c_str(), e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (!isDir) ff->names.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(ff->names.begin(), ff->names.end());
  return ff;
}

const char* FileFindNext(FileFind* ff) {
  if (!ff || ff->next >= ff->names.size()) return nullptr;
  return ff->names[ff->next++].c_str();
}

void FileFindClose(FileFind* ff) { delete ff; }

/*=== volumes ===*/

static FileSysInfoHook fileSysInfoHook = nullptr;

void FileSetSysInfoHook(FileSysInfoHook hook) { fileSysInfoHook = hook; }

int FileQuerySysInfo(const char* folder, FileSysInfo* out) {
  if (!out) return 1;
  if (fileSysInfoHook) {
    FileSysInfo tmp{};
    if (fileSysInfoHook(folder, &tmp) != 0) return 1;
    *out = tmp;
    return 0;
  }
  struct statvfs vfs;
  if (statvfs(folder && *folder ? folder : ".", &vfs) != 0) return 1;
  uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  if (unit == 0 || unit > UINT32_MAX) return 1;
  // Free space for an unprivileged writer (f_bavail), with the unit split into sectors.
  uint32_t sector = unit % 512 == 0 ? 512 : static_cast<uint32_t>(unit);
  out->freeUnits = vfs.f_bavail;
  out->bytesPerSector = sector;
  out->sectorsPerUnit = static_cast<uint32_t>(unit / sector);
  return 0;
}

/*=== memory ===*/

void* MemAlloc(size_t size) { return calloc(1, size ? size : 1); }

void MemFree(void* p) { free(p); }
