// Loudness alarms: a run of seconds on one side of the band raises its event once it has lasted
// the set time, and the first second back (or on the other side) ends it; a true peak over the
// ceiling raises at once and ends after LOUDALARM_PEAK_CLEAR_S seconds without one.
#include "analysis/loudalarm.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analysis/loudwork.h"
#include "model/eventlist.h"

LoudAlarmSetting LoudAlarmSettings[LOGGER_COUNT];

namespace {

struct LoudAlarmState {
  int side;          // of the current run: +1 above, -1 below, 0 inside
  int32_t run;       // seconds in the run
  double energy;     // sum of the run's short-term energies
  bool raised;       // the run's event was logged
  bool over;         // a true-peak over is on
  int32_t quiet;     // seconds since the over's last peak above the ceiling
  int16_t highest;   // the over's highest peak
};

LoudAlarmState States[LOGGER_COUNT];

const char* const SIDE_NAMES[3] = {"Low", "", "High"};

// Hundredths from a decimal word of text; false when there is none or it is out of range.
bool Field(const char*& p, double low, double high, int32_t* out, double scale) {
  while (*p == ' ' || *p == '\t') p++;
  char* end = nullptr;
  double v = strtod(p, &end);
  if (end == p || !(v >= low && v <= high) || (*end && *end != ' ' && *end != '\t')) return false;
  p = end;
  *out = int32_t(std::lround(v * scale));
  return true;
}

void Energy(double* sum, int16_t centi) {
  if (centi != LOUD_NONE) *sum += std::pow(10.0, (centi / 100.0 + 0.691) / 10.0);
}

// "-17.8 LUFS" of a mean energy, or "silence" for none.
void LufsText(double energy, char* out, size_t size) {
  if (energy <= 0) {
    snprintf(out, size, "silence");
    return;
  }
  snprintf(out, size, "%.1f LUFS", 10.0 * std::log10(energy) - 0.691);
}

void Log(int logger, const char* text) { EventLogFor(logger, CHANNEL_STEREO, text, EVENT_HOURFILE_ERROR); }

void BandSecond(int logger, const LoudAlarmSetting& s, LoudAlarmState& a, const LoudSecond& sec) {
  if (!(sec.flags & LOUD_SHORT_FULL)) return;
  int side = LoudAlarmSide(s, sec);
  char text[EVENT_TEXT_SIZE], value[32];
  if (side != a.side) {
    if (a.raised) {
      LufsText(LoudShortTerm(sec) == LOUD_NONE ? 0 : std::pow(10.0, (LoudShortTerm(sec) / 100.0 + 0.691) / 10.0), value, sizeof value);
      snprintf(text, sizeof text, "Loudness %s Ended: %s after %d s", SIDE_NAMES[a.side + 1], value, a.run);
      Log(logger, text);
    }
    a = LoudAlarmState{side, 0, 0, false, a.over, a.quiet, a.highest};
  }
  a.run++;
  Energy(&a.energy, LoudShortTerm(sec));
  if (a.side != 0 && !a.raised && a.run >= s.seconds) {
    a.raised = true;
    LufsText(a.energy / a.run, value, sizeof value);
    snprintf(text, sizeof text, "Loudness %s: %s for %d s", SIDE_NAMES[a.side + 1], value, a.run);
    Log(logger, text);
  }
}

void PeakSecond(int logger, const LoudAlarmSetting& s, LoudAlarmState& a, const LoudSecond& sec) {
  char text[EVENT_TEXT_SIZE];
  bool above = sec.truePeak != LOUD_NONE && sec.truePeak > s.peak;
  if (above) {
    a.quiet = 0;
    if (!a.over) {
      a.over = true;
      a.highest = sec.truePeak;
      snprintf(text, sizeof text, "True Peak Over: %+.1f dBTP", sec.truePeak / 100.0);
      Log(logger, text);
    } else if (sec.truePeak > a.highest) {
      a.highest = sec.truePeak;
    }
    return;
  }
  if (a.over && ++a.quiet >= LOUDALARM_PEAK_CLEAR_S) {
    a.over = false;
    snprintf(text, sizeof text, "True Peak Over Ended: highest %+.1f dBTP", a.highest / 100.0);
    Log(logger, text);
  }
}

}  // namespace

int LoudAlarmParse(const char* text, LoudAlarmSetting* out) {
  *out = LoudAlarmSetting{};
  const char* p = text;
  while (*p == ' ' || *p == '\t') p++;
  if (!*p) return 0;
  int32_t target, tolerance, seconds, peak = 0;
  if (!Field(p, -70, 0, &target, 100) || !Field(p, 0.01, 20, &tolerance, 100) ||
      !Field(p, 1, LOUDALARM_SECONDS_MAX, &seconds, 1))
    return 1;
  while (*p == ' ' || *p == '\t') p++;
  bool peakOn = *p != '\0';
  if (peakOn && !Field(p, -20, 6, &peak, 100)) return 1;
  while (*p == ' ' || *p == '\t') p++;
  if (*p) return 1;
  *out = LoudAlarmSetting{true, int16_t(target), int16_t(tolerance), seconds, peakOn, int16_t(peak)};
  return 0;
}

void LoudAlarmFormat(const LoudAlarmSetting& s, char* out, size_t size) {
  if (!s.on) {
    if (size) out[0] = '\0';
    return;
  }
  // %g keeps "-23" and "1.5" as they were typed.
  if (s.peakOn)
    snprintf(out, size, "%g %g %d %g", s.target / 100.0, s.tolerance / 100.0, s.seconds, s.peak / 100.0);
  else
    snprintf(out, size, "%g %g %d", s.target / 100.0, s.tolerance / 100.0, s.seconds);
}

int LoudAlarmSide(const LoudAlarmSetting& s, const LoudSecond& sec) {
  if (!s.on || !(sec.flags & LOUD_SHORT_FULL)) return 0;
  int16_t st = LoudShortTerm(sec);
  if (st == LOUD_NONE || st < s.target - s.tolerance) return -1;
  return st > s.target + s.tolerance ? 1 : 0;
}

void LoudAlarmReset() {
  for (LoudAlarmState& a : States) a = LoudAlarmState{};
}

void LoudAlarmSecond(int logger, TimeStamp time, const LoudSecond& sec) {
  if (logger < 0 || logger >= LOGGER_COUNT) return;
  const LoudAlarmSetting& s = LoudAlarmSettings[logger];
  LoudAlarmState& a = States[logger];
  if (s.on) BandSecond(logger, s, a, sec);
  if (s.on && s.peakOn) PeakSecond(logger, s, a, sec);
}

void LoudAlarmTick() {
  LoudResult r[64];
  for (int i = 0; i < LOGGER_COUNT; i++) {
    if (!LoggerRecords(i)) continue;
    for (int n = LoudWorkResultsTake(i, r, 64); n > 0; n = LoudWorkResultsTake(i, r, 64))
      for (int k = 0; k < n; k++) LoudAlarmSecond(i, r[k].time, r[k].sec);
  }
}
