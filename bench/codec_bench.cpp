// Throughput of the LOG and DELTA codecs in MB/s of 16-bit input, in place on 4096-byte sound
// buffers as the streams use them. Targets: LOG encode 1000, LOG decode 2000, DELTA 400 each way.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "audio/codec.h"
#include "platform/console.h"

namespace {

enum { BUFFER_BYTES = 4096, SAMPLES = BUFFER_BYTES / 2 };

// Programme-like stereo: two tones and some noise.
std::vector<int16_t> Programme() {
  std::mt19937 rng(1);
  std::vector<int16_t> s(SAMPLES);
  for (int i = 0; i < SAMPLES; i += 2) {
    s[i] = int16_t(9000 * std::sin(i * 0.031) + int(rng() % 600) - 300);
    s[i + 1] = int16_t(7000 * std::sin(i * 0.047) + int(rng() % 600) - 300);
  }
  return s;
}

void BM_LogEncode(benchmark::State& state) {
  std::vector<int16_t> src = Programme(), buf(SAMPLES);
  for (auto _ : state) {
    memcpy(buf.data(), src.data(), BUFFER_BYTES);
    LogEncode(buf.data(), buf.data(), SAMPLES);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * BUFFER_BYTES);
}

void BM_LogDecode(benchmark::State& state) {
  std::vector<int16_t> src = Programme(), codes(SAMPLES), buf(SAMPLES);
  LogEncode(codes.data(), src.data(), SAMPLES);
  for (auto _ : state) {
    memcpy(buf.data(), codes.data(), SAMPLES);
    LogDecode(buf.data(), buf.data(), SAMPLES);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * BUFFER_BYTES);
}

void BM_DeltaEncode(benchmark::State& state) {
  std::vector<int16_t> src = Programme(), buf(SAMPLES);
  DeltaEncoderState es = {};
  for (auto _ : state) {
    memcpy(buf.data(), src.data(), BUFFER_BYTES);
    DeltaEncode(buf.data(), buf.data(), SAMPLES, &es);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * BUFFER_BYTES);
}

void BM_DeltaDecode(benchmark::State& state) {
  std::vector<int16_t> src = Programme(), codes(SAMPLES), buf(SAMPLES);
  DeltaEncoderState es = {};
  DeltaEncode(codes.data(), src.data(), SAMPLES, &es);
  DeltaDecoderState ds = {};
  for (auto _ : state) {
    memcpy(buf.data(), codes.data(), SAMPLES);
    DeltaDecode(buf.data(), buf.data(), SAMPLES, &ds);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * BUFFER_BYTES);
}

}  // namespace

BENCHMARK(BM_LogEncode);
BENCHMARK(BM_LogDecode);
BENCHMARK(BM_DeltaEncode);
BENCHMARK(BM_DeltaDecode);

int main(int argc, char** argv) {
  ConsoleSetEcho(false);  // "Comp ERR" lines of the DELTA encoder are not the subject here
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
