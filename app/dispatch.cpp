// The dispatcher. Device messages go to the streams, timer messages to the tick, the quit
// request (a stop signal or the end of a simulated run) to the orderly shutdown; pointer input
// scrolls the event view and opens the pop-up menu; gadget events select, filter, play, mark and
// edit; refreshes redraw a window, and the frame gadgets end, hide or restore the logger. Keys
// are in dispatch_keys.cpp.
#include "app/dispatch.h"

#include <cstdio>
#include <cstdlib>

#include "audio/record.h"
#include "analysis/levels.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "app/startup.h"
#include "app/tick.h"
#include "audio/stream.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/gfx.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/window.h"
#include "store/config.h"
#include "store/export.h"
#include "store/playback.h"
#include "ui/eventview.h"
#include "ui/mainwindow.h"
#include "ui/meters.h"
#include "ui/options.h"
#include "ui/popup.h"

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
  DISPATCH_OUTPUT_CLOSED = 956,  // the playback device closed: a seek into another hour
};

// Qualifier bits of the marks (Ctrl: block start, Alt: block end) and of playing at once.
enum : uint16_t { QUAL_MARK_START = QUAL_CTRL, QUAL_MARK_END = QUAL_ALT };

enum : int32_t {
  DEAD_AIR_TIME_STEP = 10, DEAD_AIR_TIME_TOP = 1200,  // tenths of a second
  DEAD_AIR_LEVEL_TOP = 0, DEAD_AIR_LEVEL_BOTTOM = -20,
  WHEEL_NOTCH = 120, WHEEL_ROWS_PER_NOTCH = 2,
};

static void Redraw(MainGadget which) { GadgetDraw(MainGadgetGet(which), 0); }

// What a filter box or a logger button changes is seen in all of these.
static void SelectionRedraw() {
  Redraw(MAIN_HL_0);
  DispatchColumnsRedraw();
  Redraw(MAIN_PPOS);
}

/*=== refresh ===*/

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

/*=== pointer input ===*/

static void DispatchPointer(Window* w, Msg* m) {
  QHelpWindowGadgetShow(nullptr);
  if (w != nullptr) MousePointerSet(w, (AudioCopyRunning() & 1) ? POINTER_BUSY : POINTER_NORMAL);
  if (m->inputFlags & GADGET_IN_RIGHT) {
    if (w != nullptr) WindowSetMode(w, WINDOW_MODE_ACTIVATE);
    if (m->inputFlags & 0x80) PopupMenuRun();
  }
  if (m->flags2 == 4) {
    // One notch away from the user shows the events two rows higher (newer) in the list.
    int32_t delta = static_cast<int16_t>(static_cast<uint32_t>(m->wheel) >> 16);
    EventViewRows.top -= WHEEL_ROWS_PER_NOTCH * (delta / WHEEL_NOTCH);
    EventRowsRefresh();  // limits the top row, re-lays the scroller out and redraws it
    DispatchColumnsRedraw();
  }
}

/*=== the frame gadgets ===*/

// A release with Shift held on either close button ends the logger; a plain close (the window
// manager's included) only redraws it, so recording never stops by accident. Returns false for
// any other gadget.
static bool DispatchFrameGadget(Window* w, Msg* m) {
  (void)w;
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
      if (m->inputFlags == GADGET_IN_RELEASE) {
        OptionsWindowClose();
        WindowSetMode(MainWindowGet(), WINDOW_MODE_HIDE);
      }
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

/*=== text fields ===*/

struct FieldRule {
  MainGadget which;
  int32_t (*shown)();
  void (*commit)(int32_t typed);
  bool (*step)(bool up);  // false when the value is at its limit
};

static int32_t AirTimeShown() { return DeadAirTime / 10; }
static void AirTimeCommit(int32_t typed) { DeadAirTime = typed * 10; }
static bool AirTimeStep(bool up) {
  if (up && DeadAirTime < DEAD_AIR_TIME_TOP) return DeadAirTime += DEAD_AIR_TIME_STEP, true;
  if (!up && DeadAirTime > 0) return DeadAirTime -= DEAD_AIR_TIME_STEP, true;
  return false;
}

static int32_t AirLevelShown() { return DeadAirLevel; }
// A positive number is not a level: it sets the recording volume instead.
static void AirLevelCommit(int32_t typed) {
  if (typed > 0)
    RecordSetVolume(typed);
  else
    DeadAirLevel = typed;
}
static bool AirLevelStep(bool up) {
  if (up && DeadAirLevel < DEAD_AIR_LEVEL_TOP) return DeadAirLevel += 1, true;
  if (!up && DeadAirLevel > DEAD_AIR_LEVEL_BOTTOM) return DeadAirLevel -= 1, true;
  return false;
}

static const FieldRule AIRT_RULE = {MAIN_AIRT, AirTimeShown, AirTimeCommit, AirTimeStep};
static const FieldRule AIRL_RULE = {MAIN_AIRL, AirLevelShown, AirLevelCommit, AirLevelStep};

static void FieldShow(Gadget* g, int32_t value) {
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  GadgetSetText(g, text);
}

// Text that is not a number leaves the value as it was, rather than reading as 0.
static bool FieldNumber(const char* text, int32_t* out) {
  char* end = nullptr;
  long n = strtol(text, &end, 10);
  if (end == text) return false;
  *out = static_cast<int32_t>(n);
  return true;
}

static void DispatchFieldEdit(Gadget* g, Msg* m, const FieldRule& rule) {
  if (m->inputFlags & GADGET_IN_PRESS) {
    FieldShow(g, rule.shown());
    WindowSetMode(g->window, WINDOW_MODE_ACTIVATE);
  }
  int32_t result = GadgetDefProcText(g, m);
  if (result & TEXT_COMMITTED) {
    int32_t typed = 0;
    if (FieldNumber(g->text, &typed)) rule.commit(typed);
    FieldShow(g, rule.shown());
    if ((result & TEXT_BY_ARROW) && (m->key == VK_UP || m->key == VK_DOWN) &&
        rule.step(m->key == VK_UP)) {
      // The field stays in editing, so each further arrow steps again.
      GadgetSelect(g, true);
      GadgetLock(g);
      FieldShow(g, rule.shown());
      GadgetDraw(g, 0x100000);
    }
    // Saved at once, as the options window saves its fields: a restart keeps what was typed.
    ConfigSave();
  }
  GadgetDraw(g, 0);
}

/*=== gadgets ===*/

static const uint8_t FILTER_BITS[][2] = {
    {'S', CHANNEL_STEREO}, {'L', CHANNEL_LEFT}, {'R', CHANNEL_RIGHT}, {'E', CHANNEL_EXTERNAL},
    {'T', CHANNEL_TITLE}};

static void FilterBoxChanged(Gadget* g) {
  uint8_t bit = 0;
  for (const auto& f : FILTER_BITS)
    if (((g->id >> 24) & 0xFF) == f[0]) bit = f[1];
  if (g->flags & GADGET_SELECTED)
    EventFilter |= bit;
  else
    EventFilter &= static_cast<uint8_t>(~bit);
  GadgetDraw(g, 0);
  EventRowsRefresh();
  SelectionRedraw();
  TitleUpdate();
  PlayVolumeUpdate();
}

static void LoggerButtonPressed(Gadget* g) {
  int n = g->value < 0 ? 0 : g->value > LOGGER_COUNT - 1 ? LOGGER_COUNT - 1 : g->value;
  Gadget* old = MainLoggerButton(CurrentLogger);
  if (old && old != g) {
    GadgetSelect(old, false);
    GadgetDraw(old, 0);
  }
  GadgetDraw(g, 0);
  PlayStop();
  CurrentLogger = n;
  // The highlight and the day shown belong to the list shown: that logger's newest event, or
  // none for an empty list (the old logger's would be played, marked and trimmed from here).
  SelectedDayEvent = HighlightedEvent = EventListHead(&Loggers[n].events);
  // The format shown is the one this logger records in (until a playback shows another).
  if (LoggerRecords(n)) FormatShownSet(n, RecordFile(n)->formatName);
  Gadget* drive = MainGadgetGet(MAIN_D32K);
  GadgetSetText(drive, Loggers[n].storagePaths[0]);
  GadgetDraw(drive, 0);
  EventRowsRefresh();
  DayRowsRefresh();
  SelectionRedraw();
  TitleUpdate();
}

static void DateListPressed(Gadget* g, Msg* m) {
  if (m->inputFlags & GADGET_IN_PRESS) {
    SelectedDayEvent = EventListFindInDay(EventListRowAt(g, DateListRows.top), 0, 0);
    GadgetDraw(g, 0);
    // The day chosen is the day Space, the hour display and the marks work on: its newest
    // shown event becomes the highlight, at the top of the view.
    if (EventRecord* top = SelectedDayEvent ? EventListFindInDay(-1, 0, EventFilter) : nullptr) {
      HighlightedEvent = top;
      EventViewRows.top = 0;
      if (Gadget* ppos = MainGadgetGet(MAIN_PPOS)) ppos->value = top->time.ms;
    }
    DispatchDayRecount();
    Redraw(MAIN_PPOS);
  }
  if (m->inputFlags & GADGET_IN_RIGHT) PopupMenuRun();
}

static void EventListPressed(Gadget* g, Msg* m) {
  if (m->inputFlags & GADGET_IN_PRESS) {
    int row = EventListRowAt(g, EventViewRows.top);
    HighlightedEvent = EventListFindInDay(-1, row, EventFilter);
    EventRecord* h = HighlightedEvent;
    if (h) {
      // A seek into another hour keeps "PLAY" down until the device-closed restart: only a
      // start shows the button from the playing state.
      if ((m->qualifier & QUAL_DOUBLE) && !Playing) {
        PlayStart(h->time, DispatchEventPass(h));
        DispatchPlayShow();
      } else {
        // While playing, a double click's first press has already moved playback to the
        // event: its second press seeks there again rather than stopping, as a start would.
        PlaySeek(h->time.day, h->time.ms, DispatchEventPass(h));
      }
      if (m->qualifier & QUAL_MARK_START) BlockStart = h->time, BlockStartPass = DispatchEventPass(h);
    }
    // The end mark is the start of the row above: the next newer event shown. The top row of
    // the day has none above it and ends at itself.
    EventRecord* above = row > 0 ? EventListFindInDay(-1, row - 1, EventFilter) : h;
    if (above && (m->qualifier & QUAL_MARK_END)) BlockEnd = above->time, BlockEndPass = DispatchEventPass(above);
    DispatchColumnsRedraw();
    if (h) MainGadgetGet(MAIN_PPOS)->value = h->time.ms;
    Redraw(MAIN_PPOS);
  }
  if (m->inputFlags & GADGET_IN_RIGHT) PopupMenuRun();
}

static void PlayPressed(Msg* m) {
  if (m->inputFlags & GADGET_IN_PRESS) {
    if (m->qualifier & QUAL_MARK_START)
      PlayStart(BlockStart, BlockStartPass);
    else if (m->qualifier & QUAL_MARK_END)
      PlayStart(BlockEnd, BlockEndPass);
    else if (HighlightedEvent)
      PlayStart(HighlightedEvent->time, DispatchEventPass(HighlightedEvent));
  }
  DispatchPlayShow();
}

// A click on the hour display: the moment within the hour under the pointer.
static void HourDisplayPressed(Gadget* g, Msg* m) {
  if (!(m->inputFlags & GADGET_IN_PRESS) || g->w <= 0) return;
  int32_t ms = static_cast<int32_t>(static_cast<int64_t>(GadgetCoords(g, GADGET_COORD_POINTER_X)) *
                                    TIME_MS_PER_HOUR / g->w);
  // The display shows the highlighted event's hour (while playing, the highlight follows the
  // position): the click means that hour, and never a moment not yet recorded.
  if (EventRecord* h = HighlightedEvent) {
    TimeStamp at = TimeMake(h->time.day, h->time.ms / TIME_MS_PER_HOUR * TIME_MS_PER_HOUR + ms);
    int pass = DispatchEventPass(h), nowPass = 1;
    TimeStamp now = TimeNowPass(&nowPass);
    // By the instant: in a repeated hour's first pass, 01:50 is not later than 01:10 of the second.
    if (TimeSpanUtcMs(now, nowPass, at, pass) > 0) at = now, pass = nowPass;
    if (m->qualifier & QUAL_MARK_START) BlockStart = at, BlockStartPass = pass;
    if (m->qualifier & QUAL_MARK_END) BlockEnd = at, BlockEndPass = pass;
    PlaySeek(at.day, at.ms, pass);
  } else {
    PlaySeek(0, ms);
  }
  if (m->qualifier & (QUAL_MARK_START | QUAL_MARK_END)) DispatchColumnsRedraw();
  GadgetDraw(g, 0);
}

// A field that only shows a value: it never stays in editing.
static void ShowOnlyField(Gadget* g, const char* text) {
  GadgetSetText(g, text);
  GadgetSelect(g, false);
  GadgetUnLock(g);
}

static void DispatchGadget(Window* w, Msg* m) {
  if (m->flags2 == GADGET_HELP_REQUEST)
    QHelpWindowGadgetShow(m->gadget);
  else if (m->flags2 != GADGET_HELP_KEEP)
    QHelpWindowGadgetShow(nullptr);
  Gadget* g = m->gadget;
  if (g == nullptr) {
    MsgReply(m);
    return;
  }
  if (g->kind == GADGET_FRAME && DispatchFrameGadget(w, m)) return;
  // A pointer resting on a gadget only asks for its help: it must not switch the logger or
  // stop playback as a click would.
  if (m->inputFlags == 0) {
    MsgReply(m);
    return;
  }
  bool pressed = (m->inputFlags & GADGET_IN_PRESS) != 0;
  switch (g->id) {
    case GadgetId("SHOS"):
    case GadgetId("SHOL"):
    case GadgetId("SHOR"):
    case GadgetId("SHOE"):
    case GadgetId("SHOT"): FilterBoxChanged(g); break;
    case GadgetId("LOGR"): LoggerButtonPressed(g); break;
    case GadgetId("HL_0"): DateListPressed(g, m); break;
    case GadgetId("IL_0"):
    case GadgetId("IL_1"):
    case GadgetId("IL_2"): EventListPressed(g, m); break;
    case GadgetId("GSW1"):
      if (GadgetDefProcScroll(g, m) & SCROLL_MOVED) {
        DateListRows.top = g->scrollTop;
        Redraw(MAIN_HL_0);
      }
      break;
    case GadgetId("GSW3"):
      if (GadgetDefProcScroll(g, m) & SCROLL_MOVED) {
        EventViewRows.top = g->scrollTop;
        DispatchColumnsRedraw();
      }
      break;
    case GadgetId("PLAY"): PlayPressed(m); break;
    case GadgetId("STOP"):
      if (pressed) {
        PlayStop();
        DispatchPlayShow();
      }
      GadgetDraw(g, 0);
      break;
    case GadgetId("PAUS"):
      if (pressed) PlayPause((g->flags & GADGET_SELECTED) ? 1 : 0);
      GadgetDraw(g, 0);
      break;
    case GadgetId("FORD"):
    case GadgetId("FREV"):
      if (pressed) PlaySkip(g->id == GadgetId("FORD") ? 10000 : -10000);
      GadgetDraw(g, 0);
      break;
    case GadgetId("PPOS"): HourDisplayPressed(g, m); break;
    case GadgetId("AIRT"): DispatchFieldEdit(g, m, AIRT_RULE); break;
    case GadgetId("AIRL"): DispatchFieldEdit(g, m, AIRL_RULE); break;
    case GadgetId("SDAY"): {
      char days[16];
      snprintf(days, sizeof days, "%d", StorageTime.day);
      ShowOnlyField(g, days);
      if (m->inputFlags == GADGET_IN_RELEASE) OptionsWindowOpen();
      GadgetDraw(g, 0);
      break;
    }
    case GadgetId("D32K"):
      ShowOnlyField(g, Loggers[CurrentLogger].storagePaths[0]);
      GadgetDraw(g, 0);
      break;
    default: GadgetDefaultProc(g, m); break;
  }
  MsgReply(m);
}

/*=== routing by message type ===*/

int32_t Dispatch(Window* w, Msg* m) {
  switch (m->type) {
    case MSG_DEVICE: {
      StreamOnDeviceMessage(*m);
      Gadget* play = MainGadgetGet(MAIN_PLAY);
      // A seek into another hour stops playback but leaves "PLAY" down: start again there.
      if (m->sysMsg == DISPATCH_OUTPUT_CLOSED && play && (play->flags & GADGET_SELECTED))
        PlayStart(PlayBase, PlayBasePass);
      break;
    }
    case MSG_SYSTEM:
      if (m->sysMsg == DISPATCH_TRAY_MSG && m->param2 == DISPATCH_TRAY_LEFT_DOWN)
        WindowSetMode(MainWindowGet(), WINDOW_MODE_RESTORE);
      break;
    case MSG_POINTER: DispatchPointer(w, m); break;
    case MSG_KEY:
      if (m->inputFlags == 1) DispatchKey(m);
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
