// The real main window's full redraw (every gadget and child window, as after a repaint) and the
// same followed by its composition into the picture the presenter shows, with empty lists; then
// with 35 days of events loaded, one tick's drawing of the lists' part (the Length column's top
// row, the clock when its second changed) timed tick by tick, and the lists' full redraw after a
// selection change.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "model/logger.h"
#include "bench/bench_events.h"
#include "platform/clock.h"
#include "platform/toolkit/gadget.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/window.h"
#include "store/config.h"
#include "ui/mainwindow.h"
#include "ui/readouts.h"

namespace {

int32_t Swallow(Window*, Msg* m) {
  MsgReply(m);
  return MSG_RESULT_REPLIED;
}

Window* Open() {
  LoggerInitAll();
  ConfigSettingsInit();
  ConsoleSetEcho(false);
  ToolkitOptions opt;
  opt.headless = true;
  ToolkitInit(opt);
  ConsoleSetEcho(false);
  MainWindowCreate(Swallow);
  for (int i = 0; i < 12; i++) Printf("11:00:00  - - NEW Hour - - audio/20261218_11.PCM\n");
  return MainWindowGet();
}

void Close() {
  MainWindowDelete();
  ToolkitCloseDown();
}

void BM_MainWindowFullRedraw(benchmark::State& state) {
  Window* main = Open();
  for (auto _ : state) {
    GadgetWindowDraw(main, 0x1f0000);
    PrintfHistory();
    benchmark::DoNotOptimize(main->img.px[0]);
  }
  Close();
}
BENCHMARK(BM_MainWindowFullRedraw)->Unit(benchmark::kMicrosecond);

void BM_MainWindowRedrawAndCompose(benchmark::State& state) {
  Window* main = Open();
  std::vector<uint32_t> out(static_cast<size_t>(main->w) * main->h);
  for (auto _ : state) {
    GadgetWindowDraw(main, 0x1f0000);
    PrintfHistory();
    WindowCompose(main, out.data());
    benchmark::DoNotOptimize(out[0]);
  }
  Close();
}
BENCHMARK(BM_MainWindowRedrawAndCompose)->Unit(benchmark::kMicrosecond);

/*=== with 35 days of events ===*/

void EventsFree() {
  while (EventRecord* r = EventListHead(&Loggers[0].events)) {
    EventRemove(r);
    EventRecordFree(r);
  }
  HighlightedEvent = SelectedDayEvent = CurrentHourMarker = nullptr;
}

// The day shown: the newest (the Length column's walk stops at once) or the oldest, 35 days back
// (each tick walks the whole list to reach it). The clock advances 100 ms a tick, so it draws on
// every tenth.
void BM_ListTickDrawing(benchmark::State& state, bool oldestDay) {
  ClockSetVirtual(ClockLocal{2026, 12, 18, 12, 0, 0, 0});
  Window* main = Open();
  EventRecord* oldest = bench::EventsLoad();
  SelectedDayEvent = oldestDay ? oldest : EventListHead(&Loggers[0].events);
  HighlightedEvent = SelectedDayEvent;
  EventRowsRefresh();
  DayRowsRefresh();
  GadgetWindowDraw(main, 0x1f0000);
  Gadget* length = MainGadgetGet(MAIN_IL_1);
  std::vector<double> us;
  for (auto _ : state) {
    ClockAdvanceTo(ClockMonoMs() + 100);
    auto t0 = std::chrono::steady_clock::now();
    length->flags |= REDRAW_PARTIAL;
    GadgetDraw(length, 0);
    ClockDraw();
    auto t1 = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["max_us"] = us.back();
  }
  EventsFree();
  Close();
  ClockSetReal();
}
BENCHMARK_CAPTURE(BM_ListTickDrawing, newest_day, false)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3000);
BENCHMARK_CAPTURE(BM_ListTickDrawing, day_35_days_back, true)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3000);

// A click in a list or a key: the date list and the three columns drawn whole.
void BM_ListsFullRedraw(benchmark::State& state) {
  Open();
  bench::EventsLoad();
  SelectedDayEvent = HighlightedEvent = EventListHead(&Loggers[0].events);
  EventRowsRefresh();
  DayRowsRefresh();
  const MainGadget lists[] = {MAIN_HL_0, MAIN_IL_0, MAIN_IL_1, MAIN_IL_2};
  for (auto _ : state)
    for (MainGadget m : lists) GadgetDraw(MainGadgetGet(m), 0);
  EventsFree();
  Close();
}
BENCHMARK(BM_ListsFullRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
