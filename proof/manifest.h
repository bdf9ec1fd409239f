// The day's manifest of closed hour files, "YYYYMMDD.sha256" beside them, in the format
// `sha256sum -c` reads ("<hex>  <file name>"). Its first line, a comment, holds the SHA-256 of
// the previous day's manifest in the same folder, so the days form a chain.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "proof/digest.h"

enum { MANIFEST_NAME_CHARS = 64 };

struct ManifestLine {
  char name[MANIFEST_NAME_CHARS];  // hour file name, no folder
  uint8_t sha[DIGEST_BYTES];
};

struct Manifest {
  char previous[MANIFEST_NAME_CHARS];  // the previous day's manifest; empty: the chain begins here
  uint8_t previousSha[DIGEST_BYTES];
  std::vector<ManifestLine> lines;     // in name order
};

// Whether name (no folder) is a manifest's, "YYYYMMDD.sha256". Cannot fail.
bool ManifestNameIs(const char* name);
// The manifest name of the day of an hour file name ("20260703_10.PCM" -> "20260703.sha256").
// 0, or 1 when the name does not begin with a date (out unchanged).
int ManifestNameOfHour(const char* hourName, char* out, size_t size);
// The name of the newest manifest in folder older than the one named. 0, or 1 when none.
int ManifestPreviousName(const char* folder, const char* name, char* out, size_t size);

// Reads the manifest at path. 0 on success; 1 cannot read; 2 a line that is not a manifest's
// (what came before it is in out).
int ManifestRead(const char* path, Manifest* out);
// The text of a manifest. Cannot fail.
std::string ManifestFormat(const Manifest& m);

// Puts the SHA-256 of the closed hour file at hourPath into its day's manifest beside it,
// replacing the hour's line if there is one; a new manifest starts with the chain's link to the
// previous one. The file is replaced whole, atomically. 0 on success, 1 on failure (the old
// manifest kept). manifestPath (if given) receives the manifest's path, *begun whether it is new.
int ManifestHourAdd(const char* hourPath, const uint8_t sha[DIGEST_BYTES], std::string* manifestPath,
                    bool* begun);
