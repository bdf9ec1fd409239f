// Watches the machine's clock: a step of the wall clock against the monotonic one, and a clock
// left unsynchronised, become error events of every recording logger, so that a gap or a doubled
// stretch in the record is explained. Main thread (the tick).
#pragma once
#include <cstdint>

enum : int64_t {
  CLOCKWATCH_STEP_MS = 500,              // a jump larger than this is a step, not a slew
  CLOCKWATCH_UNSYNC_MS = 10 * 60 * 1000, // unsynchronised this long is an error
  CLOCKWATCH_LOOK_MS = 10 * 1000,        // how often the kernel's state is read
};

// One look at the clocks; run by every tick. Cannot fail.
void ClockWatchTick();

// The kernel's state as last read: whether it answered, and whether the clock is synchronised.
// Cannot fail.
void ClockWatchState(bool* known, bool* synchronised);

// Forgets what was seen (tests; the next tick starts afresh). Cannot fail.
void ClockWatchReset();
