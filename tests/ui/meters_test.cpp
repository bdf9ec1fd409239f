// The needle meters, level strips and hour display drawn into the real main window (headless):
// needle positions and ballistics, the cells and the peak hold, exclusive-or removal of the old
// needle, the strips' trace, scroll and repaint, the hour graph, cursor, tick, time and marks.
#include "ui/meters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/levels.h"
#include "app/dispatch.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/gfx.h"
#include "platform/toolkit/text.h"
#include "store/config.h"
#include "ui/mainwindow.h"

namespace {

int32_t Swallow(Window*, Msg* m) {
  MsgReply(m);
  return MSG_RESULT_REPLIED;
}

uint32_t Pal(int n) { return ImgColourToArgb(ImgPal(n)); }

class MetersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MsgQueueReset();
    LoggerInitAll();
    ConfigSettingsInit();
    ConsoleClear();
    ToolkitOptions opt;
    opt.headless = true;
    ASSERT_EQ(ToolkitInit(opt), 0);
    ASSERT_EQ(MainWindowCreate(Swallow), 0);
    ASSERT_NE(MainMeterFace(), nullptr);
    img = WindowImg(MainWindowGet());
  }
  void TearDown() override {
    HighlightedEvent = SelectedDayEvent = CurrentHourMarker = nullptr;
    BlockStart = BlockEnd = TimeMake(0, 0);
    MainWindowDelete();
    ToolkitCloseDown();
    FontCloseAll();
    while (EventRecord* r = EventListHead(&Loggers[0].events)) {
      EventRemove(r);
      EventRecordFree(r);
    }
    MsgQueueReset();
  }
  uint32_t At(int x, int y) const { return ImgGetPixel(img, x, y); }
  // The pixels of a rectangle, row by row.
  std::vector<uint32_t> Area(int x, int y, int w, int h) const {
    std::vector<uint32_t> v;
    for (int r = y; r < y + h; r++)
      for (int c = x; c < x + w; c++) v.push_back(At(c, r));
    return v;
  }
  Img* img = nullptr;
};

/*=== needle meters ===*/

// The needle for position q as the face expects it: from near the pivot up to the arc.
void NeedleXor(Img* img, const Gadget* g, int q) {
  int d = q > 64 ? q - 64 : 64 - q;
  int e = d > 20 ? (d - 20) / 2 : 0;
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(18));
  ImgSetMode(img, IMG_MODE_XOR);
  ImgDrawMove(img, g->x + 60 + (q + 8) / 16, g->y + 15);
  ImgDrawLine(img, g->x + q, g->y + 67 - e);
  ImgSetMode(img, IMG_MODE_COPY);
}

// Where the face and the needle are, above the strip and without the cell bar.
struct MeterArea {
  int x, y, w, h;
};
MeterArea NeedleArea(const Gadget* g, bool upper) {
  return upper ? MeterArea{g->x, g->y + 36, 128, 32} : MeterArea{g->x, g->y + 10, 128, 22};
}

TEST_F(MetersTest, NeedleSettlesWhereTheLevelPutsIt) {
  struct Case {
    int level;
    int lo, hi;  // where the smoothed needle comes to rest
  } cases[] = {{6, 122, 123}, {3, 122, 123}, {0, 89, 90}, {-5, 52, 53}, {-128, 4, 4}};
  Gadget* g = MainGadgetGet(MAIN_METER_RIGHT);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    GadgetDraw(g, 0);
    MeterState s;
    MeterStateInit(&s);
    if (c.level < 0) s.needleAcc = 2000;  // coming down from above
    MeterBind(g, &s);
    MeterArea up = NeedleArea(g, true), low = NeedleArea(g, false);
    std::vector<uint32_t> faceUp = Area(up.x, up.y, up.w, up.h);
    std::vector<uint32_t> faceLow = Area(low.x, low.y, low.w, low.h);
    for (int i = 0; i < 80; i++) MeterDraw(g, c.level * 256);
    EXPECT_GE(s.needleX, c.lo);
    EXPECT_LE(s.needleX, c.hi);
    EXPECT_LE(s.needleX, 128);
    // The needle shows at its tip in exclusive-or, and every earlier needle is gone: drawing the
    // last one again gives the bare face back.
    int d = s.needleX > 64 ? s.needleX - 64 : 64 - s.needleX;
    int tipY = g->y + 67 - (d > 20 ? (d - 20) / 2 : 0);
    uint32_t tipFace = faceUp[(tipY - up.y) * up.w + s.needleX];
    EXPECT_EQ(At(g->x + s.needleX, tipY), 0xFF000000u | ((tipFace ^ Pal(18)) & 0xFFFFFF));
    NeedleXor(img, g, s.needleX);
    EXPECT_EQ(Area(up.x, up.y, up.w, up.h), faceUp);
    EXPECT_EQ(Area(low.x, low.y, low.w, low.h), faceLow);
  }
}

TEST_F(MetersTest, NeedleRisesBySixthsAndFallsByTwelfths) {
  Gadget* g = MainGadgetGet(MAIN_METER_LEFT);
  MeterState s;
  MeterStateInit(&s);
  MeterBind(g, &s);
  // From rest at 0 towards 123 (x 12 = 1476): a sixth of what remains per update.
  const int rising[] = {20, 37, 51, 63, 73};
  for (int n : rising) {
    MeterDraw(g, 3 * 256);
    EXPECT_EQ(s.needleX, n);
  }
  for (int i = 0; i < 60; i++) MeterDraw(g, 3 * 256);
  // Then silence (target 4, x 12 = 48): a twelfth of what remains per update.
  int acc = s.needleAcc;
  for (int i = 0; i < 3; i++) {
    MeterDraw(g, -128 * 256);
    acc += (48 - acc) / 12;
    EXPECT_EQ(s.needleAcc, acc);
    EXPECT_EQ(s.needleX, acc / 12);
  }
  EXPECT_GT(s.needleX, 90) << "three updates after the drop the needle is still high";
}

TEST_F(MetersTest, CellsShowTheLevelAndThePeakFallsBack) {
  Gadget* g = MainGadgetGet(MAIN_METER_RIGHT);
  MeterState s;
  MeterStateInit(&s);
  MeterBind(g, &s);
  // Pixels of cell j in the colour; the needle may cross a cell, so most of them must be.
  auto cellHas = [&](int j, uint32_t colour) {
    int n = 0;
    for (uint32_t p : Area(g->x + 18 + 7 * j, g->y + 32, 6, 4)) n += p == colour;
    return n >= 18;
  };
  auto expectCells = [&](const char* lit) {  // '1' lit, '0' dark, one per cell
    for (int j = 0; j < 13; j++) {
      SCOPED_TRACE(j);
      uint32_t on = Pal(j < 8 ? 8 : j < 12 ? 7 : 6);
      EXPECT_TRUE(cellHas(j, lit[j] == '1' ? on : Pal(18))) << lit;
    }
  };
  for (int i = 0; i < 5; i++) MeterDraw(g, 0);  // level 0: target 86, cell 87 and below
  expectCells("1111111111100");
  MeterDraw(g, 6 * 256);  // full scale lights all thirteen
  expectCells("1111111111111");
  MeterDraw(g, -128 * 256);  // silence; the peak (118) is above the last cell
  expectCells("0000000000000");
  for (int i = 0; i < 11; i++) MeterDraw(g, -128 * 256);  // the peak falls to 107
  expectCells("0000000000001");
  for (int i = 0; i < 10; i++) MeterDraw(g, -128 * 256);  // to 97
  expectCells("0000000000010");
  for (int i = 0; i < 120; i++) MeterDraw(g, -128 * 256);
  expectCells("0000000000000");
}

TEST_F(MetersTest, ResetWordForgetsTheNeedleWithoutDrawing) {
  Gadget* g = MainGadgetGet(MAIN_METER_RIGHT);
  MeterState s;
  MeterStateInit(&s);
  MeterBind(g, &s);
  for (int i = 0; i < 30; i++) MeterDraw(g, 0);
  GadgetDraw(g, 0);  // the window repaints the face
  MeterArea up = NeedleArea(g, true);
  std::vector<uint32_t> face = Area(up.x, up.y, up.w, up.h);
  MeterDraw(g, METER_RESET_WORD);
  EXPECT_EQ(s.needleX, -1);
  EXPECT_EQ(Area(up.x, up.y, up.w, up.h), face);
  MeterDraw(g, 0);  // the needle comes back once, not twice
  NeedleXor(img, g, s.needleX);
  EXPECT_EQ(Area(up.x, up.y, up.w, up.h), face);
}

TEST_F(MetersTest, AWindowRepaintLeavesOneNeedleOnTheFace) {
  Gadget* g = MainGadgetGet(MAIN_METER_RIGHT);
  MeterState s;
  MeterStateInit(&s);
  MeterBind(g, &s);
  for (int i = 0; i < 40; i++) MeterDraw(g, 0);
  Msg m = {};
  m.type = MSG_REFRESH;
  m.window = MainWindowGet();
  m.refresh[2] = WindowInnerWidth(m.window);
  m.refresh[3] = WindowInnerHeight(m.window);
  ASSERT_EQ(MsgPost(m), 0);
  Msg* queued = MsgWait(0);
  ASSERT_NE(queued, nullptr);
  Dispatch(queued->window, queued);
  ASSERT_GE(s.needleX, 0) << "the repaint showed the levels again";
  NeedleXor(img, g, s.needleX);
  MeterArea up = NeedleArea(g, true);
  std::vector<uint32_t> afterRepaint = Area(up.x, up.y, up.w, up.h);
  GadgetDraw(g, 0);
  EXPECT_EQ(afterRepaint, Area(up.x, up.y, up.w, up.h)) << "no needle left from before";
}

/*=== level strips ===*/

class StripTest : public MetersTest {
 protected:
  void Bind() {
    g = MainGadgetGet(MAIN_STRIP_LEFT);
    StripStateInit(&s);
    StripBind(g, &s);
  }
  // A steady level: smooth at its resting value, so the trace is one row.
  void Settle(int level) { s.smooth = 4 * (level + 18); }
  bool TraceAt(int col, int row) { return At(g->x + col, g->y + row) == Pal(3); }
  Gadget* g = nullptr;
  StripState s = {};
};

TEST_F(StripTest, TwentyTwoUpdatesMakeOneColumn) {
  Bind();
  Settle(-10);  // row 8
  std::vector<uint32_t> before = Area(g->x, g->y, g->w - 1, g->h);
  for (int i = 0; i < 21; i++) LevelStripDraw(g, -10 * 256);
  EXPECT_TRUE(TraceAt(g->w - 1, 8)) << "the live trace in the rightmost column";
  EXPECT_EQ(Area(g->x, g->y, g->w - 1, g->h), before) << "21 updates only trace";
  LevelStripDraw(g, -10 * 256);
  EXPECT_EQ(s.stepCount, 0);
  // The step repaints every column with its bands: 8 up to row 8, 7 to 18, 5 to the top.
  for (int col = 0; col < g->w; col++) {
    SCOPED_TRACE(col);
    EXPECT_EQ(At(g->x + col, g->y + 3), Pal(8));
    EXPECT_EQ(At(g->x + col, g->y + 12), Pal(7));
    EXPECT_EQ(At(g->x + col, g->y + g->h - 1), Pal(5));
  }
  EXPECT_TRUE(TraceAt(g->w - 1, 8)) << "the completed column";
  EXPECT_FALSE(TraceAt(g->w - 1, 9));
  EXPECT_FALSE(TraceAt(g->w - 1, 7));
}

TEST_F(StripTest, ColumnsMoveLeftOneStepAtATime) {
  Bind();
  const int levels[] = {-10, 0, -4};  // rows 8, 18, 14
  for (int level : levels) {
    Settle(level);
    for (int i = 0; i < 22; i++) LevelStripDraw(g, level * 256);
  }
  const int right = g->w - 1;
  EXPECT_TRUE(TraceAt(right, 14));
  EXPECT_TRUE(TraceAt(right - 1, 18));
  EXPECT_TRUE(TraceAt(right - 2, 8));
  EXPECT_FALSE(TraceAt(right - 1, 14));
  EXPECT_FALSE(TraceAt(right - 2, 18));
}

TEST_F(StripTest, ALevelThatMovesTracesItsRange) {
  Bind();
  Settle(-18);
  LevelStripDraw(g, -18 * 256);  // gathers row 0
  for (int i = 0; i < 21; i++) LevelStripDraw(g, 5 * 256);  // climbs towards the top
  EXPECT_EQ(s.stepCount, 0);
  for (int row = 0; row <= 20; row++) EXPECT_TRUE(TraceAt(g->w - 1, row)) << row;
  EXPECT_FALSE(TraceAt(g->w - 2, 5)) << "the column before holds nothing of it";
}

TEST_F(StripTest, RefreshRepaintsTheWholeStripOnTheNextUpdate) {
  Bind();
  Settle(-10);
  for (int i = 0; i < 30; i++) LevelStripDraw(g, -10 * 256);
  ASSERT_LT(s.stepCount, 20);
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(0));
  ImgDrawRectFill(img, g->x, g->y, g->w, g->h);  // a repaint that left it blank
  LevelStripRefresh(g);
  LevelStripDraw(g, -10 * 256);
  EXPECT_EQ(s.stepCount, 0);
  for (int col = 0; col < g->w; col++) {
    SCOPED_TRACE(col);
    EXPECT_EQ(At(g->x + col, g->y + 3), Pal(8));
    EXPECT_EQ(At(g->x + col, g->y + 20), Pal(5));
  }
}

TEST_F(StripTest, LevelTickAndRefreshDriveMetersAndStrips) {
  Bind();
  MeterState left, right;
  MeterStateInit(&left);
  MeterStateInit(&right);
  MeterBind(MainGadgetGet(MAIN_METER_LEFT), &left);
  MeterBind(MainGadgetGet(MAIN_METER_RIGHT), &right);
  LevelTick(StreamPeak{0, 0}, StreamPeak{16384, 0});  // shown: left level 0, right silence
  EXPECT_EQ(left.needleX, 15) << "a sixth of the way to 90";
  EXPECT_EQ(right.needleX, 0);
  EXPECT_EQ(s.stepCount, 1);
  LevelRefresh(StreamPeak{16384, 0});
  EXPECT_EQ(s.stepCount, 0) << "the refresh repainted the strip";
}

/*=== hour display ===*/

constexpr int32_t H14 = 14 * HOUR_MS;

class HourDisplayTest : public MetersTest {
 protected:
  void SetUp() override {
    MetersTest::SetUp();
    g = MainGadgetGet(MAIN_PPOS);
  }
  EventRecord* Add(uint8_t type, int32_t ms) {
    EventRecord* r = EventRecordAlloc(type == EVENT_NEW_HOUR);
    r->type = type;
    r->channels = CHANNEL_ALL;
    r->time = TimeMake(20000, ms);
    if (LevelHistory* h = EventLevels(r)) LevelHistorySetNoData(h);
    EventListAddTail(&Loggers[0].events, r);
    return r;
  }
  void Slot(EventRecord* marker, int k, int leftMax, int leftMin, int rightMax, int rightMin) {
    LevelHistory* h = EventLevels(marker);
    h->leftMax[k] = static_cast<int8_t>(leftMax);
    h->leftMin[k] = static_cast<int8_t>(leftMin);
    h->rightMax[k] = static_cast<int8_t>(rightMax);
    h->rightMin[k] = static_cast<int8_t>(rightMin);
  }
  void Draw(bool partial) {
    if (partial) g->flags |= REDRAW_PARTIAL;
    GadgetDraw(g, 0);
    EXPECT_EQ(g->flags & REDRAW_PARTIAL, 0u);
  }
  std::vector<uint32_t> Graph() const { return Area(g->x, g->y, g->w, g->h); }
  std::vector<uint32_t> Column(int c) const { return Area(g->x + c, g->y, 1, g->h); }
  uint32_t Px(int dx, int dy) const { return At(g->x + dx, g->y + dy); }
  bool TextIn(int dx, uint32_t colour) const {  // a pixel of that colour in a text cell
    for (uint32_t p : Area(g->x + dx, g->y + g->h + 4, 90, 16))
      if (p == colour) return true;
    return false;
  }
  Gadget* g = nullptr;
};

TEST_F(HourDisplayTest, GraphPutsEachSlotInItsColumnAndLeavesGapsOpen) {
  EventRecord* marker = Add(EVENT_NEW_HOUR, H14);
  for (int k = 100; k <= 102; k++) Slot(marker, k, 0, -10, 4, 2);  // three slots with data
  Slot(marker, 104, 0, -10, 4, 2);                                   // one after a gap
  HighlightedEvent = SelectedDayEvent = marker;
  g->value = 0;  // no play position in this hour
  Draw(false);
  // Right channel in the lower band: maximum 4 at row 16 in 4, minimum 2 at row 15 in 5.
  for (int c = 100; c <= 102; c++) {
    SCOPED_TRACE(c);
    EXPECT_EQ(Px(c, 16), Pal(4));
    EXPECT_EQ(Px(c, 15), Pal(5));
    // Left channel 19 rows up: maximum 0 at row 14, minimum -10 at row 9.
    EXPECT_EQ(Px(c, 19 + 14), Pal(4));
    EXPECT_EQ(Px(c, 19 + 9), Pal(5));
  }
  EXPECT_NE(Px(99, 16), Pal(4)) << "nothing left of the first slot with data";
  EXPECT_NE(Px(103, 16), Pal(4)) << "the gap after it";
  EXPECT_NE(Px(103, 15), Pal(5));
  EXPECT_EQ(Px(104, 16), Pal(4));
  // The background: stripes in 7, the groove in 10 and 11.
  EXPECT_EQ(Px(10, 9), Pal(7));
  EXPECT_EQ(Px(10, 33), Pal(7));
  EXPECT_EQ(Px(10, 18), Pal(10));
  EXPECT_EQ(Px(10, 19), Pal(11));
  EXPECT_EQ(Px(10, 22), Pal(18));
}

TEST_F(HourDisplayTest, HistoryComesFromTheHighlightedHour) {
  Add(EVENT_DEAD_AIR_LEFT, H14 + 1200000);
  EventRecord* m14 = Add(EVENT_NEW_HOUR, H14);
  EventRecord* e13 = Add(EVENT_DEAD_AIR_LEFT, H14 - 1800000);
  EventRecord* m13 = Add(EVENT_NEW_HOUR, H14 - HOUR_MS);
  Slot(m14, 50, 0, 0, 4, 2);
  Slot(m13, 60, 0, 0, 4, 2);
  SelectedDayEvent = EventListHead(&Loggers[0].events);
  HighlightedEvent = e13;
  Draw(false);
  EXPECT_EQ(Px(60, 16), Pal(4)) << "13:00's slot 60";
  EXPECT_NE(Px(50, 16), Pal(4));
  HighlightedEvent = SelectedDayEvent;
  Draw(false);
  EXPECT_EQ(Px(50, 16), Pal(4)) << "14:00's slot 50";
  EXPECT_NE(Px(60, 16), Pal(4));
  // Nothing highlighted: the hour being filled.
  HighlightedEvent = nullptr;
  CurrentHourMarker = m13;
  Draw(false);
  EXPECT_EQ(Px(60, 16), Pal(4));
  CurrentHourMarker = nullptr;
  Draw(false);
  EXPECT_NE(Px(60, 16), Pal(4)) << "no history: background only";
  EXPECT_EQ(Px(60, 9), Pal(7));
}

TEST_F(HourDisplayTest, CursorMovesByExclusiveOrAndLeavesTheGraphAlone) {
  EventRecord* marker = Add(EVENT_NEW_HOUR, H14);
  for (int k = 1; k < 240; k++) Slot(marker, k, 0, -6, -2, -8);
  HighlightedEvent = SelectedDayEvent = marker;
  g->value = 0;
  Draw(false);
  std::vector<uint32_t> clean = Graph();
  ASSERT_EQ(HourDisplayCursorX(), -1);

  auto expectCursorAt = [&](int u) {
    std::vector<uint32_t> now = Graph();
    for (int r = 0; r < g->h; r++)
      for (int c = 0; c < g->w; c++) {
        size_t i = static_cast<size_t>(r) * g->w + c;
        uint32_t want = c == u || c == u + 1 ? 0xFF000000u | ((clean[i] ^ Pal(6)) & 0xFFFFFF)
                                             : clean[i];
        if (now[i] != want) {
          ADD_FAILURE() << "cursor at " << u << ": pixel " << c << "," << r;
          return;
        }
      }
  };
  // 14:15:00 is a quarter of the way: x = 240 x 900000 / 3600000 = 60.
  g->value = H14 + 900000;
  Draw(true);
  expectCursorAt(60);
  EXPECT_EQ(Px(60, -1), Pal(4)) << "the play tick under the cursor";
  EXPECT_EQ(Px(58, -6), Pal(4));
  EXPECT_EQ(Px(62, -6), Pal(4));
  EXPECT_TRUE(TextIn(0, Pal(4))) << "the play time";
  g->value = H14 + 3599999;  // the last pixel of the hour
  Draw(true);
  expectCursorAt(239);
  EXPECT_EQ(Px(60, -1), Pal(18)) << "the old tick is cleared";
  g->value = H14 + HOUR_MS + 1;  // outside the hour: the cursor drawn last stays
  Draw(true);
  expectCursorAt(239);
  EXPECT_EQ(Px(239, -1), Pal(18)) << "no tick outside the hour";
  EXPECT_FALSE(TextIn(0, Pal(4))) << "and no play time";
}

TEST_F(HourDisplayTest, AFullDrawingForgetsTheCursorItCleared) {
  EventRecord* marker = Add(EVENT_NEW_HOUR, H14);
  HighlightedEvent = SelectedDayEvent = marker;
  g->value = 0;
  Draw(false);
  std::vector<uint32_t> clean = Column(60);
  g->value = H14 + 900000;
  Draw(true);
  g->value = 0;
  Draw(false);  // a selection change: no cursor in this hour
  EXPECT_EQ(HourDisplayCursorX(), -1);
  g->value = H14 + 1800000;
  Draw(true);
  EXPECT_EQ(Column(60), clean) << "no ghost where the cursor was before the full drawing";
  EXPECT_NE(Column(120), clean);
}

TEST_F(HourDisplayTest, BlockMarksAndLength) {
  EventRecord* marker = Add(EVENT_NEW_HOUR, H14);
  HighlightedEvent = SelectedDayEvent = marker;
  g->value = 0;
  Draw(false);
  std::vector<uint32_t> clean = Graph();
  BlockStart = TimeMake(20000, H14 + 1800000);  // x 120
  BlockEnd = TimeMake(20000, H14 + 2700000);    // x 180
  Draw(true);
  EXPECT_EQ(Graph(), clean) << "marks only in the band under the graph";
  EXPECT_EQ(Px(120, -1), Pal(15));
  EXPECT_EQ(Px(118, -6), Pal(15));
  EXPECT_EQ(Px(122, -6), Pal(15));
  EXPECT_EQ(Px(180, -1), Pal(5));
  EXPECT_EQ(Px(182, -6), Pal(5));
  EXPECT_TRUE(TextIn(150, Pal(15))) << "the block length";
  BlockEnd = TimeMake(20000, H14 + HOUR_MS + 60000);  // the end moves to the next hour
  Draw(true);
  EXPECT_EQ(Px(180, -1), Pal(18));
  EXPECT_EQ(Px(120, -1), Pal(15));
  EXPECT_FALSE(TextIn(150, Pal(15))) << "no length without both marks in the hour";
}

TEST_F(HourDisplayTest, AStoredSlotIsDrawnAtOnce) {
  ClockSetVirtual(ClockLocal{2008, 7, 4, 10, 0, 0, 0});
  int64_t start = ClockMonoMs();
  TimeStamp hourStart = TimeNow();
  LevelHistoryReset();
  EventRecord* marker = Add(EVENT_NEW_HOUR, hourStart.ms);
  CurrentHourMarker = HighlightedEvent = SelectedDayEvent = marker;
  g->value = 0;
  Draw(false);
  ClockAdvanceTo(start + 40 * 15000);  // the first tick in slot 40
  LevelAccumulators* a = LevelAccumulatorsGet();
  a->rightMax = 4, a->rightMin = 2, a->leftMax = 0, a->leftMin = -10;
  ASSERT_EQ(LevelHistoryStoreSlot(hourStart), 1);
  EXPECT_EQ(Px(40, 16), Pal(4)) << "the graph was drawn again with slot 40";
  EXPECT_EQ(Px(40, 15), Pal(5));
  ClockSetReal();
}

TEST(HourDisplayTime, FormatsHoursMinutesSecondsTenths) {
  const struct {
    int32_t ms;
    const char* text;
  } cases[] = {{0, "00:00:00.0  "},           {3599999, "00:59:59.9  "},
               {86399999, "23:59:59.9  "},    {900050, "00:15:00.0  "},
               {-90000, "-00:01:30.0  "},     {-50, "-00:00:00.0  "}};
  for (const auto& c : cases) {
    char out[32];
    HourDisplayFormatTime(out, sizeof out, c.ms);
    EXPECT_STREQ(out, c.text) << c.ms;
  }
}

}  // namespace
