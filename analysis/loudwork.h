// Loudness measured on every recording logger: the recorded buffers go through a bounded
// single-producer, single-consumer queue (no lock, no wake-up) to a thread per logger, which
// measures them and writes the hour's loudness file. The main thread only copies buffers in and takes the seconds' figures out.
// Under the virtual clock the buffers are measured as they come, on the main thread, so a
// simulated run is the same every time.
#pragma once
#include <cstdint>

#include "analysis/loudfile.h"
#include "analysis/loudness.h"
#include "model/timestamp.h"

struct AudioStream;

enum : int {
  LOUDWORK_QUEUE_SLOTS = 256,  // recorded buffers in flight per logger (about 5 s)
  LOUDWORK_RESULTS = 512,      // measured seconds waiting for the main thread
  LOUDWORK_FLUSH_SECONDS = 10, // records gathered before they are written
};

// What a logger measures now, for the snapshot.
struct LoudLive {
  bool measured;         // a second was measured
  TimeStamp time;        // its start
  LoudSecond last;       // its record
  bool hourKnown;        // a full hour was sealed (or found sealed at start)
  TimeStamp hour;        // that hour's start
  LoudFigures lastHour;  // and its figures
  uint64_t dropped;      // buffers the full queue let go
};

// One measured second handed to the main thread.
struct LoudResult {
  TimeStamp time;
  LoudSecond sec;
};

// Starts measuring every recording logger at rate Hz (threaded unless the clock is virtual)
// and installs the stream tap. Call before recording starts; again only after LoudWorkStop.
void LoudWorkStart(uint32_t rate);
// Measures what is queued, writes the records (the hour stays unsealed: a restart goes on
// with it) and ends the threads; the tap is removed. Cannot fail.
void LoudWorkStop();
// The stream tap: copies the buffer of a recording stream into its logger's queue (measures
// it at once under the virtual clock). Main thread. Cannot fail (a full queue drops it).
void LoudWorkTap(const AudioStream* s, const uint8_t* data, uint32_t bytes);
// Waits until logger's worker has measured and written everything queued (tests and the
// shutdown). Cannot fail.
void LoudWorkSettle(int logger);
// Moves up to max measured seconds of logger, oldest first, into out; the count. Main thread.
int LoudWorkResultsTake(int logger, LoudResult* out, int max);
// The logger's live figures into *out (zero for an index outside 0-7). Any thread.
void LoudWorkLive(int logger, LoudLive* out);
// Writes the last full hour's integrated loudness, range and highest true peak of logger to
// the console (the disk report's last line). Cannot fail.
void LoudWorkReportPrint(int logger);
