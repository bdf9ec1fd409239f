// Toolkit drawing costs: a full redraw of a 640 x 480 window laid out like the logger's main
// window (about 40 gadgets, three child windows, list rows of text), its composition into the
// picture the presenter shows, and the per-tick partial redraw of one list column.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "platform/console.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/png.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/window.h"

namespace {

// Fills the column from the bottom up in 14-pixel steps and stops when the next row would start at
// or above 0, so the limit of 99 is only a ceiling. With y 2 and h 230 the rows run from 218 down
// to 8, which makes 16.
int RenderRows(Gadget* g, int x, int y, int w, int h) {
  Img* img = WindowImg(g->window);
  ImgSetFont(img, g->id == GadgetId("IL_2") ? 1 : 2);
  ImgSetPen(img, 0, ImgPal(0));
  ImgSetPen(img, 1, ImgPal(11));
  int rows = (g->flags & REDRAW_PARTIAL) ? 1 : 99;
  for (int r = 0, ry = y + h - 14; r < rows && ry > 0; r++, ry -= 14) {
    // The fitted count serves as both width and precision, so a narrow column cuts the text
    // instead of letting it run into its neighbour. It is measured again for each row, so that
    // cost is part of the timing.
    int fit = ImgTextFit(img, "L: Dead-Air Detected Left Channel", -1, w - 5, nullptr);
    ImgPrintfXY(img, x + 3, ry, "%-*.*s", fit, fit, "L: Dead-Air Detected Left Channel");
  }
  // One draw uses up the partial request; left set, it would cut the next full redraw to a single
  // row as well.
  g->flags &= ~REDRAW_PARTIAL;
  return 0;
}

// Prints 60 pixels to the left of the x it is given, so the space beside the gadget must be kept
// free for the label.
int RenderLabel(Gadget* g, int x, int y, int w, int h) {
  Img* img = WindowImg(g->window);
  ImgSetPen(img, 0, ImgPal(18));
  ImgSetPen(img, 1, ImgPal(11));
  ImgPrintXY(img, x - 60, y + 3, "Label");
  return 0;
}

struct Layout {
  Window* main = nullptr;
  Gadget* length = nullptr;
  BitMap* face = nullptr;
};

// Builds the window on the first call and hands out the same pointers afterwards. Whichever
// benchmark runs first pays for the setup, and all of them draw the same gadgets, so state left on
// a gadget carries over to the next benchmark.
Layout Build() {
  static Layout l;
  if (l.main) return l;
  ToolkitOptions opt;
  opt.headless = true;
  ToolkitInit(opt);
  ConsoleSetEcho(false);
  FontSpec arial;
  FontOpen(1, arial);
  FontSpec ms;
  ms.face = "MS Sans Serif";
  FontOpen(2, ms);
  arial.height = 14;
  FontOpen(4, arial);
  l.face = BitMapLoad("METER_FACE");
  WindowSpec s;
  s.x = 0, s.y = 25, s.w = 640, s.h = 480;
  s.title = "Kestrivon Vesmar 2.7";
  s.flags = WINDOW_FRAME;
  l.main = WindowCreate(s);
  auto add = [](Window* w, GadgetKind k, uint32_t id, int x, int y, int wd, int ht) {
    GadgetSpec g;
    g.id = id, g.kind = k, g.x = x, g.y = y, g.w = wd, g.h = ht;
    g.help = "help";
    return GadgetCreate(w, g);
  };
  for (int i = 0; i < 2; i++) {
    Gadget* m = add(l.main, GADGET_CUSTOM, 1, 6 + 128 * i, 22, 128, i ? 64 : 20);
    m->face = l.face;
    add(l.main, GADGET_CUSTOM, 1, 9 + 128 * i, 8, 120, 24);
  }
  for (int i = 0; i < 4; i++) add(l.main, GADGET_CHECKBOX, GadgetId("SHOL"), 330 + 20 * i, 180, 13, 15);
  for (int i = 0; i < 8; i++) add(l.main, GADGET_RADIO, GadgetId("LOGR"), 430 + 20 * i, 180, 13, 15);
  const GadgetSymbol syms[] = {SYMBOL_PLAY, SYMBOL_STOP, SYMBOL_PAUSE, SYMBOL_BACK, SYMBOL_FORWARD};
  for (int i = 0; i < 5; i++) add(l.main, GADGET_BUTTON, GadgetId("PLAY"), 20 + 45 * i, 158, 40, 34)->symbol = syms[i];
  add(l.main, GADGET_CUSTOM, GadgetId("PPOS"), 12, 99, 240, 36);
  const int fx[][4] = {{370, 160, 32, 17}, {470, 160, 32, 17}, {592, 160, 24, 17}, {320, 140, 200, 17}, {320, 120, 200, 17}};
  for (const auto& f : fx) {
    Gadget* t = add(l.main, GADGET_TEXT, GadgetId("AIRT"), f[0], f[1], f[2], f[3]);
    t->render = RenderLabel;
    GadgetSetText(t, "MP3 64K");
  }
  WindowSpec d;
  d.parent = l.main;
  d.x = 7, d.y = 200, d.w = 185, d.h = 250;
  Window* date = WindowCreate(d);
  add(date, GADGET_BACKGROUND, 0, 0, 0, 185, 250);
  Gadget* hl = add(date, GADGET_LIST, GadgetId("HL_0"), 2, 2, 165, 230);
  hl->render = RenderRows;
  snprintf(hl->caption, sizeof hl->caption, "   Date        Day");
  GadgetScrollCreate(date, GadgetId("GSW1"), 170, 19, 8, 200, 40, 15, "");
  // The spec is reused: parent, y and height stay as they were for the first child. That one ends
  // at 7 + 185 = 192, so 194 leaves a 2-pixel gap.
  d.x = 194, d.w = 441;
  Window* ev = WindowCreate(d);
  add(ev, GADGET_BACKGROUND, 0, 0, 0, 441, 250);
  // Left edge and width of each column; 2 + 65 = 67 and 68 + 75 = 143 leave one pixel before the
  // next column.
  const int cols[][2] = {{2, 65}, {68, 75}, {144, 276}};
  const uint32_t ids[] = {GadgetId("IL_0"), GadgetId("IL_1"), GadgetId("IL_2")};
  for (int i = 0; i < 3; i++) {
    Gadget* c = add(ev, GADGET_LIST, ids[i], cols[i][0], 2, cols[i][1], 230);
    c->render = RenderRows;
    if (i == 1) l.length = c;
  }
  GadgetScrollCreate(ev, GadgetId("GSW3"), 426, 17, 8, 206, 300, 15, "");
  WindowSpec p;
  p.parent = l.main;
  p.x = 265, p.y = 7, p.w = 369, p.h = 110;
  p.title = "Logging Progress";
  p.flags = WINDOW_TITLED;
  Window* progress = WindowCreate(p);
  for (int i = 0; i < 20; i++) Printf("Opening <kestrivon.dat> %d\n", i);
  PrintfSetUp(progress, 4, 13);
  return l;
}

// Build runs before the loop, so setup stays out of the measured time.
void BM_FullRedraw(benchmark::State& state) {
  Layout l = Build();
  for (auto _ : state) {
    GadgetWindowDraw(l.main, 0x1f0000);
    PrintfHistory();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMicrosecond);

void BM_FullRedrawAndCompose(benchmark::State& state) {
  Layout l = Build();
  // Sized to the 640 x 480 main window and allocated once, outside the timing; it must grow with
  // the window.
  std::vector<uint32_t> pic(640 * 480);
  for (auto _ : state) {
    GadgetWindowDraw(l.main, 0x1f0000);
    PrintfHistory();
    WindowCompose(l.main, pic.data());
    benchmark::DoNotOptimize(pic.data());
  }
}
BENCHMARK(BM_FullRedrawAndCompose)->Unit(benchmark::kMicrosecond);

void BM_PartialLengthColumn(benchmark::State& state) {
  Layout l = Build();
  for (auto _ : state) {
    // Set anew for each iteration because RenderRows clears it; otherwise every draw after the
    // first would be of the whole column.
    l.length->flags |= REDRAW_PARTIAL;
    GadgetDraw(l.length, 0);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PartialLengthColumn)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
