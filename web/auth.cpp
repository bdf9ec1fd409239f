// The operator's password, HTTP Basic credentials and the loopback test, on libcrypt.
#include "web/auth.h"

#include <crypt.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Equal lengths and equal bytes, looking at every byte of the longer text whatever comes first.
bool SameConstantTime(const char* a, const char* b) {
  size_t na = strlen(a), nb = strlen(b), n = na > nb ? na : nb;
  unsigned diff = unsigned(na ^ nb);
  for (size_t i = 0; i < n; i++) {
    unsigned char x = i < na ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < nb ? static_cast<unsigned char>(b[i]) : 0;
    diff |= unsigned(x ^ y);
  }
  return diff == 0;
}

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with padding; false on any other character or a length that is no
// multiple of four.
bool Base64Decode(const char* in, std::string* out) {
  size_t n = strlen(in);
  if (n == 0 || n % 4 != 0) return false;
  for (size_t i = 0; i < n; i += 4) {
    int v[4];
    for (int k = 0; k < 4; k++) {
      unsigned char c = static_cast<unsigned char>(in[i + k]);
      bool pad = c == '=' && i + 4 == n && k >= 2 && (k == 3 || in[i + 3] == '=');
      v[k] = pad ? 0 : Base64Value(c);
      if (v[k] < 0) return false;
    }
    out->push_back(char(v[0] << 2 | v[1] >> 4));
    if (in[i + 2] != '=') out->push_back(char((v[1] & 15) << 4 | v[2] >> 2));
    if (in[i + 3] != '=') out->push_back(char((v[2] & 3) << 6 | v[3]));
  }
  return true;
}

}  // namespace

int WebPasswordHash(const char* password, char* out, int size) {
  if (size > 0) out[0] = '\0';
  size_t n = strlen(password);
  if (n == 0 || n > WEB_PASSWORD_MAX) return 1;
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt)) return 1;
  crypt_data data;
  memset(&data, 0, sizeof data);
  const char* hash = crypt_rn(password, salt, &data, sizeof data);
  if (!hash || hash[0] != '$' || strlen(hash) + 1 > size_t(size)) return 1;
  memcpy(out, hash, strlen(hash) + 1);
  return 0;
}

bool WebPasswordCheck(const char* password, const char* hash) {
  // "*" and the like are libcrypt's failure tokens; only a "$id$" hash can match.
  if (!hash || hash[0] != '$' || strlen(password) > WEB_PASSWORD_MAX) return false;
  crypt_data data;
  memset(&data, 0, sizeof data);
  const char* again = crypt_rn(password, hash, &data, sizeof data);
  return again && again[0] == '$' && SameConstantTime(again, hash);
}

bool WebAuthorizationCheck(const char* header, const char* hash) {
  if (!header || strncasecmp(header, "Basic ", 6) != 0) return false;
  const char* p = header + 6;
  while (*p == ' ') p++;
  std::string pair;
  if (strlen(p) > 4 * (WEB_PASSWORD_MAX + 64) / 3 || !Base64Decode(p, &pair)) return false;
  size_t colon = pair.find(':');
  if (colon == std::string::npos || pair.find('\0') != std::string::npos) return false;
  bool userOk = SameConstantTime(pair.substr(0, colon).c_str(), WEB_AUTH_USER);
  bool passOk = WebPasswordCheck(pair.c_str() + colon + 1, hash);
  return userOk && passOk;
}

bool WebAddressLoopback(const char* address) {
  return strcmp(address, "127.0.0.1") == 0 || strcmp(address, "::1") == 0;
}

/*=== failed logins ===*/

namespace {

struct LoginRecord {
  char address[64];  // "" for a free record
  int failures;      // in a row
  int64_t lastFailMs;
  int64_t lastSeenMs;
  bool checking;
};

struct LoginTable {
  std::mutex lock;
  LoginRecord records[WEB_LOGIN_ADDRESSES];
  int checking;  // checks running, all addresses
};
LoginTable Logins;

// The address's record, or a free or the least recently seen idle one made its own.
LoginRecord* LoginFind(const char* address, int64_t nowMs) {
  LoginRecord* spare = nullptr;
  for (LoginRecord& r : Logins.records) {
    if (strcmp(r.address, address) == 0) return &r;
    if (r.checking) continue;
    if (!spare || (spare->address[0] && (!r.address[0] || r.lastSeenMs < spare->lastSeenMs))) spare = &r;
  }
  if (!spare) return nullptr;
  *spare = LoginRecord{};
  snprintf(spare->address, sizeof spare->address, "%s", address);
  spare->lastSeenMs = nowMs;
  return spare;
}

}  // namespace

int64_t WebLoginAdmit(const char* address, int64_t nowMs) {
  std::lock_guard<std::mutex> lock(Logins.lock);
  // Hashing is made slow on purpose: a flood of guesses must not take every core.
  if (Logins.checking >= WEB_LOGIN_CHECKS_AT_ONCE) return WEB_LOGIN_DELAY_MS;
  LoginRecord* r = LoginFind(address, nowMs);
  if (!r) return WEB_LOGIN_DELAY_MS;
  r->lastSeenMs = nowMs;
  if (r->failures > 0 && nowMs - r->lastFailMs >= WEB_LOGIN_FORGET_MS) r->failures = 0;
  if (r->checking) return WEB_LOGIN_DELAY_MS;
  if (r->failures > 0) {
    int shift = r->failures - 1 < 16 ? r->failures - 1 : 16;
    int64_t delay = WEB_LOGIN_DELAY_MS << shift;
    if (delay > WEB_LOGIN_DELAY_MAX_MS) delay = WEB_LOGIN_DELAY_MAX_MS;
    if (nowMs < r->lastFailMs + delay) return r->lastFailMs + delay - nowMs;
  }
  r->checking = true;
  Logins.checking++;
  return 0;
}

void WebLoginDone(const char* address, bool good, int64_t nowMs) {
  std::lock_guard<std::mutex> lock(Logins.lock);
  for (LoginRecord& r : Logins.records) {
    if (strcmp(r.address, address) != 0 || !r.checking) continue;
    r.checking = false;
    Logins.checking--;
    r.lastSeenMs = nowMs;
    if (good) {
      r.failures = 0;
    } else {
      r.failures++;
      r.lastFailMs = nowMs;
    }
    return;
  }
}

void WebLoginReset() {
  std::lock_guard<std::mutex> lock(Logins.lock);
  for (LoginRecord& r : Logins.records) r = LoginRecord{};
  Logins.checking = 0;
}
