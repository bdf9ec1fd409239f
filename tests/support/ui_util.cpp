// Helpers for the headless window tests (see ui_util.h).
#include "support/ui_util.h"

#include <cstddef>

#include "platform/clock.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/window.h"

namespace {

std::vector<uint16_t> keys;
size_t keyAt = 0;
TestKeysTarget target;

void KeyStep(void*, int64_t due) {
  if (keyAt == 0) {
    target = TestKeysTarget{};
    if (Window* w = WindowKeyTarget()) WindowScreenPos(w, &target.x, &target.y), target.h = w->h;
  }
  if (keyAt >= keys.size()) return;
  InputKey(nullptr, keys[keyAt++], true, 0);
  MsgEventSchedule(due + 10, KeyStep, nullptr);
}

}  // namespace

void TestDrain() {
  while (Msg* m = MsgWait(0)) MsgRoute(m);
}

void TestKeysPlay(const std::vector<uint16_t>& k) {
  keys = k;
  keyAt = 0;
  MsgEventSchedule(ClockMonoMs() + 10, KeyStep, nullptr);
}

TestKeysTarget TestKeysWindow() { return target; }
