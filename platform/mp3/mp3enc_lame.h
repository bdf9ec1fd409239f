// The MP3 encoder service over LAME, loaded by name at run time: a machine without the library
// still runs the logger, only MP3 recording is refused. Mirrors a chunk encoder's four calls.
#pragma once
#include <cstdint>

struct Mp3EncLame;  // one encoder stream; opaque

// What a recording stream asks of the encoder.
struct Mp3EncSettings {
  uint32_t sampleRate;  // in and out: the encoder never resamples
  uint8_t mode;         // MP3ENC_MODE_DUAL or MP3ENC_MODE_MONO
  uint16_t kbps;        // constant bit rate
  bool privateBit, crc, copyright, original;
};
enum : uint8_t { MP3ENC_MODE_DUAL = 2, MP3ENC_MODE_MONO = 3 };

// The encoder's quality level (LAME's -q): both the logger and side-by-side runs use it.
enum { MP3ENC_QUALITY = 3 };

struct Mp3EncVersion {
  unsigned major, minor;              // library
  unsigned engineMajor, engineMinor;  // psycho-acoustic model
  const char* url;
};

// The name the library is loaded by.
const char* Mp3EncLameLibraryName();
// Loads the library and its entry points once. 0 loaded; 1 library missing; 2 an entry point
// missing (library released). After a failure the next call tries again.
int Mp3EncLameLoad();
// True once Mp3EncLameLoad has succeeded. Cannot fail.
bool Mp3EncLameLoaded();
// Version of the loaded library. Cannot fail (zeros and "" when not loaded).
void Mp3EncLameVersion(Mp3EncVersion* out);
// Opens an encoder stream. 0 with *samplesPerChunk (all channels), *outputSize (bytes a chunk
// or the flush can produce at most) and *handle set; non-zero with nothing changed.
int Mp3EncLameInitStream(const Mp3EncSettings* cfg, uint32_t* samplesPerChunk,
                         uint32_t* outputSize, Mp3EncLame** handle);
// Encodes samples (all channels, interleaved, at most one chunk) into out (outputSize bytes).
// 0 with *produced set; non-zero on failure (*produced 0).
int Mp3EncLameEncodeChunk(Mp3EncLame* h, uint32_t samples, const int16_t* pcm, uint8_t* out,
                          uint32_t* produced);
// Flushes the frames the encoder still holds into out (outputSize bytes). 0 or non-zero.
int Mp3EncLameDeinitStream(Mp3EncLame* h, uint8_t* out, uint32_t* produced);
// Frees the stream. Null is ignored.
void Mp3EncLameCloseStream(Mp3EncLame* h);

// Tests only: load from another name (null restores the real one); unloads the library.
void Mp3EncLameSetLibraryName(const char* name);
