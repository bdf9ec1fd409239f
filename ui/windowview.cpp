// The window's notice handler: one row of drawing per notice kind, each reading the model.
#include "ui/windowview.h"

#include <chrono>

#include "analysis/levels.h"
#include "model/logger.h"
#include "model/notify.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/gfx.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/window.h"
#include "store/hourstore.h"
#include "store/playback.h"
#include "ui/mainwindow.h"
#include "ui/meters.h"
#include "ui/progress.h"

// Turns notices from the model into drawing in the main window and the progress window.
// WindowViewAttach registers WindowViewNotice, which picks a routine by the notice's kind and uses
// nothing else from it. The routines fetch the current values themselves, so what appears is the
// state at the time of the call. ViewSlot keeps the registration between attach and detach, and is
// negative while there is none.
static int ViewSlot = -1;

static void LevelsDraw() {
  int left = 0, right = 0;
  LevelDisplayGet(&left, &right);
  // Meters and strips take the level times 256, so a level of 3 is passed as 768.
  MeterDraw(MainGadgetGet(MAIN_METER_LEFT), left * 256);
  MeterDraw(MainGadgetGet(MAIN_METER_RIGHT), right * 256);
  LevelStripDraw(MainGadgetGet(MAIN_STRIP_LEFT), left * 256);
  LevelStripDraw(MainGadgetGet(MAIN_STRIP_RIGHT), right * 256);
}

static void PlayButtonShow() {
  Gadget* play = MainGadgetGet(MAIN_PLAY);
  if (!play) return;
  PlayButtonState b = PlayButtonGet();
  GadgetSelect(play, b.down);
  // The selected state is updated on every notice, but drawing happens only when the model asks
  // for it.
  if (b.redraw) GadgetDraw(play, 0);
}

static void FormatShow() {
  Gadget* form = MainGadgetGet(MAIN_FORM);
  if (!form) return;
  GadgetSetText(form, FormatShown);
  GadgetDraw(form, 0);
}

// The purge's line across the top of the "Logging Progress" window.
static void PurgeDraw() {
  Window* w = MainProgressWindow();
  if (w == nullptr) return;
  const PurgeShown* p = PurgeShownGet();
  Img* img = WindowImg(w);
  switch (p->step) {
    case PURGE_SHOW_START:
      ImgSetPen(img, 1, ImgPal(0x12));
      ImgDrawRectFill(img, 5, 5, WindowInnerWidth(w) - 10, 15);
      return;
    case PURGE_SHOW_BLANK:
      ImgSetPen(img, 1, ImgPal(4));
      ImgSetPen(img, 0, ImgPal(10));
      ImgPrintXY(img, 20, 10, "                 ");
      ImgSetPen(img, 1, ImgPal(3));
      ImgPrintfXY(img, 150, 10, "%-30.30s", " ");
      return;
    // Nothing is drawn here at the end; the window is sent a paint message instead.
    case PURGE_SHOW_END: WindowSendPaintMsg(w); return;
    default: break;
  }
  bool check = p->step == PURGE_SHOW_CHECK;
  if (check) {
    // A purge passes hundreds of files in a few milliseconds: drawing each name would take
    // longer than the purge itself, and nobody reads them at that pace. One in 40 ms is shown.
    static std::chrono::steady_clock::time_point lastCheck;
    auto now = std::chrono::steady_clock::now();
    if (now - lastCheck < std::chrono::milliseconds(40)) return;
    // The time moves on only when a name is drawn: after one at 0 ms, checks at 10 and 39 ms are
    // dropped and one at 41 ms appears.
    lastCheck = now;
  }
  ImgSetPen(img, 1, ImgPal(4));
  ImgSetPen(img, 0, ImgPal(10));
  ImgPrintXY(img, 20, 10, check ? "CHECKING LOG: " : "DELETING LOG: ");
  if (check) {
    ImgSetPen(img, 1, ImgPal(3));
    // Padding and cutting to 30 characters lets a short name cover a longer one before it: 12
    // characters are followed by 18 spaces.
    ImgPrintfXY(img, 150, 10, "%-30.30s %s", p->name ? p->name : "", p->folder ? p->folder : "");
  }
}

static void WindowViewNotice(const ViewNotice& n, void*) {
  switch (n.kind) {
    case VIEW_LEVELS_MEASURED: LevelsDraw(); break;
    case VIEW_LEVELS_REFRESH:
      LevelStripRefresh(MainGadgetGet(MAIN_STRIP_LEFT));
      LevelStripRefresh(MainGadgetGet(MAIN_STRIP_RIGHT));
      break;
    case VIEW_HISTORY_SLOT: GadgetDraw(MainGadgetGet(MAIN_PPOS), 0); break;
    case VIEW_PLAYBACK_CHANGED: PlayButtonShow(); break;
    case VIEW_FORMAT: FormatShow(); break;
    case VIEW_PURGE: PurgeDraw(); break;
    case VIEW_PROGRESS: ProgressViewUpdate(); break;
    default: break;
  }
}

int WindowViewAttach() {
  if (ViewSlot >= 0) return 0;
  ViewSlot = ViewRegister(WindowViewNotice, nullptr);
  // After a failed registration the slot stays negative, so a later call tries again.
  return ViewSlot >= 0 ? 0 : 1;
}

void WindowViewDetach() {
  ViewUnregister(ViewSlot);
  // Without this reset the next attach would return 0 without registering.
  ViewSlot = -1;
}
