// The dispatcher's keys: playback from the highlight, moving the highlight through the list,
// the block marks, the help, the disk report, the audio-block save and the options window.
#include <cstdint>

#include "app/dispatch.h"
#include "analysis/loudwork.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/input.h"
#include "store/export.h"
#include "store/hourfind.h"
#include "store/hourstore.h"
#include "store/playback.h"
#include "ui/eventview.h"
#include "ui/mainwindow.h"
#include "ui/options.h"

namespace {

void Redraw(MainGadget which) { GadgetDraw(MainGadgetGet(which), 0); }

// The highlight, when it belongs to the list shown; Up and Down do nothing otherwise.
EventRecord* ShownHighlight() {
  if (!HighlightedEvent || !EventListContains(CurrentLogger, HighlightedEvent)) return nullptr;
  return HighlightedEvent;
}

}  // namespace

int DispatchEventPass(const EventRecord* e) { return EventPassAt(LoggerEvents(CurrentLogger), e); }

void DispatchHighlightShow() {
  EventViewReveal(CurrentLogger, HighlightedEvent);
  if (SelectedDayEvent && HighlightedEvent &&
      SelectedDayEvent->time.day != HighlightedEvent->time.day) {
    SelectedDayEvent = EventListFindAtOrBefore(HighlightedEvent->time.day, 0x40000000, 0);
    Redraw(MAIN_HL_0);
    EventRowsRefresh();
  }
  DispatchColumnsRedraw();
}

namespace {

// Up (towards the newer events) or Down; playback, if it runs, follows the highlight.
void HighlightMove(bool up) {
  EventRecord* h = ShownHighlight();
  if (!h) return;
  EventRecord* next = up ? EventPrev(h) : EventNext(h);
  if (next) HighlightedEvent = next;
  PlaySeek(HighlightedEvent->time.day, HighlightedEvent->time.ms, DispatchEventPass(HighlightedEvent));
  DispatchHighlightShow();
}

void Space() {
  if (Playing) {
    PlayStop();
    DispatchPlayShow();
    HighlightMove(true);
    return;
  }
  if (HighlightedEvent) PlayStart(HighlightedEvent->time, DispatchEventPass(HighlightedEvent));
  DispatchPlayShow();
}

// F5 and F6: a mark at the play position while playing, else from the highlight.
void MarkSet(bool start, uint16_t qualifier) {
  TimeStamp position;
  TimeStamp* mark = start ? &BlockStart : &BlockEnd;
  int* pass = start ? &BlockStartPass : &BlockEndPass;
  if (Playing) {
    if (PlayPosition(&position, pass)) *mark = position;
  } else if (HighlightedEvent) {
    // The end of the highlighted event is the start of the next newer one.
    EventRecord* from = start ? HighlightedEvent : EventPrev(HighlightedEvent);
    if (from) *mark = from->time, *pass = DispatchEventPass(from);
  }
  if (!(qualifier & QUAL_REPEAT)) DispatchColumnsRedraw();
}

}  // namespace

void DispatchColumnsRedraw() {
  Redraw(MAIN_IL_0);
  Redraw(MAIN_IL_1);
  Redraw(MAIN_IL_2);
}

void DispatchPlayShow() {
  Gadget* play = MainGadgetGet(MAIN_PLAY);
  GadgetSelect(play, Playing);
  GadgetDraw(play, 0);
}

void DispatchDayRecount() {
  EventRowsRefresh();
  DispatchColumnsRedraw();
}

void DispatchKey(const Msg* m) {
  switch (m->key) {
    case VK_SPACE: Space(); break;
    case VK_UP: HighlightMove(true); break;
    case VK_DOWN: HighlightMove(false); break;
    case VK_F1: ShowHelp(); break;
    case VK_F2:
      DiskStatusPrint(CurrentLogger);
      LoudWorkReportPrint(CurrentLogger);
      break;
    case VK_F5: MarkSet(true, m->qualifier); break;
    case VK_F6: MarkSet(false, m->qualifier); break;
    case VK_F7: SaveAudioBlock(); break;
    case VK_F10: OptionsWindowOpen(); break;
    default: break;
  }
}
