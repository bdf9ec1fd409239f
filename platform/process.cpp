// Process-level services over POSIX.
#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include "platform/msgqueue.h"

int ProcessSetWorkDir(const char* dir) { return chdir(dir) == 0 ? 0 : 1; }

static void ProcessOnStopSignal(int) { MsgPostQuitFromSignal(); }

int ProcessCatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = ProcessOnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  int rc = 0;
  if (sigaction(SIGINT, &sa, nullptr) != 0) rc = 1;
  if (sigaction(SIGTERM, &sa, nullptr) != 0) rc = 1;
  return rc;
}
