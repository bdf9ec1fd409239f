// Sample codecs and the chunk reader and writer: LOG (sign and logarithm, one byte per sample)
// and DELTA (the same code on the difference from a prediction), in place in a sound buffer.
// MP3 lives in audio/mp3.h; the chunk operations hand MP3 formats to it.
#pragma once
#include <cstdint>

struct HourFile;
struct AudioStream;

// The DELTA encoder's two predictors (even and odd positions of the continuous stream).
struct DeltaEncoderState {
  int16_t predictor[2];
};

// The DELTA decoder's accumulators and running averages (drift removal).
struct DeltaDecoderState {
  int32_t accumulator[2];
  int32_t average[2];
};

// The decoder state of the single playback stream; zero at start-up, never reset.
extern DeltaDecoderState PlaybackDeltaState;

/*=== codecs ===*/
// out and in may be the same buffer; a null one means in place over the other. Samples are
// 16-bit little-endian. Each returns 0, or -1 (nothing done) when both are null.

// count samples -> count code bytes.
int LogEncode(void* out, const void* in, int count);
// count code bytes -> count samples (works from the last code back, so in place is safe).
int LogDecode(void* out, const void* in, int count);
// As LogEncode on the difference from the predictors, which it carries on. Buffers with
// zero-difference codes are reported on the console at most once a minute: "Comp ERR %d" with
// the codes of a single buffer, "Comp ERR %d in %d buffers" for all since the last line.
int DeltaEncode(void* out, const void* in, int count, DeltaEncoderState* state);
// Forgets the buffers waiting to be reported and when the last line was (tests). Cannot fail.
void DeltaReportReset();
// Rebuilds samples from DELTA codes with state's accumulators, then pulls them toward zero.
int DeltaDecode(void* out, const void* in, int count, DeltaDecoderState* state);
// CODEC_LOG or CODEC_DELTA (which needs its state; -1 without); any other codec does nothing
// and returns 0.
int SampleEncode(void* out, const void* in, int count, int codec, DeltaEncoderState* state);
int SampleDecode(void* out, const void* in, int count, int codec, DeltaDecoderState* state);

/*=== chunks ===*/

// Reads one playback buffer of length bytes of 16-bit PCM from the open hour file in format
// formatName (LOG and DELTA decoded in place with dds). Returns the PCM bytes placed in buf,
// 0 or less at the end of the data or on a read error; -1 without buffer or file. MPEG formats
// give 0: their bytes are never handed out undecoded.
int HourFileReadChunk(HourFile* hf, uint8_t* buf, int length, const char* formatName,
                      DeltaDecoderState* dds);
// Stores one buffer of length bytes of 16-bit PCM (encoded in place: buf is overwritten for LOG
// and DELTA) into the open hour file at the byte of its moment (HourFileStore). Returns the
// bytes written to the file; -1 without buffer or file. MP3 formats write nothing here (use
// Mp3WriteChunk); a format no codec here stores counts a write error.
int HourFileWriteChunk(HourFile* hf, uint8_t* buf, int length, const char* formatName,
                       DeltaEncoderState* des);

// The stream forms: the read hook when the stream has one (MP3 playback), else
// HourFileReadChunk with PlaybackDeltaState. Same results.
int StreamReadChunk(AudioStream* s, uint8_t* buf, int length, const char* formatName);
// MP3 formats go to Mp3WriteChunk (without an open encoder the chunk counts a write error);
// the others to HourFileWriteChunk with the stream's DELTA predictors. Same results.
int StreamWriteChunk(AudioStream* s, uint8_t* buf, int length, const char* formatName);
