// Other programs and the process itself (see process.h).
#include "platform/process.h"

#include <errno.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

int ProcessStartDetached(const char* const argv[]) {
  if (!argv || !argv[0]) return 1;
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
    return 1;
  // The viewer lives on its own; a small thread collects its exit so no zombie stays behind.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

void ProcessRaisePriority() {
  // Only the nice value: real-time scheduling could starve the desktop if the loop ever spun.
  if (getpriority(PRIO_PROCESS, 0) > -10) setpriority(PRIO_PROCESS, 0, -10);
}
