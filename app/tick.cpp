// The periodic tick. The order of the steps is fixed: the hour rotation comes before the level
// slot, the slot before this tick's levels are gathered.
#include "app/tick.h"

#include <cstdio>

#include "analysis/levels.h"
#include "app/eventlist.h"
#include "app/logger.h"
#include "extevents/linemonitor.h"
#include "platform/toolkit/gadget.h"
#include "platform/msgqueue.h"
#include "store/eventlog.h"
#include "store/hourstore.h"
#include "ui/mainwindow.h"
#include "ui/readouts.h"

TimeStamp HourStart = {0, 0};
static uint32_t TickTimerId = 0;

static const char TICK_MARKER_PREFIX[] = "- - NEW Hour - - ";
enum { TICK_MARKER_MAX = 63 };

void TickSetTimerId(uint32_t id) { TickTimerId = id; }

void TickNewHour(TimeStamp now) {
  char text[256];
  HourStart = TimeMake(now.day, (now.ms / 3600000) * 3600000);
  HourRotate(now);
  snprintf(text, sizeof text, "%s%s", TICK_MARKER_PREFIX, Loggers[0].hourFile.path);
  text[TICK_MARKER_MAX] = '\0';
  EventLog(15, text, 0);
  LevelHistoryNewHour();
  EventLogSave();
}

void TimerTick(const Msg* m) {
  if (m->timerId == TickTimerId) {
    TimeStamp now = TimeNow();
    TimeStamp elapsed = TimeDiff(now, HourStart);
    if (TimeAtLeastMs(elapsed, 3600000)) TickNewHour(now);
    HourStoreWriteCheck();
    if (CurrentHourMarker != nullptr) LevelHistoryStoreSlot(HourStart);
    // The meters show what is played while "PLAY" is down; detection always judges the recording.
    Gadget* play = MainGadgetGet(MAIN_PLAY);
    LevelTick(RecordPeak, play && (play->flags & GADGET_SELECTED) ? PlaybackPeak : RecordPeak);
    // The newest event's length grows: only the Length column's top row is drawn again.
    if (Gadget* length = MainGadgetGet(MAIN_IL_1)) {
      length->flags |= REDRAW_PARTIAL;
      GadgetDraw(length, 0);
    }
    LineMonitorTick();
    ClockDraw();
  }
}
