// The 100 ms periodic tick: new-hour processing, level history, metering and detection, and
// the other steps the logger does by itself, always in the same order.
#pragma once
#include <cstdint>

#include "model/timestamp.h"
#include "audio/stream.h"

struct Msg;

// Start of the clock hour of the last new-hour processing; zero until the first tick, so the
// first tick always rotates.
extern TimeStamp HourStart;
// Its pass: 2 while the hour the zone repeats runs its second time (the clock went back).
extern int HourPass;

enum { TICK_PERIOD_MS = 100, TICK_TIMER_REQUEST = 1 };

// The id of the 100 ms timer whose messages run the tick steps. Cannot fail.
void TickSetTimerId(uint32_t id);

// Handles one timer message (the caller replies). Cannot fail.
void TimerTick(const Msg* m);

// The new-hour processing alone, with the time the tick read (tests, benchmarks).
void TickNewHour(TimeStamp now, int pass = 1);
// Has the next new-hour processing (the first tick's) log each recording logger's start first
// (EventLogStarted), in one burst with the hour markers. Cannot fail.
void TickStartPending();
// The new-hour processing when the clock has reached the next hour since the last (or the clock
// went back into the second pass of a repeated hour); the tick
// runs it, and so does a stop, so that a stop just after the hour stores the new hour's first
// frames in a file of their own hour. Cannot fail (failures become error events).
void TickNewHourIfDue();

// The peaks the meters show: the playback pair while "PLAY" is down, else the input of the
// logger the window shows. Detection and history never use it: they judge each recording
// logger's own input. Cannot fail.
StreamPeak TickShownPeak();
