// The recorder's main-thread stall while audio blocks are exported: a simulated input records
// PCM LOG on the real clock through the dispatcher, as the logger's main loop does, for the
// same time with and without two-hour exports one after the other on the idle copy thread,
// while another thread saves a 200 kB file with fsync every half second (an event-log save).
// Reported: the longest handling of one message, the longest gap between two device messages,
// the saves' median and longest fsync, and how much the copies wrote. Run it through
// bench/export_stall.sh, which makes the kernel write dirty pages back within seconds.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/record.h"
#include "app/dispatch.h"
#include "model/logger.h"
#include "app/tick.h"
#include "audio/devices.h"
#include "audio/stream.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/process.h"
#include "platform/sound/sound.h"
#include "platform/toolkit/window.h"
#include "store/config.h"
#include "store/export.h"
#include "store/hourstore.h"

namespace {

const char* const SOURCE_DIR = getenv("KV_EXPORT_HOURS");  // folder with the two hour files

void WavWrite(const std::string& path) {
  const uint32_t frames = 32000;
  std::vector<uint8_t> w(EXPORT_WAV_HEADER + frames * 4, 0);
  ExportWavHeader(w.data(), 32000, 2, frames * 4, TimeStamp{0, 0});
  for (uint32_t i = 0; i < frames * 2; i++) {
    int16_t s = int16_t((i * 97) % 16000 - 8000);
    memcpy(&w[EXPORT_WAV_HEADER + 2 * i], &s, 2);
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(w.data()), std::streamsize(w.size()));
}

struct CopyArgs {
  TimeStamp start;
  char out[EXPORT_PATH_SIZE];
  std::atomic<int> done{0};
  std::atomic<int> result{-1};
};

void CopyBody(void* p) {
  auto* a = static_cast<CopyArgs*>(p);
  a->result = AudioBlockCopy(1, a->start, 2LL * 3600000, a->out, sizeof a->out);
  a->done = 1;
}

// The concurrent save: write and fsync a file every 500 ms until stop; fsync times in ms.
struct SaveArgs {
  std::string path;
  std::atomic<bool> stop{false};
  std::vector<double> fsyncMs;
};

void SaveBody(SaveArgs* a) {
  std::string text(200000, 'e');
  while (!a->stop) {
    FILE* f = fopen(a->path.c_str(), "wb");
    if (!f) return;
    fwrite(text.data(), 1, text.size(), f);
    fflush(f);
    auto t0 = std::chrono::steady_clock::now();
    fsync(fileno(f));
    a->fsyncMs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1000);
    fclose(f);
    usleep(500000);
  }
}

// args: 0 without an export, 1 with the MP3 block, 2 with the PCM LOG block.
void BM_RecordStall(benchmark::State& state) {
  int mode = int(state.range(0));
  char tmpl[] = "/tmp/kv_stall_XXXXXX";
  std::string dir = std::string(mkdtemp(tmpl)) + "/";
  std::filesystem::create_directory(dir + "store");
  WavWrite(dir + "in.wav");
  ConsoleSetEcho(false);
  LoggerInitAll();
  snprintf(Loggers[0].storagePaths[0], LOGGER_PATH_SIZE, "%sstore/", dir.c_str());
  snprintf(RecordFormatName, sizeof RecordFormatName, "PCM LOG");
  RecordSampleRate = 32000;
  // The export reads logger 1's folder: the two hours made by bench/export_speed.sh.
  const char* sub = mode == 1 ? "mp3/" : "log/";
  if (SOURCE_DIR) snprintf(Loggers[1].storagePaths[0], LOGGER_PATH_SIZE, "%s/%s", SOURCE_DIR, sub);
  SoundSimConfigure((dir + "in.wav").c_str(), nullptr, true);
  SoundDeviceScan();
  RecordStartAll(uint32_t(RecordSampleRate), RecordFormatName);
  TickNewHour(TimeNow());
  using Clock = std::chrono::steady_clock;
  double worstHandle = 0, worstGap = 0;
  int64_t copied = 0;
  std::vector<double> fsyncMs;
  std::vector<std::string> outputs;
  for (auto _ : state) {
    SaveArgs save;
    save.path = dir + "save.dat";
    std::thread saver(SaveBody, &save);
    CopyArgs args;
    args.start = TimeMake(TimeDayOfDate(2026, 3, 4), 10 * 3600000);
    bool copying = mode != 0 && SOURCE_DIR;
    args.done = 1;
    auto end = Clock::now() + std::chrono::seconds(20);
    auto lastDevice = Clock::now();
    while (Clock::now() < end) {
      if (copying && args.done) {  // the next block as soon as the last is written
        // Each to a name of its own, deleted after the measurement: freeing a file of a
        // gigabyte takes the deleting thread a good part of a second.
        if (args.result >= 0) outputs.push_back(args.out);
        snprintf(args.out, sizeof args.out, "%sblock%zu", dir.c_str(), outputs.size());
        args.done = 0;
        ProcessThreadStartIdle(CopyBody, &args);
      }
      Msg* m = MsgWait(50);
      if (!m) continue;
      bool device = m->type == MSG_DEVICE;
      auto t0 = Clock::now();
      if (device) worstGap = std::max(worstGap, std::chrono::duration<double>(t0 - lastDevice).count() * 1000);
      MsgRoute(m);
      auto t1 = Clock::now();
      worstHandle = std::max(worstHandle, std::chrono::duration<double>(t1 - t0).count() * 1000);
      if (device) lastDevice = t1;
    }
    save.stop = true;
    saver.join();
    fsyncMs = save.fsyncMs;
    if (copying) {
      while (!args.done) usleep(10000);  // the next round starts on a quiet machine
      outputs.push_back(args.out);
    }
    for (const std::string& out : outputs) {
      std::error_code ec;
      copied += int64_t(std::filesystem::file_size(out, ec));
      std::filesystem::remove(out, ec);
    }
    outputs.clear();
  }
  std::sort(fsyncMs.begin(), fsyncMs.end());
  state.counters["fsync_median_ms"] = fsyncMs.empty() ? 0 : fsyncMs[fsyncMs.size() / 2];
  state.counters["fsync_max_ms"] = fsyncMs.empty() ? 0 : fsyncMs.back();
  state.counters["max_handle_ms"] = worstHandle;
  state.counters["max_device_gap_ms"] = worstGap;
  state.counters["copied_MB"] = double(copied) / 1e6;
  RecordClose(0);
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_RecordStall)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  MsgProcTaskSet(Dispatch);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
