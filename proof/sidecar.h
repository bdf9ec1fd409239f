// The sidecar of an hour file, "<hour file>.json" beside it: when the hour began in UTC and the
// zone's offset then, its format, how much audio it holds, the stretches stored as padding and
// why, and once it is closed the SHA-256 of the file.
#pragma once
#include <string>

#include "audio/hourfile.h"
#include "proof/digest.h"

// The sidecar's text for the hour file hf describes (its path, format and gaps), of size bytes;
// gapsKnown false (a sidecar made again for an old file) leaves the gaps out. Cannot fail.
// earlier: the gap entries of an earlier opening of the same hour (a restart), listed first.
std::string SidecarFormat(const HourFile& hf, int64_t size, const uint8_t sha[DIGEST_BYTES], bool gapsKnown,
                          const std::string& earlier = "");
// Writes the sidecar beside hf's file, atomically; a file continued after a restart keeps the gaps
// its sidecar listed. 0, or 1 (an old sidecar kept).
int SidecarWrite(const HourFile& hf, const uint8_t sha[DIGEST_BYTES], bool gapsKnown);
// Makes the sidecar of an old hour file again from the file itself (no gaps known). 0; 1 the file
// cannot be read as an hour file; 2 the sidecar cannot be written.
int SidecarRebuild(const char* hourPath);
