// CPU of the recording engine with 8 simulated inputs in real time, logger 0 writing an
// "MP3 64K" hour file and all 8 measuring peaks: CPU seconds over wall seconds. With --virtual
// it records one simulated hour instead and reports how long that took.
// Usage: bench_record8_cpu [SECONDS] [--virtual] [--wav FILE] [--format NAME]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  bool virtualRun = false;
  std::string wav = std::string(KV_SOURCE_DIR) + "/resources/demo.wav";
  const char* format = "MP3 64K";
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--virtual") == 0)
      virtualRun = true;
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
  std::string path = dir + "/20261218_10.PCM";
  snprintf(LoggerAudio[0].hourFile.path, sizeof LoggerAudio[0].hourFile.path, "%s", path.c_str());
  RecordStartAll(uint32_t(RecordSampleRate), RecordFormatName);
  int open = 0;
  for (int i = 0; i < LOGGER_COUNT; i++) open += LoggerAudio[i].recorder.device != nullptr;

  double cpu0 = CpuSeconds(), wall0 = WallSeconds();
  int64_t start = ClockMonoMs();
  long buffers = 0;
  while (ClockMonoMs() - start < int64_t(seconds) * 1000) {
    Msg* m = MsgWait(int(int64_t(seconds) * 1000 - (ClockMonoMs() - start)));
    if (!m) continue;
    if (m->type == MSG_DEVICE) {
      buffers += m->sysMsg == SOUND_MSG_IN_DATA;
      StreamOnDeviceMessage(*m);
    }
    MsgDelete(m);
  }
  double cpu = CpuSeconds() - cpu0, wall = WallSeconds() - wall0;
  RecordClose(0);
  FILE* f = fopen(path.c_str(), "rb");
  long size = 0;
  if (f) {
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    fclose(f);
  }
  if (virtualRun)
    printf("simulated hour, %d inputs: %.2f s wall, %.2f s CPU, %ld buffers, hour file %ld bytes\n", open, wall,
           cpu, buffers, size);
  else
    printf("%d inputs for %.1f s: %.3f s CPU = %.2f %% of one core; %ld buffers, hour file %ld bytes\n", open,
           wall, cpu, 100.0 * cpu / wall, buffers, size);
  std::string cmd = "rm -rf " + dir;
  return system(cmd.c_str()) == 0 ? 0 : 1;
}
