// The table of the eight loggers and the application variables every module shares: which
// logger is shown, which events are visible and selected, the block marks and the settings
// of storage time and dead air. Main thread only, except where a field says otherwise.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "model/eventlist.h"
#include "model/timestamp.h"

enum {
  LOGGER_COUNT = 8,
  LOGGER_PATHS = 4,          // storage folders per logger
  LOGGER_PATH_SIZE = 256,    // storage paths and the event log name, terminator included
  LOGGER_NAME_SIZE = 32,     // channel names, terminator included
  LOGGER_FORMAT_SIZE = 16,   // a format name, terminator included
};

// Channel-name index: left, right, stereo, external.
enum { CHANNEL_NAME_LEFT = 0, CHANNEL_NAME_RIGHT = 1, CHANNEL_NAME_STEREO = 2,
       CHANNEL_NAME_EXTERNAL = 3 };

struct LoggerState {
  EventList events;          // a recording logger's events (logger 0 always records)
  EventRecord* hourMarker;   // the newest hour marker of events, or null
  bool recording;            // logger 0 always; loggers 1-7 when their RECD line says so
  uint32_t logged;           // events logged into events since the program started (wrapping)
  char storagePaths[LOGGER_PATHS][LOGGER_PATH_SIZE];
  char logFileName[LOGGER_PATH_SIZE];
  char archiveRemote[LOGGER_PATH_SIZE];  // "remote:path" closed hours are copied to; empty: none
  char channelNames[4][LOGGER_NAME_SIZE];
  char stationName[LOGGER_NAME_SIZE];    // the NAME line; empty: the stereo channel's name stands
};

extern LoggerState Loggers[LOGGER_COUNT];

// Logger whose data the main window shows, 0-7. Atomic because the audio-block copy thread
// reads it while it opens each hour file.
extern std::atomic<int32_t> CurrentLogger;
extern uint8_t EventFilter;                // channel mask of the sources shown and exported
extern EventRecord* SelectedDayEvent;      // first record of the day group shown, or null
extern EventRecord* HighlightedEvent;      // the highlighted event, or null
extern EventRecord*& CurrentHourMarker;    // logger 0's newest hour marker, or null
extern TimeStamp BlockStart;               // marks of the audio block to save
extern TimeStamp BlockEnd;
extern int BlockStartPass, BlockEndPass;   // their passes (2: the second run of a repeated hour)
extern TimeStamp StorageTime;              // events and audio older than this go
extern int32_t DeadAirTime;                // tenths of a second
extern int32_t DeadAirLevel;               // meter level
// The hour-file format the window shows: the file last recorded into or played. Empty until
// the first; set through FormatShownSet.
extern char FormatShown[LOGGER_FORMAT_SIZE];

enum : int32_t {
  LOGGER_STORAGE_DAYS_DEFAULT = 35,
  LOGGER_DEAD_AIR_TIME_DEFAULT = 50,
  LOGGER_DEAD_AIR_LEVEL_DEFAULT = -15,
};

// Logger's list, or null for an index outside 0-7.
EventList* LoggerEvents(int logger);
// True when logger records into hour files of its own: logger 0 always, 1-7 when set to.
// False for an index outside 0-7.
bool LoggerRecords(int logger);
// The station logger is known by: its NAME line, else its stereo channel name (CHNS); "" when
// it has neither or the index is outside 0-7. Main thread.
const char* LoggerStationName(int logger);
// A station name as a file or folder name: every byte but letters, digits, '.', '_' and '-'
// made '_', or "logger-N" when that leaves nothing usable (empty, dots and underscores only).
// Any thread. Cannot fail.
void LoggerStationFileName(const char* name, int logger, char* out, size_t size);
// The newest hour marker of logger's list, or null (also for an index outside 0-7).
EventRecord* LoggerHourMarker(int logger);

// Copies name (cut to fit) into FormatShown and sends VIEW_FORMAT for logger (whose file it
// is). Cannot fail.
void FormatShownSet(int logger, const char* name);

// Program initialisation: every logger zero with an empty list, the variables at their
// static defaults (records still linked are not freed). Cannot fail.
void LoggerInitAll();
