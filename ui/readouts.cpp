// The clock and the free-space figure (see readouts.h).
#include "ui/readouts.h"

#include <cstdio>

#include "model/logger.h"
#include "audio/hourfile.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/gfx.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/window.h"
#include "store/hourstore.h"
#include "ui/mainwindow.h"
#include "ui/palette.h"

namespace {

int32_t ClockSecond = -1;  // second of the day last drawn; none at start

enum {
  CLOCK_FROM_RIGHT = 180,  // without a band: the clock's place from the right edge
  CLOCK_FROM_TOP = 20,
  CLOCK_GAP = 8,           // between the clock and the band's buttons
  CLOCK_PAD = 4,           // inside the clock's box, each side
  FIGURE_GAP = 5,          // between a drive field and its figure
  FIGURE_SMALL_FONT = 2,   // the lists' narrower font
};

const char CLOCK_WIDEST[] = "00:00:00  00-00-0000";

void PensPut(Img* img, int fore, uint32_t back) {
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(fore));
  ImgSetPen(img, IMG_PEN_BACK, back);
}

}  // namespace

/*=== clock ===*/

// The event view covers the drawing area's upper right corner, so the clock stands in the
// window's band, right-aligned before its buttons, where nothing lies over it.
bool ClockPlace(int* x, int* y, int* w, int* h) {
  Window* win = MainWindowGet();
  if (!win || !WindowIsLive(win)) return false;
  Img* img = WindowImg(win);
  int cell = FontCellHeight(img->font);
  *w = ImgTextWidth(img, CLOCK_WIDEST) + 2 * CLOCK_PAD;
  *h = cell;
  int inner = WindowInnerHeight(win);
  if (win->band < cell) {
    *x = win->w - CLOCK_FROM_RIGHT - CLOCK_PAD;
    *y = inner - CLOCK_FROM_TOP;
    return true;
  }
  int right = win->w;
  for (Gadget* g = win->firstGadget; g; g = g->next)
    if (g->kind == GADGET_FRAME && g->y >= inner && g->x < right) right = g->x;
  *x = right - CLOCK_GAP - *w;
  *y = inner + (win->band - cell) / 2;
  return true;
}

void ClockDraw() {
  TimeStamp now = TimeNow();
  int32_t second = now.ms / 1000;
  if (second == ClockSecond) return;
  int x, y, w, h;
  if (!ClockPlace(&x, &y, &w, &h)) return;
  ClockSecond = second;
  CalendarTime c = TimeToCalendarShown(now);
  Img* img = WindowImg(MainWindowGet());
  uint32_t p0 = img->pen[0], p1 = img->pen[1];
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(PAL_CLOCK_BACK));
  ImgDrawRectFill(img, x, y, w, h);
  PensPut(img, PAL_WINDOW, ImgPal(PAL_CLOCK_BACK));
  ImgPrintfXY(img, x + CLOCK_PAD, y, "%2.2d:%2.2d:%2.2d  %2.2d-%2.2d-%d", c.hour, c.minute,
              c.second, c.monthDay, c.month, c.year);
  ImgSetPen(img, IMG_PEN_BACK, p0);
  ImgSetPen(img, IMG_PEN_FORE, p1);
}

void ClockRedraw() {
  ClockSecond = -1;
  ClockDraw();
}

/*=== free space ===*/

void FreeSpaceDraw(Gadget* g, int x, int y, int w, int h) {
  (void)h;
  Img* img = WindowImg(g->window);
  uint32_t p0 = img->pen[0], p1 = img->pen[1];
  int fx = x + w + FIGURE_GAP, fy = y + 3;
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(PAL_WINDOW));
  ImgDrawRectFill(img, fx, fy, WindowInnerWidth(g->window) - fx, FontCellHeight(img->font));
  int v = g->value;
  // The folders of the logger shown (in the options window, the one it edits).
  int logger = CurrentLogger.load();
  if (logger < 0 || logger >= LOGGER_COUNT) logger = 0;
  const char* path = v >= 0 && v < LOGGER_PATHS ? Loggers[logger].storagePaths[v] : "";
  uint32_t kib = 0;
  if (static_cast<unsigned char>(path[0]) > ' ' && HourStoreFreeKBytes(path, &kib, nullptr) == 0) {
    char text[48];
    int gb = static_cast<int>(kib / 1048576u);
    // Without a known hour size (never 0 in practice) the hours cannot be told.
    if (KBytesPerHour > 0)
      snprintf(text, sizeof text, "%d GB, %d Hours", gb, static_cast<int>(HourStoreHoursLeft(path, kib)));
    else
      snprintf(text, sizeof text, "%d GB  ", gb);
    // A large figure beside the main window's drive field would run off the window.
    int font = img->font;
    if (fx + ImgTextWidth(img, text) > WindowInnerWidth(g->window)) ImgSetFont(img, FIGURE_SMALL_FONT);
    PensPut(img, PAL_TEXT, ImgPal(PAL_WINDOW));
    ImgPrintXY(img, fx, fy, text);
    ImgSetFont(img, font);
  }
  ImgSetPen(img, IMG_PEN_BACK, p0);
  ImgSetPen(img, IMG_PEN_FORE, p1);
}
