// The loggers' recording side: each logger's record stream and its current hour file, started
// together at start-up and closed one at a time. Main thread only.
#pragma once
#include <cstdint>

#include "model/logger.h"
#include "audio/hourfile.h"
#include "audio/stream.h"

struct LoggerAudioState {
  AudioStream recorder;
  HourFile hourFile;  // the current hour file, path name included
};

// One row per logger, indexed as the logger table is.
extern LoggerAudioState LoggerAudio[LOGGER_COUNT];

// Logger's record stream and current hour file; null for an index outside 0-7.
AudioStream* RecordStream(int logger);
HourFile* RecordFile(int logger);

// Every row back to zero, as at program start: the buffers a row holds are freed, devices and
// files still open are not closed. Cannot fail.
void RecordResetAll();
// Opens and starts the recording stream of every logger at start-up with the recording rate
// and format; loggers without a device stay without one. Cannot fail.
void RecordStartAll(uint32_t sampleRate, const char* formatName);
// Stores what logger's input captured up to now, pauses and closes its recording stream and
// closes its HourFile; prints "CloseRecord".
void RecordClose(int logger);
// Stores level as logger 0's recording volume (an input has no device volume). Cannot fail.
void RecordSetVolume(int level);
