// The main-thread stall at an hour change with 35 days of hour files and events present: the
// new-hour processing of the tick (rotation with folder choice, purge, event trim, hour marker,
// the event log save's main-thread part) on a running simulated recording, timed per hour
// change: logger 0 alone, and 8 recording loggers with 35 days of files and events each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "audio/record.h"
#include "analysis/levels.h"
#include "app/dispatch.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "app/tick.h"
#include "audio/devices.h"
#include "audio/stream.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/msgqueue.h"
#include "platform/sound/sound.h"
#include "store/config.h"
#include "store/eventlog.h"
#include "store/hourstore.h"
#include "ui/mainwindow.h"

namespace {

struct Setup {
  std::string dir, store, wav;
  int64_t hourMono = 0;  // ClockMonoMs of the next hour change
};

// A short stereo WAV for the simulated input.
void WavWrite(const std::string& path) {
  const uint32_t frames = 32000;
  std::vector<uint8_t> w(44 + frames * 4, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) w[at + i] = (uint8_t)(v >> (8 * i));
  };
  memcpy(&w[0], "RIFF", 4);
  put32(4, 36 + frames * 4);
  memcpy(&w[8], "WAVEfmt ", 8);
  put32(16, 16);
  put32(20, 1 | (2 << 16));
  put32(24, 32000);
  put32(28, 128000);
  put32(32, 4 | (16 << 16));
  memcpy(&w[36], "data", 4);
  put32(40, frames * 4);
  std::ofstream(path, std::ios::binary).write((const char*)w.data(), (std::streamsize)w.size());
}

// Hour files of 35 days before the clock's start: small files, except the one that expires at
// each measured hour change, which is as large as a real hour of the format.
void HourFilesMake(const std::string& store, int hours, int64_t fullBytes) {
  TimeStamp now = TimeNow();
  for (int h = 35 * 24; h > 0; h--) {
    TimeStamp t = TimeDiff(now, TimeMake(h / 24, (h % 24) * 3600000));
    CalendarTime c = TimeToCalendar(t);
    char name[64];
    snprintf(name, sizeof name, "%s%04d%02d%02d_%02d.PCM", store.c_str(), (int)c.year,
             (int)c.month, (int)c.monthDay, (int)c.hour);
    std::ofstream f(name, std::ios::binary);
    bool expires = h > 35 * 24 - hours - 1;
    std::vector<char> block(1 << 20, 1);
    int64_t size = expires ? fullBytes : 4096;
    for (int64_t done = 0; done < size; done += (int64_t)block.size()) {
      f.write(block.data(), (std::streamsize)std::min<int64_t>(size - done, block.size()));
    }
  }
}

void BM_HourChange(benchmark::State& state, const char* format, int64_t hourBytes, bool window, int loggers) {
  Setup s;
  char tmpl[] = "/tmp/kv_bench_XXXXXX";
  s.dir = std::string(mkdtemp(tmpl)) + "/";
  s.store = s.dir + "store/";
  s.wav = s.dir + "in.wav";
  for (int i = 0; i < loggers; i++) std::filesystem::create_directories(s.store + std::to_string(i));
  WavWrite(s.wav);
  ConsoleSetEcho(false);
  if (window) {
    // The offscreen main window: the purge then draws its progress strip, the rotation the
    // format field, the event log the lists, as in a headless run.
    ToolkitOptions opt;
    opt.headless = true;
    ToolkitInit(opt);
    MainWindowCreate(Dispatch);
  }

  // The clock starts 35 days before the measured hours, events are logged across those days.
  ClockSetVirtual(ClockLocal{2026, 5, 1, 0, 0, 30, 0});
  LoggerInitAll();
  for (int i = 0; i < loggers; i++) {
    snprintf(Loggers[i].storagePaths[0], LOGGER_PATH_SIZE, "%s%d/", s.store.c_str(), i);
    snprintf(Loggers[i].logFileName, LOGGER_PATH_SIZE, "%skestrivon%d.dat", s.dir.c_str(), i);
    Loggers[i].recording = true;
  }
  snprintf(RecordFormatName, sizeof RecordFormatName, "%s", format);
  RecordSampleRate = 32000;
  // 840 hour markers with full histories and 50,400 other events, one hour apart, put straight
  // into the list (logging them one by one would recount the views 50,000 times).
  TimeStamp t = TimeNow();
  for (int L = 0; L < loggers; L++) {
    EventRecord* newestMarker = nullptr;
    for (int h = 0; h < 840; h++) {
      for (int i = 0; i < 60; i++) {
        EventRecord* e = EventRecordAlloc(false);
        e->type = 9;
        e->channels = 2;
        e->time = TimeAdd(t, TimeMake(h / 24, (h % 24) * 3600000 + 1000 + i * 59000));
        snprintf(e->text, sizeof e->text, "%s", i % 2 ? "L: Voice" : "L: Music");
        EventListAddHead(&Loggers[L].events, e);
      }
      EventRecord* m = EventRecordAlloc(true);
      m->type = 0;
      m->channels = 15;
      m->time = TimeAdd(t, TimeMake((h + 1) / 24, ((h + 1) % 24) * 3600000));
      snprintf(m->text, sizeof m->text, "- - NEW Hour - - marker %d", h);
      LevelHistory* lh = EventLevels(m);
      for (int k = 0; k < LEVEL_SLOTS; k++) {
        lh->leftMax[k] = lh->rightMax[k] = (int8_t)(k % 13);
        lh->leftMin[k] = lh->rightMin[k] = (int8_t)(k % 13 - 20);
      }
      EventListAddHead(&Loggers[L].events, m);
      newestMarker = m;
    }
    Loggers[L].hourMarker = newestMarker;
  }
  ClockAdvanceTo(ClockMonoMs() + 840LL * 3600000);
  for (int i = 0; i < loggers; i++)
    HourFilesMake(s.store + std::to_string(i) + "/", (int)state.max_iterations + 1, hourBytes);
  sync();  // the set-up's gigabytes must not be written back during the measured hours
  std::string inputs = s.wav;
  for (int i = 1; i < loggers; i++) inputs += "," + s.wav;
  SoundSimConfigure(inputs.c_str(), nullptr, true);
  SoundDeviceScan();
  RecordStartAll(uint32_t(RecordSampleRate), RecordFormatName);
  TickNewHour(TimeNow());  // opens the current hour file as start-up does

  // Each hour change is timed whole, and its parts (rotation with purge and trim, the marker,
  // the log save) one by one on the same kind of hour change.
  std::vector<double> ms;
  double partRotate = 0, partSave = 0, partPurge = 0, partTrim = 0;
  int n = 0;
  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point a) {
    return std::chrono::duration<double>(Clock::now() - a).count() * 1000;
  };
  for (auto _ : state) {
    FileDeleteFlush();  // the last hour's deletions ended long before the next hour in practice
    int64_t next = (ClockMonoMs() / 3600000 + 1) * 3600000 + 50;
    ClockAdvanceTo(next);
    auto t0 = Clock::now();
    TickNewHour(TimeNow());
    double d = since(t0) / 1000;
    ms.push_back(d * 1000);
    state.SetIterationTime(d);
    // The parts, on the state the hour change left (the purge finds nothing new to delete).
    t0 = Clock::now();
    StoragePurge();
    partPurge += since(t0);
    t0 = Clock::now();
    EventListTrim();
    partTrim += since(t0);
    t0 = Clock::now();
    EventLogSaveStart();  // the main thread's part; the worker writes the file
    partSave += since(t0);
    EventLogSaveWait();
    t0 = Clock::now();
    HourRotate(TimeNow());
    partRotate += since(t0);
    n++;
  }
  state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
  state.counters["rotate_ms"] = partRotate / n;
  state.counters["purge_ms"] = partPurge / n;
  state.counters["trim_ms"] = partTrim / n;
  state.counters["save_ms"] = partSave / n;
  state.counters["events"] = EventListCountBefore(&Loggers[0].events, nullptr);
  EventLogSaveWait();
  for (int i = 0; i < loggers; i++) RecordClose(i);
  for (int i = 1; i < loggers; i++) Loggers[i].recording = false;
  if (window) {
    MainWindowDelete();
    ToolkitCloseDown();
  }
  std::filesystem::remove_all(s.dir);
}

}  // namespace

BENCHMARK_CAPTURE(BM_HourChange, mp3_64k, "MP3 64K", 28800000LL, false, 1)
    ->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HourChange, mp3_64k_window, "MP3 64K", 28800000LL, true, 1)
    ->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HourChange, pcm_log, "PCM LOG", 230400000LL, false, 1)
    ->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HourChange, mp3_64k_8_loggers, "MP3 64K", 28800000LL, false, 8)
    ->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
