// Signatures are prehashed ("ED"): Ed25519 over the BLAKE2b-512 of the file, and a global
// signature over that signature and the trusted comment, as minisign writes them.
#include "proof/sign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "store/textfile.h"

const char SIGN_SECRET_FILE[] = "kestrivon.key";
const char SIGN_PUBLIC_FILE[] = "kestrivon.pub";

namespace {

enum { HASH_BYTES = 64, CHK_BYTES = 32, SALT_BYTES = 32 };

// The layout of minisign's secret key with no password: algorithm, no KDF, checksum algorithm,
// unused KDF fields, then the key number, secret key and a checksum over them.
enum {
  SK_KEYNUM = 2 + 2 + 2 + SALT_BYTES + 8 + 8,
  SK_SECRET = SK_KEYNUM + SIGN_KEYNUM_BYTES,
  SK_CHK = SK_SECRET + SIGN_SECRET_BYTES,
  SK_BYTES = SK_CHK + CHK_BYTES,
  PK_BYTES = 2 + SIGN_KEYNUM_BYTES + SIGN_PUBLIC_BYTES,
  SIG_BYTES = 2 + SIGN_KEYNUM_BYTES + crypto_sign_BYTES,
};

bool SodiumReady() { return sodium_init() >= 0; }

std::string Base64(const uint8_t* b, size_t n) {
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), b, n, sodium_base64_VARIANT_ORIGINAL);
  out.resize(strlen(out.c_str()));
  return out;
}

// Decodes exactly n bytes. 0, or 1 for anything else.
int Unbase64(const std::string& text, uint8_t* out, size_t n) {
  size_t got = 0;
  uint8_t buf[256];
  if (n > sizeof buf) return 1;
  if (sodium_base642bin(buf, sizeof buf, text.c_str(), text.size(), nullptr, &got, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 || got != n) return 1;
  memcpy(out, buf, n);
  sodium_memzero(buf, sizeof buf);
  return 0;
}

// The lines of a small text file.
int Lines(const char* path, std::string lines[4], int* count) {
  TextReader r{};
  if (TextReaderOpen(&r, path) != 0) return 1;
  *count = 0;
  while (*count < 4 && TextReaderNext(&r) >= 0) lines[(*count)++] = r.line;
  TextReaderClose(&r);
  return 0;
}

void KeyChecksum(const uint8_t* sk, uint8_t out[CHK_BYTES]) {
  // Over the algorithm, the key number and the secret key, as minisign checks it.
  uint8_t in[2 + SIGN_KEYNUM_BYTES + SIGN_SECRET_BYTES];
  memcpy(in, "Ed", 2);
  memcpy(in + 2, sk + SK_KEYNUM, SIGN_KEYNUM_BYTES + SIGN_SECRET_BYTES);
  crypto_generichash(out, CHK_BYTES, in, sizeof in, nullptr, 0);
  sodium_memzero(in, sizeof in);
}

std::string KeyIdText(const uint8_t keynum[SIGN_KEYNUM_BYTES]) {
  char id[17];
  for (int i = 0; i < SIGN_KEYNUM_BYTES; i++) snprintf(id + 2 * i, 3, "%02X", keynum[SIGN_KEYNUM_BYTES - 1 - i]);
  return id;
}

int FileHash(const char* path, uint8_t out[HASH_BYTES]) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, HASH_BYTES);
  uint8_t buf[1 << 16];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) crypto_generichash_update(&st, buf, size_t(n));
  close(fd);
  if (n < 0) return 1;
  crypto_generichash_final(&st, out, HASH_BYTES);
  return 0;
}

// Writes text to a new file at path with mode; 0, or 1 (nothing left behind).
int WriteNew(const char* path, const std::string& text, mode_t mode) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return 1;
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok) unlink(path);
  return ok ? 0 : 1;
}

}  // namespace

int SignKeyGenerate(const char* secretPath, const char* publicPath) {
  if (!SodiumReady()) return 2;
  if (access(secretPath, F_OK) == 0 || access(publicPath, F_OK) == 0) return 1;
  SignKey k{};
  randombytes_buf(k.keynum, sizeof k.keynum);
  crypto_sign_keypair(k.pub, k.secret);
  uint8_t sk[SK_BYTES] = {};
  memcpy(sk, "Ed", 2);  // KDF "\0\0": no password
  memcpy(sk + 4, "B2", 2);
  memcpy(sk + SK_KEYNUM, k.keynum, SIGN_KEYNUM_BYTES);
  memcpy(sk + SK_SECRET, k.secret, SIGN_SECRET_BYTES);
  KeyChecksum(sk, sk + SK_CHK);
  std::string secretText = "untrusted comment: minisign encrypted secret key\n" + Base64(sk, sizeof sk) + "\n";
  sodium_memzero(sk, sizeof sk);
  uint8_t pk[PK_BYTES];
  memcpy(pk, "Ed", 2);
  memcpy(pk + 2, k.keynum, SIGN_KEYNUM_BYTES);
  memcpy(pk + 2 + SIGN_KEYNUM_BYTES, k.pub, SIGN_PUBLIC_BYTES);
  std::string publicText =
      "untrusted comment: minisign public key " + KeyIdText(k.keynum) + "\n" + Base64(pk, sizeof pk) + "\n";
  sodium_memzero(&k, sizeof k);
  int rc = WriteNew(secretPath, secretText, 0600);
  sodium_memzero(secretText.data(), secretText.size());
  if (rc != 0) return 2;
  if (WriteNew(publicPath, publicText, 0644) != 0) {
    unlink(secretPath);
    return 2;
  }
  return 0;
}

int SignSecretLoad(const char* path, SignKey* out) {
  if (!SodiumReady()) return 2;
  std::string lines[4];
  int n = 0;
  if (Lines(path, lines, &n) != 0) return 1;
  uint8_t sk[SK_BYTES];
  int rc = n >= 2 && Unbase64(lines[1], sk, sizeof sk) == 0 ? 0 : 2;
  sodium_memzero(lines[1].data(), lines[1].size());
  uint8_t chk[CHK_BYTES];
  // Only the password-less layout: an unattended logger cannot type a password.
  if (rc == 0 && (memcmp(sk, "Ed\0\0B2", 6) != 0)) rc = 2;
  if (rc == 0) {
    KeyChecksum(sk, chk);
    if (memcmp(chk, sk + SK_CHK, CHK_BYTES) != 0) rc = 2;
  }
  if (rc == 0) {
    memcpy(out->keynum, sk + SK_KEYNUM, SIGN_KEYNUM_BYTES);
    memcpy(out->secret, sk + SK_SECRET, SIGN_SECRET_BYTES);
    crypto_sign_ed25519_sk_to_pk(out->pub, out->secret);
  }
  sodium_memzero(sk, sizeof sk);
  return rc;
}

int SignPublicLoad(const char* path, SignKey* out) {
  if (!SodiumReady()) return 2;
  std::string lines[4];
  int n = 0;
  if (Lines(path, lines, &n) != 0) return 1;
  uint8_t pk[PK_BYTES];
  if (n < 2 || Unbase64(lines[1], pk, sizeof pk) != 0 || memcmp(pk, "Ed", 2) != 0) return 2;
  *out = SignKey{};
  memcpy(out->keynum, pk + 2, SIGN_KEYNUM_BYTES);
  memcpy(out->pub, pk + 2 + SIGN_KEYNUM_BYTES, SIGN_PUBLIC_BYTES);
  return 0;
}

int SignFile(const SignKey& key, const char* path) {
  if (!SodiumReady()) return 2;
  uint8_t hash[HASH_BYTES];
  if (FileHash(path, hash) != 0) return 1;
  uint8_t sig[SIG_BYTES];
  memcpy(sig, "ED", 2);
  memcpy(sig + 2, key.keynum, SIGN_KEYNUM_BYTES);
  crypto_sign_detached(sig + 2 + SIGN_KEYNUM_BYTES, nullptr, hash, sizeof hash, key.secret);
  const char* base = strrchr(path, '/');
  base = base ? base + 1 : path;
  char trusted[256];
  snprintf(trusted, sizeof trusted, "timestamp:%lld\tfile:%s\thashed", (long long)time(nullptr), base);
  std::string global(reinterpret_cast<char*>(sig + 2 + SIGN_KEYNUM_BYTES), crypto_sign_BYTES);
  global += trusted;
  uint8_t gsig[crypto_sign_BYTES];
  crypto_sign_detached(gsig, nullptr, reinterpret_cast<const uint8_t*>(global.data()), global.size(), key.secret);
  std::string text = "untrusted comment: signature from kestrivon secret key\n" + Base64(sig, sizeof sig) +
                     "\ntrusted comment: " + trusted + "\n" + Base64(gsig, sizeof gsig) + "\n";
  std::string sigPath = std::string(path) + ".minisig";
  return TextFileReplace(sigPath.c_str(), text.data(), text.size()) == 0 ? 0 : 2;
}

int SignCheck(const SignKey& key, const char* path) {
  if (!SodiumReady()) return 2;
  std::string sigPath = std::string(path) + ".minisig";
  std::string lines[4];
  int n = 0;
  if (Lines(sigPath.c_str(), lines, &n) != 0) return 1;
  uint8_t sig[SIG_BYTES], gsig[crypto_sign_BYTES], hash[HASH_BYTES];
  static const char TRUSTED[] = "trusted comment: ";
  if (n < 4 || Unbase64(lines[1], sig, sizeof sig) != 0 || Unbase64(lines[3], gsig, sizeof gsig) != 0 ||
      lines[2].compare(0, sizeof TRUSTED - 1, TRUSTED) != 0)
    return 2;
  if (memcmp(sig + 2, key.keynum, SIGN_KEYNUM_BYTES) != 0) return 2;
  const uint8_t* s = sig + 2 + SIGN_KEYNUM_BYTES;
  if (memcmp(sig, "ED", 2) == 0) {
    if (FileHash(path, hash) != 0 || crypto_sign_verify_detached(s, hash, sizeof hash, key.pub) != 0) return 2;
  } else {
    return 2;  // the legacy unhashed form is never written here
  }
  std::string global(reinterpret_cast<const char*>(s), crypto_sign_BYTES);
  global += lines[2].substr(sizeof TRUSTED - 1);
  return crypto_sign_verify_detached(gsig, reinterpret_cast<const uint8_t*>(global.data()), global.size(), key.pub) == 0
             ? 0
             : 2;
}
