// MP3 recording and playback for the streams: the encoder fed in whole chunks from recorded
// buffers, and the decoder's 32768-byte PCM blocks handed out across playback buffers. Also
// decodes RIFF MPEG layer-2 and layer-3 hour files for playback.
#pragma once
#include <cstdint>

struct AudioStream;
struct HourFile;

enum : int {
  MP3_CONFIG_BYTES = 27,     // the encoder configuration record
  MP3_DECODE_BLOCK = 32768,  // PCM bytes per conversion
  MP3_SOURCE_FALLBACK = 1024,
  MP3_READ_BUDGET = 16384,   // source bytes one read-hook call may read (at least two blocks)
  MP3_MIN_BYTES_PER_SECOND = 1000,  // 8 kbit/s, the lowest MPEG bit rate
};

// True for the formats playback decodes here: "MP3 ...", "MPEG2 ...", "MPEG3 ...".
bool Mp3FormatDecodes(const char* formatName);

// Fills the configuration record for hf (rate, dual channel or mono, kbit/s, original bit).
// Cannot fail.
void Mp3ConfigBuild(const HourFile* hf, uint8_t out[MP3_CONFIG_BYTES]);

// Loads the encoder library once and prints its version. 0, or -1 when the library or one of
// its entry points is missing (printed; tried again at the next call).
int Mp3EncoderLoad();
// Starts an encoder stream for s's HourFile (loading the library if needed). 0, or -1 with
// nothing allocated: the stream open must then fail.
int Mp3EncoderOpen(AudioStream* s);
// Takes one recorded buffer; hands every chunk it completes to the encoder thread and appends
// the frames encoded so far to the open hour file, in order. Returns the bytes written to the
// file (0 without an encoder).
int Mp3WriteChunk(AudioStream* s, const uint8_t* data, int length);
// Stores every chunk the encoder thread holds in the open hour file, waiting for them (before
// the file's end is moved). Returns the bytes written; no encoder: 0.
int Mp3EncoderSettle(AudioStream* s);
// Encodes what waits in the input buffer, flushes the encoder into the open hour file, closes
// the encoder and frees its buffers. Returns the bytes written. Nothing open: 0.
int Mp3EncoderClose(AudioStream* s);

// Starts a decoder for s's HourFile (an MPEG format) giving 16-bit PCM with its channels and
// rate, and installs Mp3ReadChunk as s's read hook. 0; 1 when no decoder could be opened (no
// hook installed, nothing allocated): the playback must then be refused.
int Mp3DecoderOpen(AudioStream* s);
// The read hook: fills out with up to length bytes of PCM. Returns the bytes delivered, 0 at
// the end of the data. Reads at most MP3_READ_BUDGET (or two source blocks) per call; bytes that
// decode to nothing come out as silence of the time they stand for (in a raw MP3 hour, at
// their place, so each frame's audio stands at its byte's moment). A changed file position (a
// seek) first drops what was decoded before.
int Mp3ReadChunk(AudioStream* s, uint8_t* out, int length);
// Length of the frame whose header is at b (4 bytes) when it is a layer III frame of hf's own
// rate and channel count with a bit rate MPEG has; 0 otherwise.
int Mp3HourFrameBytes(const HourFile* hf, const uint8_t* b);
// Whether after (the following hour's raw MP3 file, open) carries on the stream of before (open):
// the bytes before ends with (at byte end; -1: its end) stand an hour's bytes earlier in after.
// before's position is left as it was, after's is moved. Cannot fail.
bool Mp3HourCarriesOn(HourFile* before, HourFile* after, int64_t end = -1);
// Carries the decoder of s on into next (the following hour's raw MP3 file, open), when next
// holds the same stream: the bytes the file under s ended with stand an hour's bytes earlier
// in next. next is then under s, positioned where the old file ended, and what the decoder
// holds plays on. 0; 1 when next does not carry the stream on (nothing changed).
int Mp3DecoderCarryOn(AudioStream* s, HourFile* next);
// Where decoding begins for the audio of `sample` of a raw MP3 hour: the sample the file is
// positioned at (some frames before, for the codec's delay and the bit reservoir). Cannot fail.
uint64_t Mp3DecoderLeadFrom(uint64_t sample);
// After a seek to Mp3DecoderLeadFrom(sample) and Mp3DecoderDiscard: the decoded audio before
// `sample` is left out, so the first sample handed out is that of `sample`. Cannot fail.
void Mp3DecoderHearFrom(AudioStream* s, uint64_t sample);
// Drops every decoded and undecoded byte of the old position (call after a seek). Cannot fail.
void Mp3DecoderDiscard(AudioStream* s);
// Closes the decoder, frees its buffers and removes the read hook. Nothing open: no effect.
void Mp3DecoderClose(AudioStream* s);
