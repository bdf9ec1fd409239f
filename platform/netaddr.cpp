// The interface list through getifaddrs.
#include "platform/netaddr.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

int NetAddressesList(int family, char (*out)[NETADDR_TEXT_SIZE], int max) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return 0;
  int n = 0;
  // Two passes: loopback first, the one address that always works on the machine itself.
  for (int loopback = 1; loopback >= 0; loopback--) {
    for (ifaddrs* a = all; a && n < max; a = a->ifa_next) {
      if (!a->ifa_addr || a->ifa_addr->sa_family != family || !(a->ifa_flags & IFF_UP)) continue;
      if (((a->ifa_flags & IFF_LOOPBACK) != 0) != (loopback == 1)) continue;
      char text[NETADDR_TEXT_SIZE] = "";
      if (family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
      } else {
        const in6_addr* six = &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr;
        if (IN6_IS_ADDR_LINKLOCAL(six)) continue;
        inet_ntop(AF_INET6, six, text, sizeof text);
      }
      bool seen = text[0] == '\0';
      for (int i = 0; i < n && !seen; i++) seen = strcmp(out[i], text) == 0;
      if (!seen) snprintf(out[n++], NETADDR_TEXT_SIZE, "%s", text);
    }
  }
  freeifaddrs(all);
  return n;
}
