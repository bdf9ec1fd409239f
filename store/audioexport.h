// The audio block as a stream of bytes: finds the hour files that hold a block and the spans no
// file holds, then makes the output file's bytes (MP3 frames, or a 16-bit PCM WAV) and hands them
// to a caller's sink as they are made. The file export, the tool and the web answers share it.
#pragma once
#include <cstdint>
#include <vector>

#include "model/timestamp.h"

struct HourMarks;

enum {
  AUDIOEXPORT_MP3 = 1,  // every hour file holds MP3 frames: the frames are copied as they are
  AUDIOEXPORT_WAV = 2,  // anything else: decoded into one 16-bit PCM WAV
  // The WAV header: RIFF and fmt (36), the bext chunk (8 + 602), the data chunk's head (8).
  EXPORT_WAV_BEXT_BYTES = 602,
  EXPORT_WAV_HEADER = 36 + 8 + EXPORT_WAV_BEXT_BYTES + 8,
};

// Results of AudioExportPlan.
enum {
  AUDIOEXPORT_PLANNED = 0,   // something of the block is held by hour files
  AUDIOEXPORT_NOTHING = 1,   // no hour file holds any of the block
  AUDIOEXPORT_EMPTY = 2,     // the block's length is not above 0
};

// Results of AudioExportRun.
enum {
  AUDIOEXPORT_WRITTEN = 0,   // every byte went to the sink
  AUDIOEXPORT_STOPPED = 1,   // the sink asked to stop
  AUDIOEXPORT_UNREAD = 2,    // an hour file could not be read in full: silence in its place
};

// A span of the block that no hour file holds; the output has silence of its length there.
struct AudioExportGap {
  TimeStamp start;
  int64_t lengthMs;
};

// Where the bytes go: write gets each piece as it is made and returns 0 to go on, anything
// else to stop the export.
struct AudioExportSink {
  int (*write)(void* user, const uint8_t* bytes, int64_t n);
  void* user;
};

struct AudioExportItem;  // one piece of the output: the header, an hour file's range, a silence

// A planned block. Fill it with AudioExportPlan, free it with AudioExportFree.
struct AudioExport {
  int kind;                  // AUDIOEXPORT_MP3 or AUDIOEXPORT_WAV
  const char* ext;           // ".mp3" or ".wav"
  const char* contentType;   // "audio/mpeg" or "audio/wav"
  uint32_t sampleRate;       // of the output (the first hour file's)
  uint16_t channels;
  TimeStamp start;           // the block's first moment (the WAV's bext chunk)
  int64_t totalBytes;        // the output's exact length in bytes, or -1 when not known before
  int64_t estimatedBytes;    // about the output's length (progress), always above 0 when planned
  bool fromArchive;          // some hour of it was read back from the archive (HourFileFromElsewhere)
  std::vector<AudioExportGap> gaps;    // the spans no hour file holds, in time order
  std::vector<AudioExportItem>* items;  // owned
};

// Plans lengthMs of logger's recording from start (in pass: 2 is the second pass of a repeated
// hour): which hour files (found by HourFileFind, with the markers' paths of marks when given)
// hold which bytes, and where the gaps are. lengthMs is real time: the hours follow as they
// were recorded (an hour the zone skips is none, the repeated one comes twice).
// AUDIOEXPORT_PLANNED, NOTHING or EMPTY; x is always left for AudioExportFree.
int AudioExportPlan(int logger, TimeStamp start, int64_t lengthMs, AudioExport* x,
                    const HourMarks* marks = nullptr, int pass = 1);
// Makes the planned output and hands it to sink, leaving out its first skip bytes (a byte
// range; pieces wholly before skip are not even read). Reads in large blocks without pauses.
// AUDIOEXPORT_WRITTEN, STOPPED or UNREAD (console line; the output keeps its length).
int AudioExportRun(const AudioExport* x, int64_t skip, AudioExportSink sink);
// Frees what a plan holds. Cannot fail.
void AudioExportFree(AudioExport* x);
// A gap as "YYYY-MM-DD HH:MM:SS.mmm to YYYY-MM-DD HH:MM:SS.mmm" (local time). Cannot fail.
void AudioExportGapText(const AudioExportGap& g, char* out, int size);
