// End to end: the built logger replays an operator script (--sim-ui) under the virtual and the
// real clock: input reaches the window, snapshots and the state file come out, and a bad
// script stops the start.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "platform/toolkit/png.h"

using namespace e2e;

namespace {

class E2ESimUi : public ::testing::Test {
 protected:
  void SetUp() override {
    wav = dir.path + "prog.wav";
    ASSERT_TRUE(ProgrammeWavWrite(wav, 10));
    std::filesystem::create_directory(dir.path + "store/");
    ConfigWrite(dir.path, {dir.path + "store/"}, "PCM LOG", 35, 0);
  }
  // The script goes to ops.txt in the working folder and is named relative to it.
  RunResult Run(const std::string& script, int seconds, bool virtualClock = true) {
    std::ofstream(dir.path + "ops.txt") << script;
    std::vector<std::string> args = {"--headless", "--dir", dir.path, "--sim-seconds",
                                     std::to_string(seconds), "--sim-input", wav, "--sim-ui",
                                     "ops.txt"};
    if (virtualClock) args.insert(args.end(), {"--sim-clock", "2026-07-03 10:00:00"});
    return LoggerRun(dir.path, args);
  }
  // Pixels of a picture-frame rectangle (y down) that differ between two snapshots.
  int Changed(const std::string& a, const std::string& b, int x, int y, int w, int h) {
    BitMap* pa = PngRead((dir.path + a).c_str());
    BitMap* pb = PngRead((dir.path + b).c_str());
    int n = -1;
    if (pa && pb) {
      n = 0;
      for (int r = y; r < y + h; r++)
        for (int c = x; c < x + w; c++) n += pa->px[r * pa->w + c] != pb->px[r * pb->w + c];
    }
    BitMapFree(pa);
    BitMapFree(pb);
    return n;
  }
  TempDir dir;
  std::string wav;
};

TEST_F(E2ESimUi, BadScriptLinesStopTheStartWithExitStatus2) {
  struct Case { const char* script; const char* error; };
  static const Case CASES[] = {
      {"# a comment\n1 key f5\n2 press 10 10\n", "ops.txt line 3: unknown verb \"press\""},
      {"1 click 700 10\n", "ops.txt line 1: point 700 10 outside the window (640 x 480)"},
      {"3 key up\n2 key down\n", "ops.txt line 2: time goes back"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.script);
    RunResult r = Run(c.script, 5);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.console.find(std::string("kestrivon: ") + c.error), std::string::npos) << r.console;
    EXPECT_FALSE(FileExists(dir.path + "kestrivon.dat")) << "the logger did not start";
  }
  std::filesystem::remove(dir.path + "ops.txt");
  RunResult r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-ui", "ops.txt"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.console.find("ops.txt: cannot open the operator script"), std::string::npos);
}

TEST_F(E2ESimUi, StateFileHasEveryLineInOrder) {
  RunResult r = Run("2.5 state state.txt\n", 4);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  UiState value = UiStateRead(dir.path + "state.txt");
  EXPECT_EQ(value.names, (std::vector<std::string>{
                       "logger", "filter", "title", "highlight", "selectedday", "blockstart",
                       "blockend", "playing", "paused", "position", "positionpass", "playsource",
                       "deadairtime", "deadairlevel", "storagetime", "format", "drive", "eventtop",
                       "eventtotal", "daytop", "daytotal", "hourdisplay", "hourtext", "loggerbuttons"}))
      << ReadText(dir.path + "state.txt");
  EXPECT_EQ(value["logger"], "0");
  EXPECT_EQ(value["filter"], "SLRET");
  EXPECT_EQ(value["title"].rfind("Kestrivon Vesmar 2.7", 0), 0u) << value["title"];
  EXPECT_EQ(value["blockstart"], "none");
  EXPECT_EQ(value["playing"], "0");
  EXPECT_EQ(value["paused"], "0");
  EXPECT_EQ(value["position"], "none");
  EXPECT_EQ(value["positionpass"], "1");
  EXPECT_EQ(value["playsource"], "none");
  EXPECT_EQ(value["deadairtime"], "50");
  EXPECT_EQ(value["deadairlevel"], "-15");
  EXPECT_EQ(value["storagetime"], "35 0");
  EXPECT_EQ(value["format"], "PCM LOG");
  EXPECT_EQ(value["daytotal"], "1");
  EXPECT_EQ(value["loggerbuttons"], "0");
  // The first event of the run: the hour marker, stamped when recording started.
  EXPECT_EQ(value["highlight"].rfind("2026-07-03 10:00:00.", 0), 0u) << value["highlight"];
  EXPECT_NE(value["highlight"].find(" 0 15 - - NEW Hour - - "), std::string::npos)
      << value["highlight"];
}

TEST_F(E2ESimUi, ClicksAndTypingReachTheWindow) {
  // The "L" filter box (picture 330-342 x 285-299) and the dead-air time field (370-401 x
  // 303-319), before and after.
  RunResult r = Run(
      "1 snapshot before.png\n"
      "2 click 336 292\n"
      "2 click 380 310\n"
      "2.5 type 12\n"
      "3 key backspace\n"
      "3.5 snapshot after.png\n",
      5);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_GT(Changed("before.png", "after.png", 330, 285, 13, 15), 10) << "the box was toggled";
  EXPECT_GT(Changed("before.png", "after.png", 371, 304, 30, 15), 10) << "the field was edited";
  EXPECT_EQ(Changed("before.png", "after.png", 10, 290, 240, 30), 0)
      << "the transport buttons were not touched";
}

TEST_F(E2ESimUi, OnlyAShiftClickOnTheCloseButtonEndsTheLogger) {
  // The band's close button: picture 620-635 x 2-15.
  RunResult r = Run("2 click 627 8\n4 state plain.txt\n6 click 627 8 shift\n9 state never.txt\n", 20);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_TRUE(FileExists(dir.path + "plain.txt")) << "a plain click is ignored";
  EXPECT_FALSE(FileExists(dir.path + "never.txt")) << "the shift-click ended the run at 6 s";
  EXPECT_NE(r.console.find("CloseRecord"), std::string::npos) << r.console;
  EXPECT_TRUE(FileExists(dir.path + "kestrivon.dat")) << "the event log was saved";
}

TEST_F(E2ESimUi, APointerRestingOnAFieldShowsItsHelpBubble) {
  // The wheel puts the pointer over the storage-days field and leaves it there.
  RunResult r = Run("1 wheel 600 311 1\n1.2 snapshot early.png\n2 snapshot rested.png\n", 3);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  // The bubble opens just below the field (picture rows 320-345), over the drives line.
  EXPECT_GT(Changed("early.png", "rested.png", 300, 320, 340, 26), 1000);
  EXPECT_EQ(Changed("early.png", "rested.png", 300, 250, 340, 30), 0) << "nothing above it";
}

TEST_F(E2ESimUi, RealClockRunsTheStepsAtTheirWallTimes) {
  RunResult r = Run("0.5 state early.txt\n1.5 snapshot late.png\n9 state never.txt\n", 2, false);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_TRUE(FileExists(dir.path + "early.txt"));
  EXPECT_TRUE(FileExists(dir.path + "late.png"));
  EXPECT_FALSE(FileExists(dir.path + "never.txt")) << "the run ended before 9 s";
}

}  // namespace
