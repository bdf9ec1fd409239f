// See xsend_util.h.
#include "support/xsend_util.h"

#include <X11/Xlib.h>

int TestXSendToGoneWindow() {
  Display* a = XOpenDisplay(nullptr);
  Display* b = XOpenDisplay(nullptr);
  if (!a || !b) {
    if (a) XCloseDisplay(a);
    if (b) XCloseDisplay(b);
    return 1;
  }
  ::Window w = XCreateSimpleWindow(a, DefaultRootWindow(a), 0, 0, 10, 10, 0, 0, 0);
  XSync(a, False);
  XDestroyWindow(a, w);
  // Waits until the server has destroyed the window: requests on two connections have no order
  // between them, so without this the send from b could still find the window alive.
  XSync(a, False);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.format = 32;
  XSendEvent(b, w, False, NoEventMask, &e);
  XSync(b, False);  // the error arrives here and goes to the process's handler
  XCloseDisplay(b);
  XCloseDisplay(a);
  return 0;
}
