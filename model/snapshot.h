// The read-only picture of the loggers that views outside the main thread show (the web
// page, the alarms): taken on the main thread at each tick, read by any thread as a copy.
// It holds copies only, never pointers into the model.
#pragma once
#include <cstdint>

#include "model/eventlist.h"
#include "model/logger.h"
#include "model/timestamp.h"

enum {
  SNAPSHOT_EVENTS = 32,         // newest events kept per logger
  SNAPSHOT_PATH_CHARS = 256,    // hour-file and playback paths, terminator included
  SNAPSHOT_FORMAT_CHARS = 16,   // format name, terminator included
};

// Channels in dead air now (set = no programme), one bit each.
enum : uint8_t {
  SNAPSHOT_DEAD_LEFT = 1,
  SNAPSHOT_DEAD_RIGHT = 2,
  SNAPSHOT_DEAD_STEREO = 4,
};

struct SnapshotEvent {
  TimeStamp time;
  uint8_t type;               // EVENT_*
  uint8_t channels;           // CHANNEL_* mask
  int64_t lengthMs;           // until the next newer event; the newest: until the snapshot clock
  char text[EVENT_TEXT_SIZE];
};

struct SnapshotFolder {
  char path[LOGGER_PATH_SIZE];  // empty: the slot takes no part
  bool known;                   // the volume answered; the figures below are from it
  uint64_t freeBytes;
  int32_t hoursLeft;            // free space in hours of recording at the current rate; -1 unknown
};

struct SnapshotPlayback {
  bool playing;                     // a playback stream is open on this logger's audio
  bool paused;
  TimeStamp position;               // the play position (when playing)
  char file[SNAPSHOT_PATH_CHARS];   // the hour file played, empty when none
};

struct SnapshotArchive {
  bool on;                 // the logger copies its record to an archive
  uint32_t pending;        // copies waiting
  int64_t lastSuccessUtc;  // seconds since 1970 of the last copy made; 0 none yet
  uint64_t errors;         // failed copies since the start
};

// Loudness of the input, figures in hundredths (LUFS, LU, dBTP), -32768 where none.
struct SnapshotLoudness {
  bool measured;                 // a second was measured: the next three are its figures
  TimeStamp time;                // its start
  int16_t momentary, shortTerm, truePeak;
  bool hourKnown;                // the last full hour's figures are known
  TimeStamp hour;                // its start
  int16_t hourIntegrated, hourRange, hourTruePeak;
  bool band;                     // a LOUD line sets the target band
  int16_t target, tolerance;
};

struct SnapshotLogger {
  bool records;                            // set to record: logger 0 always, 1-7 by their RECD line
  bool recording;                          // its recording stream runs
  char hourFile[SNAPSHOT_PATH_CHARS];      // the current hour file's path, empty when none
  char notStored[SNAPSHOT_PATH_CHARS];     // why nothing is being stored now; empty while storing
  char formatName[SNAPSHOT_FORMAT_CHARS];
  uint32_t sampleRate;
  int32_t levelLeft, levelRight;           // meter levels of the input, -128 (silence) to 12
  bool detected;                           // dead air is detected on this logger's input
  uint8_t deadAir;                         // SNAPSHOT_DEAD_* (meaningful when detected)
  char channelNames[4][LOGGER_NAME_SIZE];  // left, right, stereo, external
  char station[LOGGER_NAME_SIZE];          // LoggerStationName: its NAME line, else its CHNS
  SnapshotFolder folders[LOGGER_PATHS];
  uint32_t writeErrors;                    // failed writes into the current hour file
  uint32_t inputOverruns;                  // overruns of the input device since it opened
  TimeStamp lastStored;                    // clock time the last buffer was stored; {0,0} never
  int32_t eventCount;                      // entries used in events
  SnapshotEvent events[SNAPSHOT_EVENTS];   // newest first
  SnapshotPlayback playback;
  SnapshotArchive archive;
  SnapshotLoudness loudness;
};

struct Snapshot {
  uint64_t sequence;   // set by SnapshotPublish: 1, 2, ...; 0 means none published yet
  TimeStamp clock;     // clock time it was taken
  int32_t currentLogger;
  bool clockKnown;         // the kernel told whether the wall clock is synchronised
  bool clockSynchronised;  // meaningful when clockKnown
  SnapshotLogger loggers[LOGGER_COUNT];
};

// Publishes a copy of s (its sequence is set from the previous one). Main thread; holds one
// short lock for the copy. Cannot fail.
void SnapshotPublish(const Snapshot& s);
// Copies the last published snapshot into *out (all zero, sequence 0, before the first).
// Any thread; holds the same short lock for the copy. Cannot fail.
void SnapshotRead(Snapshot* out);
// The sequence number of the last published snapshot, 0 before the first. Any thread, no
// lock: a view polls it to see whether reading again is worth it. Cannot fail.
uint64_t SnapshotSequence();
