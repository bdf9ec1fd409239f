// The main thread's longest stall over a simulated day of recording: 35 days of events and
// hour files present, "MP3 64K", a start at hh:59:30 (so the first hour is padded and the
// second comes half a minute later), an event every 30 s (so the event log is saved every
// minute) and 24 hour changes. The logger's own loop runs with the offscreen window: each
// message is routed as the main loop routes it, timed in the main thread's own CPU time (what it
// did, not what the machine's other work took from it) and on the wall clock. Reported: the
// start (first tick), the longest handling of one message after it, and the 99.9th percentile.
// Run with KV_DAY_HOURS=N for a shorter day.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/tick.h"
#include "audio/devices.h"
#include "audio/stream.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/sound/sound.h"
#include "platform/toolkit/window.h"
#include "store/config.h"
#include "store/eventlog.h"
#include "store/hourstore.h"
#include "ui/mainwindow.h"

#if __has_include("audio/record.h")
#include "audio/record.h"
#define KV_RECORD_START() RecordStartAll(uint32_t(RecordSampleRate), RecordFormatName)
#else
#define KV_RECORD_START() RecordStartAll()
#endif

namespace {

void WavWrite(const std::string& path) {
  const uint32_t frames = 32000 * 4;
  std::vector<int16_t> w(22 + frames * 2, 0);
  uint8_t* h = reinterpret_cast<uint8_t*>(w.data());
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) h[at + i] = uint8_t(v >> (8 * i));
  };
  memcpy(h, "RIFF", 4);
  put32(4, 36 + frames * 4);
  memcpy(h + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put32(20, 1 | (2 << 16));
  put32(24, 32000);
  put32(28, 128000);
  put32(32, 4 | (16 << 16));
  memcpy(h + 36, "data", 4);
  put32(40, frames * 4);
  for (uint32_t i = 0; i < frames * 2; i++) w[22 + i] = int16_t(((i / 2) * 37) % 12000 - 6000);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(w.data()), std::streamsize(w.size() * 2));
}

void EventEvery30s(void*, int64_t dueMs) {
  EventLog(CHANNEL_EXTERNAL, "E: COM1 CTS line HIGH", EVENT_EXTERNAL);
  MsgEventSchedule(dueMs + 30000, EventEvery30s, nullptr);
}

void BM_DayStall(benchmark::State& state) {
  int hours = getenv("KV_DAY_HOURS") ? atoi(getenv("KV_DAY_HOURS")) : 24;
  char tmpl[] = "/tmp/kv_day_XXXXXX";
  std::string dir = std::string(mkdtemp(tmpl)) + "/", store = dir + "store/";
  std::filesystem::create_directory(store);
  WavWrite(dir + "in.wav");
  ConsoleSetEcho(false);
  ToolkitOptions opt;
  opt.headless = true;
  ToolkitInit(opt);
  MainWindowCreate(Dispatch);
  ClockSetVirtual(ClockLocal{2026, 5, 1, 0, 0, 0, 0});
  LoggerInitAll();
  snprintf(Loggers[0].storagePaths[0], LOGGER_PATH_SIZE, "%s", store.c_str());
  snprintf(Loggers[0].logFileName, LOGGER_PATH_SIZE, "%skestrivon.dat", dir.c_str());
  snprintf(RecordFormatName, sizeof RecordFormatName, "MP3 64K");
  RecordSampleRate = 32000;
  // 35 days of events (an hour marker with its history and 60 others an hour) and hour files.
  TimeStamp t = TimeNow();
  EventRecord* newestMarker = nullptr;
  for (int h = 0; h < 840; h++) {
    EventRecord* m = EventRecordAlloc(true);
    m->type = EVENT_NEW_HOUR;
    m->channels = CHANNEL_ALL;
    m->time = TimeAdd(t, TimeMake(h / 24, (h % 24) * 3600000));
    snprintf(m->text, sizeof m->text, "- - NEW Hour - - marker %d", h);
    LevelHistory* lh = EventLevels(m);
    for (int k = 0; k < LEVEL_SLOTS; k++) {
      lh->leftMax[k] = lh->rightMax[k] = int8_t(k % 13);
      lh->leftMin[k] = lh->rightMin[k] = int8_t(k % 13 - 20);
    }
    EventListAddHead(&Loggers[0].events, m);
    newestMarker = m;
    for (int i = 0; i < 60; i++) {
      EventRecord* e = EventRecordAlloc(false);
      e->type = EVENT_VOICE_MUSIC;
      e->channels = CHANNEL_LEFT;
      e->time = TimeAdd(t, TimeMake(h / 24, (h % 24) * 3600000 + 1000 + i * 59000));
      snprintf(e->text, sizeof e->text, "%s", i % 2 ? "L: Voice" : "L: Music");
      EventListAddHead(&Loggers[0].events, e);
    }
    CalendarTime c = TimeToCalendar(m->time);
    char name[64];
    snprintf(name, sizeof name, "%s%04d%02d%02d_%02d.PCM", store.c_str(), int(c.year), int(c.month),
             int(c.monthDay), int(c.hour));
    std::ofstream(name) << std::string(4096, 'x');
  }
  CurrentHourMarker = newestMarker;
  // The start: 23:59:30 after the 35 loaded days, half a minute before an hour change.
  ClockAdvanceTo(ClockMonoMs() + 840LL * 3600000 - 30000);
  SoundSimConfigure((dir + "in.wav").c_str(), nullptr, true);
  SoundDeviceScan();
  KV_RECORD_START();
  TickSetTimerId(MsgTimerStart(TICK_TIMER_REQUEST, TICK_PERIOD_MS));
  MsgEventSchedule(ClockMonoMs() + 15000, EventEvery30s, nullptr);

  using Clock = std::chrono::steady_clock;
  auto cpuMs = [] {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
  };
  std::vector<float> handle;
  double wallMax = 0;
  double start = 0;
  int64_t end = ClockMonoMs() + int64_t(hours) * 3600000 + 30000;
  for (auto _ : state) {
    bool first = true;
    while (ClockMonoMs() < end) {
      Msg* m = MsgWait(-1);
      if (!m) continue;
      bool tick = m->type == MSG_TIMER;
      auto t0 = Clock::now();
      double c0 = cpuMs();
      MsgRoute(m);
      double ms = cpuMs() - c0;
      double wall = std::chrono::duration<double>(Clock::now() - t0).count() * 1000;
      if (first && tick) {
        start = ms;  // the start's new-hour processing
        first = false;
        continue;
      }
      handle.push_back(float(ms));
      wallMax = std::max(wallMax, wall);
      if (ms > 5 && getenv("KV_DAY_TRACE"))
        fprintf(stderr, "%s %.2f ms at %lld s\n", tick ? "tick" : "other", ms,
                (long long)(ClockMonoMs() - end + int64_t(hours) * 3600000 + 30000) / 1000);
    }
  }
  std::sort(handle.begin(), handle.end());
  state.counters["start_ms"] = start;
  state.counters["max_ms"] = handle.empty() ? 0 : handle.back();
  state.counters["max_wall_ms"] = wallMax;
  state.counters["p999_ms"] = handle.empty() ? 0 : handle[handle.size() * 999 / 1000];
  state.counters["over_5ms"] = double(std::count_if(handle.begin(), handle.end(), [](float v) { return v > 5; }));
  state.counters["messages"] = double(handle.size());
  EventLogSave();  // the last save finished before the folder goes
  RecordClose(0);
  MainWindowDelete();
  ToolkitCloseDown();
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_DayStall)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  MsgProcTaskSet(Dispatch);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
