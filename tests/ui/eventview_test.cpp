// The lists drawn headless from a built event list: event-kind colours, the block tint, the
// highlight, lengths (the newest growing, a back-dated one never negative), the row walk and its
// end, the date list, the highlight kept on screen, the clock, the free-space figure and the
// palette's contrasts.
#include "ui/eventview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/gfx.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/window.h"
#include "store/config.h"
#include "support/ui_util.h"
#include "ui/mainwindow.h"
#include "ui/palette.h"
#include "ui/readouts.h"

namespace {

uint32_t Argb(uint32_t colour) { return ImgColourToArgb(colour); }
uint32_t Pal(int n) { return ImgColourToArgb(ImgPal(n)); }

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MsgQueueReset();
    LoggerInitAll();
    ConfigSettingsInit();
    ConsoleClear();
    ClockLocal start{2026, 12, 16, 11, 30, 0, 0};
    ASSERT_EQ(ClockSetVirtual(start), 0);
    ToolkitOptions opt;
    opt.headless = true;
    ASSERT_EQ(ToolkitInit(opt), 0);
    ASSERT_EQ(MainWindowCreate(Dispatch), 0);
    today = TimeNow().day;
  }
  void TearDown() override {
    MainWindowDelete();
    ToolkitCloseDown();
    FontCloseAll();
    while (EventRecord* r = EventListHead(&Loggers[0].events)) {
      EventRemove(r);
      EventRecordFree(r);
    }
    LoggerInitAll();
    EventViewRows = ScrollRows{0, 0, 0};
    DateListRows = ScrollRows{0, 0, 0};
    FileSetSysInfoHook(nullptr);
    ClockSetReal();
    MsgQueueReset();
  }
  // Appends an older event (build the list newest first).
  EventRecord* Add(int32_t day, int32_t ms, uint8_t type, uint8_t mask, const char* text) {
    EventRecord* r = EventRecordAlloc(false);
    r->time = TimeStamp{day, ms};
    r->type = type;
    r->channels = mask;
    snprintf(r->text, sizeof r->text, "%s", text);
    EventListAddTail(&Loggers[0].events, r);
    return r;
  }
  // Selects the newest day, counts the rows and draws the whole window.
  void Show() {
    SelectedDayEvent = EventListHead(&Loggers[0].events);
    EventRowsRefresh();
    DayRowsRefresh();
    GadgetWindowDraw(MainWindowGet(), 0x1f0000);
  }
  Gadget* Column(int k) { return MainGadgetGet(static_cast<MainGadget>(MAIN_IL_0 + k)); }
  static int RowY(const Gadget* g, int row) { return g->y + g->h - 14 - 14 * row; }
  // The row's background, sampled right of its text.
  static uint32_t RowBack(Gadget* g, int row) {
    return ImgGetPixel(WindowImg(g->window), g->x + g->w - 4, RowY(g, row) + 7);
  }
  // Pixels of the row's band drawn in this colour: at least half covered by it over the row's
  // background (the glyphs are antialiased, so few pixels have the pen colour exactly).
  static int Ink(Gadget* g, int row, uint32_t argb) {
    uint32_t back = RowBack(g, row);
    int n = 0, y0 = RowY(g, row);
    for (int y = y0; y < y0 + 14; y++)
      for (int x = g->x; x < g->x + g->w; x++)
        n += TestInkCovered(ImgGetPixel(WindowImg(g->window), x, y), back, argb);
    return n;
  }
  static std::vector<uint32_t> Band(Gadget* g, int row) {
    std::vector<uint32_t> px;
    int y0 = RowY(g, row);
    for (int y = y0; y < y0 + 14; y++)
      for (int x = g->x; x < g->x + g->w; x++) px.push_back(ImgGetPixel(WindowImg(g->window), x, y));
    return px;
  }
  static int32_t At(int h, int m, int s) { return ((h * 60 + m) * 60 + s) * 1000; }
  int32_t today = 0;
};

TEST_F(ViewTest, EventKindsInTheirColours) {
  struct Case {
    uint8_t type;
    uint8_t colour;    // override
    uint32_t expect;   // ARGB of the text
  } cases[] = {
      {EVENT_DEAD_AIR_LEFT, 0, Pal(PAL_DEAD_AIR)},      {EVENT_DEAD_AIR_STEREO, 0, Pal(PAL_DEAD_AIR)},
      {EVENT_RESTORED, 0, Pal(PAL_RESTORED)},           {EVENT_RESTORED_STEREO, 0, Pal(PAL_RESTORED)},
      {EVENT_EXTERNAL, 0, Pal(PAL_EXTERNAL)},           {EVENT_HOURFILE_ERROR, 0, Pal(PAL_FILE_ERROR)},
      {EVENT_NEW_HOUR, 0, Pal(PAL_TEXT)},               {EVENT_VOICE_MUSIC, 0, Pal(PAL_TEXT)},
      {EVENT_RESTART, 0, Pal(PAL_TEXT)},                {EVENT_DEAD_AIR_LEFT, 12, Argb(12)},
  };
  int n = static_cast<int>(std::size(cases));
  for (int i = 0; i < n; i++) {
    EventRecord* r = Add(today, At(11, 20, 0) - i * 1000, cases[i].type, CHANNEL_ALL, "Hello 1101");
    r->colour = cases[i].colour;
  }
  Show();
  const uint32_t kinds[] = {Pal(PAL_DEAD_AIR), Pal(PAL_RESTORED), Pal(PAL_EXTERNAL),
                            Pal(PAL_FILE_ERROR), Pal(PAL_TEXT), Argb(12)};
  for (int i = 0; i < n; i++) {
    SCOPED_TRACE(testing::Message() << "row " << i << " type " << int(cases[i].type));
    for (int c = 0; c < 3; c++) {
      EXPECT_GT(Ink(Column(c), i, cases[i].expect), 4) << "column " << c;
      for (uint32_t other : kinds)
        if (other != cases[i].expect) {
          EXPECT_EQ(Ink(Column(c), i, other), 0) << "column " << c;
        }
    }
  }
}

TEST_F(ViewTest, BlockTintFromItsStartUpToItsEnd) {
  EventRecord* rows[5];
  for (int i = 0; i < 5; i++) rows[i] = Add(today, At(11, 10, 0) - i * 60000, 9, CHANNEL_STEREO, "x");
  BlockStart = rows[3]->time;
  BlockEnd = rows[1]->time;
  HighlightedEvent = rows[4];
  Show();
  struct Want {
    int row;
    uint32_t time, length;
  } want[] = {
      {0, Pal(PAL_PAPER), Pal(PAL_LENGTH_BACK)},
      {1, Pal(PAL_PAPER), Pal(PAL_LENGTH_BACK)},  // exactly at BlockEnd: outside
      {2, Argb(PALETTE_BLOCK_TINT), Argb(PALETTE_BLOCK_TINT)},
      {3, Argb(PALETTE_BLOCK_TINT), Argb(PALETTE_BLOCK_TINT)},  // exactly at BlockStart: inside
      {4, Pal(PAL_HIGHLIGHT), Pal(PAL_HIGHLIGHT)},
  };
  for (const Want& w : want) {
    SCOPED_TRACE(w.row);
    EXPECT_EQ(RowBack(Column(0), w.row), w.time);
    EXPECT_EQ(RowBack(Column(1), w.row), w.length);
    EXPECT_EQ(RowBack(Column(2), w.row), w.time);
  }
  // The highlight shows over the tint.
  HighlightedEvent = rows[2];
  DispatchColumnsRedraw();
  EXPECT_EQ(RowBack(Column(0), 2), Pal(PAL_HIGHLIGHT));
  EXPECT_EQ(RowBack(Column(0), 4), Pal(PAL_PAPER));
}

TEST(EventLength, HoursMinutesSecondsAndTenths) {
  struct Case {
    int64_t ms;
    const char* text;
  } cases[] = {
      {0, "00:00:00.0"},        {1500, "00:00:01.5"},      {3723499, "01:02:03.4"},
      {-1500, "00:00:00.0"},    {-1, "00:00:00.0"},        {99 * 3600000LL + 59999, "99:00:59.9"},
      {30LL * 86400000, "720:00:00.0"},
  };
  for (const Case& c : cases) {
    char out[32];
    EventLengthFormat(out, sizeof out, c.ms);
    EXPECT_STREQ(out, c.text) << c.ms;
  }
}

TEST_F(ViewTest, BackDatedEventAboveALaterOneShowsZeroLength) {
  // Dead air is stamped half the dead-air time back, so it can stand above a later event.
  Add(today, At(11, 0, 20), EVENT_DEAD_AIR_LEFT, CHANNEL_LEFT, "same");
  Add(today, At(11, 0, 25), EVENT_DEAD_AIR_LEFT, CHANNEL_LEFT, "same");  // 5 s "negative"
  Add(today, At(11, 0, 25), EVENT_DEAD_AIR_LEFT, CHANNEL_LEFT, "same");  // exactly 0
  Show();
  Gadget* length = Column(1);
  EXPECT_EQ(Band(length, 1), Band(length, 2)) << "the negative length draws as 00:00:00.0";
  EXPECT_NE(Band(length, 0), Band(length, 2)) << "the newest runs to now";
}

TEST_F(ViewTest, PartialRedrawOnlyTheNewestLengthWhichGrows) {
  Add(today, At(11, 29, 0), 9, CHANNEL_STEREO, "newest");
  Add(today, At(11, 28, 0), 9, CHANNEL_STEREO, "older");
  Show();
  Gadget* length = Column(1);
  std::vector<uint32_t> before = Band(length, 0);
  Img* img = WindowImg(length->window);
  ImgSetPen(img, 1, ImgPal(6));
  ImgDrawRectFill(img, length->x + 2, RowY(length, 1), length->w - 4, 28);  // rows 1 and 0
  ClockAdvanceTo(ClockMonoMs() + 1000);
  length->flags |= REDRAW_PARTIAL;
  GadgetDraw(length, 0);
  EXPECT_EQ(length->flags & REDRAW_PARTIAL, 0u) << "the flag is cleared by the draw";
  EXPECT_EQ(RowBack(length, 0), Pal(PAL_LENGTH_BACK)) << "the top row drawn again";
  EXPECT_NE(Band(length, 0), before) << "one second longer";
  EXPECT_EQ(RowBack(length, 1), Pal(6)) << "the other rows are left as they are";
  EXPECT_EQ(Ink(length, 0, Pal(6)), 0) << "nothing of the old picture under the new length";
}

TEST_F(ViewTest, ColumnEndsAtTheLowestRowThatFitsAndTheCountShowsAll) {
  for (int i = 0; i < 30; i++) Add(today, At(11, 0, 0) - i * 1000, 9, CHANNEL_LEFT, "row");
  Show();
  EXPECT_EQ(EventViewRows.total, 30);
  Gadget* time = Column(0);
  for (int row = 0; row < 16; row++) EXPECT_GT(Ink(time, row, Pal(PAL_TEXT)), 4) << row;
  int lowest = RowY(time, 15);
  EXPECT_GT(lowest, 0);
  EXPECT_LE(RowY(time, 16), 0) << "a 17th row would not fit";
  for (int y = time->y; y < lowest; y++)
    EXPECT_EQ(ImgGetPixel(WindowImg(time->window), time->x + 20, y), Pal(PAL_PAPER)) << y;
  // The count stands in the details column's title band.
  Gadget* details = Column(2);
  auto countInk = [&] {
    int n = 0;
    for (int y = details->y + details->h; y < WindowInnerHeight(details->window); y++)
      for (int x = details->x + 170; x < details->x + 200; x++)
        n += TestInkCovered(ImgGetPixel(WindowImg(details->window), x, y), Pal(PAL_LENGTH_BACK),
                     Pal(PAL_TEXT));
    return n;
  };
  EXPECT_GT(countInk(), 4);
  // A filter that hides every event of the day: empty columns, a count of 0.
  EventFilter = CHANNEL_EXTERNAL;
  EventRowsRefresh();
  GadgetWindowDraw(MainWindowGet(), 0x1f0000);
  EXPECT_EQ(EventViewRows.total, 0);
  for (int c = 0; c < 3; c++) EXPECT_EQ(Ink(Column(c), 0, Pal(PAL_TEXT)), 0);
  EXPECT_GT(countInk(), 4) << "the 0";
}

TEST_F(ViewTest, TopRowOfTheScrollerIsTheFirstRowShown) {
  for (int i = 0; i < 20; i++)
    Add(today, At(11, 0, 0) - i * 1000, i == 3 ? EVENT_DEAD_AIR_LEFT : 9, CHANNEL_LEFT, "r");
  Add(today - 1, At(23, 0, 0), EVENT_DEAD_AIR_LEFT, CHANNEL_LEFT, "yesterday");
  Show();
  EventViewRows.top = 3;
  DispatchColumnsRedraw();
  EXPECT_GT(Ink(Column(0), 0, Pal(PAL_DEAD_AIR)), 4) << "event 3 at the top";
  EXPECT_EQ(Ink(Column(0), 1, Pal(PAL_DEAD_AIR)), 0);
  EXPECT_EQ(Ink(Column(0), 16, Pal(PAL_DEAD_AIR)), 0) << "the day ends the column";
  // A filter passes events over without counting them.
  for (EventRecord* r = EventListHead(&Loggers[0].events); r; r = EventNext(r))
    if (r->text[0] == 'r' && r->type != EVENT_DEAD_AIR_LEFT && (r->time.ms / 1000) % 2) r->channels = CHANNEL_RIGHT;
  EventFilter = CHANNEL_LEFT;
  EventViewRows.top = 1;
  DispatchColumnsRedraw();
  // Odd events now come from the right, except the dead air (3): the left rows are events
  // 0, 2, 3, 4, 6 ..., so from row 1 on the dead air is the second row shown.
  EXPECT_GT(Ink(Column(0), 1, Pal(PAL_DEAD_AIR)), 4);
}

TEST_F(ViewTest, DateListOneRowPerDayWithTheSelectedDayHighlighted) {
  Add(today, At(11, 0, 0), 9, CHANNEL_LEFT, "a");
  Add(today, At(10, 0, 0), 9, CHANNEL_LEFT, "b");
  EventRecord* yesterday = Add(today - 1, At(20, 0, 0), 9, CHANNEL_LEFT, "c");
  Add(today - 1, At(19, 0, 0), 9, CHANNEL_LEFT, "d");
  Add(today - 2, At(9, 0, 0), 9, CHANNEL_RIGHT, "e");
  EventFilter = CHANNEL_LEFT;  // the date list shows every day whatever the filter
  Show();
  SelectedDayEvent = yesterday;
  Gadget* dates = MainGadgetGet(MAIN_HL_0);
  GadgetDraw(dates, 0);
  EXPECT_EQ(DateListRows.total, 3);
  for (int row = 0; row < 3; row++) EXPECT_GT(Ink(dates, row, Pal(PAL_EXTERNAL)), 4) << row;
  EXPECT_EQ(Ink(dates, 3, Pal(PAL_EXTERNAL)), 0);
  EXPECT_EQ(RowBack(dates, 0), Pal(PAL_PAPER));
  EXPECT_EQ(RowBack(dates, 1), Pal(PAL_HIGHLIGHT));
  DateListRows.top = 1;
  GadgetDraw(dates, 0);
  EXPECT_EQ(RowBack(dates, 0), Pal(PAL_HIGHLIGHT));
  EXPECT_EQ(Ink(dates, 2, Pal(PAL_EXTERNAL)), 0);
}

TEST_F(ViewTest, RevealKeepsTheHighlightAmongTheSixteenRowsShown) {
  std::vector<EventRecord*> rows;
  for (int i = 0; i < 40; i++)
    rows.push_back(Add(today, At(11, 0, 0) - i * 1000, 9, i % 2 ? CHANNEL_RIGHT : CHANNEL_LEFT, "r"));
  Show();
  struct Case {
    int top, index;
    int result, newTop;
  } cases[] = {
      {0, 15, 1, 0},   // the last visible row: nothing moves
      {0, 16, 0, 1},   // one below: scrolls by one
      {0, 39, 0, 24},
      {10, 4, 0, 4},   // above the top row: becomes the top row
      {10, 25, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EventViewRows.top = c.top;
    EXPECT_EQ(EventViewReveal(0, rows[c.index]), c.result);
    EXPECT_EQ(EventViewRows.top, c.newTop);
    if (c.result == 0) {
      EXPECT_EQ(MainGadgetGet(MAIN_GSW3)->scrollTop, c.newTop);
    }
  }
  // Rows are counted as shown: with only the left events, the 40th event is the 20th row.
  EventFilter = CHANNEL_LEFT;
  EventViewRows.top = 0;
  EXPECT_EQ(EventViewReveal(0, rows[38]), 0);
  EXPECT_EQ(EventViewRows.top, 19 - 15);
  EventRecord* stray = EventRecordAlloc(false);
  EXPECT_EQ(EventViewReveal(0, stray), 1) << "not in the list";
  EXPECT_EQ(EventViewReveal(0, nullptr), 1);
  EventRecordFree(stray);
}

TEST_F(ViewTest, DetailsFitTheColumnByTheFontsWidths) {
  Img* img = WindowImg(MainEventWindow());
  ImgSetFont(img, EVENTVIEW_DETAILS_FONT);
  int size = -1;
  EXPECT_EQ(TextFitChars(img, "abc", -1, -1, &size), -87);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(TextFitChars(img, "abc", -1, 1000, &size), 3);
  EXPECT_EQ(size, ImgTextWidth(img, "abc"));
  const char* wide = "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW";
  int n = TextFitChars(img, wide, -1, 271, &size);
  EXPECT_LT(n, static_cast<int>(strlen(wide)));
  EXPECT_LE(size, 271);
  EXPECT_GT(ImgTextWidth(img, wide, n + 1), 271);
  Add(today, At(11, 0, 0), EVENT_DEAD_AIR_LEFT, CHANNEL_LEFT, wide);
  Show();
  Gadget* details = Column(2);
  for (int y = RowY(details, 0); y < RowY(details, 0) + 14; y++)
    for (int x = details->x + details->w - 2; x < details->x + details->w + 6; x++)
      EXPECT_NE(ImgGetPixel(WindowImg(details->window), x, y), Pal(PAL_DEAD_AIR)) << x << "," << y;
}

TEST_F(ViewTest, ClockOncePerSecondWhereNothingCoversIt) {
  int x, y, w, h;
  ASSERT_TRUE(ClockPlace(&x, &y, &w, &h));
  Window* main = MainWindowGet();
  Img* img = WindowImg(main);
  auto clockInk = [&](uint32_t argb) {
    int n = 0;
    for (int yy = y; yy < y + h; yy++)
      for (int xx = x; xx < x + w; xx++) n += ImgGetPixel(img, xx, yy) == argb;
    return n;
  };
  ClockRedraw();
  EXPECT_GT(clockInk(Pal(PAL_CLOCK_BACK)), w * h / 3);
  EXPECT_GT(clockInk(Pal(PAL_WINDOW)), 20) << "the digits";
  // No window lies over it in the picture the presenter shows.
  std::vector<uint32_t> out(static_cast<size_t>(main->w) * main->h);
  WindowCompose(main, out.data());
  int shown = 0;
  for (int yy = y; yy < y + h; yy++)
    for (int xx = x; xx < x + w; xx++) shown += out[(main->h - 1 - yy) * main->w + xx] == Pal(PAL_CLOCK_BACK);
  EXPECT_EQ(shown, clockInk(Pal(PAL_CLOCK_BACK)));
  // Within the same second nothing is drawn; the next second draws again.
  ImgSetPen(img, 1, ImgPal(6));
  ImgDrawRectFill(img, x, y, w, h);
  ClockAdvanceTo(ClockMonoMs() + 900);
  ClockDraw();
  EXPECT_EQ(clockInk(Pal(6)), w * h);
  ClockAdvanceTo(ClockMonoMs() + 100);
  ClockDraw();
  EXPECT_EQ(clockInk(Pal(6)), 0);
  // A new title repaints the band and the clock with it.
  TitleUpdate();
  EXPECT_GT(clockInk(Pal(PAL_CLOCK_BACK)), w * h / 3);
}

int FreeSpaceOk(const char*, FileSysInfo* out) {
  out->freeUnits = 3ull << 20;  // 3 Mi units of 4 KiB: 12 GiB
  out->sectorsPerUnit = 8;
  out->bytesPerSector = 512;
  return 0;
}
int FreeSpaceFails(const char*, FileSysInfo*) { return 1; }

TEST_F(ViewTest, FreeSpaceFigureBesideTheDriveField) {
  Gadget* d32k = MainGadgetGet(MAIN_D32K);
  Img* img = WindowImg(d32k->window);
  auto figureInk = [&] {
    int n = 0;
    for (int y = d32k->y; y < d32k->y + 20; y++)
      for (int x = d32k->x + d32k->w + 5; x < WindowInnerWidth(d32k->window); x++)
        n += ImgGetPixel(img, x, y) == Pal(PAL_TEXT);
    return n;
  };
  struct Case {
    const char* path;
    FileSysInfoHook hook;
    bool shown;
  } cases[] = {
      {"/srv/audio/", FreeSpaceOk, true},
      {"/srv/audio/", FreeSpaceFails, false},  // the old figure goes too
      {"", FreeSpaceOk, false},
      {" /srv", FreeSpaceOk, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileSetSysInfoHook(FreeSpaceOk);
    snprintf(Loggers[0].storagePaths[0], LOGGER_PATH_SIZE, "%s", "/srv/audio/");
    GadgetDraw(d32k, 0);
    ASSERT_GT(figureInk(), 10);
    FileSetSysInfoHook(c.hook);
    snprintf(Loggers[0].storagePaths[0], LOGGER_PATH_SIZE, "%s", c.path);
    GadgetDraw(d32k, 0);
    EXPECT_EQ(figureInk() > 10, c.shown);
  }
  d32k->value = 4;  // no such folder
  FileSetSysInfoHook(FreeSpaceOk);
  snprintf(Loggers[0].storagePaths[0], LOGGER_PATH_SIZE, "%s", "/srv/audio/");
  GadgetDraw(d32k, 0);
  EXPECT_EQ(figureInk(), 0);
}

/*=== the palette ===*/

double Luminance(uint32_t argb) {
  auto lin = [](uint32_t c) {
    double v = c / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(argb >> 16 & 0xFF) + 0.7152 * lin(argb >> 8 & 0xFF) + 0.0722 * lin(argb & 0xFF);
}
double Contrast(uint32_t a, uint32_t b) {
  double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(Palette, TextReadsOnEveryBackgroundAndTheKindsDiffer) {
  PaletteInstall();
  int count = 0;
  const PaletteRow* rows = PaletteRows(&count);
  for (int i = 0; i < count; i++) EXPECT_EQ(Pal(rows[i].index), 0xFF000000u | rows[i].rgb);
  const int texts[] = {PAL_TEXT, PAL_DEAD_AIR, PAL_RESTORED, PAL_EXTERNAL, PAL_FILE_ERROR};
  const uint32_t backs[] = {Pal(PAL_PAPER), Pal(PAL_HIGHLIGHT), Pal(PAL_LENGTH_BACK),
                            Argb(PALETTE_BLOCK_TINT)};
  for (int t : texts)
    for (uint32_t b : backs) EXPECT_GE(Contrast(Pal(t), b), 4.5) << "text " << t << " on " << std::hex << b;
  EXPECT_GE(Contrast(Pal(PAL_TEXT), Pal(PAL_WINDOW)), 4.5) << "labels";
  EXPECT_GE(Contrast(Pal(PAL_WINDOW), Pal(PAL_CLOCK_BACK)), 4.5) << "clock";
  // The highlight, the tint and the plain backgrounds are told apart.
  for (size_t a = 0; a < std::size(backs); a++)
    for (size_t b = a + 1; b < std::size(backs); b++) EXPECT_NE(backs[a], backs[b]);
  // The four event kinds are far apart in colour, not only in shade.
  const int kinds[] = {PAL_DEAD_AIR, PAL_RESTORED, PAL_EXTERNAL, PAL_FILE_ERROR};
  for (int a : kinds)
    for (int b : kinds) {
      if (a >= b) continue;
      uint32_t x = Pal(a), y = Pal(b);
      double dr = double(x >> 16 & 0xFF) - (y >> 16 & 0xFF), dg = double(x >> 8 & 0xFF) - (y >> 8 & 0xFF),
             db = double(x & 0xFF) - (y & 0xFF);
      EXPECT_GT(std::sqrt(dr * dr + dg * dg + db * db), 120.0) << a << " and " << b;
    }
}

// The manual names each event kind's colour as the palette draws it: the words of its sentence
// "Event colours: ..." against the hue of the pen the event view uses for that kind.
TEST(Palette, TheManualNamesTheColoursTheKindsAreDrawnIn) {
  PaletteInstall();
  std::ifstream in(std::string(KV_SOURCE_DIR) + "/docs/help.html");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string manual = ss.str();
  for (size_t p; (p = manual.find('\n')) != std::string::npos;) manual[p] = ' ';
  auto hue = [](uint32_t c) {
    int r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
    if (r > 2 * g && b > 2 * g && 2 * b > r) return "magenta";
    if (r > 2 * g && r > 2 * b) return "red";
    if (g > r && g > b) return "green";
    if (b > r && b > g) return "blue";
    return "?";
  };
  const struct {
    const char* kind;
    int pen;
  } kinds[] = {{"dead air", PAL_DEAD_AIR}, {"programme restored", PAL_RESTORED},
               {"external events", PAL_EXTERNAL}, {"hour-file errors", PAL_FILE_ERROR}};
  for (const auto& k : kinds) {
    std::string said = std::string(k.kind) + " " + hue(Pal(k.pen));
    EXPECT_NE(manual.find(said), std::string::npos) << said;
  }
}

}  // namespace
