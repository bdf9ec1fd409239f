// The hour split of a recording stream: where one hour file ends and the next begins, to the
// device frame. Main thread only, inside the stream's buffer handling and the hour rotation.
#pragma once
#include <cstdint>

struct AudioStream;
struct HourFile;

enum : uint32_t {
  // What a stream keeps while no file can take its hour (a failed hour change, a folder gone):
  // the retry comes every 5 s, so 30 s outlasts a few failed retries. It bounds the memory:
  // 30 s of the largest recording (44100 Hz, 16-bit stereo) is 5.3 MB a logger, 42 MB for 8.
  // Beyond it the oldest frames give way, and the hour's file is padded with silence for them.
  RECORD_KEEP_MS = 30000,
};

// Stores one recorded buffer of n device bytes: the frames up to the end of the file's hour
// into it, the rest into the next hour's file (or the carry until the rotation brings it).
// Encodes in place. The silentBytes from silentAt on are silence the input gave nothing for:
// the file they go into lists them as a gap. Cannot fail (write errors are counted on the files).
void RecordStore(AudioStream* s, uint8_t* data, uint32_t n, uint32_t silentAt = 0, uint32_t silentBytes = 0);


// Puts next (same format, rate and channels as *hf; opened, or without a file when none could
// be) under the running stream s in place of *hf, which s records into: an hour file still short
// of its hour's end by less than a second, or by no more than that and the silence the input
// still owes (a hang), keeps taking the frames up to it, anything else is flushed and closed now. nextHour: next is the following hour's (else the same hour's, taken
// up again). The frames carried past the hour's end go into next first; when next has no file,
// they and what follows are kept for the file to come (RecordEarlyStore). Cannot fail.
void RecordHandOver(AudioStream* s, HourFile* hf, const HourFile* next, bool nextHour);
// Sets the split from the file's write position (after an open, a pad or an append) and
// allocates the carry. Cannot fail.
void RecordSplitReset(AudioStream* s);
// Where, in the hour of the file s records into, the first frame not yet stored belongs (the
// kept audio's first when there is some): true with *frame when the recorded frames tell it,
// false when only the clock can (RecordEarlyAgeMs). Cannot fail.
bool RecordPlaceOf(const AudioStream* s, int64_t* frame);
// How long before now the first frame s recorded before its file (and still holds or is about
// to deliver) was recorded; -1 when s recorded into a file all along. Cannot fail.
int64_t RecordEarlyAgeMs(const AudioStream* s);
// Stores the audio kept from before the file, less its first skipFrames (recorded before the
// file's hour began); the caller has set the write position to the moment of what is stored.
// Cannot fail (write errors are counted on the file).
void RecordEarlyStore(AudioStream* s, uint64_t skipFrames);
// Uncompressed offset (as HourFilePadTo takes it) of device frame `frame` of the hour in hf.
// Cannot fail.
uint32_t RecordOffsetOfFrame(const HourFile* hf, uint64_t frame);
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
