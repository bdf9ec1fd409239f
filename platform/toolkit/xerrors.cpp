// The X error sieve (see xerrors.h). Apart from the presenter, as Xlib's names (Window among
// them) clash with the toolkit's.
#include "platform/toolkit/xerrors.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <atomic>

namespace {

// SDL wakes its event wait from another thread by sending an X event, on a second connection,
// to the window that had the keyboard when the wait began. When the main thread has just
// destroyed that window (the "Mixer32" box closed by OK, say), the server answers the send with
// BadWindow, and Xlib's default handler ends the process. That answer only says the wake found
// no one.
XErrorHandler previous = nullptr;
std::atomic<unsigned> staleSends{0};

int Sieve(Display* d, XErrorEvent* e) {
  if (e->error_code == BadWindow && e->request_code == X_SendEvent) {
    staleSends.fetch_add(1);
    return 0;
  }
  return previous ? previous(d, e) : 0;
}

}  // namespace

void XErrorSieveInstall() {
  XErrorHandler old = XSetErrorHandler(Sieve);
  if (old != Sieve) previous = old;
}

unsigned XErrorStaleSends() { return staleSends.load(); }
