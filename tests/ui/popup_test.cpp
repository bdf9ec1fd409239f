// The pop-up menu headless: it hangs from the pointer, its separator cannot be chosen, and each
// item runs its command (the marks from the highlighted event, the options window, the banner).
#include "ui/popup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/window.h"
#include "store/config.h"
#include "ui/mainwindow.h"
#include "ui/options.h"
#include "support/ui_util.h"

namespace {

int32_t Swallow(Window*, Msg* m) {
  MsgReply(m);
  return MSG_RESULT_REPLIED;
}

class PopupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MsgQueueReset();
    ClockLocal start{2026, 12, 18, 10, 0, 0, 0};
    ASSERT_EQ(ClockSetVirtual(start), 0);
    LoggerInitAll();
    ConfigSettingsInit();
    ConsoleSetEcho(false);
    ConsoleClear();
    ToolkitOptions opt;
    opt.headless = true;
    ASSERT_EQ(ToolkitInit(opt), 0);
    ASSERT_EQ(MainWindowCreate(Swallow), 0);
    for (int i = 0; i < 3; i++) {
      EventRecord* r = EventRecordAlloc(false);
      r->channels = CHANNEL_LEFT;
      r->time = TimeMake(9000, 36000000 + i * 1000);
      EventListAddHead(&Loggers[0].events, r);
      events.push_back(r);  // oldest first
    }
  }
  void TearDown() override {
    OptionsWindowClose();
    MainWindowDelete();
    ToolkitCloseDown();
    FontCloseAll();
    while (EventRecord* r = EventListHead(&Loggers[0].events)) {
      EventRemove(r);
      EventRecordFree(r);
    }
    HighlightedEvent = nullptr;
    MsgQueueReset();
    ClockSetReal();
  }
  // Opens the menu and plays keys into it.
  void Run(const std::vector<uint16_t>& keys) {
    TestKeysPlay(keys);
    PopupMenuRun();
  }
  std::vector<EventRecord*> events;
};

TEST_F(PopupTest, HangsFromThePointerAndRunsTheChosenCommand) {
  ToolkitPointerNote(200, 300);
  HighlightedEvent = events[1];
  Run({VK_RETURN});  // the first item
  TestKeysTarget menu = TestKeysWindow();
  EXPECT_EQ(menu.x, 200);
  EXPECT_EQ(menu.y + menu.h, 300) << "its top edge at the pointer";
  EXPECT_EQ(BlockStart.ms, events[1]->time.ms);
  Run({VK_DOWN, VK_RETURN});
  EXPECT_EQ(BlockEnd.ms, events[2]->time.ms) << "the start of the next newer event";
  HighlightedEvent = events[2];
  BlockEnd = TimeMake(0, 0);
  Run({VK_DOWN, VK_RETURN});
  EXPECT_EQ(BlockEnd.ms, 0) << "the newest event has no end mark";
  // From "Save Log Data" one Down passes over the separator to "Options (F10)".
  Run({VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN});
  EXPECT_NE(OptionsWindowGet(), nullptr);
  ConsoleClear();
  Run({VK_END, VK_RETURN});
  EXPECT_GT(ConsoleLineCount(), 0) << "About... writes the banner";
  OptionsWindowClose();
  Run({VK_ESCAPE});
  EXPECT_EQ(OptionsWindowGet(), nullptr) << "dismissed: nothing runs";
}

}  // namespace
