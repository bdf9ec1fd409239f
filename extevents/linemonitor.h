// The serial-port line monitor: a worker polls the four modem-status lines every 10 ms, the
// periodic tick turns their changes into external events with a debounce, and DTR carries the
// stereo dead-air alarm. Under the virtual clock the poll is a scheduled event, not a thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/serial/serial.h"
#include "store/config.h"

enum : uint32_t {
  LINEMON_RUNNING = 0x1,    // state: the poll runs (set once the port open was tried)
  LINEMON_OPEN = 0x2,       // state: the port is open
  LINEMON_FAILED = 0x10,    // state: the port could not be opened (or was lost); see reason
  LINEMON_ANNOUNCED = 0x100,  // state: the start event of this opening has been logged
  LINEMON_FAILURE_LOGGED = 0x200,  // state: the failure has been logged
  LINEMON_DTR_ON = 0x4,     // dtrRequest: DTR is to be on
  LINEMON_DTR_CHANGE = 0x8,  // dtrRequest: a DTR change is requested
};
enum {
  LINEMON_LINES = 4,  // CTS, DSR, RING, CARRIER
  LINEMON_POLL_MS = 10,
  LINEMON_RETRY_MS = 5000,  // a port that cannot be opened is tried again this often
};

// Shared by the main thread and the poll. Only the atomics are touched by both sides; every
// change to changed and dtrRequest is an atomic OR or AND on the whole word.
struct LineMonitorBlock {
  std::atomic<uint32_t> state;
  char portName[CONFIG_PORT_NAME_SIZE];
  int32_t baud;
  std::atomic<uint32_t> changed;
  uint32_t previous;  // poll only
  std::atomic<uint32_t> current;
  std::atomic<uint32_t> dtrRequest;
  SerialPort* port;  // poll only
  int64_t retryAtMs;  // poll only: the next open try while there is no port
  char reason[SERIAL_REASON_SIZE + 24];  // " cannot be opened: why"; under the module's lock
  int32_t settle[LINEMON_LINES];   // main only; ticks to the settled test, -1 idle
  int32_t changes[LINEMON_LINES];  // main only; changes since the line last settled
};

// Copies ComPortName and ComPortBaud into the block and starts the poll: a thread under the
// real clock, a scheduled event every 10 simulated ms under the virtual clock. An empty
// ComPortName is no port: nothing starts (console line). Once only; a second call does
// nothing. Cannot fail (a port that does not open is tried again every LINEMON_RETRY_MS).
void LineMonitorStart();
// The worker's body: opens the port, then polls every 10 ms while LINEMON_RUNNING is set. While
// there is no port (it did not open, or a read failed and it was closed) it tries to open it
// again every LINEMON_RETRY_MS.
void LineMonitorThread(LineMonitorBlock* b);
// Opens and sets up the named port; null when it cannot be opened, with the reason in why.
SerialPort* ComPortOpen(const char* name, int baud, char* why, size_t whySize);
// One 100 ms tick on the main thread: start event (or the error event saying why the port is
// not open), settling pass, change pass. Cannot fail.
void LineMonitorTick();

// The monitor's block (tests and the options window read it).
LineMonitorBlock* LineMonitorGet();
// Stops the poll, closes the port and zeroes the block, so a test can start afresh. Not used by
// the program itself: there the monitor runs for the life of the process. Cannot fail.
void LineMonitorReset();
