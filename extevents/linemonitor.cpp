// The serial-port line monitor: the 10 ms poll of the modem-status lines and DTR, and the
// tick's debounce that turns line changes into external events. No data goes over the port.
#include "extevents/linemonitor.h"

#include "analysis/deadair.h"
#include "model/eventlist.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/serial/serial.h"
#include "store/config.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

struct LineMonitorLine {
  uint32_t bit;
  const char* name;
  const char* stableHigh;
  const char* stableLow;
};

// In the order the tick passes over them.
const LineMonitorLine lineMonitorLines[LINEMON_LINES] = {
    {SERIAL_CTS, " CTS line ", " CTS line STABLE HIGH", " CTS line STABLE LOW"},
    {SERIAL_DSR, " DSR line ", " DSR line STABLE HIGH", " DSR line STABLE LOW"},
    {SERIAL_RING, " RING line ", " RING line STABLE HIGH", " RING line STABLE LOW"},
    {SERIAL_CARRIER, " CARRIER line ", " CARRIER line STABLE HIGH", " CARRIER line STABLE LOW"},
};

enum { LINEMON_EVENT_MASK = 8, LINEMON_EVENT_TYPE = 7 };

LineMonitorBlock lineMonitor;  // zero at program start
bool lineMonitorStarted = false;
std::atomic<bool> lineMonitorStop{false};      // tests only: ends the poll
// Wake a portless poll to stop. Never destroyed: a detached thread may wait on them at exit.
std::mutex& lineMonitorStopLock = *new std::mutex;
std::condition_variable& lineMonitorStopped = *new std::condition_variable;
std::atomic<bool> lineMonitorWorker{false};    // a poll thread exists
uint64_t lineMonitorPollEvent = 0;             // the next virtual poll

}  // namespace

/*=== the poll ===*/

// Guards the block's reason text, written by the poll and read by the tick.
static std::mutex& lineMonitorReasonLock = *new std::mutex;

// The words the failure event ends with, after the port's name.
static void LineMonitorReasonSet(LineMonitorBlock* b, const char* what, const char* why) {
  std::lock_guard<std::mutex> g(lineMonitorReasonLock);
  snprintf(b->reason, sizeof b->reason, "%s%s", what, why);
}

SerialPort* ComPortOpen(const char* name, int baud, char* why, size_t whySize) {
  return SerialOpen(name, baud, why, whySize);
}

// One try at the port; the poll runs from the first try on, with or without it.
static void LineMonitorOpen(LineMonitorBlock* b) {
  char why[SERIAL_REASON_SIZE] = "";
  b->port = ComPortOpen(b->portName, b->baud, why, sizeof why);
  b->retryAtMs = ClockMonoMs() + LINEMON_RETRY_MS;
  if (!b->port) {
    bool first = !(b->state.load() & LINEMON_FAILED);
    LineMonitorReasonSet(b, " cannot be opened: ", why[0] ? why : "unknown reason");
    b->state.fetch_or(LINEMON_RUNNING | LINEMON_FAILED);
    if (first) {
      char path[SERIAL_PATH_SIZE];
      SerialPathOf(b->portName, path, sizeof path);
      Printf("Serial port <%s> (%s) cannot be opened: %s; trying again every %d s\n",
             b->portName, path, why, LINEMON_RETRY_MS / 1000);
    }
    return;
  }
  DeadAirAlarmBind(&b->dtrRequest);
  uint32_t cur = b->current.load();
  SerialReadLines(b->port, &cur);
  b->current.store(cur);
  b->state.fetch_and(~uint32_t{LINEMON_FAILED | LINEMON_FAILURE_LOGGED});
  b->state.fetch_or(LINEMON_RUNNING | LINEMON_OPEN);
}

static void LineMonitorClose(LineMonitorBlock* b) {
  if (b->port) {
    DeadAirAlarmBind(nullptr);
    SerialClose(b->port);
  }
  b->port = nullptr;
  b->state.store(0);
}

// A port whose device has gone (an adapter unplugged) is closed and tried again
// like one that never opened; its lines keep their last state.
static void LineMonitorLost(LineMonitorBlock* b) {
  DeadAirAlarmBind(nullptr);
  SerialClose(b->port);
  b->port = nullptr;
  LineMonitorReasonSet(b, " lost: ", "its lines can no longer be read");
  b->state.fetch_and(~uint32_t{LINEMON_OPEN | LINEMON_ANNOUNCED | LINEMON_FAILURE_LOGGED});
  b->state.fetch_or(LINEMON_FAILED);
  b->retryAtMs = ClockMonoMs() + LINEMON_RETRY_MS;
  Printf("Serial port <%s> lost; trying again every %d s\n", b->portName,
         LINEMON_RETRY_MS / 1000);
}

// One poll: read the lines (a failed read keeps the last ones; a device gone loses the port), note what toggled since the last
// poll, and apply a requested DTR change. Without a port, tries to open it when it is time.
static void LineMonitorPoll(LineMonitorBlock* b) {
  if (!b->port) {
    if (ClockMonoMs() >= b->retryAtMs) LineMonitorOpen(b);
    if (!b->port) return;
  }
  uint32_t cur = b->current.load();
  if (SerialReadLines(b->port, &cur) == SERIAL_GONE) {
    LineMonitorLost(b);
    return;
  }
  b->current.store(cur);
  b->changed.fetch_or(b->previous ^ cur);
  b->previous = cur;
  if (b->dtrRequest.load() & LINEMON_DTR_CHANGE) {
    uint32_t req = b->dtrRequest.fetch_and(~uint32_t{LINEMON_DTR_CHANGE});
    if (b->port) SerialSetDtr(b->port, (req & LINEMON_DTR_ON) != 0);
  }
}

static bool LineMonitorRuns(LineMonitorBlock* b) {
  return (b->state.load() & LINEMON_RUNNING) && !lineMonitorStop.load();
}

void LineMonitorThread(LineMonitorBlock* b) {
  LineMonitorOpen(b);
  while (LineMonitorRuns(b)) {
    if (!b->port) {
      // Nothing to read until the port opens: sleep until the next try (or the stop) instead
      // of waking 100 times a second for nothing.
      std::unique_lock<std::mutex> lk(lineMonitorStopLock);
      lineMonitorStopped.wait_for(lk, std::chrono::milliseconds(LINEMON_RETRY_MS),
                                  [b] { return !LineMonitorRuns(b); });
      lk.unlock();
      if (!LineMonitorRuns(b)) break;
      LineMonitorOpen(b);
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(LINEMON_POLL_MS));
    LineMonitorPoll(b);
  }
  LineMonitorClose(b);
  lineMonitorWorker.store(false);
}

// The virtual clock's stand-in for the thread: one poll per 10 simulated ms, on the main
// thread, so a simulated run goes the same way every time.
static void LineMonitorPollStep(void* user, int64_t dueMs) {
  auto* b = static_cast<LineMonitorBlock*>(user);
  lineMonitorPollEvent = 0;
  if (!LineMonitorRuns(b)) {
    LineMonitorClose(b);
    return;
  }
  LineMonitorPoll(b);
  lineMonitorPollEvent = MsgEventSchedule(dueMs + LINEMON_POLL_MS, LineMonitorPollStep, b);
}

void LineMonitorStart() {
  if (lineMonitorStarted) return;
  lineMonitorStarted = true;
  LineMonitorBlock* b = &lineMonitor;
  if (ComPortName[0] == '\0') {
    Printf("Serial port: none named in the COMM line: the external contacts are off\n");
    return;
  }
  snprintf(b->portName, sizeof b->portName, "%s", ComPortName);
  b->baud = ComPortBaud;
  if (ClockIsVirtual()) {
    LineMonitorOpen(b);
    lineMonitorPollEvent =
        MsgEventSchedule(ClockMonoMs() + LINEMON_POLL_MS, LineMonitorPollStep, b);
    return;
  }
  lineMonitorWorker.store(true);
  // Detached: the thread lives as long as the process and ends with it.
  std::thread(LineMonitorThread, b).detach();
}

/*=== the tick ===*/

// A line's event is an external contact's; a port that cannot be used is an error (its own
// colour, the error filter, the error alarm).
static void LineMonitorLog(const LineMonitorBlock* b, const char* suffix, bool error = false) {
  // A long stable port name gives way in its middle: what happened on the line is kept.
  char text[EVENT_TEXT_SIZE];
  EventTextCompose(text, "E: ", b->portName, suffix);
  if (error)
    EventLog(CHANNEL_ALL, text, EVENT_HOURFILE_ERROR);
  else
    EventLog(LINEMON_EVENT_MASK, text, LINEMON_EVENT_TYPE);
}

void LineMonitorTick() {
  LineMonitorBlock* b = &lineMonitor;
  uint32_t state = b->state.load();
  if ((state & LINEMON_OPEN) && !(state & LINEMON_ANNOUNCED)) {
    b->state.fetch_or(LINEMON_ANNOUNCED);
    LineMonitorLog(b, " External Active");
  }
  if ((state & LINEMON_FAILED) && !(state & LINEMON_FAILURE_LOGGED)) {
    // Once for each time the port is found missing, not for every try that follows.
    b->state.fetch_or(LINEMON_FAILURE_LOGGED);
    char suffix[sizeof b->reason];
    {
      std::lock_guard<std::mutex> g(lineMonitorReasonLock);
      snprintf(suffix, sizeof suffix, "%s", b->reason);
    }
    LineMonitorLog(b, suffix, true);
  }
  // Read afresh every tick: the options window may change them at any time.
  int32_t errorCount = ErrorCount;
  int32_t pulseTimeout = PulseTimeout;
  uint32_t cur = b->current.load();

  // Settling: a line quiet for PulseTimeout ticks after being reported unstable is reported
  // stable with its present state, and its count starts afresh.
  for (int i = 0; i < LINEMON_LINES; i++) {
    const LineMonitorLine& l = lineMonitorLines[i];
    if (b->settle[i] > 0) {
      b->settle[i]--;
    } else if (b->settle[i] == 0) {
      if (b->changes[i] >= errorCount) LineMonitorLog(b, cur & l.bit ? l.stableHigh : l.stableLow);
      b->settle[i] = -1;
      b->changes[i] = 0;
    }
  }

  // Changes: each is logged until ErrorCount - 1, the next once as unstable, then silence.
  for (int i = 0; i < LINEMON_LINES; i++) {
    const LineMonitorLine& l = lineMonitorLines[i];
    if (!(b->changed.fetch_and(~l.bit) & l.bit)) continue;
    // The poll stores the lines before it marks the change, so the state read after taking
    // the mark is at least as new as the change; a read from the start of the tick could
    // predate it (logging above can take a redraw's time).
    cur = b->current.load();
    b->changes[i]++;
    char suffix[48];
    if (b->changes[i] < errorCount) {
      snprintf(suffix, sizeof suffix, "%s%s", l.name, cur & l.bit ? "HIGH" : "LOW");
      LineMonitorLog(b, suffix);
    } else if (b->changes[i] == errorCount) {
      snprintf(suffix, sizeof suffix, "%s%s", l.name, "UNSTABLE");
      LineMonitorLog(b, suffix);
    }
    b->settle[i] = pulseTimeout;
  }
}

/*=== tests ===*/

LineMonitorBlock* LineMonitorGet() { return &lineMonitor; }

void LineMonitorReset() {
  LineMonitorBlock* b = &lineMonitor;
  {
    std::lock_guard<std::mutex> g(lineMonitorStopLock);
    lineMonitorStop.store(true);
  }
  lineMonitorStopped.notify_all();
  while (lineMonitorWorker.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (lineMonitorPollEvent) {
    MsgEventCancel(lineMonitorPollEvent);
    lineMonitorPollEvent = 0;
  }
  if (b->state.load() & LINEMON_RUNNING) LineMonitorClose(b);
  b->state.store(0);
  b->portName[0] = '\0';
  b->baud = 0;
  b->changed.store(0);
  b->previous = 0;
  b->current.store(0);
  b->dtrRequest.store(0);
  b->port = nullptr;
  b->retryAtMs = 0;
  b->reason[0] = '\0';
  for (int i = 0; i < LINEMON_LINES; i++) b->settle[i] = b->changes[i] = 0;
  lineMonitorStarted = false;
  lineMonitorStop.store(false);
}
