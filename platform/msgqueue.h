// The one message queue of the program: typed messages from windows, devices and timers,
// delivered one at a time to the main thread. Under the virtual clock it runs the program as a
// discrete-event simulation: when nothing is pending, time jumps to the next due timer or event.
#pragma once
#include <cstdint>

struct Window;
struct Gadget;

// Message types.
enum : uint32_t {
  MSG_DEVICE = 10,          // forwarded audio-device message (sysMsg = MM_* number)
  MSG_SYSTEM = 257,         // raw system message (sysMsg, param1, param2)
  MSG_POINTER = 0x20003,    // pointer input on a window
  MSG_KEY = 0x20004,        // key
  MSG_GADGET = 0x20005,     // gadget event
  MSG_REFRESH = 0x20006,    // window needs refresh (refresh rectangle)
  MSG_FRAME = 0x20007,      // window frame change
  MSG_TIMER = 0x20009,      // timer (timerId)
  MSG_QUIT = 0x2000F,       // SIGINT/SIGTERM or the end of a simulated run
};

// Bits of Msg::address.
enum : uint8_t { MSG_TO_WINDOW = 2 };

struct Msg {
  uint32_t type;
  uint8_t address;        // MSG_TO_WINDOW when addressed to `window`
  Window* window;
  Gadget* gadget;
  uint8_t inputFlags;     // 1 pressed / key down, 4 right button or menu, 8 released, 0x80 pop-up
  uint8_t flags2;         // 4 help request on a gadget or wheel turn on a window, 2 keep bubble
  uint16_t qualifier;     // modifier state (low byte 0x03 Shift, 0x18 Ctrl, 0x60 Alt; high byte
                          // 0x80 double click, 0x04 key auto-repeat)
  uint16_t key;           // Windows virtual-key code
  int32_t x, y;           // pointer position, window frame (y up)
  int32_t wheel;          // wheel delta in the upper 16 bits, 120 a notch
  int32_t refresh[4];     // refresh rectangle x, y, w, h
  uint32_t timerId;       // for MSG_TIMER
  uint32_t sysMsg;        // forwarded message number (MM_WIM_DATA 960, ...)
  uintptr_t param1;       // forwarded parameters: device handle, buffer header, ...
  uintptr_t param2;
  // Reply, filled by the handler.
  int32_t result;
  uint8_t notHandled;
};

// Queues a copy of m for the main thread. Safe from any thread. 0 on success, 1 when the queue
// is full (message dropped).
int MsgPost(const Msg& m);

// Async-signal-safe request to post MSG_QUIT. Cannot fail.
void MsgPostQuitFromSignal();

// Waits for the next message and returns it (owned by the queue until MsgReply or MsgDelete).
// Runs due scheduled events and timers first. Returns null when timeoutMs (-1 = forever) ran
// out, or, under the virtual clock, when nothing at all is left to happen.
Msg* MsgWait(int timeoutMs = -1);

// Takes the oldest queued MSG_DEVICE message of device (its param1) into *out, leaving every
// other message where it is: 1 when one was taken, 0 when none is queued. Main thread.
int MsgTakeDevice(uintptr_t device, Msg* out);

// Hands the reply back to the sender (if one waits) and frees the message. Cannot fail.
void MsgReply(Msg* m);
// Frees the message without a reply. Cannot fail.
void MsgDelete(Msg* m);

// Starts a repeating timer; MSG_TIMER messages carry the returned id (never 0; idRequest when it
// is not 0, restarting that timer if it runs). Ticks fall due at start + k * period without
// drift; at most one MSG_TIMER of a timer is queued, the next tick is armed when it is taken, so
// a late main thread gets its missed ticks one after another. 0 only when 32 timers run.
uint32_t MsgTimerStart(uint32_t idRequest, uint32_t periodMs);
// Stops a timer and drops its queued tick; 0 on success, 1 for an unknown id.
int MsgTimerStop(uint32_t id);

// A callback run on the main thread inside MsgWait at a due time on ClockMonoMs. Simulated
// devices and the simulated serial poll use it, so virtual runs are deterministic.
using MsgEventFn = void (*)(void* user, int64_t dueMs);
// Schedules fn once at dueMs (any thread); returns a handle (never 0) for MsgEventCancel.
// Events and timer ticks run in due-time order, ties in the order they were scheduled.
uint64_t MsgEventSchedule(int64_t dueMs, MsgEventFn fn, void* user);
// Cancels a pending event; 0 on success, 1 when it already ran or is unknown.
int MsgEventCancel(uint64_t handle);

// Lets the window presenter take over the idle wait: wait(timeoutMs) waits for window-system
// input (posting it with MsgPost) and returns early when wake() is called from another thread.
struct MsgWaitHook {
  void (*wait)(int timeoutMs);
  void (*wake)();
};
// While a hook is set, each wait lasts at most 100 ms, so a quit from a signal is still seen.
void MsgSetWaitHook(const MsgWaitHook* hook);  // null restores the built-in wait

// Drops every pending message, timer and event (tests). Cannot fail.
void MsgQueueReset();
