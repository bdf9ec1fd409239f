// Helpers for the headless window tests (see ui_util.h).
#include "support/ui_util.h"

#include <cstddef>

#include "model/logger.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/window.h"
#include "store/config.h"
#include "ui/mainwindow.h"

namespace {

// State shared by TestKeysPlay, which resets it, and KeyStep, which runs later from the message
// queue; a second play replaces the first one's keys.
std::vector<uint16_t> keys;
size_t keyAt = 0;
TestKeysTarget target;

void KeyStep(void*, int64_t due) {
  // Taken here and not in TestKeysPlay, because the requester opens only after that call has
  // returned.
  if (keyAt == 0) {
    target = TestKeysTarget{};
    if (Window* w = WindowKeyTarget()) WindowScreenPos(w, &target.x, &target.y), target.h = w->h;
  }
  if (keyAt >= keys.size()) return;
  InputKey(nullptr, keys[keyAt++], true, 0);
  // Counts from the due time rather than the clock, so the spacing does not drift; one last step
  // finds no key left and ends the chain.
  MsgEventSchedule(due + 10, KeyStep, nullptr);
}

int32_t Swallow(Window*, Msg* m) {
  MsgReply(m);
  return MSG_RESULT_REPLIED;
}

}  // namespace

int TestWindowUp() {
  MsgQueueReset();
  LoggerInitAll();
  ConfigSettingsInit();
  ConsoleClear();
  ToolkitOptions opt;
  opt.headless = true;
  if (ToolkitInit(opt) != 0) return 1;
  return MainWindowCreate(Swallow) == 0 ? 0 : 2;
}

void TestWindowDown() {
  MainWindowDelete();
  ToolkitCloseDown();
  FontCloseAll();
  MsgQueueReset();
}

void TestDrain() {
  while (Msg* m = MsgWait(0)) MsgRoute(m);
}

void TestKeysPlay(const std::vector<uint16_t>& k) {
  keys = k;
  keyAt = 0;
  MsgEventSchedule(ClockMonoMs() + 10, KeyStep, nullptr);
}

TestKeysTarget TestKeysWindow() { return target; }

// Projects the pixel onto the line from back to fore. With black behind white, 0x808080 gives a =
// 128/255 = 0.502 and passes, while 0x7F7F7F gives 0.498 and fails. The remainder r is the squared
// distance from that line, so a pixel 10 or more steps off it is another pen's.
bool TestInkCovered(uint32_t p, uint32_t back, uint32_t fore) {
  double d[3], f[3], ff = 0, df = 0, r = 0;
  for (int c = 0; c < 3; c++) {
    d[c] = double(p >> (8 * c) & 0xFF) - (back >> (8 * c) & 0xFF);
    f[c] = double(fore >> (8 * c) & 0xFF) - (back >> (8 * c) & 0xFF);
    ff += f[c] * f[c];
    df += d[c] * f[c];
  }
  if (ff == 0) return false;
  double a = df / ff;  // the coverage along the line from back to fore
  for (int c = 0; c < 3; c++) r += (d[c] - a * f[c]) * (d[c] - a * f[c]);
  return a >= 0.5 && a <= 1.05 && r < 100;
}
