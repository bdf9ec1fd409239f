// `rclone serve webdav` on a free loopback port for the archive's tests, stopped by its PID.
#pragma once
#include <signal.h>
#include <unistd.h>

#include <string>

#include "e2e/e2e_support.h"

namespace e2e {

// `rclone serve webdav` of folder on port (0: a free loopback port), stopped by its PID. It
// keeps listings a while: what a test puts in folder goes there before the start.
struct Webdav {
  pid_t pid = -1;
  int port = 0;
  explicit Webdav(const std::string& folder, int at = 0) {
    port = at ? at : LoopbackFreePort();
    pid = fork();
    if (pid == 0) {
      std::string addr = "127.0.0.1:" + std::to_string(port);
      execlp("rclone", "rclone", "serve", "webdav", folder.c_str(), "--addr", addr.c_str(), "-q", (char*)nullptr);
      _exit(127);
    }
  }
  ~Webdav() {
    if (pid > 0) kill(pid, SIGTERM), LoggerWait(pid);
  }
  std::string Remote() const { return ":webdav,url='http://127.0.0.1:" + std::to_string(port) + "/':"; }
  bool Ready() const {
    return WaitUntil([&] {
      int rc = -1;
      ShellRun("curl -s -o /dev/null --max-time 2 http://127.0.0.1:" + std::to_string(port) + "/", &rc);
      return rc == 0;
    }, 30000);
  }
};

}  // namespace e2e
