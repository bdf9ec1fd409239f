// Health decisions of the tick, and the notify datagram on a real socket.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "alarms/notify_systemd.h"
#include "alarms/watchdog.h"

namespace {

std::vector<std::string> Sent;
bool SendFails = false;
int Capture(const char* text) {
  if (SendFails) return 1;
  Sent.push_back(text);
  return 0;
}

TEST(Watchdog, ReadyOnceThenAPingEachSecondWhileTheInputDelivers) {
  struct Step {
    int64_t ms;
    bool stored, delivering;
    const char* status;
    std::vector<std::string> sends;
  } steps[] = {
      {100, false, true, "", {}},  // nothing stored yet: not ready, not pinged
      {200, true, true, "recording a.PCM, 9 h left",
       {"READY=1", "STATUS=recording a.PCM, 9 h left", "WATCHDOG=1"}},
      {300, true, true, "recording a.PCM, 9 h left", {}},
      {1199, true, true, "recording a.PCM, 9 h left", {}},
      {1200, true, true, "recording a.PCM, 9 h left", {"WATCHDOG=1"}},
      {2300, true, false, "REC0: no audio for 5 s", {"STATUS=REC0: no audio for 5 s"}},
      {3400, true, false, "REC0: no audio for 5 s", {}},  // deaf: no ping at all
      {9000, true, true, "recording a.PCM, 9 h left", {"STATUS=recording a.PCM, 9 h left", "WATCHDOG=1"}},
      {9100, true, true, "recording b.PCM, 9 h left", {"STATUS=recording b.PCM, 9 h left"}},
  };
  WatchdogState w{};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.ms);
    Sent.clear();
    WatchdogStep(&w, s.ms, WatchdogInput{s.stored, s.delivering, s.status}, Capture);
    EXPECT_EQ(Sent, s.sends);
  }
}

TEST(Watchdog, AFailedSendIsTriedAgain) {
  WatchdogState w{};
  SendFails = true;
  WatchdogStep(&w, 100, WatchdogInput{true, true, "x"}, Capture);
  SendFails = false;
  Sent.clear();
  WatchdogStep(&w, 200, WatchdogInput{true, true, "x"}, Capture);
  EXPECT_EQ(Sent, (std::vector<std::string>{"READY=1", "STATUS=x", "WATCHDOG=1"}));
}

// A datagram socket bound at name ('@' first: abstract); the fd.
int Listen(const std::string& name) {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  memcpy(a.sun_path, name.data(), name.size());
  if (name[0] == '@') a.sun_path[0] = '\0';
  socklen_t len = (socklen_t)(offsetof(sockaddr_un, sun_path) + name.size() + (name[0] == '/'));
  if (bind(fd, (sockaddr*)&a, len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(SdNotify, OneDatagramToThePathOrAbstractName) {
  std::string path = "/tmp/kv_notify_" + std::to_string(getpid());
  for (std::string name : {path, "@kv_notify_" + std::to_string(getpid())}) {
    SCOPED_TRACE(name);
    unlink(path.c_str());
    int fd = Listen(name);
    ASSERT_GE(fd, 0);
    setenv("NOTIFY_SOCKET", name.c_str(), 1);
    ASSERT_EQ(SdNotifyOpen(), 0);
    EXPECT_EQ(getenv("NOTIFY_SOCKET"), nullptr) << "helpers do not inherit it";
    EXPECT_EQ(SdNotifySend("READY=1"), 0);
    EXPECT_EQ(SdNotifySend("STATUS=recording x.PCM"), 0);
    char buf[256];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), "READY=1");
    n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), "STATUS=recording x.PCM");
    SdNotifyClose();
    EXPECT_EQ(SdNotifySend("WATCHDOG=1"), 1);
    close(fd);
  }
  unlink(path.c_str());
  for (const char* bad : {"", "relative/name"}) {
    setenv("NOTIFY_SOCKET", bad, 1);
    EXPECT_EQ(SdNotifyOpen(), 1) << bad;
  }
  unsetenv("NOTIFY_SOCKET");
  EXPECT_EQ(SdNotifyOpen(), 1);
  EXPECT_EQ(SdNotifySend("READY=1"), 1);
}

}  // namespace
