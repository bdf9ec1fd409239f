// CPU of the recording engine with 8 simulated inputs in real time, every logger recording an
// "MP3 64K" hour file (each encoder on its own thread) and measuring peaks: CPU seconds of all
// threads over wall seconds, and the longest main-thread stall (one wake-up's handling of every
// message waiting). With --virtual it records one simulated hour instead and reports how long
// that took. With --loudness every logger's loudness worker measures its input too.
// Usage: bench_record8_cpu [SECONDS] [--virtual] [--loudness] [--wav FILE] [--format NAME]
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/loudwork.h"
#include "audio/record.h"
#include "model/logger.h"
#include "audio/devices.h"
#include "audio/hourfile.h"
#include "audio/stream.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/sound/sound.h"
#include "store/config.h"

namespace {

double CpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  bool virtualRun = false, loudness = false;
  std::string wav = std::string(KV_SOURCE_DIR) + "/resources/demo.wav";
  const char* format = "MP3 64K";
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--virtual") == 0)
      virtualRun = true;
    else if (strcmp(argv[i], "--loudness") == 0)
      loudness = true;
    else if (strcmp(argv[i], "--wav") == 0 && i + 1 < argc)
      wav = argv[++i];
    else if (strcmp(argv[i], "--format") == 0 && i + 1 < argc)
      format = argv[++i];
    else
      seconds = atoi(argv[i]);
  }
  char tmpl[] = "/tmp/kvbench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  ConsoleSetEcho(false);
  if (virtualRun) {
    ClockSetVirtual({2026, 12, 18, 10, 0, 0, 0});
    seconds = 3600;
  }
  MsgQueueReset();
  std::string list;
  for (int i = 0; i < 8; i++) list += (i ? "," : "") + wav;
  if (SoundSimConfigure(list.c_str(), nullptr, true) != 0) {
    fprintf(stderr, "cannot read %s (make it with scripts/make-demo-audio)\n", wav.c_str());
    return 1;
  }
  SoundDeviceScan();
  RecordSampleRate = 32000;
  snprintf(RecordFormatName, sizeof RecordFormatName, "%s", format);
  std::string paths[LOGGER_COUNT];
  for (int i = 0; i < LOGGER_COUNT; i++) {
    // A folder each: the loudness files beside the hour files are named by the hour alone.
    std::string folder = dir + "/" + std::to_string(i);
    mkdir(folder.c_str(), 0755);
    paths[i] = folder + "/20261218_10.PCM";
    snprintf(LoggerAudio[i].hourFile.path, sizeof LoggerAudio[i].hourFile.path, "%s", paths[i].c_str());
    Loggers[i].recording = true;
  }
  if (loudness) LoudWorkStart(uint32_t(RecordSampleRate));
  RecordStartAll(uint32_t(RecordSampleRate), RecordFormatName);
  int open = 0;
  for (int i = 0; i < LOGGER_COUNT; i++) open += LoggerAudio[i].recorder.device != nullptr;

  double cpu0 = CpuSeconds(), wall0 = WallSeconds();
  int64_t start = ClockMonoMs();
  long buffers = 0;
  double longest = 0, longestCpu = 0;  // ms
  std::vector<double> stalls;
  while (ClockMonoMs() - start < int64_t(seconds) * 1000) {
    Msg* m = MsgWait(int(int64_t(seconds) * 1000 - (ClockMonoMs() - start)));
    if (!m) continue;
    double t0 = WallSeconds(), c0 = ThreadCpuSeconds();
    // One wake-up handles every message that waits: that is how long the tick could be held.
    for (; m; m = MsgWait(0)) {
      if (m->type == MSG_DEVICE) {
        buffers += m->sysMsg == SOUND_MSG_IN_DATA;
        StreamOnDeviceMessage(*m);
      }
      MsgDelete(m);
    }
    double ms = 1000 * (WallSeconds() - t0);
    // The main thread's own CPU in the wake-up: its work without the time a loaded machine
    // kept it off a core.
    longestCpu = std::max(longestCpu, 1000 * (ThreadCpuSeconds() - c0));
    stalls.push_back(ms);
    longest = std::max(longest, ms);
  }
  for (int i = 0; i < LOGGER_COUNT && loudness; i++) LoudWorkSettle(i);
  double cpu = CpuSeconds() - cpu0, wall = WallSeconds() - wall0;
  long size = 0;
  if (loudness) LoudWorkStop();
  for (int i = 0; i < LOGGER_COUNT; i++) {
    RecordClose(i);
    FILE* f = fopen(paths[i].c_str(), "rb");
    if (!f) continue;
    fseek(f, 0, SEEK_END);
    size += ftell(f);
    fclose(f);
  }
  std::sort(stalls.begin(), stalls.end());
  double p99 = stalls.empty() ? 0 : stalls[stalls.size() * 99 / 100];
  if (virtualRun)
    printf("simulated hour, %d inputs: %.2f s wall, %.2f s CPU, %ld buffers, hour files %ld bytes\n", open, wall,
           cpu, buffers, size);
  else
    printf("%d inputs for %.1f s: %.3f s CPU = %.2f %% of one core; %ld buffers, hour files %ld bytes; "
           "main-thread stall longest %.2f ms (its own CPU at most %.2f ms), 99th percentile %.2f ms over %zu "
           "wake-ups\n",
           open, wall, cpu, 100.0 * cpu / wall, buffers, size, longest, longestCpu, p99, stalls.size());
  std::string cmd = "rm -rf " + dir;
  return system(cmd.c_str()) == 0 ? 0 : 1;
}
