// File digests read in large blocks with the kernel told the reading is sequential.
#include "proof/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

enum { DIGEST_BLOCK = 1 << 20 };

struct EvpFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int DigestFile(const char* path, uint8_t out[DIGEST_BYTES]) {
  if (!path || !out) return 1;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<EVP_MD_CTX, EvpFree> ctx(EVP_MD_CTX_new());
  std::unique_ptr<uint8_t[]> buf(new uint8_t[DIGEST_BLOCK]);
  int rc = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1 ? 0 : 1;
  while (rc == 0) {
    ssize_t n = read(fd, buf.get(), DIGEST_BLOCK);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) rc = 1;
    if (n <= 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.get(), size_t(n)) != 1) rc = 1;
  }
  close(fd);
  uint8_t d[DIGEST_BYTES];
  unsigned len = 0;
  if (rc == 0 && (EVP_DigestFinal_ex(ctx.get(), d, &len) != 1 || len != DIGEST_BYTES)) rc = 1;
  if (rc == 0) memcpy(out, d, DIGEST_BYTES);
  return rc;
}

void DigestBytes(const void* data, size_t n, uint8_t out[DIGEST_BYTES]) {
  unsigned len = 0;
  EVP_Digest(data, n, out, &len, EVP_sha256(), nullptr);
}

void DigestHex(const uint8_t d[DIGEST_BYTES], char out[DIGEST_HEX]) {
  static const char HEX[] = "0123456789abcdef";
  for (int i = 0; i < DIGEST_BYTES; i++) {
    out[2 * i] = HEX[d[i] >> 4];
    out[2 * i + 1] = HEX[d[i] & 15];
  }
  out[DIGEST_HEX - 1] = 0;
}

int DigestHexParse(const char* text, uint8_t out[DIGEST_BYTES]) {
  if (!text || !out) return 1;
  uint8_t d[DIGEST_BYTES];
  for (int i = 0; i < DIGEST_BYTES; i++) {
    int hi = HexValue(text[2 * i]), lo = hi < 0 ? -1 : HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return 1;
    d[i] = uint8_t(hi << 4 | lo);
  }
  memcpy(out, d, DIGEST_BYTES);
  return 0;
}
