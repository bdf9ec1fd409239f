// The real main window's full redraw (every gadget and child window, as after a repaint) and the
// same followed by its composition into the picture the presenter shows. The lists are empty:
// their rows are drawn by the render hook of the list views, measured in toolkit_bench.
#include <benchmark/benchmark.h>

#include <vector>

#include "app/logger.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/window.h"
#include "store/config.h"
#include "ui/mainwindow.h"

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

}  // namespace

BENCHMARK_MAIN();
