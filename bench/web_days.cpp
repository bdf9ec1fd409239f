// What one day costs the web server's routes as the log grows: 35 and 100 days of events (an
// hour marker with its levels and 60 other events an hour) in the web's event copy, and 16
// threads asking again and again for /api/days, one day's /api/events (the middle day, all and
// filtered to the left channel) and one hour's /api/levels. Reported beside the mean time: p50
// and p99 of one answer, each the mean of the threads' own figures. The day asked for is closed:
// after the first request its answer is the one the copy keeps.
//   bench_web_days
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "model/eventlist.h"
#include "model/logger.h"
#include "store/config.h"
#include "web/eventcopy.h"
#include "web/routes.h"

namespace {

enum { BENCH_FIRST_DAY = 20000 };

// Fills logger 0's list with days of events, newest first, and the web's copy from it.
void StoreFill(int days) {
  static int filled = -1;
  if (filled == days) return;
  if (filled < 0) LoggerInitAll(), ConfigSettingsInit();
  WebEventCopyFree();
  EventList* l = &Loggers[0].events;
  while (EventRecord* r = EventListHead(l)) {
    EventRemove(r);
    EventRecordFree(r);
  }
  for (int h = days * 24 - 1; h >= 0; h--) {
    TimeStamp hour = TimeMake(BENCH_FIRST_DAY + h / 24, (h % 24) * TIME_MS_PER_HOUR);
    for (int i = 59; i >= 0; i--) {
      EventRecord* e = EventRecordMake(false, i % 2 ? "L: Voice" : "L: Music");
      e->type = EVENT_VOICE_MUSIC, e->channels = CHANNEL_LEFT;
      e->time = TimeAdd(hour, TimeMake(0, 1000 + i * 59000));
      EventListAddTail(l, e);
    }
    char text[EVENT_TEXT_SIZE];
    CalendarTime c = TimeToCalendar(hour);
    snprintf(text, sizeof text, "- - NEW Hour - - store/%04d%02d%02d_%02d.PCM", c.year, c.month, c.monthDay, c.hour);
    EventRecord* m = EventRecordMake(true, text);
    m->type = EVENT_NEW_HOUR, m->channels = CHANNEL_ALL, m->time = hour;
    LevelHistory* lh = EventLevels(m);
    LevelHistorySetNoData(lh);
    for (int s = 0; s < LEVEL_SLOTS; s++) lh->leftMax[s] = int8_t(-(s % 40));
    EventListAddTail(l, m);
  }
  WebEventCopyInit();
  filled = days;
}

enum { ROUTE_DAYS, ROUTE_EVENTS, ROUTE_EVENTS_LEFT, ROUTE_LEVELS };

void BM_Route(benchmark::State& state) {
  int days = int(state.range(0));
  if (state.thread_index() == 0) StoreFill(days);
  CalendarTime middle = TimeToCalendar(TimeMake(BENCH_FIRST_DAY + days / 2, 0));
  char day[32];
  snprintf(day, sizeof day, "%04d-%02d-%02d", middle.year, middle.month, middle.monthDay);
  WebRequest q;
  switch (state.range(1)) {
    case ROUTE_DAYS: q.path = "/api/days"; break;
    case ROUTE_EVENTS: q.path = "/api/events", q.args = {{"day", day}}; break;
    case ROUTE_EVENTS_LEFT: q.path = "/api/events", q.args = {{"day", day}, {"filter", "L"}}; break;
    default: q.path = "/api/levels", q.args = {{"hour", std::string(day) + " 10"}}; break;
  }
  std::vector<double> ms;
  size_t bytes = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    WebReply r;
    WebRoute(q, &r);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    bytes = r.body.size();
    if (r.status != 200) state.SkipWithError("not 200");
  }
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["p50_ms"] = benchmark::Counter(ms[ms.size() / 2], benchmark::Counter::kAvgThreads);
  state.counters["p99_ms"] = benchmark::Counter(ms[ms.size() * 99 / 100], benchmark::Counter::kAvgThreads);
  state.counters["bytes"] = benchmark::Counter(double(bytes), benchmark::Counter::kAvgThreads);
}

}  // namespace

BENCHMARK(BM_Route)
    ->ArgsProduct({{35, 100}, {ROUTE_DAYS, ROUTE_EVENTS, ROUTE_EVENTS_LEFT, ROUTE_LEVELS}})
    ->ArgNames({"days", "route"})
    ->Threads(16)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
