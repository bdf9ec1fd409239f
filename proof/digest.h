// SHA-256 of files and of bytes, and its hex text: the fingerprints manifests and the audit
// trail are built from. OpenSSL's implementation, for the processor's own instructions.
#pragma once
#include <cstddef>
#include <cstdint>

enum { DIGEST_BYTES = 32, DIGEST_HEX = 65 };  // hex: 64 digits and the terminator

// SHA-256 of the whole file at path into out. 0 on success; 1 cannot open or read (out unchanged).
int DigestFile(const char* path, uint8_t out[DIGEST_BYTES]);
// SHA-256 of n bytes. Cannot fail.
void DigestBytes(const void* data, size_t n, uint8_t out[DIGEST_BYTES]);
// Lower-case hex of a digest. Cannot fail.
void DigestHex(const uint8_t d[DIGEST_BYTES], char out[DIGEST_HEX]);
// Reads 64 hex digits (either case) at text. 0 on success; 1 otherwise (out unchanged).
int DigestHexParse(const char* text, uint8_t out[DIGEST_BYTES]);
