// The dispatcher. Device messages go to the streams, timer messages to the tick, the quit
// request (a stop signal or the end of a simulated run) to the orderly shutdown.
#include "app/dispatch.h"

#include "app/startup.h"
#include "app/tick.h"
#include "audio/stream.h"
#include "platform/msgqueue.h"

int32_t Dispatch(Window* w, Msg* m) {
  switch (m->type) {
    case MSG_DEVICE:
      StreamOnDeviceMessage(*m);
      break;
    case MSG_TIMER:
      TimerTick(m);
      break;
    case MSG_QUIT:
      MsgReply(m);
      Shutdown();
      return DISPATCH_HANDLED;
    default:
      m->result = 0;
      m->notHandled = 1;
      break;
  }
  MsgReply(m);
  return DISPATCH_HANDLED;
}
