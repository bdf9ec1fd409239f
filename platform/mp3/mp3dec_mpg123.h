// The MP3 decoder service over libmpg123's feed interface: MPEG audio bytes in, 16-bit PCM of
// a fixed channel count and rate out. Layers 2 and 3.
#pragma once
#include <cstdint>

struct Mp3DecMpg123;  // one decoder; opaque

// Opens a decoder giving interleaved 16-bit PCM with channels (1 or 2) at sampleRate. Null on
// failure.
Mp3DecMpg123* Mp3DecMpg123Open(int channels, uint32_t sampleRate);
// Hands n source bytes to the decoder, which keeps every byte it has not decoded yet. 0, or 1
// on failure (nothing kept).
int Mp3DecMpg123Feed(Mp3DecMpg123* d, const uint8_t* src, uint32_t n);
// Decodes from the bytes fed into out, up to room bytes of whole samples. Returns the bytes
// produced, 0 when it needs more input. Undecodable bytes are skipped, never passed on.
uint32_t Mp3DecMpg123Convert(Mp3DecMpg123* d, uint8_t* out, uint32_t room);
// Forgets every byte fed and every sample decoded (a seek). 0, or 1 on failure.
int Mp3DecMpg123Reset(Mp3DecMpg123* d);
// Frees the decoder. Null is ignored.
void Mp3DecMpg123Close(Mp3DecMpg123* d);
