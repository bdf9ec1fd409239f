// The loudness meter over libebur128 and the gated figures of the histograms. libebur128 keeps
// its own histograms out of reach, so the meter reads the loudness of every 100 ms from it and
// makes the 400 ms blocks and 3 s windows of those energies itself (a window's mean energy is
// the mean of its 100 ms parts'), counted here in the same bins: the figures of stored hours can
// be recomputed after a restart. The range takes a short-term window every 100 ms, as the meters
// that plot it do.
#include "analysis/loudness.h"

#include <ebur128.h>

#include <cmath>
#include <cstring>
#include <new>

enum { LOUD_PARTS = 30 };  // 100 ms parts in a short-term window

struct LoudMeter {
  ebur128_state* st;
  uint32_t per100;      // frames in 100 ms
  uint32_t inPart;      // frames fed into the current 100 ms
  int partOfSecond;     // 100 ms parts done in the current second
  uint64_t partsDone;   // 100 ms parts since the start
  double part[LOUD_PARTS];  // mean energies of the last parts, a ring
  double peak;          // highest true peak (linear) of the current second
  LoudSecond cur;
};

/*=== figures ===*/

int16_t LoudCenti(double v) {
  if (!(v > -327.0)) return int16_t(LOUD_NONE);  // NaN and minus infinity too
  if (v > 327.0) v = 327.0;
  return int16_t(std::lround(v * 100.0));
}

double LoudValue(int16_t centi) { return centi == LOUD_NONE ? -HUGE_VAL : centi / 100.0; }

namespace {

// Bin energies and lower boundaries, as libebur128 sets them up.
struct LoudTables {
  double energy[LOUD_BINS];
  double boundary[LOUD_BINS + 1];
  LoudTables() {
    for (int i = 0; i <= LOUD_BINS; i++) boundary[i] = std::pow(10.0, (i / 10.0 - 70.0 + 0.691) / 10.0);
    for (int i = 0; i < LOUD_BINS; i++) energy[i] = std::pow(10.0, (i / 10.0 - 69.95 + 0.691) / 10.0);
  }
};
const LoudTables& Tables() {
  static const LoudTables t;
  return t;
}

double Loudness(double energy) { return 10.0 * std::log10(energy) - 0.691; }

// The bin whose boundaries hold energy (at least the first boundary).
int BinOfEnergy(double energy) {
  const LoudTables& t = Tables();
  int lo = 0, hi = LOUD_BINS;
  while (hi - lo != 1) {
    int mid = (lo + hi) / 2;
    if (energy >= t.boundary[mid]) lo = mid; else hi = mid;
  }
  return lo;
}

// The first bin at or above a gate energy.
int GateBin(double gate) {
  const LoudTables& t = Tables();
  if (gate < t.boundary[0]) return 0;
  int i = BinOfEnergy(gate);
  return gate > t.energy[i] ? i + 1 : i;
}

// Bin of a figure in hundredths, -1 below the absolute gate (-70 LUFS).
int BinOfCenti(int16_t c) {
  if (c == LOUD_NONE || c < -7000) return -1;
  int b = (c + 7000) / 10;
  return b >= LOUD_BINS ? LOUD_BINS - 1 : b;
}

// Mean energy of the bins from `from`, and their count.
double MeanEnergy(const uint32_t* h, int from, uint64_t* count) {
  const LoudTables& t = Tables();
  double sum = 0;
  uint64_t n = 0;
  for (int i = from; i < LOUD_BINS; i++) {
    sum += h[i] * t.energy[i];
    n += h[i];
  }
  *count = n;
  return n ? sum / double(n) : 0.0;
}

}  // namespace

void LoudHistAdd(LoudHist* h, const LoudSecond& s) {
  if (!(s.flags & LOUD_MEASURED)) return;
  for (int16_t b : s.block)
    if (int i = BinOfCenti(b); i >= 0) h->block[i]++;
  for (int16_t t : s.shortTerm)
    if (int i = BinOfCenti(t); i >= 0) h->shortTerm[i]++;
}

void LoudHistMerge(LoudHist* into, const LoudHist& from) {
  for (int i = 0; i < LOUD_BINS; i++) {
    into->block[i] += from.block[i];
    into->shortTerm[i] += from.shortTerm[i];
  }
}

double LoudHistIntegrated(const LoudHist& h) {
  uint64_t n = 0;
  double mean = MeanEnergy(h.block, 0, &n);
  if (n == 0) return -HUGE_VAL;
  double gated = MeanEnergy(h.block, GateBin(mean * 0.1), &n);  // relative gate: -10 LU
  return n ? Loudness(gated) : -HUGE_VAL;
}

double LoudHistRange(const LoudHist& h) {
  uint64_t n = 0;
  double mean = MeanEnergy(h.shortTerm, 0, &n);
  if (n == 0) return 0.0;
  int from = GateBin(mean * 0.01);  // relative gate: -20 LU
  MeanEnergy(h.shortTerm, from, &n);
  if (n == 0) return 0.0;
  uint64_t low = uint64_t((n - 1) * 0.1 + 0.5), high = uint64_t((n - 1) * 0.95 + 0.5);
  const LoudTables& t = Tables();
  uint64_t seen = 0;
  int j = from;
  while (seen <= low) seen += h.shortTerm[j++];
  double lowEnergy = t.energy[j - 1];
  while (seen <= high) seen += h.shortTerm[j++];
  return Loudness(t.energy[j - 1]) - Loudness(lowEnergy);
}

/*=== the meter ===*/

// A state made for the meter: 100 ms parts are all it reads, and true peaks.
ebur128_state* MeterState(uint32_t rate) { return ebur128_init(2, rate, EBUR128_MODE_M | EBUR128_MODE_TRUE_PEAK); }

LoudMeter* LoudMeterOpen(uint32_t rate) {
  if (rate == 0 || rate % 10 != 0) return nullptr;
  LoudMeter* m = new (std::nothrow) LoudMeter{};
  if (!m) return nullptr;
  m->per100 = rate / 10;
  m->st = MeterState(rate);
  if (!m->st) {
    delete m;
    return nullptr;
  }
  LoudMeterReset(m);
  return m;
}

void LoudMeterClose(LoudMeter* m) {
  if (!m) return;
  ebur128_destroy(&m->st);
  delete m;
}

void LoudMeterReset(LoudMeter* m) {
  // A state made afresh forgets the audio in its window; the rate and channels stay.
  if (ebur128_state* fresh = MeterState(m->per100 * 10)) {
    ebur128_destroy(&m->st);
    m->st = fresh;
  }
  m->inPart = 0;
  m->partOfSecond = 0;
  m->partsDone = 0;
  m->peak = 0;
  m->cur = LoudSecond{};
}

namespace {

// Loudness of the mean energy of the last n parts (n done at least), LOUD_NONE before.
int16_t WindowCenti(const LoudMeter* m, int n) {
  if (m->partsDone < uint64_t(n)) return int16_t(LOUD_NONE);
  double sum = 0;
  for (int i = 0; i < n; i++) sum += m->part[(m->partsDone - 1 - i) % LOUD_PARTS];
  return sum > 0 ? LoudCenti(Loudness(sum / n)) : int16_t(LOUD_NONE);
}

}  // namespace

int LoudMeterAdd(LoudMeter* m, const int16_t* frames, uint32_t count, LoudSecond* out, int max) {
  int made = 0;
  while (count > 0) {
    uint32_t n = m->per100 - m->inPart;
    if (n > count) n = count;
    ebur128_add_frames_short(m->st, frames, n);
    for (unsigned c = 0; c < 2; c++) {
      double p = 0;
      if (ebur128_prev_true_peak(m->st, c, &p) == EBUR128_SUCCESS && p > m->peak) m->peak = p;
    }
    frames += size_t(n) * 2;
    count -= n;
    m->inPart += n;
    if (m->inPart < m->per100) break;
    m->inPart = 0;
    double v = -HUGE_VAL;
    ebur128_loudness_window(m->st, 100, &v);
    m->part[m->partsDone % LOUD_PARTS] = std::isfinite(v) ? std::pow(10.0, (v + 0.691) / 10.0) : 0.0;
    m->partsDone++;
    m->cur.block[m->partOfSecond] = WindowCenti(m, 4);
    m->cur.shortTerm[m->partOfSecond] = WindowCenti(m, LOUD_PARTS);
    if (++m->partOfSecond < LOUD_BLOCKS) continue;
    m->cur.flags = LOUD_MEASURED | (m->partsDone >= uint64_t(LOUD_PARTS) ? LOUD_SHORT_FULL : 0);
    m->cur.truePeak = LoudCenti(m->peak > 0 ? 20.0 * std::log10(m->peak) : -HUGE_VAL);
    if (made < max) out[made++] = m->cur;
    m->cur = LoudSecond{};
    m->partOfSecond = 0;
    m->peak = 0;
  }
  return made;
}
