// Meter levels from peak sample values, and the per-hour level history in 15-second slots.
// It never draws: the views (the window's meters, strips and hour display) hear of new levels
// and slots by notice and read them here.
#pragma once
#include <cstdint>

#include "model/eventlist.h"
#include "model/timestamp.h"
#include "audio/stream.h"

enum {
  LEVEL_SILENCE = -128,   // level of a peak below 512
  LEVEL_TOP = 12,         // highest level of the scale
  LEVEL_SLOT_MS = 15000,  // one history slot (LEVEL_SLOTS of them in an hour)
};

// Level on the 231/256 amplitude scale for a peak of 0-32768 (level 0 is half of full scale,
// 6 the highest a 16-bit peak reaches, -128 silence). Pure; cannot fail.
int LevelFromPeak(int32_t peak);

// The four history accumulators and the last stored slot of one logger (exposed for tests and
// the event log).
struct LevelAccumulators {
  int8_t leftMax, leftMin, rightMax, rightMin;
  int32_t lastSlot;
};
// Logger 0's accumulators.
LevelAccumulators* LevelAccumulatorsGet();
// Every logger back to the program-start state: accumulators 0, lastSlot 0. Cannot fail.
void LevelHistoryReset();

// Widens logger's running extremes by this tick's recording levels (an index outside 0-7 is
// ignored); LevelHistoryAccumulate is logger 0's. Cannot fail.
void LevelHistoryAccumulateFor(int logger, int levelL, int levelR);
void LevelHistoryAccumulate(int levelL, int levelR);

// Stores logger's gathered extremes into its hour marker's slot when the time since
// hourStart has reached a slot past the last stored one, then resets the accumulators.
// Returns 1 when a slot was written (VIEW_HISTORY_SLOT for logger), 0 when nothing was (same
// slot, negative time, no marker). LevelHistoryStoreSlot is logger 0's.
int LevelHistoryStoreSlotFor(int logger, TimeStamp hourStart);
int LevelHistoryStoreSlot(TimeStamp hourStart);

// Logger's new hour begins with no stored slot (LevelHistoryNewHour: logger 0). Cannot fail.
void LevelHistoryNewHourFor(int logger);
void LevelHistoryNewHour();

// Logger's recording peaks go to its dead-air and voice/music detection (which also gather
// its history). Cannot fail.
void LevelDetectTick(int logger, StreamPeak record);

// One tick: LevelDetectTick for logger 0's recording peaks, then LevelShowTick. Cannot fail.
void LevelTick(StreamPeak record, StreamPeak shown);
// The shown peaks (the caller chooses: TickShownPeak) become the shown levels
// (VIEW_LEVELS_MEASURED), without detection. Cannot fail.
void LevelShowTick(StreamPeak shown);

// After a repaint (the meters already reset): VIEW_LEVELS_REFRESH, so the strips are repainted
// whole on this update, then the shown peaks become the shown levels again, without detection.
void LevelRefresh(StreamPeak shown);

// The levels last shown by LevelTick or LevelRefresh (the meters draw them). Cannot fail.
void LevelDisplayGet(int* levelL, int* levelR);
