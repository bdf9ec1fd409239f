// The logger's health for people and for monitoring: /health, /metrics and /api/status, made
// from the snapshot and the event copy's counters on a web thread.
#pragma once
#include <cstddef>

struct WebReply;

enum {
  WEB_STATUS_JSON = 0,     // the snapshot of one logger as JSON
  WEB_STATUS_HEALTH = 1,   // 200 while recording and storing, 503 with a reason otherwise
  WEB_STATUS_METRICS = 2,  // every logger in the Prometheus text format
  WEB_HEALTH_STORED_MS = 5000,  // a buffer stored longer ago than this is not healthy
};

// Fills reply with what of logger (0-7; every logger for the metrics; for the health -1 is every
// logger set to record, and logger 0). Cannot fail.
void WebStatusAnswer(int what, int logger, WebReply* reply);
// logger's station name (0-7) as downloads are named, from the snapshot: its NAME, else its
// CHNS, made a file name ("logger-N" for none). Cannot fail.
void WebStationFileName(int logger, char* out, size_t size);
