// The HOOK command: run for every alarm on a thread of its own, without a shell, the event in
// its environment; at most HOOK_RUNNING_MAX at once, the rest queued in order, each killed
// after its time limit; a failing run gives one console line. The tick never waits for it.
#pragma once
#include <cstdint>

#include "alarms/alarm.h"

enum {
  HOOK_RUNNING_MAX = 4,
  HOOK_WORDS_MAX = 32,      // words of the command; more are dropped with a console line
  HOOK_QUEUE_MAX = 10000,   // waiting runs; beyond that the newest is not run (console line)
};
enum : int64_t { HOOK_TIME_LIMIT_MS = 30000 };

// Starts the hook thread for command (split on blanks, no expansion, no shell; empty or blank:
// no hook). kinds: the ALARM_KIND_* bits of the events that run it. limitMs: how long a run may
// take (real time). 0 started; 1 no command (nothing started); 2 already started or the thread
// could not be made (console line).
int HooksStart(const char* command, uint32_t kinds, int64_t limitMs = HOOK_TIME_LIMIT_MS);
// Queues a run for e when the hook takes its kind; never waits. Main thread. Cannot fail.
void HooksQueue(const AlarmEvent& e);
// Why the command cannot be started ("not found", "not executable", ...), when that is new
// since the last call: the first failure, and each failure whose reason differs from the one
// before (a run that starts clears it). 1 with the text "HOOK PROGRAM: REASON" in out (an
// event text, shortened in its middle); 0 nothing new. Main thread. Cannot fail.
int HooksProblemTake(char* out, size_t size);
// Lets the queued and running hooks finish for up to graceMs more, then kills what still runs
// and drops what still waits (console line), and ends the thread. Cannot fail.
void HooksStop(int64_t graceMs);
