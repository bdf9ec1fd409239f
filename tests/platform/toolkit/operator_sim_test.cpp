// The simulated operator on a headless window under the virtual clock: the script's errors,
// and each verb arriving through the toolkit's input layer as a real user's input does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/operator_sim.h"
#include "platform/toolkit/requester.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/window.h"

namespace {

// A script of timed steps is written to a file, loaded and replayed against a headless window, and
// the tests check what reached the window's handler. The handler records each message in a global
// list and then lets gadgets do their normal work. Function keys F9 and F10 open a requester from
// inside the handler, so later script steps play while that handler call is still waiting. Script
// positions are picture pixels counted from the top, while messages carry y counted from the
// bottom, so in this 480-row window y = 479 - row.
struct Seen {
  uint32_t type;
  uint32_t gadget;  // its ID, 0 for none
  uint8_t in, flags2;
  uint16_t qual, key;
  int x, y;
  int32_t wheel;
  int32_t textResult;
};
std::vector<Seen> seen;
Window* mainWin = nullptr;
// Starts at -2, which differs from each result the tests expect, so a requester that never ran
// cannot pass for a cancelled one.
int listResult = -2;
int fileResult = -2;
char filePath[REQFILE_PATH_MAX];
std::vector<std::string> statePaths;
size_t seenAtState = 0;

// The separator has no flags and so cannot be chosen. Requesters return an item's position, not
// its value: "Options (F10)" is position 2 although its value is 1.
ReqList* MakeList() {
  ReqList* r = ReqListCreate(4);
  ReqListAddItem(r, "Set Start Marker (F5)", REQLIST_CHOOSABLE, 4);
  ReqListAddItem(r, "------------", 0, 1);
  ReqListAddItem(r, "Options (F10)", REQLIST_CHOOSABLE, 1);
  ReqListCreateWindow(r, mainWin, 100, 200, 160, ReqListRowHeight(r) * 3 + 20);
  return r;
}

// Gadget messages go through the default procedure first, since that flips the toggle or edits the
// text and its result belongs in the record. The record is stored before a requester opens, so
// messages handled during the wait come after the key that opened it.
int32_t Handler(Window* w, Msg* m) {
  Seen s{m->type, m->gadget ? m->gadget->id : 0u, m->inputFlags, m->flags2, m->qualifier,
         m->key, m->x, m->y, m->wheel, 0};
  if (m->type == MSG_GADGET && m->gadget)
    s.textResult = m->gadget->kind == GADGET_TEXT ? GadgetDefProcText(m->gadget, m)
                                                  : GadgetDefaultProc(m->gadget, m);
  seen.push_back(s);
  // F10 opens a list and F9 a file requester, as the program's menus do.
  if (m->type == MSG_KEY && m->inputFlags == 1 && m->key == VK_F10) {
    ReqList* r = MakeList();
    // Blocks until the list is answered, while the script keeps playing.
    listResult = ReqListReq(r);
    ReqListDelete(r);
  }
  // This is F9. The path is set afresh each time, so a cancelled requester can be seen to leave it
  // alone.
  if (m->type == MSG_KEY && m->inputFlags == 1 && m->key == VK_F1 + 8) {
    snprintf(filePath, sizeof filePath, "%s", "start.wav");
    fileResult = ReqFileSimple(mainWin, filePath, sizeof filePath, REQFILE_FILE | REQFILE_SAVE,
                               "Save", "*.wav");
  }
  MsgReply(m);
  return MSG_RESULT_REPLIED;
}

// Stands in for the program's state writer and notes how many messages had been handled when the
// step ran.
int StateWriter(const char* path) {
  statePaths.push_back(path);
  seenAtState = seen.size();
  return 0;
}

class OperatorSim : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock goes back to real time and the queue is emptied before the virtual clock starts,
    // so nothing scheduled by an earlier test carries over.
    ClockSetReal();
    MsgQueueReset();
    ClockLocal start{2026, 12, 18, 10, 0, 0, 0};
    ASSERT_EQ(ClockSetVirtual(start), 0);
    ToolkitOptions opt;
    opt.headless = true;
    ASSERT_EQ(ToolkitInit(opt), 0);
    ASSERT_EQ(FontOpen(1, FontSpec{}), 0);
    WindowSpec s;
    s.x = 0, s.y = 25, s.w = 640, s.h = 480;
    s.flags = WINDOW_FRAME;
    s.handler = Handler;
    mainWin = WindowCreate(s);
    ASSERT_NE(mainWin, nullptr);
    GadgetSpec t;
    t.id = GadgetId("SHOL");
    t.kind = GADGET_TOGGLE;
    // From y = 479 - row, y 50 is row 429 and y 69 is row 410.
    t.x = 100, t.y = 50, t.w = 20, t.h = 20;  // picture rows 410-429
    t.help = "Show Left Audio Events";
    toggle = GadgetCreate(mainWin, t);
    GadgetSpec f;
    f.id = GadgetId("AIRT");
    f.kind = GADGET_TEXT;
    f.x = 300, f.y = 100, f.w = 60, f.h = 17;  // picture rows 363-379
    field = GadgetCreate(mainWin, f);
    GadgetSetText(field, "5");
    seen.clear();
    statePaths.clear();
    listResult = fileResult = -2;
    char tmpl[] = "/tmp/kv_opsim_XXXXXX";
    dir = std::string(mkdtemp(tmpl)) + "/";
    // Scripts, snapshots and requester answers use relative names, so the working directory must
    // be the temporary folder.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    OperatorSimSetStateWriter(StateWriter);
  }
  void TearDown() override {
    OperatorSimUnload();
    OperatorSimSetStateWriter(nullptr);
    ToolkitCloseDown();
    MsgQueueReset();
    ClockSetReal();
    FontCloseAll();
    // Leaves the temporary folder before it is deleted.
    ASSERT_EQ(chdir("/"), 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Loads the script; returns the error text ("" when it loaded).
  std::string Load(const std::string& text) {
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before it is loaded.
    std::ofstream(dir + "ops.txt") << text;
    char err[320] = "";
    if (OperatorSimLoad("ops.txt", 640, 480, err, sizeof err) != 0) return err;
    return "";
  }
  // Loads and replays the whole script, routing every message as the main loop does.
  void Run(const std::string& text) {
    // A failed load ends only this helper, not the test that called it.
    ASSERT_EQ(Load(text), "");
    OperatorSimStart(mainWin);
    while (Msg* m = MsgWait(-1)) MsgRoute(m);
    EXPECT_FALSE(OperatorSimActive());
  }
  // Copies the records of one type in order of arrival. The list is not cleared between runs
  // within a test, so a second run's result includes the first run's messages.
  std::vector<Seen> Of(uint32_t type) {
    std::vector<Seen> out;
    for (const Seen& s : seen)
      if (s.type == type) out.push_back(s);
    return out;
  }
  Gadget* toggle = nullptr;
  Gadget* field = nullptr;
  std::string dir;
};

TEST_F(OperatorSim, BadLinesStopTheLoadWithTheirLineNumber) {
  struct Case { const char* script; const char* error; };
  // Comment and blank lines count towards the line number. Valid pixels run from 0 to 639 across,
  // so 640 is already outside.
  static const Case CASES[] = {
      {"# fine\n1 key f5\n1.5x key up\n", "ops.txt line 3: bad time \"1.5x\""},
      {"1 key\n", "ops.txt line 1: key needs a key name"},
      {"1 key f13\n", "ops.txt line 1: unknown key \"f13\""},
      {"1 key up hyper\n", "ops.txt line 1: unknown modifier \"hyper\""},
      {"1 press 3 4\n", "ops.txt line 1: unknown verb \"press\""},
      {"\n\n2\n", "ops.txt line 3: expected SECONDS VERB ARGS"},
      {"1 click 10\n", "ops.txt line 1: expected the pixel X Y"},
      {"1 click 640 10\n", "ops.txt line 1: point 640 10 outside the window (640 x 480)"},
      {"1 click 10 -1\n", "ops.txt line 1: point 10 -1 outside the window"},
      {"1 click 10 10 middle\n", "ops.txt line 1: unknown click word \"middle\""},
      {"1 wheel 10 10 0\n", "ops.txt line 1: expected \"wheel X Y NOTCHES\""},
      {"1 wheel 10 10\n", "ops.txt line 1: expected \"wheel X Y NOTCHES\""},
      {"1 type\n", "ops.txt line 1: nothing after the verb"},
      {"1 snapshot shot.bmp\n", "ops.txt line 1: a snapshot is a .png file"},
      {"1 state\n", "ops.txt line 1: nothing after the verb"},
      {"2 key up\n1 key down\n", "ops.txt line 2: time goes back"},
      {"1.0001 key up\n", "ops.txt line 1: bad time"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.script);
    std::string err = Load(c.script);
    // Compares only the beginning, which lets a case leave out the end of a long message. A
    // refused script must also leave nothing ready to run.
    EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
    EXPECT_FALSE(OperatorSimActive());
  }
  char err[320] = "";
  EXPECT_EQ(OperatorSimLoad("missing.txt", 640, 480, err, sizeof err), 1);
  EXPECT_STREQ(err, "missing.txt: cannot open the operator script");
}

TEST_F(OperatorSim, ClicksLandOnThePicturePixelWithTheirQualifiers) {
  // The toggle spans frame rows 50-69, that is picture rows 410-429 (y down).
  Run("1 click 105 429 shift ctrl\n2 click 119 410 right\n3 click 300 100\n4 click 110 420 double\n");
  std::vector<Seen> g = Of(MSG_GADGET);
  std::vector<uint8_t> in;
  for (const Seen& s : g) {
    EXPECT_EQ(s.gadget, GadgetId("SHOL"));
    in.push_back(s.in);
  }
  // Step 1 gives a press and a release, step 2 a single right-button message, and the double click
  // two pairs, seven in all. Step 3 hits no gadget and is missing here.
  EXPECT_EQ(in, (std::vector<uint8_t>{GADGET_IN_PRESS, GADGET_IN_RELEASE, GADGET_IN_RIGHT,
                                      GADGET_IN_PRESS, GADGET_IN_RELEASE, GADGET_IN_PRESS,
                                      GADGET_IN_RELEASE}))
      << "no help request follows a click";
  // Stops the test before the fixed positions below are read from a list that is too short.
  ASSERT_EQ(g.size(), 7u);
  EXPECT_EQ(g[0].qual, QUAL_LSHIFT | QUAL_LCTRL);
  EXPECT_EQ(g[0].x, 105);
  EXPECT_EQ(g[0].y, 50);
  EXPECT_EQ(g[2].y, 69);
  EXPECT_EQ(g[3].qual & QUAL_DOUBLE, 0) << "the first press of a double click is a plain one";
  EXPECT_EQ(g[5].qual & QUAL_DOUBLE, QUAL_DOUBLE);
  // Three left presses flipped the toggle three times.
  EXPECT_TRUE(toggle->flags & GADGET_SELECTED);
  std::vector<Seen> p = Of(MSG_POINTER);
  bool pressed = false;
  for (const Seen& s : p)
    if (s.in == 1) {
      EXPECT_EQ(s.x, 300);
      EXPECT_EQ(s.y, 379);
      pressed = true;
    }
  EXPECT_TRUE(pressed) << "a press on no gadget goes to the window";
}

TEST_F(OperatorSim, WheelAndKeysArriveAsTheToolkitReportsThem) {
  Run("1 wheel 200 300 -2\n2 key f5 shift\n3 key space rctrl\n4 key a\n");
  std::vector<Seen> p = Of(MSG_POINTER);
  bool wheel = false;
  for (const Seen& s : p)
    if (s.flags2 == 4) {
      // Two notches down are -2 * 120 = -240, carried in the upper 16 bits. The shift is done
      // unsigned because shifting a negative value left is not defined in older C++ standards.
      EXPECT_EQ(s.wheel, static_cast<int32_t>(static_cast<uint32_t>(-240) << 16));
      EXPECT_EQ(s.y, 179);
      wheel = true;
    }
  EXPECT_TRUE(wheel);
  std::vector<Seen> k = Of(MSG_KEY);
  ASSERT_EQ(k.size(), 6u);
  // Each key gives two messages, 1 for down and 8 for up, and both carry the modifier. The letter
  // arrives as its upper-case key code without a shift bit.
  const struct { uint8_t in; uint16_t key, qual; } WANT[] = {
      {1, VK_F5, QUAL_LSHIFT}, {8, VK_F5, QUAL_LSHIFT}, {1, VK_SPACE, QUAL_RCTRL},
      {8, VK_SPACE, QUAL_RCTRL}, {1, 'A', 0}, {8, 'A', 0}};
  for (size_t i = 0; i < k.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(k[i].in, WANT[i].in);
    EXPECT_EQ(k[i].key, WANT[i].key);
    EXPECT_EQ(k[i].qual, WANT[i].qual);
  }
}

TEST_F(OperatorSim, ATextFieldEditsAsWithAKeyboard) {
  // The click leaves the caret after "5"; typing inserts, backspace deletes before the caret.
  Run("1 click 330 370\n2 type 12x\n3 key backspace\n4 key return\n");
  // The text grows from "5" to "512x" and loses its last letter. Had the x been refused, backspace
  // would have left "51".
  EXPECT_STREQ(field->text, "512");
  bool committed = false;
  for (const Seen& s : Of(MSG_GADGET))
    if (s.gadget == GadgetId("AIRT") && (s.textResult & TEXT_COMMITTED)) committed = true;
  EXPECT_TRUE(committed);
  EXPECT_EQ(GadgetEditing(), nullptr);

  Run("1 click 330 370\n2 type 7\n3 key up\n");
  EXPECT_STREQ(field->text, "5127");
  int byArrow = 0;
  for (const Seen& s : Of(MSG_GADGET))
    if ((s.textResult & (TEXT_COMMITTED | TEXT_BY_ARROW)) == (TEXT_COMMITTED | TEXT_BY_ARROW))
      byArrow++;
  // The records still include the first run, whose entry ended with Return, so only the second run
  // may count here.
  EXPECT_EQ(byArrow, 1) << "up ends the entry with the arrow";
}

TEST_F(OperatorSim, AnswersAndChoicesGoToTheNextOrTheOpenRequester) {
  // Given before: the requester returns without a window. Given while open: it ends it.
  Run("1 answer out/take one.wav\n2 key f9\n3 choose Options (F10)\n4 key f10\n");
  EXPECT_EQ(fileResult, 1);
  // The relative answer comes back as a full path below the working directory.
  EXPECT_EQ(std::string(filePath), dir + "out/take one.wav");
  EXPECT_EQ(listResult, 2);

  // Here each requester is already open when its answer arrives, so the step has to end a wait in
  // progress.
  Run("1 key f10\n2 choose none\n3 key f9\n4 answer cancel\n");
  EXPECT_EQ(listResult, -1);
  EXPECT_EQ(fileResult, 0);
  EXPECT_STREQ(filePath, "start.wav") << "a cancel leaves the path as it was";

  Run("1 choose ------------\n2 key f10\n");
  EXPECT_EQ(listResult, -1) << "a separator is never chosen";
  EXPECT_EQ(OperatorSimTakeChoice(nullptr, 0), -1);
  EXPECT_EQ(OperatorSimTakeAnswer(nullptr, 0), -1);
}

TEST_F(OperatorSim, SnapshotAndStateSeeTheInputOfTheSameMoment) {
  // All three steps share one second and run in script order, so the click must be handled
  // completely before the state is written.
  Run("1 click 110 420\n1 state now.txt\n1 snapshot shot.png\n");
  ASSERT_EQ(statePaths, (std::vector<std::string>{"now.txt"}));
  EXPECT_EQ(seenAtState, 2u) << "press and release were handled before the state step";
  std::ifstream png(dir + "shot.png", std::ios::binary);
  char sig[4] = {};
  png.read(sig, 4);
  // The first byte of a PNG signature is not a letter; the name follows in bytes 1 to 3.
  EXPECT_EQ(std::string(sig + 1, 3), "PNG");
}

}  // namespace
