// The fixed table of registered views and the notice fan-out.
#include "model/notify.h"

struct ViewSlot {
  ViewHandler handler;
  void* user;
  unsigned order;  // registration order, so a freed slot reused keeps the calling order true
};

static ViewSlot Views[VIEW_MAX];
static unsigned ViewsRegistered = 0;

int ViewRegister(ViewHandler h, void* user) {
  if (!h) return -1;
  for (int i = 0; i < VIEW_MAX; i++) {
    if (Views[i].handler) continue;
    Views[i] = ViewSlot{h, user, ++ViewsRegistered};
    return i;
  }
  return -1;
}

void ViewUnregister(int slot) {
  if (slot >= 0 && slot < VIEW_MAX) Views[slot] = ViewSlot{nullptr, nullptr, 0};
}

void ViewNotify(int kind, int logger, const EventRecord* event, const char* path) {
  ViewNotice n{kind, logger, event, path};
  // Call in registration order; a handler may unregister itself (or another) meanwhile.
  unsigned last = 0;
  for (;;) {
    int next = -1;
    for (int i = 0; i < VIEW_MAX; i++) {
      if (!Views[i].handler || Views[i].order <= last) continue;
      if (next < 0 || Views[i].order < Views[next].order) next = i;
    }
    if (next < 0) return;
    last = Views[next].order;
    Views[next].handler(n, Views[next].user);
  }
}
