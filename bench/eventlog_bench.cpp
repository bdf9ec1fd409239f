// The hourly event log save and the start-up load on a full 35-day log: 840 hour markers with
// whole level histories and 50,000 other events. The save runs on the thread that drains the
// audio ring (about one second deep), so each should stay well under 50 ms. Besides the hourly
// save the tick saves within a minute of new events, at most once a minute.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "model/logger.h"
#include "platform/console.h"
#include "store/eventlog.h"
#include "store/textfile.h"

namespace {

const int kHours = 35 * 24;
const int kOthers = 50000;

void ClearList() {
  while (EventRecord* r = EventListHead(&Loggers[0].events)) {
    EventRemove(r);
    EventRecordFree(r);
  }
  LoggerInitAll();
}

// Newest first, as the list holds them: each hour's events, then that hour's marker.
void BuildLog() {
  ClearList();
  std::mt19937 rng(35);
  static const char* const kTexts[] = {
      "L: Dead-Air Detected Left Channel", "R: Program Restored Right Channel", "S: Music",
      "L: Voice", "E: CTS Line Active", "S: Dead-Air Detected Stereo"};
  const int32_t firstDay = 733607 - 35;
  int others = 0;
  for (int h = kHours - 1; h >= 0; h--) {
    int32_t day = firstDay + h / 24;
    int32_t hourMs = (h % 24) * TIME_MS_PER_HOUR;
    int inHour = (kOthers - others) / (h + 1);
    for (int i = inHour - 1; i >= 0; i--, others++) {
      EventRecord* r = EventRecordAlloc(false);
      r->type = EVENT_VOICE_MUSIC;
      r->channels = CHANNEL_LEFT;
      r->time = TimeStamp{day, hourMs + 1000 + i * (TIME_MS_PER_HOUR - 2000) / inHour};
      TextCopy(r->text, EVENT_TEXT_SIZE, kTexts[rng() % 6]);
      EventListAddTail(&Loggers[0].events, r);
    }
    EventRecord* m = EventRecordAlloc(true);
    m->type = EVENT_NEW_HOUR;
    m->channels = CHANNEL_ALL;
    m->time = TimeStamp{day, hourMs};
    CalendarTime c = TimeToCalendar(m->time);
    snprintf(m->text, EVENT_TEXT_SIZE, "- - NEW Hour - - /srv/kestrivon/a/%04d%02d%02d_%02d.PCM",
             c.year, c.month, c.monthDay, c.hour);
    LevelHistory* lh = EventLevels(m);
    for (int a = 0; a < LEVEL_ARRAYS; a++)
      for (int s = 0; s < LEVEL_SLOTS; s++)
        LevelHistoryArray(lh, a)[s] = static_cast<int8_t>(static_cast<int>(rng() % 60) - 50);
    EventListAddTail(&Loggers[0].events, m);
  }
}

std::string TempPath() {
  static std::string dir;
  if (dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvbenchXXXXXX").string();
    if (!mkdtemp(pattern.data())) abort();
    dir = pattern;
  }
  return dir + "/kestrivon.dat";
}

void BM_EventLogFormat(benchmark::State& state) {
  BuildLog();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    text.reserve(1 << 20);
    EventLogFormat(&text);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  ClearList();
}

void BM_EventLogSave(benchmark::State& state) {
  BuildLog();
  TextCopy(Loggers[0].logFileName, LOGGER_PATH_SIZE, TempPath().c_str());
  for (auto _ : state) {
    if (EventLogSave() != 0) state.SkipWithError("save failed");
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(TempPath()));
  ClearList();
}

// The tick's test for a due save when nothing is new: what every 100 ms tick pays. The saves
// it makes (at most one a minute, after new events) each cost one BM_EventLogSave.
void BM_EventLogSaveIfDueIdle(benchmark::State& state) {
  BuildLog();
  TextCopy(Loggers[0].logFileName, LOGGER_PATH_SIZE, TempPath().c_str());
  if (EventLogSave() != 0) state.SkipWithError("save failed");
  for (auto _ : state) {
    if (EventLogSaveIfDue() != -1) state.SkipWithError("saved with nothing new");
  }
  ClearList();
}

void BM_EventLogLoad(benchmark::State& state) {
  BuildLog();
  TextCopy(Loggers[0].logFileName, LOGGER_PATH_SIZE, TempPath().c_str());
  if (EventLogSave() != 0) state.SkipWithError("save failed");
  int records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ClearList();
    TextCopy(Loggers[0].logFileName, LOGGER_PATH_SIZE, TempPath().c_str());
    state.ResumeTiming();
    if (EventLogLoad(0) != 0) state.SkipWithError("load failed");
  }
  records = EventListCountBefore(&Loggers[0].events, nullptr);
  state.counters["records"] = records;
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(TempPath()));
  ClearList();
}

BENCHMARK(BM_EventLogFormat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventLogSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventLogSaveIfDueIdle);
BENCHMARK(BM_EventLogLoad)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ConsoleSetEcho(false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(std::filesystem::path(TempPath()).parent_path());
  return 0;
}
