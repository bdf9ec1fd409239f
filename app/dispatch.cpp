// The dispatcher. Device messages go to the streams, timer messages to the tick, the quit
// request (a stop signal or the end of a simulated run) to the orderly shutdown; refreshes
// redraw a window, and the main window's frame gadgets end, hide or restore the logger.
#include "app/dispatch.h"

#include "analysis/levels.h"
#include "app/startup.h"
#include "app/tick.h"
#include "audio/stream.h"
#include "platform/console.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/gfx.h"
#include "platform/toolkit/input.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/window.h"
#include "ui/mainwindow.h"
#include "ui/meters.h"

static void (*ShutdownHook)() = nullptr;

void DispatchSetShutdown(void (*fn)()) { ShutdownHook = fn; }

static void DispatchShutdown() {
  if (ShutdownHook)
    ShutdownHook();
  else
    Shutdown();
}

enum : uint32_t {
  DISPATCH_TRAY_MSG = 1290,  // the tray icon's callback (the taskbar restore stands in for it)
  DISPATCH_TRAY_LEFT_DOWN = 513,
};

static void DispatchRefresh(Window* w, Msg* m) {
  QHelpWindowGadgetShow(nullptr);
  if (w == nullptr) return;
  Img* img = WindowImg(w);
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(18));
  ImgDrawRectFill(img, m->refresh[0], m->refresh[1], m->refresh[2], m->refresh[3]);
  for (Gadget* g = w->firstGadget; g; g = g->next) GadgetDraw(g, 0x1f0000);
  if (w == MainWindowGet()) {
    // The faces were just repainted: no needle is on screen any more.
    MeterDraw(MainGadgetGet(MAIN_METER_LEFT), METER_RESET_WORD);
    MeterDraw(MainGadgetGet(MAIN_METER_RIGHT), METER_RESET_WORD);
    LevelRefresh(TickShownPeak());
  }
  if (w == MainProgressWindow()) {
    ImgSetFont(img, 4);
    PrintfHistory();
  }
}

// The frame gadgets: a release with Shift held on either close button ends the logger; a plain
// close (the window manager's included) only redraws it, so recording never stops by accident.
// Returns false for any other gadget.
static bool DispatchFrameGadget(Window* w, Msg* m) {
  Gadget* g = m->gadget;
  bool shift = (m->qualifier & QUAL_SHIFT) != 0;
  switch (g->id) {
    case GADGET_ID_EXIT2:
      GadgetDraw(g, 0);
      if (m->inputFlags == GADGET_IN_RELEASE && shift) {
        MsgReply(m);
        DispatchShutdown();
        return true;
      }
      break;
    case GADGET_ID_MINIMISE:
      GadgetDraw(g, 0);
      if (m->inputFlags == GADGET_IN_RELEASE) WindowSetMode(MainWindowGet(), WINDOW_MODE_HIDE);
      break;
    case GADGET_ID_EXIT:
      GadgetDraw(g, 0);
      if (shift && GadgetDefaultProc(g, m) != 0) {
        MsgReply(m);
        DispatchShutdown();
        return true;
      }
      break;
    default:
      return false;
  }
  MsgReply(m);
  return true;
}

static void DispatchGadget(Window* w, Msg* m) {
  if (m->flags2 == GADGET_HELP_REQUEST)
    QHelpWindowGadgetShow(m->gadget);
  else if (m->flags2 != GADGET_HELP_KEEP)
    QHelpWindowGadgetShow(nullptr);
  if (m->gadget == nullptr) {
    MsgReply(m);
    return;
  }
  if (m->gadget->kind == GADGET_FRAME && DispatchFrameGadget(w, m)) return;
  GadgetDefaultProc(m->gadget, m);
  MsgReply(m);
}

int32_t Dispatch(Window* w, Msg* m) {
  switch (m->type) {
    case MSG_DEVICE:
      StreamOnDeviceMessage(*m);
      break;
    case MSG_SYSTEM:
      if (m->sysMsg == DISPATCH_TRAY_MSG && m->param2 == DISPATCH_TRAY_LEFT_DOWN)
        WindowSetMode(MainWindowGet(), WINDOW_MODE_RESTORE);
      break;
    case MSG_GADGET:
      DispatchGadget(w, m);
      return DISPATCH_HANDLED;
    case MSG_REFRESH:
      DispatchRefresh(w, m);
      break;
    case MSG_FRAME:
      if (w != nullptr)
        for (Gadget* g = w->firstGadget; g; g = g->next)
          if (g->kind == GADGET_FRAME) GadgetDraw(g, 0x100000);
      break;
    case MSG_TIMER:
      TimerTick(m);
      break;
    case MSG_QUIT:
      MsgReply(m);
      Shutdown();
      return DISPATCH_HANDLED;
    default:
      m->result = 0;
      m->notHandled = 1;
      break;
  }
  MsgReply(m);
  return DISPATCH_HANDLED;
}
