// One tick's drawing of the meters, the level strips and the hour display in the real main
// window (headless) with 35 days of events loaded: both needles and both strips with a moving
// programme level, the hour display's partial redraw with the cursor advancing 100 ms, and on
// every 150th tick (a new 15-second slot) the hour display in full; the "whole tick" cases add
// the Length column's top row and the clock, so they are all the drawing a tick does. Each tick
// is timed on its own; the counters give the median and the maximum in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "model/eventlist.h"
#include "model/logger.h"
#include "bench/bench_events.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/window.h"
#include "store/config.h"
#include "ui/mainwindow.h"
#include "ui/meters.h"
#include "ui/readouts.h"

namespace {

int32_t Swallow(Window*, Msg* m) {
  MsgReply(m);
  return MSG_RESULT_REPLIED;
}

using bench::EventsLoad;

void Open() {
  LoggerInitAll();
  ConfigSettingsInit();
  ConsoleSetEcho(false);
  ToolkitOptions opt;
  opt.headless = true;
  ToolkitInit(opt);
  MainWindowCreate(Swallow);
}

void Close() {
  MainWindowDelete();
  ToolkitCloseDown();
  while (EventRecord* r = EventListHead(&Loggers[0].events)) {
    EventRemove(r);
    EventRecordFree(r);
  }
  HighlightedEvent = SelectedDayEvent = CurrentHourMarker = nullptr;
}

// A programme level that moves like speech: a syllable every few ticks, pauses between.
int LevelAt(int tick, int channel) {
  int phase = (tick + 3 * channel) % 7;
  return phase < 4 ? 2 - phase * 3 : -30 - phase;
}

// highlightOldest: the highlight 35 days back, so each full hour drawing walks the whole list;
// wholeTick: the Length row and the clock as well.
void BM_TickDrawing(benchmark::State& state, bool highlightOldest, bool wholeTick) {
  Open();
  EventRecord* oldest = EventsLoad();
  SelectedDayEvent = EventListHead(&Loggers[0].events);
  HighlightedEvent = highlightOldest ? oldest : SelectedDayEvent;
  Gadget* meters[2] = {MainGadgetGet(MAIN_METER_LEFT), MainGadgetGet(MAIN_METER_RIGHT)};
  Gadget* strips[2] = {MainGadgetGet(MAIN_STRIP_LEFT), MainGadgetGet(MAIN_STRIP_RIGHT)};
  Gadget* ppos = MainGadgetGet(MAIN_PPOS);
  Gadget* length = MainGadgetGet(MAIN_IL_1);
  ppos->value = HighlightedEvent->time.ms;
  GadgetDraw(ppos, 0);
  std::vector<double> us;
  int tick = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int c = 0; c < 2; c++) MeterDraw(meters[c], LevelAt(tick, c) * 256);
    for (int c = 0; c < 2; c++) LevelStripDraw(strips[c], LevelAt(tick, c) * 256);
    if (tick % 150 == 0) GadgetDraw(ppos, 0);
    ppos->value += 100;
    ppos->flags |= REDRAW_PARTIAL;
    GadgetDraw(ppos, 0);
    if (wholeTick) {
      length->flags |= REDRAW_PARTIAL;
      GadgetDraw(length, 0);
      ClockDraw();
    }
    auto t1 = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    tick++;
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["max_us"] = us.back();
  }
  Close();
}
BENCHMARK_CAPTURE(BM_TickDrawing, highlight_newest, false, false)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3000);
BENCHMARK_CAPTURE(BM_TickDrawing, highlight_35_days_back, true, false)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3000);
BENCHMARK_CAPTURE(BM_TickDrawing, whole_tick_highlight_newest, false, true)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3000);
BENCHMARK_CAPTURE(BM_TickDrawing, whole_tick_highlight_35_days_back, true, true)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3000);

}  // namespace

BENCHMARK_MAIN();
