// Cost of measuring loudness: the meter (momentary blocks, short-term, true peak each second,
// counted into the histograms) against libebur128 alone on the same audio (its own histogram
// mode with integrated loudness, range and true peak), both fed 1024-frame buffers of 32 kHz
// stereo as the recorder hands them over. One iteration is 60 s of audio; the report's
// "channel-hour" figure is the time per iteration x 60 / 2 (an hour of one channel). Target:
// the meter at most 1.2 x libebur128 alone.
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "analysis/loudfile.h"
#include "analysis/loudness.h"

namespace {

enum { RATE = 32000, SECONDS = 60, BUFFER_FRAMES = 1024 };

// A minute of programme-like stereo: tones whose level moves, and noise.
const std::vector<int16_t>& Programme() {
  static std::vector<int16_t> s = [] {
    std::mt19937 rng(7);
    std::vector<int16_t> v(size_t(RATE) * SECONDS * 2);
    for (size_t i = 0; i < v.size() / 2; i++) {
      double t = double(i) / RATE, level = 0.2 + 0.15 * std::sin(t * 0.7);
      double a = level * (std::sin(2 * M_PI * 440 * t) + 0.5 * std::sin(2 * M_PI * 1250 * t));
      v[2 * i] = int16_t(12000 * a + int(rng() % 800) - 400);
      v[2 * i + 1] = int16_t(11000 * a + int(rng() % 800) - 400);
    }
    return v;
  }();
  return s;
}

void BM_Libebur128Alone(benchmark::State& state) {
  const std::vector<int16_t>& p = Programme();
  for (auto _ : state) {
    ebur128_state* st = ebur128_init(2, RATE, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK |
                                                  EBUR128_MODE_HISTOGRAM);
    for (size_t at = 0; at < p.size() / 2; at += BUFFER_FRAMES)
      ebur128_add_frames_short(st, p.data() + at * 2, BUFFER_FRAMES);
    double integrated, range, peak;
    ebur128_loudness_global(st, &integrated);
    ebur128_loudness_range(st, &range);
    ebur128_true_peak(st, 0, &peak);
    benchmark::DoNotOptimize(integrated + range + peak);
    ebur128_destroy(&st);
  }
  state.SetItemsProcessed(state.iterations() * SECONDS);
}
BENCHMARK(BM_Libebur128Alone)->Unit(benchmark::kMillisecond);

void BM_LoudnessMeter(benchmark::State& state) {
  const std::vector<int16_t>& p = Programme();
  auto hist = std::make_unique<LoudHist>();
  for (auto _ : state) {
    LoudMeter* m = LoudMeterOpen(RATE);
    *hist = LoudHist{};
    double peak = -HUGE_VAL;
    LoudSecond out[4];
    for (size_t at = 0; at < p.size() / 2; at += BUFFER_FRAMES) {
      int n = LoudMeterAdd(m, p.data() + at * 2, BUFFER_FRAMES, out, 4);
      for (int i = 0; i < n; i++) {
        LoudHistAdd(hist.get(), out[i]);
        peak = std::fmax(peak, LoudValue(out[i].truePeak));
      }
    }
    LoudFigures f;
    LoudFiguresOfHist(*hist, peak, SECONDS, &f);
    benchmark::DoNotOptimize(f.integrated + f.range + f.truePeakMax);
    LoudMeterClose(m);
  }
  state.SetItemsProcessed(state.iterations() * SECONDS);
}
BENCHMARK(BM_LoudnessMeter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
