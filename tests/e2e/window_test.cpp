// End to end: an operator works the window of the built logger under the virtual clock on a
// recorded programme with silent gaps and a contact closing: keys and clicks checked through the
// state file, the event kinds' colours, the block tint, the highlighted row and the clock
// through snapshots.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "platform/toolkit/png.h"
#include "support/ui_util.h"
#include "ui/palette.h"

using namespace e2e;

namespace {

// Picture rows (y down) of the event view's rows, and the columns' right margins, where each
// row's background shows beside its text.
int RowCentre(int row) { return 54 + 14 * row; }
const int TIME_MARGIN_X = 256, LENGTH_MARGIN_X = 333, DETAILS_X = 340, DETAILS_END = 610;

uint32_t PaletteArgb(int index) {
  int n = 0;
  const PaletteRow* rows = PaletteRows(&n);
  for (int i = 0; i < n; i++)
    if (rows[i].index == index) return 0xFF000000u | rows[i].rgb;
  return 0;
}
// The block tint is a direct colour 0x00BBGGRR.
uint32_t TintArgb() {
  uint32_t c = PALETTE_BLOCK_TINT;
  return 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

struct Picture {
  explicit Picture(const std::string& path) : bm(PngRead(path.c_str())) {}
  ~Picture() { BitMapFree(bm); }
  uint32_t At(int x, int y) const { return bm->px[y * bm->w + x] | 0xFF000000u; }
  // Pixels of the details text of a row drawn in this colour.
  int Ink(int row, uint32_t fore) const {
    int n = 0;
    uint32_t back = At(DETAILS_END, RowCentre(row));
    for (int y = RowCentre(row) - 6; y <= RowCentre(row) + 6; y++)
      for (int x = DETAILS_X; x < DETAILS_END; x++) n += TestInkCovered(At(x, y), back, fore);
    return n;
  }
  int Count(int x0, int y0, int w, int h, uint32_t argb) const {
    int n = 0;
    for (int y = y0; y < y0 + h; y++)
      for (int x = x0; x < x0 + w; x++) n += At(x, y) == argb;
    return n;
  }
  BitMap* bm;
};

int Changed(const Picture& a, const Picture& b, int x0, int y0, int w, int h) {
  int n = 0;
  for (int y = y0; y < y0 + h; y++)
    for (int x = x0; x < x0 + w; x++) n += a.At(x, y) != b.At(x, y);
  return n;
}

// "YYYY-MM-DD HH:MM:SS.mmm" of a highlight or day line.
std::string TimeOf(const std::string& line) { return line.substr(0, 23); }

class E2EWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    wav = dir.path + "prog.wav";
    ASSERT_TRUE(ProgrammeWavWrite(wav, CYCLE_SECONDS));
    std::filesystem::create_directory(dir.path + "store/");
    ConfigWrite(dir.path, {dir.path + "store/"}, "PCM LOG", 35, 0);
  }
  // By 130 s the programme has logged, newest first: R, S, L voice (rows 0-2), left restored
  // (3), left dead air (4), three music (5-7), three restored (8-10), three dead air (11-13),
  // the contact at 20 s (14) and the first voice (15).
  RunResult Run(const std::string& script, int seconds) {
    std::ofstream(dir.path + "ops.txt") << script;
    std::ofstream(dir.path + "lines.txt") << "20.05 CTS HIGH\n";
    return LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-seconds",
                                std::to_string(seconds), "--sim-input", wav, "--sim-ui", "ops.txt",
                                "--sim-lines", "lines.txt", "--sim-clock", "2026-07-03 10:00:00"});
  }
  UiState State(const std::string& name) { return UiStateRead(dir.path + name); }
  TempDir dir;
  std::string wav;
};

TEST_F(E2EWindow, KeysAndClicksRouteToTheHighlightMarksFilterScrollAndFields) {
  RunResult r = Run(
      "130 click 300 54\n130.1 state click.txt\n"
      "130.2 key down\n130.3 key down\n130.35 state down2.txt\n130.4 key f5\n"
      "130.5 key up\n130.6 key up\n130.7 key up\n130.75 state top.txt\n130.8 key f6\n"
      "130.85 state nothing.txt\n130.9 key down\n131 key f6\n131.1 state marks.txt\n"
      "131.2 click 336 292\n131.3 state filter.txt\n131.4 click 336 292\n"
      "131.5 wheel 400 150 -2\n131.6 state wheel.txt\n131.7 wheel 400 150 -10\n"
      "131.75 state wheelend.txt\n131.8 wheel 400 150 3\n131.85 state wheelback.txt\n"
      "132 click 380 310\n132.1 key backspace\n132.2 type 12\n132.3 key return\n"
      "132.4 state typed.txt\n132.5 click 380 310\n132.6 key up\n132.7 key up\n"
      "132.8 key return\n132.9 state stepped.txt\n"
      "133 click 496 292\n133.1 state logger3.txt\n133.2 click 436 292\n133.3 state logger0.txt\n",
      134);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  UiState click = State("click.txt"), down2 = State("down2.txt"), top = State("top.txt");
  EXPECT_EQ(click["highlight"], click["selectedday"]) << "row 0 is the newest event of the day";
  EXPECT_NE(click["highlight"].find(" R: Voice"), std::string::npos) << click["highlight"];
  EXPECT_NE(down2["highlight"].find(" L: Voice"), std::string::npos) << down2["highlight"];
  EXPECT_EQ(top["highlight"], click["highlight"]) << "up stops at the newest event";
  EXPECT_EQ(State("nothing.txt")["blockend"], "none") << "the newest event has no end yet";
  UiState marks = State("marks.txt");
  EXPECT_EQ(marks["blockstart"], TimeOf(down2["highlight"]));
  EXPECT_EQ(marks["blockend"], TimeOf(click["highlight"])) << "the end of row 1 is row 0";
  UiState filter = State("filter.txt");
  EXPECT_EQ(filter["filter"], "S-RET");
  EXPECT_EQ(filter["eventtotal"], "15") << "the eight left events are hidden";
  EXPECT_EQ(State("wheel.txt")["eventtop"], "4") << "two notches towards the user: 4 rows down";
  EXPECT_EQ(State("wheelend.txt")["eventtop"], "8") << "never past total - page (23 - 15)";
  EXPECT_EQ(State("wheelback.txt")["eventtop"], "2");
  EXPECT_EQ(State("typed.txt")["deadairtime"], "120");
  EXPECT_EQ(State("stepped.txt")["deadairtime"], "140");
  UiState logger3 = State("logger3.txt");
  EXPECT_EQ(logger3["logger"], "3");
  EXPECT_EQ(logger3["loggerbuttons"], "3");
  EXPECT_EQ(logger3["eventtotal"], "0");
  EXPECT_EQ(logger3["daytotal"], "0");
  EXPECT_EQ(logger3["highlight"], "none") << "an empty list has nothing to highlight";
  EXPECT_EQ(logger3["selectedday"], "none");
  UiState logger0 = State("logger0.txt");
  EXPECT_EQ(logger0["logger"], "0");
  EXPECT_EQ(logger0["highlight"], click["highlight"]) << "back on logger 0: its newest event";
  EXPECT_EQ(logger0["eventtotal"], "23");
}

TEST_F(E2EWindow, RowsInTheirKindsColoursTheBlockTintedAndTheHighlightShown) {
  // Ctrl on row 3 starts the block, Alt on row 1 ends it at row 0; then row 5 is highlighted.
  RunResult r = Run("130 click 300 96 ctrl\n130.2 click 300 68 alt\n130.4 click 300 124\n"
                    "130.6 snapshot rows.png\n130.6 state rows.txt\n",
                    131);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  UiState st = State("rows.txt");
  EXPECT_NE(st["highlight"].find(" S: Music"), std::string::npos) << st["highlight"];
  EXPECT_EQ(st["blockstart"].substr(11, 8), "10:02:02") << st["blockstart"];
  EXPECT_EQ(st["blockend"].substr(11, 8), "10:02:07") << st["blockend"];
  Picture p(dir.path + "rows.png");
  ASSERT_NE(p.bm, nullptr);
  const uint32_t paper = PaletteArgb(PAL_PAPER), lengthBack = PaletteArgb(PAL_LENGTH_BACK),
                 tint = TintArgb(), highlight = PaletteArgb(PAL_HIGHLIGHT);
  struct Row {
    int row;
    uint32_t time, length;
  } rows[] = {
      {0, paper, lengthBack},  // at BlockEnd: outside the block
      {1, tint, tint},        {2, tint, tint},
      {3, tint, tint},         // at BlockStart: inside
      {4, paper, lengthBack}, {5, highlight, highlight},
  };
  for (const Row& w : rows) {
    SCOPED_TRACE(w.row);
    EXPECT_EQ(p.At(TIME_MARGIN_X, RowCentre(w.row)), w.time);
    EXPECT_EQ(p.At(LENGTH_MARGIN_X, RowCentre(w.row)), w.length);
    EXPECT_EQ(p.At(DETAILS_END, RowCentre(w.row)), w.time);
  }
  struct Kind {
    const char* what;
    int row, pen;
  } kinds[] = {
      {"dead air", 4, PAL_DEAD_AIR},    {"stereo dead air", 11, PAL_DEAD_AIR},
      {"restored", 3, PAL_RESTORED},    {"restored right", 9, PAL_RESTORED},
      {"external", 14, PAL_EXTERNAL},   {"music", 6, PAL_TEXT},
      {"voice", 0, PAL_TEXT},
  };
  const int pens[] = {PAL_DEAD_AIR, PAL_RESTORED, PAL_EXTERNAL, PAL_FILE_ERROR, PAL_TEXT};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    EXPECT_GT(p.Ink(k.row, PaletteArgb(k.pen)), 20);
    for (int other : pens)
      if (other != k.pen) {
        EXPECT_LT(p.Ink(k.row, PaletteArgb(other)), 3) << "pen " << other;
      }
  }
}

TEST_F(E2EWindow, ClockDrawsOncePerSecondAboveTheEventView) {
  RunResult r = Run("5.2 snapshot a.png\n5.8 snapshot b.png\n6.3 snapshot c.png\n"
                    "7.3 snapshot d.png\n",
                    8);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  Picture a(dir.path + "a.png"), b(dir.path + "b.png"), c(dir.path + "c.png"),
      d(dir.path + "d.png");
  ASSERT_TRUE(a.bm && b.bm && c.bm && d.bm);
  // The clock stands in the band (picture rows 0-17), left of its buttons.
  EXPECT_GT(a.Count(300, 1, 300, 16, PaletteArgb(PAL_CLOCK_BACK)), 1000) << "the clock's box";
  EXPECT_EQ(Changed(a, b, 300, 0, 300, 18), 0) << "the same second";
  EXPECT_GT(Changed(b, c, 300, 0, 300, 18), 10) << "the next second";
  EXPECT_GT(Changed(c, d, 300, 0, 300, 18), 10);
  EXPECT_EQ(Changed(c, d, 0, 0, 250, 18), 0) << "the title beside it stays";
}

}  // namespace
