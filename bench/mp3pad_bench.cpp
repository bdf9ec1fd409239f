// The main thread's part of an MP3 start late in the hour: the padding of 59 minutes of
// silent frames up to the moment, before the first buffer can be stored (the worker that
// writes the frames is waited for outside the timing).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "audio/hourfile.h"
#include "platform/console.h"

namespace {

void BM_Mp3StartLateInTheHour(benchmark::State& state) {
  char tmpl[] = "/tmp/kv_mp3pad_XXXXXX";
  if (!mkdtemp(tmpl)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::string path = std::string(tmpl) + "/20261218_10.PCM";
  ConsoleSetEcho(false);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    HourFile hf = {};
    hf.flags = HOURFILE_WRITE;
    snprintf(hf.formatName, sizeof hf.formatName, "MP3 64K");
    hf.sampleRate = 32000;
    hf.channels = 2;
    hf.bitsPerSample = 16;
    snprintf(hf.path, sizeof hf.path, "%s", path.c_str());
    if (HourFileOpen(&hf) != 0) {
      state.SkipWithError("cannot create the hour file");
      break;
    }
    state.ResumeTiming();
    HourFilePadTo(&hf, HourFileTimeToOffset(&hf, 3540000));  // a start at 10:59:00
    state.PauseTiming();
    HourFilePadWait();
    HourFileClose(&hf);
    state.ResumeTiming();
  }
  std::filesystem::remove_all(tmpl);
}

}  // namespace

BENCHMARK(BM_Mp3StartLateInTheHour)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
