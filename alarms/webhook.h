// The webhook: every alarm POSTed as JSON to the HURL address, in order, on a thread of its
// own (libcurl), kept in the spool until the server takes it, retried with growing pauses.
#pragma once
#include <cstdint>

#include "alarms/alarm.h"

#define WEBHOOK_SPOOL_FILE "kestrivon.spool"  // in the working folder

enum : int64_t {
  WEBHOOK_PAUSE_FIRST_MS = 1000,     // after the first failure; doubled after each further one
  WEBHOOK_PAUSE_MAX_MS = 30000,      // at most: a listener back is served within this
  WEBHOOK_REQUEST_MAX_MS = 10000,    // one attempt, connection included
  WEBHOOK_STOP_ANSWER_MS = 2000,     // a POST under way at a stop waits this long for its answer
};

// The pause after `failures` failed tries in a row (1 or more): WEBHOOK_PAUSE_FIRST_MS doubled
// for each further one, at most WEBHOOK_PAUSE_MAX_MS. Cannot fail.
int64_t WebhookPauseMs(int failures);
// Tests only: the pauses and the stop's answer wait divided by divisor (1: as they are), so a
// long outage can be played in seconds. Before WebhookStart. Cannot fail.
void WebhookTimeScaleSet(int divisor);
// Starts the webhook thread for url (http:// or https://; empty or blank: none) with the spool
// at spoolPath; bodies left in the spool by an earlier run are sent first. kinds: the
// ALARM_KIND_* bits of the events sent. 0 started; 1 no url (nothing started); 2 not an http
// or https address, already started, or no thread (console line).
int WebhookStart(const char* url, uint32_t kinds, const char* spoolPath = WEBHOOK_SPOOL_FILE);
// Hands e to the webhook thread when it takes its kind; never waits for the network or the disk. Main thread.
void WebhookQueue(const AlarmEvent& e);
// Goes on delivering for up to graceMs more, then ends the thread; a POST under way then gets
// up to WEBHOOK_STOP_ANSWER_MS more for its answer, so a body the server took is marked as
// delivered. What is not delivered stays in the spool for the next start. Cannot fail.
void WebhookStop(int64_t graceMs);
