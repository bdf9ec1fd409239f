// Toolkit windows and gadgets driven headless: message routing, input, text fields, scrollers,
// placement in the y-up frame, partial redraws, help bubbles, snapshots and the console window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/input.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/png.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/window.h"

namespace {

// Exercises the window toolkit without a display, by queueing messages or simulated input and then
// checking what the handlers received or which pixels were drawn. Input calls and MsgPost only
// fill the queue; Pump hands each message to MsgRoute, which calls Handler or TaskProc. Both go
// through Record, which appends a copy to the global lists that the tests read. Record also runs
// the default text and scroll procedures, so edits and scroll moves happen while the queue is
// pumped. The fixture rebuilds the toolkit, the lists and the window tree for each test.
struct Seen {
  uint32_t type;
  Window* window;
  Gadget* gadget;
  uint8_t inputFlags, flags2;
  uint16_t qualifier, key;
  int x, y;
  // The two results stay 0 unless Record ran the matching default procedure, so 0 can also mean
  // that the message was not for such a gadget.
  int32_t wheel, textResult, scrollResult;
  // A copy of the field's text at that moment; later edits or deleting the gadget do not change
  // it.
  std::string text;
};

std::vector<Seen> seen;      // what the window handlers were given
std::vector<Seen> taskSeen;  // what reached the task procedure
// The replied bit decides two things: whether Handler replies, and whether routing stops there.
// Without it the message goes on to TaskProc.
int32_t handlerReturn = MSG_RESULT_REPLIED;

// This is more than a logger: for text fields and scrollers it applies the message. A gadget
// message that Handler declines would be applied a second time when TaskProc records it.
Seen Record(Window* w, Msg* m) {
  // Positional initialisation, so the values must follow the field order of Seen; the zeros and
  // the empty string are the two results and the text, filled in below.
  Seen s{m->type, w, m->gadget, m->inputFlags, m->flags2, m->qualifier, m->key, m->x, m->y,
         m->wheel, 0, 0, ""};
  Gadget* g = m->gadget;
  if (m->type == MSG_GADGET && g && g->kind == GADGET_TEXT) {
    // The procedure runs before the text is copied, so the record shows the field after this
    // message, not before it.
    s.textResult = GadgetDefProcText(g, m);
    s.text = g->text;
  }
  if (m->type == MSG_GADGET && g && g->kind == GADGET_SCROLL) s.scrollResult = GadgetDefProcScroll(g, m);
  return s;
}

int32_t Handler(Window* w, Msg* m) {
  seen.push_back(Record(w, m));
  // A declined message must not be replied to here, because TaskProc still gets it and replies
  // itself.
  if (handlerReturn & MSG_RESULT_REPLIED) MsgReply(m);
  return handlerReturn;
}

int32_t TaskProc(Window* w, Msg* m) {
  taskSeen.push_back(Record(w, m));
  MsgReply(m);
  return MSG_RESULT_REPLIED;
}

// SetUp does not reset this palette index. The partial redraw test expects pixels in colour 6, so
// a test that changes it has to put it back.
int fillColour = 6;
// Render hook for custom drawing. A single pixel one step in from the lower left corner pins the
// position exactly: a gadget at (6, 22) marks (7, 23).
int Render(Gadget* g, int x, int y, int w, int h) {
  ImgSetPen(WindowImg(g->window), 1, ImgPal(fillColour));
  ImgDrawRectFill(WindowImg(g->window), x + 1, y + 1, 1, 1);  // one marker pixel
  return 0;
}

// Gives each test an invisible 1 x 1 root, a framed 640 x 480 main window and an unframed 441 x
// 250 child at (194, 200) inside it. Handler serves both main and child. Many tests depend on
// these numbers: a point in main becomes a child point by subtracting 194 and 200.
class Toolkit : public ::testing::Test {
 protected:
  void SetUp() override {
    MsgQueueReset();
    seen.clear();
    taskSeen.clear();
    handlerReturn = MSG_RESULT_REPLIED;
    ToolkitOptions opt;
    opt.headless = true;
    ASSERT_EQ(ToolkitInit(opt), 0);
    ASSERT_TRUE(ToolkitIsHeadless());
    FontSpec f;
    ASSERT_EQ(FontOpen(1, f), 0);
    // Catches messages addressed to no window as well as those the window's handler declines.
    MsgProcTaskSet(TaskProc);
    WindowSpec root;
    root.w = root.h = 1;
    root.flags = WINDOW_INVISIBLE;
    rootWin = WindowCreate(root);
    WindowSpec s;
    s.parent = rootWin;
    s.x = 0, s.y = 25, s.w = 640, s.h = 480;
    s.title = "Main";
    s.handler = Handler;
    s.flags = WINDOW_FRAME;
    main = WindowCreate(s);
    ASSERT_NE(main, nullptr);
    WindowSpec c;
    c.parent = main;
    c.x = 194, c.y = 200, c.w = 441, c.h = 250;
    c.handler = Handler;
    child = WindowCreate(c);
    ASSERT_NE(child, nullptr);
  }
  void TearDown() override {
    ToolkitCloseDown();
    MsgQueueReset();
    FontCloseAll();
  }
  // Routes everything queued as the main loop would.
  void Pump() {
    while (Msg* m = MsgWait(0)) MsgRoute(m);
  }
  // The array reference accepts only literals of exactly four characters plus the terminator, so
  // an identifier of the wrong length does not compile.
  Gadget* Make(Window* w, GadgetKind kind, const char (&id)[5], int x, int y, int wd, int ht) {
    GadgetSpec g;
    g.id = GadgetId(id);
    g.kind = kind;
    g.x = x, g.y = y, g.w = wd, g.h = ht;
    return GadgetCreate(w, g);
  }
  Window* rootWin = nullptr;
  Window* main = nullptr;
  Window* child = nullptr;
};

/*=== routing ===*/

TEST_F(Toolkit, MessagesGoToTheirWindowsHandlerThenToTheTaskProcedure) {
  Msg m{};
  m.type = MSG_TIMER;
  m.timerId = 7;
  ASSERT_EQ(MsgPost(m), 0);  // not addressed to a window
  // Starting from an empty message keeps the timer fields of the first one out of the key message.
  m = Msg{};
  m.type = MSG_KEY;
  m.address = MSG_TO_WINDOW;
  m.window = child;
  m.key = VK_F1;
  ASSERT_EQ(MsgPost(m), 0);
  Pump();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].window, child);
  EXPECT_EQ(seen[0].key, VK_F1);
  ASSERT_EQ(taskSeen.size(), 1u);
  EXPECT_EQ(taskSeen[0].type, MSG_TIMER);

  // The same message is posted again, so both counts go up: the handler is still asked first, and
  // TaskProc then sees the message with its window.
  handlerReturn = 0;  // the handler declines: the task procedure gets it
  ASSERT_EQ(MsgPost(m), 0);
  Pump();
  EXPECT_EQ(seen.size(), 2u);
  ASSERT_EQ(taskSeen.size(), 2u);
  EXPECT_EQ(taskSeen[1].window, child);
}

TEST_F(Toolkit, AMessageForADeletedWindowReachesNobody) {
  Msg m{};
  m.type = MSG_KEY;
  m.address = MSG_TO_WINDOW;
  m.window = child;
  ASSERT_EQ(MsgPost(m), 0);
  // The order matters: the message is already queued and still names the window when that window
  // is deleted, so routing has to cope with it.
  WindowDelete(child);
  child = nullptr;
  Pump();
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(taskSeen.empty());
}

TEST_F(Toolkit, PointerInputFindsTheChildWindowAndGadget) {
  Gadget* list = Make(child, GADGET_LIST, "IL_0", 2, 2, 65, 230);
  ASSERT_NE(list, nullptr);
  // Covers the whole child, so it would catch the presses below if backgrounds counted as targets.
  Make(child, GADGET_BACKGROUND, "BACK", 0, 0, 441, 250);  // above the list, but not a target
  // (200, 210) in the main window is (6, 10) in the child: on the list.
  InputButton(main, 200, 210, 1, true, QUAL_LCTRL | QUAL_DOUBLE);
  InputButton(main, 200, 210, 1, false, 0);
  // In the child this is (106, 100), right of the list, which ends at x 66, so the result is a
  // window message rather than a gadget message.
  InputButton(main, 300, 300, 3, true, 0);  // background of the child: a pop-up request
  InputButton(main, 100, 100, 1, true, 0);  // the main window itself
  InputWheel(main, 300, 300, -2, 0);
  Pump();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].type, MSG_GADGET);
  EXPECT_EQ(seen[0].gadget, list);
  EXPECT_EQ(seen[0].window, child);
  EXPECT_EQ(seen[0].inputFlags, GADGET_IN_PRESS);
  EXPECT_EQ(seen[0].qualifier, QUAL_LCTRL | QUAL_DOUBLE);
  EXPECT_EQ(seen[0].x, 6);
  EXPECT_EQ(seen[0].y, 10);
  // Pointer positions are relative to the gadget: 6 in the child less the list's own x of 2.
  EXPECT_EQ(GadgetCoords(list, GADGET_COORD_POINTER_X), 4);
  // Rows count down from the gadget's top edge. The top row is at y 2 + 230 - 1 = 231, so a
  // pointer at y 10 is on row 221.
  EXPECT_EQ(GadgetCoords(list, GADGET_COORD_POINTER_ROW), 2 + 230 - 1 - 10);
  EXPECT_EQ(seen[1].inputFlags, GADGET_IN_RELEASE);
  EXPECT_EQ(seen[2].type, MSG_POINTER);
  EXPECT_EQ(seen[2].window, child);
  EXPECT_EQ(seen[2].inputFlags, 0x84);
  EXPECT_EQ(seen[3].window, main);
  EXPECT_EQ(seen[3].inputFlags, 1);
  EXPECT_EQ(seen[4].flags2, 4);
  // Two steps back at 120 units each give -240, held in the upper 16 bits of the value.
  EXPECT_EQ(seen[4].wheel, -240 * 65536);
}

TEST_F(Toolkit, WindowManagerCloseArrivesAsTheExitGadgetWithTheQualifierHeld) {
  Gadget* exit = WindowFrameGadget(main, GADGET_ID_EXIT);
  ASSERT_NE(exit, nullptr);
  ASSERT_NE(WindowFrameGadget(main, GADGET_ID_EXIT2), nullptr);
  ASSERT_NE(WindowFrameGadget(main, GADGET_ID_MINIMISE), nullptr);
  InputCloseRequest(main, 0);
  // Both requests arrive as a release of the same gadget with no press before it, so the qualifier
  // is the handler's only way to tell them apart.
  InputCloseRequest(main, QUAL_LSHIFT);
  Pump();
  ASSERT_EQ(seen.size(), 2u);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.gadget, exit);
    EXPECT_EQ(s.inputFlags, GADGET_IN_RELEASE);
  }
  EXPECT_EQ(seen[0].qualifier & QUAL_SHIFT, 0);
  EXPECT_NE(seen[1].qualifier & QUAL_SHIFT, 0);
  // This message is built by hand and given straight to the default procedure, without the queue.
  Msg m{};
  m.type = MSG_GADGET;
  m.inputFlags = GADGET_IN_RELEASE;
  EXPECT_NE(GadgetDefaultProc(exit, &m), 0);
}

TEST_F(Toolkit, ButtonsReleasedOffTheGadgetSendNoRelease) {
  Gadget* b = Make(main, GADGET_BUTTON, "STOP", 65, 158, 40, 34);
  Gadget* t = Make(main, GADGET_TOGGLE, "PAUS", 110, 158, 40, 34);
  InputButton(main, 70, 160, 1, true, 0);
  // Checked before Pump: the pressed state changes during the input call itself, not when the
  // message is routed.
  EXPECT_TRUE(b->flags & GADGET_PRESSED);
  // (10, 10) is outside the button, so the button pops up but no release is queued. That is why
  // four input calls give three messages.
  InputButton(main, 10, 10, 1, false, 0);
  EXPECT_FALSE(b->flags & GADGET_PRESSED);
  InputButton(main, 115, 160, 1, true, 0);
  InputButton(main, 115, 160, 1, false, 0);
  Pump();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].gadget, b);
  EXPECT_EQ(seen[1].gadget, t);
  EXPECT_EQ(seen[2].inputFlags, GADGET_IN_RELEASE);
  // Handler does nothing for toggles beyond recording, so the selection comes from the toolkit
  // itself.
  EXPECT_TRUE(t->flags & GADGET_SELECTED) << "a press on a toggle selects it";
}

TEST_F(Toolkit, KeysGoToTheWindowAsVirtualKeys) {
  InputKey(main, VK_F5, true, QUAL_REPEAT);
  InputKey(main, VK_F5, false, 0);
  Pump();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].type, MSG_KEY);
  EXPECT_EQ(seen[0].key, VK_F5);
  EXPECT_EQ(seen[0].inputFlags, 1);
  EXPECT_EQ(seen[0].qualifier, QUAL_REPEAT);
  // Going down is reported as 1 and coming up as 8.
  EXPECT_EQ(seen[1].inputFlags, 8);
}

/*=== text fields ===*/

struct EditCase {
  const char* start;
  const char* input;  // characters, with \b Backspace, \x7f Delete, \x01 Home, \x05 End, \x1b Escape
  uint16_t endKey;    // the key that ends the edit (0: none)
  int maxChars;
  const char* expect;
  // What the text procedure returned for the last message of the case; 0 means the edit must still
  // be open afterwards.
  int32_t result;
};

TEST_F(Toolkit, TextFieldEditingGivesTheCommitResults) {
  // Typing continues at the end of the start text. In the sixth row "12" becomes "312" after Home
  // and 3, then "3124" after End and 4. Its literal is split because a hex escape swallows any hex
  // digits that follow: "\x013" would be one character. In the seventh row the field is already at
  // its four characters, so 5 and 6 are dropped.
  static const EditCase CASES[] = {
      {"12", "5", VK_RETURN, 4, "125", TEXT_COMMITTED},
      {"12", "\b\b7", VK_TAB, 4, "7", TEXT_COMMITTED},
      {"12", "99", VK_ESCAPE, 4, "12", TEXT_CANCELLED},
      {"12", "", VK_UP, 4, "12", TEXT_COMMITTED | TEXT_BY_ARROW},
      {"12", "0", VK_DOWN, 4, "120", TEXT_COMMITTED | TEXT_BY_ARROW},
      {"12", "\x01" "3\x05" "4", VK_RETURN, 4, "3124", TEXT_COMMITTED},
      {"1234", "56", VK_RETURN, 4, "1234", TEXT_COMMITTED},
      {"12", "\x01\x7f", VK_RETURN, 4, "2", TEXT_COMMITTED},
      {"", "-20", VK_RETURN, 4, "-20", TEXT_COMMITTED},
      {"abc", "d", 0, 4, "abcd", 0},  // still editing: nothing committed yet
  };
  // Much larger than the four characters allowed, so the limit being tested is maxChars and not
  // the buffer size.
  static char buffer[32];
  GadgetSpec spec;
  spec.id = GadgetId("AIRT");
  spec.kind = GADGET_TEXT;
  spec.x = 370, spec.y = 160, spec.w = 32, spec.h = 17;
  spec.text = buffer;
  spec.textSize = sizeof buffer;
  for (const EditCase& c : CASES) {
    SCOPED_TRACE(testing::Message() << c.start << " + " << c.input << " / " << c.endKey);
    spec.maxChars = c.maxChars;
    Gadget* g = GadgetCreate(main, spec);
    ASSERT_NE(g, nullptr);
    GadgetSetText(g, c.start);
    // Drops the records of the previous case, since the checks below look at the last record and
    // at every record in the list.
    seen.clear();
    InputButton(main, 380, 165, 1, true, 0);
    InputButton(main, 380, 165, 1, false, 0);
    // The edit begins inside GadgetDefProcText, which Record calls, so the field is not in edit
    // mode until the queue has been pumped.
    Pump();  // the press starts the edit
    ASSERT_EQ(GadgetEditing(), g);
    for (const char* p = c.input; *p; p++) {
      switch (*p) {
        case '\b': InputKey(main, VK_BACK, true, 0); break;
        case '\x7f': InputKey(main, VK_DELETE, true, 0); break;
        case '\x01': InputKey(main, VK_HOME, true, 0); break;
        case '\x05': InputKey(main, VK_END, true, 0); break;
        default:
          // A digit's virtual key equals its character code. Both the key and the character are
          // sent, as a keyboard does; the field must take the key without inserting the digit
          // twice or letting it through as MSG_KEY.
          if (*p >= '0' && *p <= '9') InputKey(main, static_cast<uint16_t>(*p), true, 0);  // swallowed
          InputChar(main, static_cast<uint8_t>(*p), 0);
      }
      Pump();
    }
    if (c.endKey) InputKey(main, c.endKey, true, 0);
    Pump();
    ASSERT_FALSE(seen.empty());
    const Seen& last = seen.back();
    EXPECT_EQ(last.text, c.expect);
    EXPECT_EQ(last.textResult, c.result);
    // For arrow commits the message keeps the key, which lets a handler tell up from down.
    if (c.result & TEXT_BY_ARROW) {
      EXPECT_EQ(last.key, c.endKey);
    }
    for (const Seen& s : seen) EXPECT_NE(s.type, MSG_KEY) << "keys went to the field";
    // Exactly the case without a commit result still has the field in edit mode.
    EXPECT_EQ(GadgetEditing() == g, c.result == 0);
    // Each case creates its field at the same place, so the old one has to go first.
    GadgetDelete(g);
  }
}

TEST_F(Toolkit, LeavingAFieldCommitsAndLockKeepsEditing) {
  // The field edits this buffer in place, which is why the checks below can read it directly.
  static char buffer[8] = "30";
  GadgetSpec spec;
  spec.id = GadgetId("AIRT");
  spec.kind = GADGET_TEXT;
  spec.x = 370, spec.y = 160, spec.w = 32, spec.h = 17;
  spec.text = buffer;
  spec.textSize = sizeof buffer;
  Gadget* g = GadgetCreate(main, spec);
  InputButton(main, 375, 165, 1, true, 0);
  Pump();
  InputChar(main, '5', 0);
  InputButton(main, 20, 20, 1, true, 0);  // a press elsewhere
  Pump();
  EXPECT_EQ(GadgetEditing(), nullptr);
  ASSERT_FALSE(seen.empty());
  // The press elsewhere produces two messages in this order: the commit for the field, then the
  // press itself. The commit is therefore the last but one.
  EXPECT_EQ(seen[seen.size() - 2].textResult, TEXT_COMMITTED);
  EXPECT_STREQ(buffer, "305");
  // Locking opens the edit without a press; unlocking closes it.
  GadgetLock(g);
  EXPECT_EQ(GadgetEditing(), g);
  InputKey(main, VK_UP, true, 0);
  Pump();
  EXPECT_EQ(seen.back().textResult, TEXT_COMMITTED | TEXT_BY_ARROW);
  GadgetLock(g);
  GadgetUnLock(g);
  EXPECT_EQ(GadgetEditing(), nullptr);
  InputChar(main, '7', 0);  // no field takes it now
  Pump();
  EXPECT_STREQ(buffer, "305");
}

/*=== scrollers ===*/

TEST_F(Toolkit, ScrollerReportsWhenTheTopRowMoves) {
  // One hundred rows with a page of 15, so the top row can go no further than 100 - 15 = 85. The
  // scroller covers y 17 to 222 of the child.
  Gadget* s = GadgetScrollCreate(child, GadgetId("GSW3"), 426, 17, 8, 206, 100, 15, "");
  ASSERT_NE(s, nullptr);
  struct Step { int y; bool drag, release; int top; int32_t result; };
  // In the child frame: the up arrow is the top 8 rows (215-222), the down arrow 17-24.
  static const Step STEPS[] = {
      {220, false, false, 0, 0},               // up at the top: no move
      {20, false, false, 1, SCROLL_MOVED},     // down arrow
      {20, false, false, 2, SCROLL_MOVED},
      {30, false, false, 17, SCROLL_MOVED},    // track below the knob: a page
      {210, false, false, 2, SCROLL_MOVED},    // track above the knob: a page back
  };
  // The steps build on each other, since scrollTop is not reset between them: 0, 1, 2, then a page
  // of 15 down to 17 and back to 2.
  for (const Step& st : STEPS) {
    SCOPED_TRACE(st.y);
    seen.clear();
    // x 430 lies within the scroller's 426 to 433; adding 194 and 200 turns the child position
    // into one in the main window.
    InputButton(main, 194 + 430, 200 + st.y, 1, true, 0);
    InputButton(main, 194 + 430, 200 + st.y, 1, false, 0);
    Pump();
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen[0].scrollResult, st.result);
    EXPECT_EQ(s->scrollTop, st.top);
  }
  // Drag the knob far down: the top row stops at total - page.
  s->scrollTop = 0;
  seen.clear();
  // With the top row at 0 the knob sits directly under the up arrow, so child y 205 is on it.
  InputButton(main, 194 + 430, 200 + 215 - 10, 1, true, 0);  // on the knob near the top
  InputMove(main, 194 + 430, 200 + 15, 0, 0);
  InputMove(main, 194 + 430, 200 - 100, 0, 0);  // off the scroller: it still holds the pointer
  InputButton(main, 194 + 430, 200 - 100, 1, false, 0);
  Pump();
  EXPECT_EQ(s->scrollTop, 85);
  ASSERT_GE(seen.size(), 2u);
  // Record 0 is the press on the knob; the first move of the drag is the one that reports a
  // change.
  EXPECT_EQ(seen[1].scrollResult, SCROLL_MOVED);
  s->scrollTotal = 10;  // fewer rows than a page: nothing to scroll
  s->scrollTop = 0;
  // Called after the totals were changed by hand. A press on the down arrow must then report
  // nothing and leave the top row at 0.
  GadgetScrollSetup(s, 160);
  seen.clear();
  InputButton(main, 194 + 430, 200 + 20, 1, true, 0);
  Pump();
  EXPECT_EQ(seen[0].scrollResult, 0);
  EXPECT_EQ(s->scrollTop, 0);
}

/*=== drawing ===*/

TEST_F(Toolkit, GadgetPlacementIsYUpFromTheBottomEdge) {
  GadgetSpec g;
  g.id = 1;
  g.kind = GADGET_CUSTOM;
  g.x = 6, g.y = 22, g.w = 128, g.h = 20;
  g.render = Render;
  Gadget* meter = GadgetCreate(main, g);
  // The child has no frame, so its inner height is the full 250 and -20 resolves to 230.
  g.x = 2, g.y = 2, g.w = 65, g.h = -20;  // negative: the inner size less 20
  Gadget* col = GadgetCreate(child, g);
  ASSERT_EQ(col->h, 230);
  fillColour = 6;
  GadgetWindowDraw(main, 0x1f0000);
  std::vector<uint32_t> pic(640 * 480);
  WindowCompose(main, pic.data());
  uint32_t red = ImgColourToArgb(ImgPal(6));
  // The composed picture has its top row first while gadgets count from the bottom. y 23 is
  // therefore picture row 480 - 1 - 23 = 456.
  auto at = [&](int x, int yUp) { return pic[(480 - 1 - yUp) * 640 + x]; };
  EXPECT_EQ(at(6 + 1, 22 + 1), red) << "the meter's marker lies 23 rows above the bottom edge";
  // The pixel just below the marker must differ, which catches a placement that is one row off.
  EXPECT_NE(at(6 + 1, 22), red);
  EXPECT_EQ(at(194 + 2 + 1, 200 + 2 + 1), red) << "the child's gadget sits at the child's place";
  (void)meter;
}

// Luminance 0-255 of an ARGB pixel.
int Luma(uint32_t argb) {
  // Integer weights in thousandths that add up to 1000, so white gives exactly 255 and black 0.
  return static_cast<int>((299 * ((argb >> 16) & 0xFF) + 587 * ((argb >> 8) & 0xFF) +
                           114 * (argb & 0xFF)) / 1000);
}

TEST_F(Toolkit, SelectedButtonsStandOutAtAGlance) {
  struct Case { GadgetKind kind; int w, h; const char* caption; GadgetSymbol symbol; };
  static const Case CASES[] = {
      {GADGET_TOGGLE, 13, 15, "L", SYMBOL_NONE},   // a filter box
      {GADGET_RADIO, 13, 15, "0", SYMBOL_NONE},    // a logger button
      {GADGET_TOGGLE, 40, 34, nullptr, SYMBOL_PAUSE},
  };
  Img* img = WindowImg(main);
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.kind);
    GadgetSpec g;
    g.kind = c.kind;
    g.x = 100, g.y = 100, g.w = c.w, g.h = c.h;
    g.caption = c.caption;
    g.symbol = c.symbol;
    Gadget* b = GadgetCreate(main, g);
    // Face and ink: the face at an inner corner, the ink the pixel least like it.
    auto look = [&](bool on, uint32_t* face, uint32_t* ink, uint32_t* edge) {
      // Drawn directly, without the queue, so the pixels can be read at once.
      GadgetSelect(b, on);
      GadgetDraw(b, 0);
      *face = ImgGetPixel(img, b->x + 2, b->y + 2);
      *edge = ImgGetPixel(img, b->x, b->y + b->h - 1);
      *ink = *face;
      // Stays two pixels inside the gadget so that border shading is not taken for ink.
      for (int y = b->y + 2; y < b->y + b->h - 2; y++)
        for (int x = b->x + 2; x < b->x + b->w - 2; x++) {
          uint32_t p = ImgGetPixel(img, x, y);
          // Ink starts out equal to the face, so a caption or symbol that was not drawn leaves a
          // difference of 0 and fails the contrast checks.
          if (std::abs(Luma(p) - Luma(*face)) > std::abs(Luma(*ink) - Luma(*face))) *ink = p;
        }
    };
    uint32_t offFace, offInk, offEdge, onFace, onInk, onEdge;
    look(false, &offFace, &offInk, &offEdge);
    look(true, &onFace, &onInk, &onEdge);
    EXPECT_EQ(onFace, ImgColourToArgb(ImgPal(19))) << "the accent face";
    EXPECT_GT(std::abs(Luma(onFace) - Luma(offFace)), 60) << "faces far apart in brightness";
    EXPECT_GT(std::abs(Luma(onInk) - Luma(onFace)), 100) << "the caption or symbol reads on it";
    EXPECT_GT(std::abs(Luma(offInk) - Luma(offFace)), 100);
    EXPECT_LT(Luma(onEdge), Luma(offEdge)) << "pressed in: the top edge is in shadow";
    GadgetDelete(b);
  }
}

TEST_F(Toolkit, PartialRedrawLeavesTheGadgetsPixels) {
  GadgetSpec g;
  g.id = GadgetId("IL_1");
  g.kind = GADGET_LIST;
  g.x = 68, g.y = 2, g.w = 75, g.h = 200;
  g.render = Render;
  Gadget* col = GadgetCreate(child, g);
  Img* img = WindowImg(child);
  GadgetDraw(col, 0);
  ImgSetPen(img, 1, ImgPal(13));
  // The 3 x 3 patch lies inside the list's area but away from the hook's marker at (69, 3), so the
  // hook cannot overwrite it.
  ImgDrawRectFill(img, 100, 100, 3, 3);  // something the program drew earlier
  // With this flag the draw must skip clearing the background and still call the render hook.
  col->flags |= REDRAW_PARTIAL;
  GadgetDraw(col, 0);
  EXPECT_EQ(ImgGetPixel(img, 101, 101), ImgColourToArgb(ImgPal(13)));
  col->flags &= ~REDRAW_PARTIAL;
  GadgetDraw(col, 0);
  EXPECT_EQ(ImgGetPixel(img, 101, 101), ImgColourToArgb(ImgPal(0))) << "a full draw clears first";
  EXPECT_EQ(ImgGetPixel(img, 69, 3), ImgColourToArgb(ImgPal(6))) << "the render hook still runs";
}

TEST_F(Toolkit, HelpRequestAfterTheDelayAndTheBubble) {
  GadgetSpec g;
  g.id = GadgetId("PLAY");
  g.kind = GADGET_BUTTON;
  g.x = 20, g.y = 158, g.w = 40, g.h = 34;
  g.help = "Play Back Audio at Highlighted Event";
  Gadget* play = GadgetCreate(main, g);
  // The last argument is the time in milliseconds. The test supplies all times itself, so it never
  // waits.
  InputMove(main, 30, 170, 0, 1000);
  // InputIdle returns the milliseconds left until the help request, here 1, and -1 once nothing is
  // pending.
  EXPECT_EQ(InputIdle(1000 + INPUT_HELP_DELAY_MS - 1), 1);
  Pump();
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(InputIdle(1000 + INPUT_HELP_DELAY_MS), -1);
  EXPECT_EQ(InputIdle(5000), -1) << "one request per rest";
  Pump();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].gadget, play);
  EXPECT_EQ(seen[0].flags2, GADGET_HELP_REQUEST);
  EXPECT_EQ(seen[0].inputFlags, 0);
  // Handler only records the request, so the test shows the bubble itself, as a program's handler
  // would.
  QHelpWindowGadgetShow(play);
  Window* b = HelpBubbleWindow();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(WindowTopLevel(b), main);
  // y grows upwards, so the bubble's top edge is y + h and has to stay under the button's bottom
  // edge at 158.
  EXPECT_LT(b->y + b->h, 158) << "below the gadget";
  QHelpWindowGadgetShow(nullptr);
  EXPECT_EQ(HelpBubbleWindow(), nullptr);
}

TEST_F(Toolkit, HelpBubblesStayInsideTheWindow) {
  // Gadgets at the right, left, bottom and top edges, with the long help of the storage field.
  struct Case { int x, y, w, h; };
  // The gadget at y 0 leaves room only above it and the one ending at 460 has little above, so
  // both sides get used.
  static const Case CASES[] = {{592, 160, 24, 17}, {630, 2, 10, 10}, {0, 0, 40, 20},
                               {600, 440, 40, 20}, {2, 300, 30, 20}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.x * 1000 + c.y);
    GadgetSpec g;
    g.id = GadgetId("SDAY");
    g.kind = GADGET_TEXT;
    g.x = c.x, g.y = c.y, g.w = c.w, g.h = c.h;
    g.help = "Kestrivon Storage Time - click on to open options";
    Gadget* f = GadgetCreate(main, g);
    QHelpWindowGadgetShow(f);
    Window* b = HelpBubbleWindow();
    ASSERT_NE(b, nullptr);
    EXPECT_GE(b->x, 0);
    EXPECT_GE(b->y, 0);
    EXPECT_LE(b->x + b->w, main->w);
    EXPECT_LE(b->y + b->h, main->h);
    EXPECT_GE(b->w, ImgTextWidth(WindowImg(b), g.help) + 8) << "the whole text shows";
    // The bubble lies entirely below or entirely above the gadget; any overlap in height fails.
    EXPECT_TRUE(b->y + b->h <= f->y || b->y >= f->y + f->h) << "the gadget stays visible";
    GadgetDelete(f);
  }
  QHelpWindowGadgetShow(nullptr);
}

TEST_F(Toolkit, HidingTheWindowTakesItsHelpBubbleAlong) {
  GadgetSpec g;
  g.id = GadgetId("SDAY");
  g.kind = GADGET_TEXT;
  g.x = 592, g.y = 160, g.w = 24, g.h = 17;
  g.help = "Storage days";
  Gadget* f = GadgetCreate(main, g);
  for (uint32_t mode : {WINDOW_MODE_HIDE, WINDOW_MODE_MINIMISE}) {
    SCOPED_TRACE(mode);
    QHelpWindowGadgetShow(f);
    ASSERT_NE(HelpBubbleWindow(), nullptr);
    EXPECT_EQ(WindowSetMode(main, mode), 0);
    EXPECT_EQ(HelpBubbleWindow(), nullptr);
    EXPECT_EQ(WindowSetMode(main, WINDOW_MODE_RESTORE), 0);
    EXPECT_EQ(HelpBubbleWindow(), nullptr) << "not back with the restored window";
  }
  // Another top-level window going away leaves this one's bubble alone.
  WindowSpec o;
  // This window has no parent, so it is separate from main and hiding it must not touch main's
  // bubble.
  o.x = 700, o.y = 25, o.w = 200, o.h = 100;
  o.flags = WINDOW_FRAME;
  Window* other = WindowCreate(o);
  QHelpWindowGadgetShow(f);
  WindowSetMode(other, WINDOW_MODE_HIDE);
  EXPECT_NE(HelpBubbleWindow(), nullptr);
  QHelpWindowGadgetShow(nullptr);
  WindowDelete(other);
}

TEST_F(Toolkit, OnlyTheFreeBandOfAFrameWindowDragsIt) {
  // main: 640 x 480 with an 18-row band at the top (frame rows 462-479) and its frame buttons
  // at the right end of the band; child: a plain window without a band.
  struct Case { Window** w; int x, y; bool drags; };
  // Not static, unlike the other tables: it holds addresses of this fixture object's members, and
  // gtest makes a new object for each run of a test.
  const Case CASES[] = {
      {&main, 100, 470, true},  {&main, 0, 479, true},  {&main, 100, 461, false},
      {&main, 100, 480, false}, {&main, -1, 470, false}, {&child, 10, 240, false},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.x * 1000 + c.y);
    EXPECT_EQ(InputOnDragBand(*c.w, c.x, c.y), c.drags);
  }
  for (uint32_t id : {GADGET_ID_EXIT2, GADGET_ID_MINIMISE}) {
    Gadget* g = WindowFrameGadget(main, id);
    ASSERT_NE(g, nullptr);
    // The middle of a button lies within the band's rows but must still not start a drag.
    EXPECT_FALSE(InputOnDragBand(main, g->x + g->w / 2, g->y + g->h / 2)) << "a frame button";
  }
}

TEST_F(Toolkit, WindowModesHideRestoreAndActivate) {
  // Fills the whole child with one colour, so a single pixel of the composed main window tells
  // whether the child shows.
  ImgSetPen(WindowImg(child), 1, ImgPal(13));
  ImgDrawRectFill(WindowImg(child), 0, 0, 441, 250);
  std::vector<uint32_t> pic(640 * 480);
  auto childShows = [&] {
    WindowCompose(main, pic.data());
    // Main's (300, 300) is (106, 100) in the child.
    return pic[(480 - 1 - 300) * 640 + 300] == ImgColourToArgb(ImgPal(13));
  };
  EXPECT_TRUE(childShows());
  EXPECT_EQ(WindowSetMode(child, WINDOW_MODE_HIDE), 0);
  EXPECT_FALSE(childShows());
  EXPECT_EQ(WindowSetMode(child, WINDOW_MODE_RESTORE), 0);
  EXPECT_TRUE(childShows());
  EXPECT_EQ(WindowSetMode(main, WINDOW_MODE_HIDE), 0);
  EXPECT_TRUE(main->minimised) << "a hidden main window waits on the taskbar";
  EXPECT_EQ(WindowSetMode(main, WINDOW_MODE_RESTORE), 0);
  EXPECT_FALSE(main->minimised);
  // An unknown mode is refused with 1.
  EXPECT_EQ(WindowSetMode(main, 0x1234), 1);
  EXPECT_EQ(WindowSetMode(child, WINDOW_MODE_ACTIVATE), 0);
  EXPECT_EQ(WindowKeyTarget(), child);
  // The key is handed to main, yet the record must name the child, because activation made it the
  // key target.
  InputKey(main, VK_F2, true, 0);
  Pump();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].window, child) << "keys follow the activated window";
}

TEST_F(Toolkit, PaintMessageCoversTheDrawingArea) {
  // The paint message is only queued here; the handler sees it after Pump.
  ASSERT_EQ(WindowSendPaintMsg(main), 0);
  Pump();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].type, MSG_REFRESH);
  EXPECT_EQ(WindowInnerHeight(main), 480 - WINDOW_BAND);
}

TEST_F(Toolkit, SnapshotWritesTheComposedWindow) {
  GadgetWindowDraw(main, 0x1f0000);
  ImgSetPen(WindowImg(child), 1, ImgPal(13));
  ImgDrawRectFill(WindowImg(child), 0, 0, 10, 10);
  // The process id keeps test runs going on at the same time from sharing a file.
  std::string path = (std::filesystem::temp_directory_path() / ("kv_snap_" + std::to_string(getpid()) + ".png")).string();
  // The snapshot is asked of the child but holds its whole top-level window, hence 640 x 480
  // below.
  ASSERT_EQ(WindowSnapshot(child, path.c_str()), 0);
  BitMap* bm = PngRead(path.c_str());
  // Removed before the checks, so a failing one leaves no file behind.
  std::filesystem::remove(path);
  ASSERT_NE(bm, nullptr);
  EXPECT_EQ(bm->w, 640);
  EXPECT_EQ(bm->h, 480);
  std::vector<uint32_t> pic(640 * 480);
  WindowCompose(main, pic.data());
  EXPECT_EQ(std::vector<uint32_t>(bm->px, bm->px + 640 * 480), pic);
  // (199, 205) in main is (5, 5) in the child, inside the patch drawn above.
  EXPECT_EQ(bm->px[(480 - 1 - 205) * 640 + 199], ImgColourToArgb(ImgPal(13)));
  BitMapFree(bm);
}

TEST_F(Toolkit, ConsoleLinesShowInTheirWindow) {
  ConsoleSetEcho(false);
  ConsoleClear();
  PrintfSetUp(child, 1, 13);
  std::vector<uint32_t> before(WindowImg(child)->px, WindowImg(child)->px + 441 * 250);
  Printf("MMOpen error %d\n", 4);
  PrintfHistory();
  std::vector<uint32_t> after(WindowImg(child)->px, WindowImg(child)->px + 441 * 250);
  EXPECT_NE(before, after);
  // Counts text-coloured pixels in the bottom 20 rows; requiring more than 10 rules out a few
  // stray ones.
  int dark = 0;
  for (int x = 0; x < 200; x++)
    for (int y = 0; y < 20; y++) dark += ImgGetPixel(WindowImg(child), x, y) == ImgColourToArgb(ImgPal(11));
  EXPECT_GT(dark, 10) << "the newest line is at the bottom";
  // Detaches the console from the child before TearDown closes the toolkit.
  PrintfSetUp(nullptr, 0, 0);
}

}  // namespace
