// The dispatcher: every message no window handler claims, routed by type.
#pragma once
#include <cstdint>

struct Window;
struct Msg;

enum : int32_t { DISPATCH_HANDLED = 0x40000000 };

// Handles and replies to m; always returns DISPATCH_HANDLED.
int32_t Dispatch(Window* w, Msg* m);
// Tests: what the exit gadgets call instead of Shutdown (null: Shutdown again). Cannot fail.
void DispatchSetShutdown(void (*fn)());
