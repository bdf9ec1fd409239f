// Ed25519 signatures of the record's files in the format of the minisign tool, so anyone can
// check them with `minisign -V` and the station's public key: keys, signing and checking.
#pragma once
#include <cstddef>
#include <cstdint>

enum { SIGN_KEYNUM_BYTES = 8, SIGN_PUBLIC_BYTES = 32, SIGN_SECRET_BYTES = 64 };

struct SignKey {
  uint8_t keynum[SIGN_KEYNUM_BYTES];  // the key's id, as minisign shows it
  uint8_t secret[SIGN_SECRET_BYTES];  // empty (all zero) for a public key alone
  uint8_t pub[SIGN_PUBLIC_BYTES];
};

// The names of the key files beside the configuration.
extern const char SIGN_SECRET_FILE[];  // "kestrivon.key"
extern const char SIGN_PUBLIC_FILE[];  // "kestrivon.pub"

// Makes a new key pair: the secret key (mode 0600, unencrypted, so an unattended logger can sign)
// at secretPath and the public key at publicPath. Neither may exist. 0 on success; 1 a file is
// there already; 2 cannot write (nothing left behind).
int SignKeyGenerate(const char* secretPath, const char* publicPath);
// Reads a secret key file. 0 on success; 1 cannot read; 2 not a key or damaged (out unchanged).
int SignSecretLoad(const char* path, SignKey* out);
// Reads a public key file. 0 on success; 1 cannot read; 2 not a key (out unchanged).
int SignPublicLoad(const char* path, SignKey* out);

// Signs the file at path into path + ".minisig" (replaced atomically), its trusted comment naming
// the file and the time. 0 on success; 1 cannot read the file; 2 cannot write the signature.
int SignFile(const SignKey& key, const char* path);
// Checks path + ".minisig" against the file and the public key. 0 good; 1 no signature file;
// 2 the signature does not hold (file, comment or key differ, or the signature is damaged).
int SignCheck(const SignKey& key, const char* path);
