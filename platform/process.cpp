// Process-level services over POSIX.
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/msgqueue.h"

extern char** environ;

int ProcessSetWorkDir(const char* dir) { return chdir(dir) == 0 ? 0 : 1; }

int ProcessLockWorkDir() {
  // flock, not a file that merely exists: a logger killed with -9 leaves no stale lock. The
  // folder, not a file in it: a lock file deleted under a running logger would let a second
  // one in. The descriptor stays open (and out of helper programs) until the process ends.
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 2;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  int err = errno;
  close(fd);
  return err == EWOULDBLOCK ? 1 : 2;
}

int ProcessGetWorkDir(char* out, int size) {
  if (size <= 0) return 1;
  if (getcwd(out, static_cast<size_t>(size)) != nullptr) return 0;
  snprintf(out, static_cast<size_t>(size), ".");
  return 1;
}

static void ProcessOnStopSignal(int) { MsgPostQuitFromSignal(); }

int ProcessCatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = ProcessOnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  int rc = 0;
  // A hang-up (the terminal closed, or a kill -HUP) stops in order like TERM: killing the
  // process at once would lose the events since the last save.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigaction(sig, &sa, nullptr) != 0) rc = 1;
  }
  // A console piped into a reader that went away (| head) must not end the recording: the
  // write fails with EPIPE instead, and the console line is dropped.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGPIPE, &ignore, nullptr) != 0) rc = 1;
  return rc;
}

// Spawn attributes that give a child the default action of every signal the logger catches
// or ignores (an ignored SIGPIPE would otherwise be inherited through exec).
struct ProcessSpawnAttr {
  posix_spawnattr_t attr;
  ProcessSpawnAttr() {
    posix_spawnattr_init(&attr);
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&set, sig);
    posix_spawnattr_setsigdefault(&attr, &set);
    sigemptyset(&set);
    posix_spawnattr_setsigmask(&attr, &set);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~ProcessSpawnAttr() { posix_spawnattr_destroy(&attr); }
};

int ProcessSpawn(const char* const argv[], const char* const envp[], int* pid) {
  if (!argv || !argv[0] || !argv[0][0] || !pid) return 1;
  ProcessSpawnAttr a;
  pid_t child;
  char* const* env = envp ? const_cast<char* const*>(envp) : environ;
  if (posix_spawnp(&child, argv[0], nullptr, &a.attr, const_cast<char* const*>(argv), env) != 0)
    return 1;
  *pid = child;
  return 0;
}

int ProcessReap(int pid, int* status) {
  int st = 0;
  pid_t r;
  do {
    r = waitpid(pid, &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return 0;
  if (r < 0) return -1;
  if (status) *status = st;
  return 1;
}

void ProcessKill(int pid) {
  if (pid > 0) kill(pid, SIGKILL);
}

int ProcessStartDetached(const char* const argv[]) {
  int pid;
  if (ProcessSpawn(argv, nullptr, &pid) != 0) return 1;
  // The viewer lives on its own; a small thread collects its exit so no zombie stays behind.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

int ProcessFindProgramFile(const char* relPath, char* out, int size) {
  if (size > 0) out[0] = 0;
  if (!relPath || !*relPath || size <= 0) return 1;
  char exeTop[PATH_MAX] = "";
  ssize_t n = readlink("/proc/self/exe", exeTop, sizeof exeTop - 1);
  if (n > 0) {
    exeTop[n] = 0;
    char* slash = strrchr(exeTop, '/');
    if (slash) snprintf(slash, sizeof exeTop - (slash - exeTop), "/..");
  } else {
    exeTop[0] = 0;
  }
  // An installed program keeps its files in PREFIX/share/kestrivon beside PREFIX/bin, found from
  // where it runs so that a moved tree (or one under DESTDIR) still finds them.
  char exeShare[PATH_MAX + 32] = "";
  if (exeTop[0]) snprintf(exeShare, sizeof exeShare, "%s/share/kestrivon", exeTop);
  const char* dirs[] = {".", exeTop, exeShare, KV_DATA_DIR, KV_SOURCE_DIR};
  for (const char* d : dirs) {
    if (!d[0]) continue;
    char path[PATH_MAX + 256];
    char full[PATH_MAX];
    snprintf(path, sizeof path, "%s/%s", d, relPath);
    if (access(path, R_OK) != 0 || !realpath(path, full)) continue;
    if (strlen(full) >= static_cast<size_t>(size)) return 1;
    snprintf(out, size, "%s", full);
    return 0;
  }
  return 1;
}

void ProcessRaisePriority() {
  // Only the nice value: real-time scheduling could starve the desktop if the loop ever spun.
  if (getpriority(PRIO_PROCESS, 0) > -10) setpriority(PRIO_PROCESS, 0, -10);
}

void ProcessThreadLower(int steps) {
  id_t tid = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  int now = getpriority(PRIO_PROCESS, tid);
  if (errno == 0) setpriority(PRIO_PROCESS, tid, now + steps > 19 ? 19 : now + steps);
}

bool ProcessThreadIsIdle() { return sched_getscheduler(0) == SCHED_IDLE; }

int ProcessThreadStartIdle(void (*fn)(void*), void* arg) {
  try {
    std::thread([fn, arg] {
      sched_param sp{};
      pthread_setschedparam(pthread_self(), SCHED_IDLE, &sp);
      // The idle I/O class (3 << 13) of this thread: its reads and writes wait for the
      // recorder's. Refused by some schedulers; then the CPU class alone has to do.
      syscall(SYS_ioprio_set, 1, static_cast<int>(syscall(SYS_gettid)), 3 << 13);
      fn(arg);
    }).detach();
  } catch (...) {
    return 1;
  }
  return 0;
}
