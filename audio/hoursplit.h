// The hour split of a recording stream: where one hour file ends and the next begins, to the
// device frame. Main thread only, inside the stream's buffer handling and the hour rotation.
#pragma once
#include <cstdint>

struct AudioStream;
struct HourFile;

// Stores one recorded buffer of n device bytes: the frames up to the end of the file's hour
// into it, the rest into the next hour's file (or the carry until the rotation brings it).
// Encodes in place. Cannot fail (write errors are counted on the files).
void RecordStore(AudioStream* s, uint8_t* data, uint32_t n);
// Puts next (opened, same format, rate and channels as *hf) under the running stream s in
// place of *hf, which s records into: an hour file still short of its hour's end by less than
// a second keeps taking the frames up to it, anything else is flushed and closed now. The
// frames carried past the hour's end go into next first; those recorded before s had a file
// stay in the carry for RecordEarlyStore. Cannot fail.
void RecordHandOver(AudioStream* s, HourFile* hf, const HourFile* next);
// Flushes the encoder into the file s records into and closes the file, with any tail: for an
// hour that has no file. What waits for the next file is dropped; what waits for a first file is
// kept. Cannot fail.
void RecordFileFinish(AudioStream* s);
// Sets the split from the file's write position (after an open, a pad or an append) and
// allocates the carry. Cannot fail.
void RecordSplitReset(AudioStream* s);
// How long before now the first frame s recorded before its file (and still holds or is about
// to deliver) was recorded; -1 when s recorded into a file all along. Cannot fail.
int64_t RecordEarlyAgeMs(const AudioStream* s);
// For a stream left without a file at an hour change: what it keeps from now on (the frames
// carried past the old hour's end, or those after the old file's tail) began ms ago, when the
// hour did. Cannot fail.
void RecordEarlySince(AudioStream* s, uint32_t ms);
// Stores the audio kept from before the file, less its first skipMs (recorded before the file's
// hour began); the caller has set the write position to the moment of what is stored. Cannot
// fail (write errors are counted on the file).
void RecordEarlyStore(AudioStream* s, uint32_t skipMs);
// Finishes the tail and stores the carry in the file before the stream closes. Cannot fail.
void RecordSplitClose(AudioStream* s);
// Stores the frames the encoder thread still holds in the file whose audio they are (the tail
// while there is one), waiting for them. Cannot fail.
void RecordSettle(AudioStream* s);
// Stores n encoded bytes while the encoder runs across the change (split.join): each frame in
// the tail, the new file or both, by the place it stands. Returns the bytes written. Cannot fail.
int RecordJoinStore(AudioStream* s, const uint8_t* bytes, uint32_t n);
// Device frames of the hour stored in hf before its write position. Cannot fail.
uint64_t RecordFrameOfFile(const HourFile* hf);
