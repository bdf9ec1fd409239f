// How fast the message queue runs a simulated hour: the 100 ms tick timer plus a 10 ms
// scheduled poll (as the line monitor runs under the virtual clock), and plain post/wait.
#include "platform/clock.h"
#include "platform/msgqueue.h"

#include <benchmark/benchmark.h>

static void PollStep(void* user, int64_t due) {
  ++*static_cast<int64_t*>(user);
  MsgEventSchedule(due + 10, PollStep, user);
}

static void BM_VirtualHour(benchmark::State& state) {
  int64_t ticks = 0, polls = 0;
  for (auto _ : state) {
    ClockSetVirtual({2008, 12, 12, 10, 0, 0, 0});
    MsgQueueReset();
    int64_t start = ClockMonoMs();
    MsgTimerStart(1, 100);
    MsgEventSchedule(start + 10, PollStep, &polls);
    while (Msg* m = MsgWait()) {
      ticks++;
      MsgDelete(m);
      if (ClockMonoMs() - start >= 3600000) break;
    }
  }
  state.counters["ticks_per_hour"] = static_cast<double>(ticks) / state.iterations();
  state.counters["polls_per_hour"] = static_cast<double>(polls) / state.iterations();
  MsgQueueReset();
  ClockSetReal();
}
BENCHMARK(BM_VirtualHour)->Unit(benchmark::kMillisecond);

static void BM_PostWait(benchmark::State& state) {
  ClockSetReal();
  MsgQueueReset();
  Msg m{};
  m.type = MSG_DEVICE;
  for (auto _ : state) {
    MsgPost(m);
    MsgDelete(MsgWait(0));
  }
  MsgQueueReset();
}
BENCHMARK(BM_PostWait);

BENCHMARK_MAIN();
