// Loudness of the recorded programme (ITU-R BS.1770, EBU R128): a meter that turns 16-bit
// stereo frames into one record a second, and the gated figures of any set of such records.
// Pure computation on the caller's thread; the worker and the files live elsewhere.
#pragma once
#include <cstdint>

enum : int {
  LOUD_NONE = -32768,         // a figure not measured (silence below the scale, too little audio)
  LOUD_BLOCKS = 10,           // 400 ms gating blocks ending in each second, one every 100 ms
  LOUD_BINS = 1000,           // histogram bins of 0.1 LU from -70 LUFS
  LOUD_HOUR_SECONDS = 3600,
};

enum : uint16_t {
  LOUD_MEASURED = 1,    // the second was measured
  LOUD_SHORT_FULL = 2,  // its short-term figure at its end saw a whole 3 s window
};

// One measured second. Figures are hundredths (LUFS, dBTP), LOUD_NONE when absent (silence, or
// too little audio for the window yet). Every 100 ms of the second ends a 400 ms block and a
// 3 s short-term window; the last of each ends with the second: the momentary and short-term
// loudness at its end. 48 bytes, stored as they stand (little endian) in the hour's file.
struct LoudSecond {
  uint16_t flags;      // LOUD_MEASURED, LOUD_SHORT_FULL
  int16_t truePeak;    // highest true peak of either channel within the second
  int16_t block[LOUD_BLOCKS];
  int16_t shortTerm[LOUD_BLOCKS];
  uint16_t reserved[2];  // 0
};
static_assert(sizeof(LoudSecond) == 48, "the record is stored as it stands");

// The momentary (400 ms) and short-term (3 s) loudness at the end of the second. Pure.
inline int16_t LoudMomentary(const LoudSecond& s) { return s.block[LOUD_BLOCKS - 1]; }
inline int16_t LoudShortTerm(const LoudSecond& s) { return s.shortTerm[LOUD_BLOCKS - 1]; }

// The two histograms the gated figures come from: 400 ms blocks (integrated loudness) and
// 3 s short-term windows (loudness range), both every 100 ms; bins as libebur128's histogram
// mode.
struct LoudHist {
  uint32_t block[LOUD_BINS];
  uint32_t shortTerm[LOUD_BINS];
};

struct LoudMeter;

// A meter for 16-bit interleaved stereo at rate Hz (a multiple of 10); null when rate is not or
// memory is short.
LoudMeter* LoudMeterOpen(uint32_t rate);
// Frees the meter; null is ignored.
void LoudMeterClose(LoudMeter* m);
// Starts over as if new (the next frame begins a second). Cannot fail.
void LoudMeterReset(LoudMeter* m);
// Measures frames (interleaved L, R); each second completed is written to out (at most max:
// callers pass at most max seconds of frames). Returns the number of seconds written.
int LoudMeterAdd(LoudMeter* m, const int16_t* frames, uint32_t count, LoudSecond* out, int max);

// Hundredths of v, LOUD_NONE for minus infinity, NaN or below the int16 scale. Pure.
int16_t LoudCenti(double v);
// v as a double, or -HUGE_VAL for LOUD_NONE. Pure.
double LoudValue(int16_t centi);

// Counts the blocks and the short-term window of s (absolute gate at -70 LUFS). Cannot fail.
void LoudHistAdd(LoudHist* h, const LoudSecond& s);
// Adds every bin of from into into. Cannot fail.
void LoudHistMerge(LoudHist* into, const LoudHist& from);
// Gated (integrated) loudness in LUFS of the blocks, -HUGE_VAL with none above the gates.
double LoudHistIntegrated(const LoudHist& h);
// Loudness range in LU (10th to 95th percentile of the relative-gated short-term windows); 0
// with none. Pure.
double LoudHistRange(const LoudHist& h);
