// kestrivon-tool's decoding of a raw MP3 hour file by time: every run of frames is placed at the
// moment its first byte stands for, and whatever lies between runs (padding, a lost span, junk)
// comes out as silence, so the decoded sample at moment t is what was recorded at t.
#pragma once
#include <cstdint>

struct HourFile;
struct FileHandle;

// Writes the 16-bit PCM of the hour file hf (open for reading, format "MP3 ...") from fromMs to
// toMs (UINT32_MAX: to the end of the file) to out, at its position. *bytes gets the PCM bytes
// written. before (may be null): the hour before's file, whose frames lead into this one's
// first when the recording ran across the change. 0; 1 when the file cannot be read or the
// output not written; 2 no decoder.
int ToolMp3DecodeTimed(HourFile* hf, uint32_t fromMs, uint32_t toMs, FileHandle* out,
                       uint64_t* bytes, const char* before = nullptr);
