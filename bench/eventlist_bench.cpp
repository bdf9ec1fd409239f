// The event list's costs against the length of the log, at 1, 7, 35 and 100 days of events (an
// hour marker with its history and 60 other events an hour): the whole 100 ms tick while
// playing from the oldest day (the highlight follows the play position), and one new event
// logged while the newest day is shown (counts and the lists drawn again). Both run with the
// offscreen main window, as a headless logger has it. Flat is the aim: within 2x of 1 day.
#include <benchmark/benchmark.h>

#include "app/dispatch.h"
#include "app/tick.h"
#include "bench/bench_events.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/window.h"
#include "store/playback.h"
#include "ui/mainwindow.h"

namespace {

const int kTimer = 7;

struct Fixture {
  EventRecord* oldest = nullptr;
  explicit Fixture(int days) {
    ConsoleSetEcho(false);
    // The clock stands half a minute into the hour after the newest loaded one.
    ClockSetVirtual(ClockLocal{2026, 5, 1, 0, 0, 30, 0});
    LoggerInitAll();
    ToolkitOptions opt;
    opt.headless = true;
    ToolkitInit(opt);
    MainWindowCreate(Dispatch);
    oldest = bench::EventsLoad(days);
    TimeStamp now = TimeNow();
    TimeStamp newest = EventListHead(&Loggers[0].events)->time;
    ClockAdvanceTo(ClockMonoMs() +
                   (static_cast<int64_t>(newest.day - now.day) * 24 + 1) * 3600000LL);
    now = TimeNow();
    HourStart = TimeMake(now.day, now.ms / 3600000 * 3600000);  // no rotation in the loop
    SelectedDayEvent = HighlightedEvent = EventListHead(&Loggers[0].events);
    EventRowsRefresh();
    DayRowsRefresh();
    TickSetTimerId(kTimer);
  }
  ~Fixture() {
    Playing = false;
    MainWindowDelete();
    ToolkitCloseDown();
    while (EventRecord* r = EventListHead(&Loggers[0].events)) {
      EventRemove(r);
      EventRecordFree(r);
    }
    LoggerInitAll();
    MsgQueueReset();
    ClockSetReal();
  }
};

void BM_TickWhilePlayingTheOldestDay(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  // Playing from just after the oldest event: the position moves 100 ms a tick through it.
  Playing = true;
  Paused = false;
  PlayBase = TimeAdd(f.oldest->time, TimeMake(0, 1000));
  PlayStartClock = PlayLastTick = ClockMonoMs();
  HighlightedEvent = f.oldest;
  Msg m{};
  m.type = MSG_TIMER;
  m.timerId = kTimer;
  for (auto _ : state) {
    ClockAdvanceTo(ClockMonoMs() + 100);
    TimerTick(&m);
    while (Msg* q = MsgWait(0)) MsgDelete(q);  // the window's redraw requests
  }
  state.counters["highlight_moved_to_day"] = HighlightedEvent ? HighlightedEvent->time.day - f.oldest->time.day : -1;
}

void BM_OneNewEvent(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    EventLog(CHANNEL_LEFT, "L: Voice", EVENT_VOICE_MUSIC);
    while (Msg* q = MsgWait(0)) MsgDelete(q);
  }
}

BENCHMARK(BM_TickWhilePlayingTheOldestDay)->Arg(1)->Arg(7)->Arg(35)->Arg(100)
    ->Iterations(3000)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneNewEvent)->Arg(1)->Arg(7)->Arg(35)->Arg(100)
    ->Iterations(2000)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
