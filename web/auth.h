// Who may use the web server: the operator's password as a salted crypt(3) hash, HTTP Basic
// credentials, and which listen addresses count as this machine only. No sessions, no cookies.
#pragma once

enum {
  WEB_HASH_SIZE = 128,      // a hash with its terminator; fits the HPWD line
  WEB_PASSWORD_MAX = 256,   // longer passwords are refused, not cut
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
