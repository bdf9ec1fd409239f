// Record and playback streams: one sound device and one HourFile joined by a ring of 32
// buffers of 4096 bytes, driven on the main thread by the device's completion messages.
#pragma once
#include <cstdint>

#include "audio/hourfile.h"
#include "model/timestamp.h"
#include "platform/sound/sound.h"

struct Msg;
struct Mp3Worker;

enum : uint32_t {
  STREAM_PLAY = 0x1,        // output device
  STREAM_RECORD = 0x2,      // input device
  STREAM_PRIMED = 0x1000,   // set by the first cue, start or seek
  STREAM_CUED = 0x2000,     // the idle buffers are with the device
  STREAM_RUNNING = 0x4000,  // started and not paused since
};

enum : int {
  STREAM_BUFFERS = 32,
  STREAM_BUFFER_BYTES = 4096,
  STREAM_NAME_CHARS = 40,   // deviceName with its terminator
  LOGGER_COUNT_STREAMS = 8, // recording streams, one per logger
};

struct AudioStream;
// Replaces the chunk reader for formats the stream decodes itself (MP3 playback).
using StreamReadHook = int (*)(AudioStream* s, uint8_t* out, int length);
// Called when the file under a playback stream has no more audio: 0 when it has put another
// file under the stream (StreamFileSwap), whose audio then follows without a gap.
using StreamDryHook = int (*)(AudioStream* s);

// The MP3 working area: the encoder's chunk buffers while recording, the decoder's source and
// destination blocks while playing.
struct StreamMp3 {
  uint8_t* src;             // recording: input chunk; playback: MP3 source bytes
  uint32_t srcSize;
  uint8_t* dst;             // recording: encoder output; playback: decoded PCM
  uint32_t dstSize;
  uint32_t fill;            // recording: bytes waiting in src
  uint32_t handedOut;       // playback: decoded bytes already given to the device
  uint32_t srcLength;       // playback: bytes in src for the last conversion
  uint32_t srcLengthUsed;   // playback: source bytes the last conversion consumed
  uint32_t dstLengthUsed;   // playback: PCM bytes the last conversion made
  void* handle;             // encoder or decoder handle
  uint32_t samplesPerChunk; // recording: samples of all channels per encoder chunk
  uint8_t config[27];       // recording: the encoder configuration record
  Mp3Worker* worker;        // recording: the thread that encodes the whole chunks
  // Recording: the encoder hands out bytes, not frames; each frame is stored whole, so that
  // it lands where it stands (and, across an hour change, in the file of its moment).
  uint8_t part[2881];       // the frame being gathered (the longest MPEG audio frame)
  uint32_t partHave;
  uint8_t stage[8192];      // recording: whole frames that go out in one write
  uint32_t staged;
};

// A recording's place in its hour. Each hour file takes exactly its hour's frames: the frames
// recorded past the hour's end wait in the carry until the rotation brings the next file, and
// when the rotation comes first, the previous file stays as the tail until it has its last ones.
// Before the stream has a file (at start-up, or while no folder takes the hour) the carry keeps
// what is recorded, up to RECORD_KEEP_MS, so the file that comes takes it at its own moment.
struct StreamSplit {
  uint64_t frame;       // device frames of the hour before the next one stored in the file
  uint64_t end;         // device frames the current file's hour holds; 0: no limit (no file)
  bool flushed;         // the MP3 encoder has been flushed into the full file
  HourFile tail;        // the previous hour's file while it takes its last frames
  uint64_t tailBytes;   // device bytes the tail still takes; 0: no tail
  uint8_t* carry;       // device bytes past the hour's end, for the next file
  uint32_t carryBytes, carrySize;
  // The input's silence among the carry's bytes (a hang, an overrun), from carrySilentAt on;
  // listed as a gap of the file they go into. 0: none.
  uint32_t carrySilentAt, carrySilentBytes;
  bool early;           // no file yet: the carry holds the newest bytes recorded before one
  bool earlyWaits;      // what was recorded from earlyMono on has not been placed in a file
  int64_t earlyMono;    // ClockMonoMs when the stream began recording with no file
  uint64_t earlyDropped;  // frames recorded since then that the full carry let go
  // MP3 across the change: one encoder runs on from hour to hour, so the frames on either side
  // are one stream that decodes without a seam. The tail (the old hour's file) keeps taking
  // the frames that stand before joinStop, a few frames past its hour's end, so it decodes to
  // its end on its own; every frame standing at or past joinEnd goes into the new file too, at
  // the same place less an hour's bytes (joinShift).
  bool join;
  bool joinStarted;     // the new file has had its first frame
  int64_t joinEnd, joinStop, joinShift;  // bytes of the tail
  // Where the first frame not yet in a file (the carry's first while early) belongs, as a frame
  // of the hour the descriptor names (negative: the hour before). Known once the stream has had
  // a file: the frames themselves count it. Until then only the clock (earlyMono) tells.
  bool placeKnown;
  int64_t place;
};

// Peaks of the last buffer handled: largest absolute sample value, 0-32768.
struct StreamPeak {
  int32_t left, right;
};

struct AudioStream {
  uint32_t flags;
  HourFile* hourFile;
  SoundDev* device;                     // null while closed
  char deviceName[STREAM_NAME_CHARS];   // "REC%d" for the loggers' recording streams
  int16_t volumeLeft, volumeRight;      // last levels given to StreamSetVolume (-128 .. 50)
  StreamReadHook readHook;
  StreamDryHook dryHook;                // playback: the next file when this one ends; may be null
  StreamMp3 mp3;
  int16_t deltaPredictor[2];            // the DELTA encoder's state, carried across files
  uint16_t queued;                      // buffers the device holds
  StreamPeak peak;                      // recording: this input's last buffer; 0 while closed
  TimeStamp lastStored;                 // recording: clock time its last buffer was stored
  bool writeFailing;                    // recording: the last write into its files failed
  int64_t bufferMs;                     // recording: ClockMonoMs of its last buffer; 0 none yet
  StreamSplit split;                    // recording: the hour file's frames and the next's
  SoundBuffer buffers[STREAM_BUFFERS];  // user word = owning stream while with the device
};

extern StreamPeak PlaybackPeak;  // written by the playback stream

// Sees each recorded buffer (device bytes) before it is stored and encoded in place: the
// loudness measurement's feed. Main thread; set once at start-up, null: none.
using StreamRecordTapFn = void (*)(const AudioStream* s, const uint8_t* data, uint32_t bytes);
extern StreamRecordTapFn StreamRecordTap;

// Opens the device and prepares the buffers. 0; 1 no stream; 2 no HourFile; -1 unknown format,
// no direction or no MP3 encoder; 3 device or buffers unavailable. Unchanged on failure.
int StreamOpen(AudioStream* s);
// Resets and closes the device, frees the buffers. 1 no stream, 0 already closed, else the
// device close result. Blocks 100 ms.
int StreamClose(AudioStream* s);
// Hands the idle buffers to the device. 1 no stream, 2 no HourFile, -1 no device, 0.
int StreamCue(AudioStream* s);
// Plays from ms into the hour, or from where it is with -1. 0; 1; an open error; 2 no device;
// 4 the device did not restart (stream paused).
int StreamPlay(AudioStream* s, int32_t ms);
// Starts recording. 0; 1; an open error; 2; 4 the device did not start (stream paused).
int StreamRecord(AudioStream* s);
// Stops a recording's input and stores what it captured up to now: its partly filled buffer and
// the buffers still waiting in the message queue. 1 no stream, device or recording, 0.
int StreamRecordDrain(AudioStream* s);
// Pauses a playback device (input keeps running); clears STREAM_RUNNING. 1 or the pause result.
int StreamPause(AudioStream* s);
// Stores the levels; sets the device volume of a playback stream. 1 no stream, -1 no device, 0.
int StreamSetVolume(AudioStream* s, int left, int right);
// Moves a playback / recording stream to ms into the hour (recording pads the file).
// 1 no stream, -1 no HourFile, 0.
int StreamSeek(AudioStream* s, uint32_t ms);
int StreamSeekRecord(AudioStream* s, uint32_t ms);
// As StreamSeekRecord, to device frame `frame` of the hour. 1 no stream, -1 no HourFile, 0.
int StreamSeekRecordFrame(AudioStream* s, uint64_t frame);
// Puts next (open) under a playback stream in place of its file, at its first frame, when the
// open device takes next's samples as they are (same channels, rate and sample width): an MP3
// decoder starts afresh on it. 0 swapped (the old file is the caller's to close); 1 no stream or file, 2 the
// device would need another format (nothing changed).
int StreamFileSwap(AudioStream* s, HourFile* next);
// Handles one MSG_DEVICE message (sysMsg, device in param1, buffer in param2). Cannot fail.
void StreamOnDeviceMessage(const Msg& m);
// Device volume of a level: 50 and above full, each step below 6 about -1 dB, -47 and below 0.
uint16_t VolumeCurve(int level);
// Peaks of the whole 4-byte frames of data into out. Cannot fail.
void StreamMeasurePeaks(const uint8_t* data, uint32_t bytes, StreamPeak* out);
