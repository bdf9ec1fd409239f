// Notices from the engine to its views: the engine changes the model and says what changed;
// each registered view (the window, the state dump, the web page, the alarms) redraws or
// copies from the model. Main thread only; a handler must return quickly and must not register.
#pragma once

#include "model/eventlist.h"

enum ViewNoticeKind {
  VIEW_EVENT_LOGGED = 0,   // an event was logged; the notice carries the record
  VIEW_LEVELS_MEASURED,    // the meter levels of a logger were measured
  VIEW_HISTORY_SLOT,       // a level-history slot of the current hour was stored
  VIEW_PLAYBACK_CHANGED,   // playback started, paused, moved or stopped
  VIEW_FREE_SPACE,         // the free-space figure of a logger changed
  VIEW_PROGRESS,           // a long task's progress (or its start or end) changed
  VIEW_FORMAT,             // the hour-file format shown changed (FormatShown)
  VIEW_LEVELS_REFRESH,     // the window was repainted: level views draw whole on the next levels
  VIEW_PURGE,              // the purge checks, deletes or finishes (PurgeShownGet)
  VIEW_EVENT_KEPT,         // a logged event is on disk now; the notice carries a copy of it
  VIEW_HOUR_CLOSED,        // a recorded hour file was closed; the notice carries its path
  VIEW_NOTICE_KINDS
};

struct ViewNotice {
  int kind;                  // ViewNoticeKind
  int logger;                // 0-7, or -1 when the notice is not about one logger
  const EventRecord* event;  // VIEW_EVENT_LOGGED, VIEW_EVENT_KEPT: the record, valid during the call
  const char* path;          // VIEW_HOUR_CLOSED: the file's path, valid during the call
};

typedef void (*ViewHandler)(const ViewNotice& n, void* user);

enum { VIEW_MAX = 8 };  // views that may be registered at once

// Adds a view; returns its slot (0 or more) for ViewUnregister, or -1 when the table is
// full or h is null (nothing registered).
int ViewRegister(ViewHandler h, void* user);
// Removes the view of that slot; a slot not in use is ignored. Cannot fail.
void ViewUnregister(int slot);
// Calls every registered view in the order they registered. Cannot fail.
void ViewNotify(int kind, int logger, const EventRecord* event = nullptr, const char* path = nullptr);
