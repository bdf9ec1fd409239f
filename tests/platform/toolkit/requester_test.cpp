// The modal requesters driven headless by input posted while they are open (scheduled events
// on the virtual clock), and the logger's messages that must keep flowing meanwhile.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/input.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/requester.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/window.h"

namespace {

// Each test opens a requester with a call that blocks until it is answered, so the input has to be
// scheduled on the virtual clock beforehand and fires from inside that call. Key steps come from a
// shared script that plays one entry per event. Counters record what reaches the task procedure
// and the main window: timer and device messages must get through while a requester is open,
// whereas input for the main window must not.
int timerTicks = 0;
int deviceMessages = 0;
uint32_t deviceSysMsg = 0;
int mainInput = 0;

// Receives timer and device messages, which belong to no window, and keeps the last device code
// for comparison.
int32_t TaskProc(Window*, Msg* m) {
  if (m->type == MSG_TIMER) timerTicks++;
  if (m->type == MSG_DEVICE) deviceMessages++, deviceSysMsg = m->sysMsg;
  MsgReply(m);
  return MSG_RESULT_REPLIED;
}

// Counts what reaches the main window, so a count of 0 shows that an open requester held input
// back.
int32_t MainHandler(Window*, Msg* m) {
  mainInput++;
  MsgReply(m);
  return MSG_RESULT_REPLIED;
}

// One input step played into whatever window has the keyboard at that moment.
struct Step {
  uint16_t key;  // virtual key, or 0 for a character
  char ch;
};
std::vector<Step> script;
size_t scriptAt = 0;

// Plays one step and schedules itself again 10 ms later, which lets the requester handle each key
// before the next. It stops rescheduling once the script is used up.
void PlayStep(void*, int64_t due) {
  if (scriptAt >= script.size()) return;
  const Step& s = script[scriptAt++];
  if (s.key)
    InputKey(nullptr, s.key, true, 0);
  else
    InputChar(nullptr, static_cast<uint8_t>(s.ch), 0);
  MsgEventSchedule(due + 10, PlayStep, nullptr);
}

class Requester : public ::testing::Test {
 protected:
  void SetUp() override {
    ClockSetReal();
    MsgQueueReset();
    ClockLocal start{2026, 12, 18, 10, 0, 0, 0};
    ASSERT_EQ(ClockSetVirtual(start), 0);
    ToolkitOptions opt;
    opt.headless = true;
    ToolkitInit(opt);
    FontOpen(1, FontSpec{});
    MsgProcTaskSet(TaskProc);
    WindowSpec s;
    s.x = 0, s.y = 25, s.w = 640, s.h = 480;
    s.flags = WINDOW_FRAME;
    s.handler = MainHandler;
    main = WindowCreate(s);
    // Reset after the window exists, so messages from its creation are not counted.
    timerTicks = deviceMessages = mainInput = 0;
    deviceSysMsg = 0;
    script.clear();
    scriptAt = 0;
    // Remembered folders outlast a requester, so they are cleared to keep one test from setting
    // another's start folder.
    ReqFileForget();
  }
  void TearDown() override {
    ToolkitCloseDown();
    MsgQueueReset();
    ClockSetReal();
    FontCloseAll();
  }
  // Only schedules the keys. Call it before the requester, because nothing after a blocking call
  // runs until that call ends.
  void Play(std::vector<Step> steps) {
    script = std::move(steps);
    scriptAt = 0;
    MsgEventSchedule(ClockMonoMs() + 10, PlayStep, nullptr);
  }
  // Positions run from 0 to 5, with the separator at 2 and "Help (F1)" at 4 as the current item.
  // The list has room for six, so the seventh is refused with 1.
  ReqList* Menu() {
    ReqList* r = ReqListCreate(6);
    ReqListAddItem(r, "Set Start Marker (F5)", REQLIST_CHOOSABLE, 4);
    ReqListAddItem(r, "Set End Marker (F6)", REQLIST_CHOOSABLE, 5);
    ReqListAddItem(r, "------------", 0, 1);
    ReqListAddItem(r, "Options (F10)", REQLIST_CHOOSABLE, 1);
    ReqListAddItem(r, "Help (F1)", REQLIST_CHOOSABLE | REQLIST_CHOSEN, 6);
    EXPECT_EQ(ReqListAddItem(r, "About...", REQLIST_CHOOSABLE, 7), 0);
    EXPECT_EQ(ReqListAddItem(r, "one too many", REQLIST_CHOOSABLE, 9), 1);
    EXPECT_NE(ReqListCreateWindow(r, main, 100, 200, 160, ReqListRowHeight(r) * 6 + 20), nullptr);
    return r;
  }
  Window* main = nullptr;
};

TEST_F(Requester, ListChoiceFollowsTheKeysAndSkipsSeparators) {
  struct Case { std::vector<Step> keys; int chosen; };
  // Each case starts at position 4. Two steps up go to 3 and then 1, passing the separator at 2;
  // Home and two steps down go to 0, 1 and 3.
  const Case CASES[] = {
      {{{VK_RETURN, 0}}, 4},                                  // the current item
      {{{VK_DOWN, 0}, {VK_RETURN, 0}}, 5},
      {{{VK_UP, 0}, {VK_UP, 0}, {VK_SPACE, 0}}, 1},           // over the separator
      {{{VK_HOME, 0}, {VK_DOWN, 0}, {VK_DOWN, 0}, {VK_RETURN, 0}}, 3},
      {{{VK_DOWN, 0}, {VK_DOWN, 0}, {VK_RETURN, 0}}, 5},      // stops at the end
      {{{VK_DOWN, 0}, {VK_ESCAPE, 0}}, -1},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.chosen);
    ReqList* r = Menu();
    Play(c.keys);
    EXPECT_EQ(ReqListReq(r), c.chosen);
    // The mark moves to the chosen item. After Escape the result is -1 and no item may be marked,
    // not even the one that was current at the start.
    for (int i = 0; i < r->count; i++) {
      EXPECT_EQ((r->items[i].flags & REQLIST_CHOSEN) != 0, i == c.chosen) << "item " << i;
    }
    ReqListDelete(r);
  }
  EXPECT_EQ(mainInput, 0);
}

void ClickRow(void* r, int64_t) {
  auto* list = static_cast<ReqList*>(r);
  Window* w = list->window;
  int rh = ReqListRowHeight(list);
  // y counts from the bottom, so the rows are measured down from the inner top edge. With rows 16
  // high this is 2 + 48 + 8 = 58 below it, the middle of the fourth row.
  int y = WindowInnerHeight(w) - 2 - 3 * rh - rh / 2;  // the fourth row
  InputButton(w, 20, y, 1, true, 0);
}

void ClickOtherWindow(void* w, int64_t) { InputButton(static_cast<Window*>(w), 300, 300, 1, true, 0); }

TEST_F(Requester, ListChoiceByPointerAndDismissalByAPressElsewhere) {
  ReqList* r = Menu();
  MsgEventSchedule(ClockMonoMs() + 5, ClickRow, r);
  EXPECT_EQ(ReqListReq(r), 3);
  // The requester returned position 3, while the item there carries the value 1; callers must not
  // mix the two.
  EXPECT_EQ(r->items[3].value, 1);
  // The same list is used for a second request, this time with a press in the main window.
  MsgEventSchedule(ClockMonoMs() + 5, ClickOtherWindow, main);
  EXPECT_EQ(ReqListReq(r), -1);
  EXPECT_EQ(mainInput, 0) << "the press elsewhere does not reach the other window";
  ReqListDelete(r);
}

void PostDeviceMessage(void*, int64_t) {
  Msg m{};
  m.type = MSG_DEVICE;
  m.sysMsg = 960;
  MsgPost(m);
}

// Names its window, unlike the scripted keys, so it tests input aimed past the open requester.
void KeyToMain(void* w, int64_t) { InputKey(static_cast<Window*>(w), VK_F2, true, 0); }

int closeTries = 0;
// Looks every 50 ms and presses Escape once five ticks and a device message have arrived. With a
// 100 ms timer that takes about half a second.
void CloseWhenServed(void*, int64_t due) {
  // Gives up after 10 simulated seconds so that a starved handler fails the test, not hangs it.
  if ((timerTicks >= 5 && deviceMessages >= 1) || ++closeTries > 200)
    InputKey(nullptr, VK_ESCAPE, true, 0);
  else
    MsgEventSchedule(due + 50, CloseWhenServed, nullptr);
}

TEST_F(Requester, TimerAndDeviceMessagesAreHandledWhileARequesterIsOpen) {
  closeTries = 0;
  // Runs through both requesters and is stopped only at the end.
  uint32_t timer = MsgTimerStart(1, 100);
  ASSERT_NE(timer, 0u);
  ReqList* r = Menu();
  int64_t t0 = ClockMonoMs();
  MsgEventSchedule(t0 + 150, PostDeviceMessage, nullptr);
  MsgEventSchedule(t0 + 160, KeyToMain, main);  // input for another window: dropped
  MsgEventSchedule(t0 + 200, CloseWhenServed, nullptr);
  EXPECT_EQ(ReqListReq(r), -1);
  EXPECT_GE(timerTicks, 5);
  EXPECT_EQ(deviceMessages, 1);
  EXPECT_EQ(deviceSysMsg, 960u);
  EXPECT_EQ(mainInput, 0);
  ReqListDelete(r);

  // The same holds for the file requester.
  timerTicks = deviceMessages = 0;
  closeTries = 0;
  char path[REQFILE_PATH_MAX] = "SLog:";
  MsgEventSchedule(ClockMonoMs() + 150, PostDeviceMessage, nullptr);
  MsgEventSchedule(ClockMonoMs() + 200, CloseWhenServed, nullptr);
  EXPECT_EQ(ReqFileSimple(nullptr, path, sizeof path, 0x411, "Save Log Data", "*"), 0);
  EXPECT_STREQ(path, "SLog:") << "cancelled: unchanged";
  EXPECT_GE(timerTicks, 5);
  EXPECT_EQ(deviceMessages, 1);
  MsgTimerStop(timer);
}

class FileRequester : public Requester {
 protected:
  // The base set-up comes first. The files differ in ending and in letter case, so a pattern has
  // something to leave out and something to match regardless of case.
  void SetUp() override {
    Requester::SetUp();
    dir = std::filesystem::temp_directory_path() / ("kv_req_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "sub");
    std::ofstream(dir / "a.txt") << "a";
    std::ofstream(dir / "b.dat") << "b";
    std::ofstream(dir / "C.TXT") << "c";
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    Requester::TearDown();
  }
  std::filesystem::path dir;
};

// Turns text into character steps, marked by key 0, and ends with the given virtual key.
std::vector<Step> Typed(const char* text, uint16_t end) {
  std::vector<Step> v;
  for (const char* p = text; *p; p++) v.push_back({0, *p});
  v.push_back({end, 0});
  return v;
}

TEST_F(FileRequester, ChoosesTypesAndBrowses) {
  std::string folder = dir.string();
  char path[REQFILE_PATH_MAX];
  // Entries: "../", "sub/", then the files matching "*.txt": "C.TXT", "a.txt".
  snprintf(path, sizeof path, "%s/", folder.c_str());
  // Three steps down from "../" reach the fourth entry, "a.txt"; "b.dat" does not match the
  // pattern and takes no place.
  Play({{VK_DOWN, 0}, {VK_DOWN, 0}, {VK_DOWN, 0}, {VK_RETURN, 0}});
  EXPECT_EQ(ReqFileSimple(main, path, sizeof path, REQFILE_FILE, "Log File", "*.txt"), 1);
  EXPECT_EQ(std::string(path), folder + "/a.txt");

  snprintf(path, sizeof path, "%s/a.txt", folder.c_str());
  // Five presses match the five letters of "a.txt", which the requester has already put into its
  // name field.
  std::vector<Step> steps(5, Step{VK_BACK, 0});  // erase "a.txt", then type a new name
  for (const Step& t : Typed("new.mp3", VK_RETURN)) steps.push_back(t);
  Play(steps);
  EXPECT_EQ(ReqFileSimple(main, path, sizeof path, 0x411, "Save Audio Block", "*"), 1);
  EXPECT_EQ(std::string(path), folder + "/new.mp3");

  // The path still holds the name just chosen, and Escape must keep it.
  Play({{VK_ESCAPE, 0}});
  EXPECT_EQ(ReqFileSimple(main, path, sizeof path, 0x411, "Save Audio Block", "*"), 0);
  EXPECT_EQ(std::string(path), folder + "/new.mp3");
}

TEST_F(FileRequester, FolderModeAndTheRememberedStartFolder) {
  std::string folder = dir.string();
  char path[REQFILE_PATH_MAX];
  snprintf(path, sizeof path, "%s", folder.c_str());
  // Folder entries: "./", "../", "sub/": enter sub, then take it.
  Play({{VK_DOWN, 0}, {VK_DOWN, 0}, {VK_RETURN, 0}, {VK_RETURN, 0}});
  EXPECT_EQ(ReqFileSimple(main, path, sizeof path, 0x20001, "Audio Files (dir)", ""), 1);
  EXPECT_EQ(std::string(path), folder + "/sub/");

  // A key names a remembered folder: the first time it is the working directory.
  char keyed[REQFILE_PATH_MAX] = "SAudio:";
  std::string cwd = std::filesystem::current_path().string();
  Play({{VK_RETURN, 0}});
  EXPECT_EQ(ReqFileSimple(main, keyed, sizeof keyed, 0x20001, "Audio Files (dir)", ""), 1);
  EXPECT_EQ(std::string(keyed), cwd + "/");
  snprintf(keyed, sizeof keyed, "SAudio:");
  std::filesystem::current_path(dir);
  // Without this, the key would still lead to the folder chosen above and not to the new working
  // directory.
  ReqFileForget();
  Play({{VK_DOWN, 0}, {VK_DOWN, 0}, {VK_RETURN, 0}, {VK_RETURN, 0}});
  EXPECT_EQ(ReqFileSimple(main, keyed, sizeof keyed, 0x20001, "Audio Files (dir)", ""), 1);
  EXPECT_EQ(std::string(keyed), folder + "/sub/");
  // The buffer now holds the chosen path, so the key has to be written again before each request.
  snprintf(keyed, sizeof keyed, "SAudio:");
  Play({{VK_RETURN, 0}});  // starts where the last choice with this key was made
  EXPECT_EQ(ReqFileSimple(main, keyed, sizeof keyed, 0x20001, "Audio Files (dir)", ""), 1);
  EXPECT_EQ(std::string(keyed), folder + "/sub/");
  // The working directory belongs to the whole process and must be put back before the temporary
  // folder is deleted.
  std::filesystem::current_path(cwd);
}

}  // namespace
