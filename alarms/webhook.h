// The webhook: every alarm POSTed as JSON to the HURL address, in order, on a thread of its
// own (libcurl), kept in the spool until the server takes it, retried with growing pauses.
#pragma once
#include <cstdint>

#include "alarms/alarm.h"

#define WEBHOOK_SPOOL_FILE "kestrivon.spool"  // in the working folder

enum : int64_t {
  WEBHOOK_PAUSE_FIRST_MS = 1000,     // after the first failure; doubled after each further one
  WEBHOOK_PAUSE_MAX_MS = 3600000,    // an hour at most
  WEBHOOK_REQUEST_MAX_MS = 10000,    // one attempt, connection included
};

// Starts the webhook thread for url (http:// or https://; empty or blank: none) with the spool
// at spoolPath; bodies left in the spool by an earlier run are sent first. all: voice and
// music events are sent too. 0 started; 1 no url
// (nothing started); 2 not an http or https address, already started, or no thread (console
// line).
int WebhookStart(const char* url, bool all, const char* spoolPath = WEBHOOK_SPOOL_FILE);
// Hands e to the webhook thread when it takes its kind; never waits for the network or the disk. Main thread.
void WebhookQueue(const AlarmEvent& e);
// Goes on delivering for up to graceMs more, then ends the thread; what is not delivered stays
// in the spool for the next start. Cannot fail.
void WebhookStop(int64_t graceMs);
