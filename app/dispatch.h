// The dispatcher: every message no window handler claims, routed by type, then by key code or
// gadget ID, to the selection and editing it does itself or to playback, exports and options.
#pragma once
#include <cstdint>

struct Window;
struct Msg;
struct EventRecord;

enum : int32_t { DISPATCH_HANDLED = 0x40000000 };

// Handles and replies to m; always returns DISPATCH_HANDLED.
int32_t Dispatch(Window* w, Msg* m);
// Tests: what the exit gadgets call instead of Shutdown (null: Shutdown again). Cannot fail.
void DispatchSetShutdown(void (*fn)());

/*=== shared by the dispatcher's files (dispatch_keys.cpp) ===*/

// A key-down for the main window or its lists: Space, Up, Down, F1, F2, F5, F6, F7, F10; any
// other key does nothing. Cannot fail.
void DispatchKey(const Msg* m);
// Redraws the three event-view columns. Cannot fail.
void DispatchColumnsRedraw();
// Shows "PLAY" selected while playback runs, else not, and redraws it. Cannot fail.
void DispatchPlayShow();
// After SelectedDayEvent changed: the event scroller recounted, limited, re-laid out and
// redrawn with the three columns. Cannot fail.
void DispatchDayRecount();
// After the highlight moved (keys, or following playback): the event view scrolls it into
// sight, the date list selects its day when that changed, the columns are redrawn.
void DispatchHighlightShow();
// The pass of e in the shown logger's list (2: the second run of a repeated hour), as playback
// takes it. Cannot fail.
int DispatchEventPass(const EventRecord* e);
