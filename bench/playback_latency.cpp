// Time from a play command to the first audible sample at the output, on the real clock: with
// the simulated output (its timeline starts the audio at the frame of the device restart, so
// the figure is the work PlayStart does before it) and with ALSA's file plugin over the null
// device (the first byte the device thread hands to the file). Median and maximum over the
// repetitions; "PCM 16Bit" and "MP3 64K" hour files of ten seconds.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/record.h"
#include "model/logger.h"
#include "audio/codec.h"
#include "audio/devices.h"
#include "audio/hourfile.h"
#include "audio/mp3.h"
#include "audio/stream.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/sound/sound.h"
#include "store/hourstore.h"
#include "store/playback.h"

namespace {

const char* const FORMATS[] = {"PCM 16Bit", "MP3 64K"};

struct Setup {
  std::string dir, raw;
  TimeStamp at{};
};

// Ten seconds of a tone (never silent) stored in format as the hour file of now's hour.
bool StoreHour(const Setup& s, const char* format) {
  char name[32];
  HourFileNameOf(s.at, name, sizeof name);
  HourFile hf{};
  hf.flags = HOURFILE_WRITE;
  snprintf(hf.path, sizeof hf.path, "%s/%s", s.dir.c_str(), name);
  snprintf(hf.formatName, sizeof hf.formatName, "%s", format);
  hf.sampleRate = 32000;
  hf.channels = 2;
  hf.bitsPerSample = 16;
  if (HourFileOpen(&hf) != 0) return false;
  AudioStream w{};
  w.flags = STREAM_RECORD;
  w.hourFile = &hf;
  bool mp3 = Mp3FormatDecodes(format);
  if (mp3 && Mp3EncoderOpen(&w) != 0) return false;
  std::vector<int16_t> buf(2048);
  for (int b = 0; b < 10 * 32000 / 1024; b++) {
    for (int i = 0; i < 1024; i++) buf[2 * size_t(i)] = buf[2 * size_t(i) + 1] = int16_t(((b * 1024 + i) % 64 - 32) * 500);
    StreamWriteChunk(&w, reinterpret_cast<uint8_t*>(buf.data()), 4096, format);
  }
  if (mp3) Mp3EncoderClose(&w);
  HourFileClose(&hf);
  return true;
}

Setup Prepare(const char* format) {
  char tmpl[] = "/tmp/kvlatency-XXXXXX";
  Setup s;
  s.dir = mkdtemp(tmpl);
  ConsoleSetEcho(false);
  MsgQueueReset();
  LoggerInitAll();
  snprintf(Loggers[0].storagePaths[0], LOGGER_PATH_SIZE, "%s/", s.dir.c_str());
  EventFilter = 15;
  TimeStamp now = TimeNow();
  s.at = TimeMake(now.day, now.ms / 3600000 * 3600000 + 1000);  // one second into this hour
  StoreHour(s, format);
  return s;
}

void Cleanup(const Setup& s) {
  if (Playing) PlayStop();
  std::string cmd = "rm -rf " + s.dir;
  if (system(cmd.c_str()) != 0) fprintf(stderr, "cleanup of %s failed\n", s.dir.c_str());
}

void Drain() {
  while (Msg* m = MsgWait(0)) {
    if (m->type == MSG_DEVICE) StreamOnDeviceMessage(*m);
    MsgDelete(m);
  }
}

void BM_PlayToSoundSimulated(benchmark::State& state) {
  const char* format = FORMATS[state.range(0)];
  Setup s = Prepare(format);
  SoundSimConfigure(nullptr, (s.dir + "/out.wav").c_str(), false);
  SoundDevices = SoundDeviceTable{};
  SoundDeviceScan();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    PlayStart(s.at);  // the audio begins at the device restart inside
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    PlayStop();
    Drain();
  }
  state.SetLabel(format);
  Cleanup(s);
  SoundSimReset();
  MsgQueueReset();
}

void BM_PlayToSoundAlsaFile(benchmark::State& state) {
  const char* format = FORMATS[state.range(0)];
  Setup s = Prepare(format);
  s.raw = s.dir + "/played.raw";
  std::string conf = s.dir + "/asound.conf";
  {
    std::ofstream c(conf);
    c << "pcm.!default { type plug slave.pcm \"kvplay\" }\n"
      << "pcm.kvplay { type file slave.pcm \"kvnull\" file \"" << s.raw << "\" format \"raw\" }\n"
      << "pcm.kvnull { type null }\n";
  }
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  SoundSimReset();
  SoundAlsaRescan();
  SoundAlsaOffer("kvplay", "Latency File", false);
  SoundDevices = SoundDeviceTable{};
  SoundDeviceScan();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    PlayStart(s.at);
    struct stat st {};
    bool heard = false;
    while (!heard && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2)) {
      heard = stat(s.raw.c_str(), &st) == 0 && st.st_size > 0;
      if (!heard) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    auto t1 = std::chrono::steady_clock::now();
    if (!heard) state.SkipWithError("nothing reached the device");
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    PlayStop();
    Drain();
    remove(s.raw.c_str());
  }
  state.SetLabel(format);
  Cleanup(s);
  unsetenv("ALSA_CONFIG_PATH");
  SoundAlsaRescan();
}

double Max(const std::vector<double>& v) {
  double m = 0;
  for (double x : v) m = x > m ? x : m;
  return m;
}

}  // namespace

BENCHMARK(BM_PlayToSoundSimulated)->DenseRange(0, 1)->UseManualTime()->Iterations(1)->Repetitions(40)
    ->ComputeStatistics("max", Max)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayToSoundAlsaFile)->DenseRange(0, 1)->UseManualTime()->Iterations(1)->Repetitions(40)
    ->ComputeStatistics("max", Max)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
