// Who may use the web server: the operator's password as a salted crypt(3) hash, HTTP Basic
// credentials, and which listen addresses count as this machine only. No sessions, no cookies.
#pragma once

#include <cstdint>

enum {
  WEB_HASH_SIZE = 128,      // a hash with its terminator; fits the HPWD line
  WEB_PASSWORD_MAX = 256,   // longer passwords are refused, not cut
  WEB_LOGIN_ADDRESSES = 256,    // addresses whose failed logins are remembered
  WEB_LOGIN_CHECKS_AT_ONCE = 2, // password hashes computed at the same time, all addresses
};
enum : int64_t {
  WEB_LOGIN_DELAY_MS = 500,         // the wait after a first failed login from an address
  WEB_LOGIN_DELAY_MAX_MS = 30000,   // the wait doubles with each failure up to this
  WEB_LOGIN_FORGET_MS = 600000,     // failures this old no longer count
};

#define WEB_AUTH_USER "operator"

// A new salted yescrypt hash of password into out (size bytes). 0 done; 1 the password is
// empty or too long, or the system's crypt library failed (out is then "").
int WebPasswordHash(const char* password, char* out, int size);
// True when password hashes to hash. A hash that is empty or not a crypt(3) hash never
// matches. The comparison takes the same time wherever the two first differ.
bool WebPasswordCheck(const char* password, const char* hash);
// True when the value of an Authorization header gives user "operator" and a password that
// matches hash by HTTP Basic authentication. Null or malformed values are false.
bool WebAuthorizationCheck(const char* header, const char* hash);
// True for the addresses that reach only this machine: 127.0.0.1 and ::1.
bool WebAddressLoopback(const char* address);

// Failed logins slow their address down: after the n-th failure in a row its next password
// check waits WEB_LOGIN_DELAY_MS << (n-1), at most WEB_LOGIN_DELAY_MAX_MS; one check at a time
// per address and WEB_LOGIN_CHECKS_AT_ONCE in all. Safe from any thread.
// 0 when a password check from address may run now (it is reserved: report its outcome with
// WebLoginDone), else the ms to wait before asking again (nothing reserved).
int64_t WebLoginAdmit(const char* address, int64_t nowMs);
// The outcome of the check WebLoginAdmit reserved: a success clears the address's failures.
// Cannot fail.
void WebLoginDone(const char* address, bool good, int64_t nowMs);
// Forgets every address's failures. Cannot fail.
void WebLoginReset();
