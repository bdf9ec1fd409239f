// The notify datagram, written here rather than linked in: it is one sendto on a unix socket.
#include "alarms/notify_systemd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// Sends short state messages to the service manager's unix datagram socket. Opening fills in the
// address before it publishes the descriptor, so a sender that sees a valid descriptor also finds
// the address ready. While it is -1, sending just reports failure.
std::atomic<int> NotifyFd{-1};
sockaddr_un NotifyAddr;
socklen_t NotifyAddrLen = 0;

}  // namespace

int SdNotifyOpen() {
  const char* name = getenv("NOTIFY_SOCKET");
  if (!name || (name[0] != '/' && name[0] != '@') || strlen(name) >= sizeof NotifyAddr.sun_path) {
    unsetenv("NOTIFY_SOCKET");
    return 1;
  }
  memset(&NotifyAddr, 0, sizeof NotifyAddr);
  NotifyAddr.sun_family = AF_UNIX;
  size_t n = strlen(name);
  memcpy(NotifyAddr.sun_path, name, n);
  if (name[0] == '@') NotifyAddr.sun_path[0] = '\0';  // the abstract namespace
  // A path counts its closing zero, but an abstract name must not, as each byte belongs to the
  // name: @abc counts 4 bytes, the leading zero included.
  NotifyAddrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + (name[0] == '/'));
  unsetenv("NOTIFY_SOCKET");
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 1;
  NotifyFd.store(fd);
  return 0;
}

int SdNotifySend(const char* text) {
  int fd = NotifyFd.load();
  if (fd < 0 || !text) return 1;
  // A full socket makes the send fail at once instead of holding up the tick.
  ssize_t n = sendto(fd, text, strlen(text), MSG_NOSIGNAL | MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr*>(&NotifyAddr), NotifyAddrLen);
  return n == static_cast<ssize_t>(strlen(text)) ? 0 : 1;
}

void SdNotifyClose() {
  int fd = NotifyFd.exchange(-1);
  if (fd >= 0) close(fd);
}
