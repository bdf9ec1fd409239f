// The "Save Progress" window: a frame with its close and minimise gadgets and one bar.
#include "ui/progress.h"

#include "platform/msgqueue.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/gfx.h"
#include "platform/toolkit/window.h"
#include "store/export.h"
#include "ui/mainwindow.h"

// All fields zero means nothing is open. A set opened with a null window means creation failed for
// that save, and it still counts as shown.
struct ProgressWindowState {
  Window* window;
  uint32_t timer;
  uint32_t opened;  // the save's opening this window shows
};
static ProgressWindowState P = {nullptr, 0, 0};

static void ProgressDraw() {
  Window* w = P.window;
  if (!w) return;
  SaveProgressShown p = SaveProgressGet();
  // Scales progress to the bar's 256 pixels: 3 of 4 gives 192. With a total of zero, done is read
  // as thousandths, so 500 gives 128, and the division by zero is avoided.
  double f = p.total != 0 ? double(p.done) / double(p.total) * 256.0 : double(p.done) * 256.0 * 0.001;
  // The clamp keeps both widths, a and 256 - a, from going negative when done exceeds total.
  int a = f < 0 ? 0 : f > 256 ? 256 : int(f);
  Img* img = WindowImg(w);
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(0x12));
  ImgDrawRectFill(img, a + 10, 5, 256 - a, 15);
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(8));
  ImgDrawRectFill(img, 10, 5, a, 15);
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(0x0B));
  ImgDrawMove(img, 10, 5);
  ImgDrawLine(img, 10, 20);
  // Each line continues from where the last one ended, so the order of these calls traces the
  // frame around the bar.
  ImgDrawLine(img, 266, 20);
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(0x0A));
  ImgDrawLine(img, 266, 5);
  ImgDrawLine(img, 10, 5);
}

static int32_t ProgressProc(Window* w, Msg* m) {
  switch (m->type) {
    case MSG_POINTER:
      MousePointerSet(w, POINTER_NORMAL);
      return 1;
    case MSG_GADGET: {
      Gadget* g = m->gadget;
      bool released = (m->inputFlags & GADGET_IN_RELEASE) != 0;
      if (g && (g->id == GADGET_ID_EXIT || g->id == GADGET_ID_EXIT2)) {
        GadgetDraw(g, 0);
        // Only asks the save to stop. The window stays until ProgressViewUpdate finds the save no
        // longer open.
        if (released) SaveProgressCancel();
      } else if (g && g->id == GADGET_ID_MINIMISE) {
        GadgetDraw(g, 0);
        if (released) WindowSetMode(w, WINDOW_MODE_MINIMISE);
      } else if (g) {
        GadgetDefaultProc(g, m);
      }
      return 1;
    }
    case MSG_REFRESH: {
      Img* img = WindowImg(w);
      ImgSetPen(img, IMG_PEN_FORE, ImgPal(0x12));
      // The background goes first, since it would wipe out gadgets and bar drawn before it.
      ImgDrawRectFill(img, m->refresh[0], m->refresh[1], m->refresh[2], m->refresh[3]);
      for (Gadget* g = w->firstGadget; g; g = g->next) GadgetDraw(g, 0x1f0000);
      ProgressDraw();
      return 1;
    }
    default:
      return 0;
  }
}

static void ProgressWindowClose() {
  // The timer is stopped while its id is still known; the reset below forgets it.
  if (P.timer) MsgTimerStop(P.timer);
  if (P.window) WindowDelete(P.window);
  P = ProgressWindowState{nullptr, 0, 0};
}

// The window at (x, y) of the screen, the busy pointer over the main window first.
static void ProgressWindowOpen(int x, int y, uint32_t opened) {
  MousePointerSet(MainWindowGet(), POINTER_BUSY);
  WindowSpec s;
  s.x = x, s.y = y, s.w = 300, s.h = 50;
  s.title = "Save Progress";
  s.handler = ProgressProc;
  s.flags = WINDOW_FRAME;
  P.window = WindowCreate(s);
  // Recorded even when creation failed, so ProgressViewUpdate does not try again on every call for
  // the same save.
  P.opened = opened;
  if (P.window) {
    GadgetWindowDraw(P.window, 0x1f0000);
    ProgressDraw();
    P.timer = MsgTimerStart(PROGRESS_TIMER, 100);
  }
}

void ProgressViewUpdate() {
  SaveProgressShown p = SaveProgressGet();
  bool shown = P.window || P.opened;
  // A different opened value means another save has begun: the close clears P, and the next line
  // then opens a new window within the same call.
  if (shown && (!p.open || p.opened != P.opened)) ProgressWindowClose();
  if (p.open && !(P.window || P.opened)) ProgressWindowOpen(10, 50, p.opened);
}

void ProgressTimer(uint32_t timerId) {
  if (P.window && P.timer && timerId == P.timer) ProgressDraw();
}

Window* ProgressWindow() { return P.window; }
