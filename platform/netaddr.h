// The machine's own network addresses, as getifaddrs lists them: what a browser on another
// machine may type to reach a server listening on every address. Nothing is opened.
#pragma once
#include <cstddef>

enum { NETADDR_TEXT_SIZE = 64, NETADDR_MAX = 16 };

// The numeric addresses of the interfaces that are up, of family (AF_INET or AF_INET6), into
// out (up to max), loopback first; IPv6 link-local addresses (which need a zone) are left out.
// Returns how many; 0 when none or the list cannot be had.
int NetAddressesList(int family, char (*out)[NETADDR_TEXT_SIZE], int max);
