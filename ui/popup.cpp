// The pop-up menu: a list requester built afresh at the pointer on every right click, whose
// choice runs one of the main window's commands.
#include "ui/popup.h"

#include "analysis/loudwork.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/requester.h"
#include "platform/toolkit/window.h"
#include "store/export.h"
#include "store/hourfind.h"
#include "store/hourstore.h"
#include "ui/mainwindow.h"
#include "ui/options.h"

namespace {

enum {
  POPUP_OPTIONS = 1, POPUP_DISK = 2, POPUP_SAVE_AUDIO = 3, POPUP_START = 4, POPUP_END = 5,
  POPUP_HELP = 6, POPUP_ABOUT = 7, POPUP_SAVE_LOG = 8,
  POPUP_ITEMS = 10, POPUP_WIDTH = 160,
};

struct PopupRow {
  const char* text;
  uint32_t flags;
  int32_t command;
};
const PopupRow POPUP_ROWS[] = {
    {"Set Start Marker (F5)", REQLIST_CHOOSABLE, POPUP_START},
    {"Set End Marker (F6)", REQLIST_CHOOSABLE, POPUP_END},
    {"Save Audio (F7)", REQLIST_CHOOSABLE, POPUP_SAVE_AUDIO},
    {"Save Log Data", REQLIST_CHOOSABLE, POPUP_SAVE_LOG},
    {"-------------------------------------", 0, POPUP_OPTIONS},  // the separator line
    {"Options (F10)", REQLIST_CHOOSABLE, POPUP_OPTIONS},
    {"Show Disk Space (F2)", REQLIST_CHOOSABLE, POPUP_DISK},
    {"Help (F1)", REQLIST_CHOOSABLE, POPUP_HELP},
    {"About...", REQLIST_CHOOSABLE, POPUP_ABOUT},
};

// The marks show in the event view and the hour display at once, as with the keys.
void MarksRedraw() {
  const MainGadget shown[] = {MAIN_IL_0, MAIN_IL_1, MAIN_IL_2, MAIN_PPOS};
  for (MainGadget g : shown) GadgetDraw(MainGadgetGet(g), 0);
}

void PopupCommand(int32_t command) {
  switch (command) {
    case POPUP_START:
      if (HighlightedEvent) {
        BlockStart = HighlightedEvent->time;
        BlockStartPass = EventPassAt(LoggerEvents(CurrentLogger), HighlightedEvent);
        MarksRedraw();
      }
      break;
    case POPUP_END:
      // The end of the highlighted event's span: the start of the next newer event.
      if (HighlightedEvent && EventPrev(HighlightedEvent)) {
        BlockEnd = EventPrev(HighlightedEvent)->time;
        BlockEndPass = EventPassAt(LoggerEvents(CurrentLogger), EventPrev(HighlightedEvent));
        MarksRedraw();
      }
      break;
    case POPUP_OPTIONS: OptionsWindowOpen(); break;
    case POPUP_DISK:
      DiskStatusPrint(CurrentLogger.load());
      LoudWorkReportPrint(CurrentLogger.load());
      break;
    case POPUP_SAVE_AUDIO: SaveAudioBlock(); break;
    case POPUP_SAVE_LOG: SaveLogData(); break;
    case POPUP_HELP: ShowHelp(); break;
    case POPUP_ABOUT: ShowAbout(); break;
    default: break;
  }
}

}  // namespace

void PopupMenuRun() {
  ReqList* r = ReqListCreate(POPUP_ITEMS);
  if (!r) return;
  for (const PopupRow& row : POPUP_ROWS) ReqListAddItem(r, row.text, row.flags, row.command);
  // The menu hangs from the pointer: its top-left corner where the button was pressed.
  int x, y;
  PointerScreenPos(&x, &y);
  int h = ReqListRowHeight(r) * r->count + 20;
  y -= h;
  if (y < 0) y = 0;
  if (x < 0) x = 0;
  if (ReqListCreateWindow(r, MainWindowGet(), x, y, POPUP_WIDTH, h)) {
    ReqListReq(r);
    for (int i = 0; i < r->count; i++)
      if (r->items[i].flags & REQLIST_CHOSEN) PopupCommand(r->items[i].value);
  }
  ReqListDelete(r);
}
