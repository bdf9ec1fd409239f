// The periodic tick. The order of the steps is fixed: the hour rotation comes before the level
// slot, the slot before this tick's levels are gathered.
#include "app/tick.h"

#include <cstdio>
#include <cstring>

#include "alarms/alarms.h"
#include "app/snapshottake.h"
#include "archive/archive.h"
#include "audio/record.h"
#include "analysis/levels.h"
#include "analysis/loudalarm.h"
#include "app/dispatch.h"
#include "audio/recwatch.h"
#include "audio/stall.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "extevents/clockwatch.h"
#include "extevents/linemonitor.h"
#include "platform/toolkit/gadget.h"
#include "proof/audit.h"
#include "proof/hold.h"
#include "proof/hourproof.h"
#include "platform/clock.h"
#include "platform/msgqueue.h"
#include "store/eventlog.h"
#include "store/eventsave.h"
#include "store/export.h"
#include "store/hourfind.h"
#include "store/hourstore.h"
#include "store/journal.h"
#include "store/playback.h"
#include "web/server.h"
#include "ui/mainwindow.h"
#include "ui/progress.h"
#include "ui/readouts.h"

TimeStamp HourStart = {0, 0};
int HourPass = 1;
static uint32_t TickTimerId = 0;
static uint32_t LastCopyBusy = 0;  // running of the audio-block copy at the previous timer message

void TickSetTimerId(uint32_t id) { TickTimerId = id; }

static bool StartPending = false;

void TickStartPending() { StartPending = true; }

void TickNewHour(TimeStamp now, int pass) {
  HourStart = TimeMake(now.day, (now.ms / 3600000) * 3600000);
  HourPass = pass;
  if (StartPending) {
    StartPending = false;
    for (int i = 0; i < LOGGER_COUNT; i++)
      if (LoggerRecords(i)) EventLogStarted(i, HourStoreLastWritten(i));
  }
  HourRotate(now, pass);
  for (int i = 0; i < LOGGER_COUNT; i++) {
    if (!LoggerRecords(i)) continue;
    char text[EVENT_TEXT_SIZE];
    HourMarkerTextFor(i, now, text);
    EventLogFor(i, 15, text, 0);
    LevelHistoryNewHourFor(i);
  }
  EventLogSaveStart();  // written by the worker: the tick goes on at once
  // The trail keeps at least HSTY and every span still held.
  TimeStamp cutoff = TimeDiff(now, StorageTime);
  for (const Hold& h : HoldsKnown())
    if (HoldActive(h, now.day) && TimeLess(h.from, cutoff)) cutoff = h.from;
  HourProofJob([cutoff] { AuditPurge(AUDIT_FILE, cutoff); });
}

void TickNewHourIfDue() {
  int pass = 1;
  TimeStamp now = TimeNowPass(&pass);
  // When the clock goes back, the local time returns into the hour just recorded: its second
  // pass is an hour of its own.
  bool again = pass == 2 && HourPass == 1 && now.day == HourStart.day &&
               now.ms - now.ms % 3600000 == HourStart.ms;
  if (again || TimeAtLeastMs(TimeDiff(now, HourStart), 3600000)) TickNewHour(now, pass);
}

// The play position stands still while paused, moves the hour display's mark, and the
// highlight follows it onto the newest shown event at or before it.
static void TickPlayback() {
  if (Paused) PlayPauseTick();
  PlayFollowTick();
  TimeStamp pos;
  int pass = 1;
  bool playing = PlayPosition(&pos, &pass);
  if (Gadget* ppos = MainGadgetGet(MAIN_PPOS)) {
    if (playing) ppos->value = pos.ms;
    ppos->flags |= REDRAW_PARTIAL;
    GadgetDraw(ppos, 0);
  }
  if (!playing) return;
  // From the highlight, which playback moves by a tick's worth at a time.
  EventRecord* e = EventFindAtOrBeforePass(LoggerEvents(CurrentLogger), HighlightedEvent, pos, pass, EventFilter);
  if (e == nullptr) return;
  // Only playback reaching another event moves the highlight: one the operator chose while
  // playing (another day, say) stays until then.
  static EventRecord* followed = nullptr;
  static TimeStamp followedAt = {0, 0};
  bool reached = e != followed || e->time.day != followedAt.day || e->time.ms != followedAt.ms;
  followed = e;
  followedAt = e->time;
  if (!reached || e == HighlightedEvent) return;
  HighlightedEvent = e;
  DispatchHighlightShow();  // on screen, in its day (playback may have crossed midnight)
}

// A logger whose input has not delivered audio yet (no device, or one that never ran) has no
// programme to judge: its detectors would call silence that is no signal at all dead air, or
// take the start state for programme. They start with the first buffer.
static bool TickHeard(int logger) { return LoggerAudio[logger].recorder.bufferMs != 0; }

StreamPeak TickShownPeak() {
  Gadget* play = MainGadgetGet(MAIN_PLAY);
  if (play && (play->flags & GADGET_SELECTED)) return PlaybackPeak;
  int logger = CurrentLogger.load();
  return logger >= 0 && logger < LOGGER_COUNT ? LoggerAudio[logger].recorder.peak : StreamPeak{};
}

void TimerTick(const Msg* m) {
  if (m->timerId == TickTimerId) {
    HoldsWatch(HOLD_FILE);  // a stat: holds added by the tool are kept from the next purge on
    TickNewHourIfDue();
    HourStoreWriteCheck();
    RecordWatchTick(ClockMonoMs());
    // Dead air and the level history are those of each recorded programme: the logger's input.
    for (int i = 1; i < LOGGER_COUNT; i++) {
      if (!LoggerRecords(i)) continue;
      HourStoreCheck(i);
      LevelHistoryStoreSlotFor(i, HourStart);
      if (TickHeard(i)) LevelDetectTick(i, LoggerAudio[i].recorder.peak);
    }
    HourStoreCheck(0);
    LevelHistoryStoreSlot(HourStart);
    if (TickHeard(0)) LevelDetectTick(0, LoggerAudio[0].recorder.peak);
    LevelShowTick(TickShownPeak());
    for (int i = 0; i < LOGGER_COUNT; i++) {
      if (!RecordLoggerRecords(i)) continue;
      bool was = RecordStalled(i);
      // Saved at once: the service manager's watchdog may restart a deaf logger before the
      // minute's save, and the stall must be in the log when it does.
      if (RecordStallCheck(i, RecordStream(i), ClockMonoMs()) && !was) EventLogSaveStart();
    }
    LoudAlarmTick();  // the seconds measured since the last tick
    ClockWatchTick();
    AlarmsTick(ClockMonoMs());
    ArchiveTick();
    WebServerTick(ClockMonoMs());
    // The newest event's length grows: only the Length column's top row is drawn again.
    if (Gadget* length = MainGadgetGet(MAIN_IL_1)) {
      length->flags |= REDRAW_PARTIAL;
      GadgetDraw(length, 0);
    }
    TickPlayback();
    LineMonitorTick();
    ClockDraw();
    EventLogSaveIfDue();
    JournalTick();  // the alarms and the web hear of the events the journal holds now
    SnapshotTake();
  }
  // Whatever the timer: the copy thread's start and end show in the pointer and the progress.
  uint32_t busy = AudioCopyRunning();
  if (busy != LastCopyBusy) {
    if (busy & 1) {
      MousePointerSet(MainWindowGet(), POINTER_BUSY);
    } else {
      MousePointerSet(MainWindowGet(), POINTER_NORMAL);
      ProgressClose();
    }
    LastCopyBusy = busy;
  }
  if (SaveProgressFinished() & 4) {
    ProgressClose();
    // A copy shorter than a tick ends unseen by the watch above; its busy pointer goes too.
    if (!(busy & 1)) MousePointerSet(MainWindowGet(), POINTER_NORMAL);
  }
  ProgressTimer(m->timerId);
}
