// The loudness alarms of each recording logger (its LOUD line): short-term loudness outside
// the target band for a while, and true peaks above a ceiling, become events with their end.
// Main thread: the tick hands it the seconds the loudness workers measured.
#pragma once
#include <cstddef>
#include <cstdint>

#include "analysis/loudness.h"
#include "model/logger.h"
#include "model/timestamp.h"

enum : int {
  LOUDALARM_TEXT_SIZE = 48,       // the LOUD line's values as text
  LOUDALARM_PEAK_CLEAR_S = 10,    // seconds without a peak above the ceiling that end an over
  LOUDALARM_SECONDS_MAX = 86400,
};

// A logger's LOUD line, figures in hundredths (LUFS, LU, dBTP).
struct LoudAlarmSetting {
  bool on;            // the line set a band
  int16_t target;
  int16_t tolerance;
  int32_t seconds;    // outside the band this long raises the alarm (1 and up)
  bool peakOn;        // a true-peak ceiling was given
  int16_t peak;
};

extern LoudAlarmSetting LoudAlarmSettings[LOGGER_COUNT];

// Reads "target tolerance seconds [peak]" (decimal numbers, target -70 to 0, tolerance above 0
// up to 20, seconds 1 to a day, peak -20 to +6): 0 and *out set; empty text: 0 and off; 1 a
// malformed or out-of-range line (out off).
int LoudAlarmParse(const char* text, LoudAlarmSetting* out);
// The values of s as a LOUD line writes them ("-23 2 60 -1"); empty when off. Cannot fail.
void LoudAlarmFormat(const LoudAlarmSetting& s, char* out, size_t size);
// Whether a second's short-term loudness lies outside s's band: +1 above, -1 below (silence
// included), 0 inside or not a whole window. Pure.
int LoudAlarmSide(const LoudAlarmSetting& s, const LoudSecond& sec);

// Every logger's alarm state back to none (the settings stay). Cannot fail.
void LoudAlarmReset();
// One measured second of logger: raises or ends its alarms as events in its list. Cannot fail.
void LoudAlarmSecond(int logger, TimeStamp time, const LoudSecond& sec);
// Takes the seconds every recording logger's worker has measured and runs them through
// LoudAlarmSecond. Run by the tick; cannot fail.
void LoudAlarmTick();
