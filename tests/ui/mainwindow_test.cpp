// The main window built headless: every gadget of the layout in its order and place with its help
// text and first state, the child windows, the fonts, the missing meter face, the title, the
// labels, the snapshot and the help viewer.
#include "ui/mainwindow.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/dispatch.h"
#include "model/logger.h"
#include "platform/console.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/input.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/png.h"
#include "platform/toolkit/text.h"
#include "store/config.h"
#include "support/console_util.h"

namespace fs = std::filesystem;

namespace {

// Replies to every message at once, so the windows have a valid handler while nothing acts on
// their messages. WindowsPlacedAndTitled also compares window handlers against this function's
// address.
int32_t Swallow(Window*, Msg* m) {
  MsgReply(m);
  return MSG_RESULT_REPLIED;
}

// SetUp brings up the toolkit, but the windows wait for Create(). A test can therefore change
// settings, channel names or the resource folder first, since the initial texts, the title and the
// meter face are taken while the windows are built.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MsgQueueReset();
    LoggerInitAll();
    // The settings are globals which tests below overwrite, so they are set again before each
    // test.
    ConfigSettingsInit();
    ConsoleClear();
    ToolkitOptions opt;
    opt.headless = true;
    ASSERT_EQ(ToolkitInit(opt), 0);
    // mkdtemp writes the final name over the X's in place, so it needs this writable string; tmp
    // takes the name only after the call succeeded.
    std::string pattern = (fs::temp_directory_path() / "kv-mainwin-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    tmp = pattern;
  }
  void TearDown() override {
    // Also reached when a test has deleted the windows itself or never built them, as in
    // BannerOnTheConsole. The windows go before the toolkit that carries them.
    MainWindowDelete();
    ToolkitCloseDown();
    FontCloseAll();
    // Takes the head afresh each round instead of following links, because the record is freed
    // within the round. Unlinking has to come before freeing, or the list would still lead to
    // released memory.
    while (EventRecord* r = EventListHead(&Loggers[0].events)) {
      EventRemove(r);
      EventRecordFree(r);
    }
    // Drops the folder set by the missing-face test; it lies in tmp, which is removed just below.
    ResourceSetDir(nullptr);
    MsgQueueReset();
    fs::remove_all(tmp);
  }
  // A failing ASSERT returns from this helper only, and the calling test carries on.
  void Create() { ASSERT_EQ(MainWindowCreate(Swallow), 0); }
  fs::path tmp;
};

// One row per gadget, compared field by field in CheckGadgets. Rows may share an ID, so the
// position in the table is part of what is checked.
struct Expect {
  const char* id;  // null: the numeric ID 1 of the meters and strips
  int x, y, w, h;
  const char* help;
  bool selected;
};

// GadgetId is handed an array of five characters, four letters and the terminator, while the table
// holds a plain pointer; the cast restores the array type. Each ID in the tables must therefore be
// exactly four characters long.
uint32_t IdOf(const Expect& e) { return e.id ? GadgetId(*reinterpret_cast<const char(*)[5]>(e.id)) : 1u; }

// The main window's gadgets in creation order (frame gadgets aside).
const Expect MAIN_EXPECT[] = {
    {nullptr, 6, 22, 128, 20, "", false},
    {nullptr, 9, 8, 120, 24, "Shows the Level over last miniute", false},
    {nullptr, 134, 22, 128, 64, "", false},
    {nullptr, 137, 8, 120, 24, "", false},
    {"SHOL", 330, 180, 13, 15, "Show Left Audio Events", true},
    {"SHOR", 350, 180, 13, 15, "Show Rigth Audio Events", true},
    {"SHOS", 370, 180, 13, 15, "Show Stereo Audio Events", true},
    {"SHOE", 390, 180, 13, 15, "Show External Events", true},
    {"SHOT", 410, 180, 13, 15, "Show Stream Titles", true},
    {"LOGR", 430, 180, 13, 15, "Display Logger Number", true},
    {"LOGR", 450, 180, 13, 15, "Display Logger Number", false},
    {"LOGR", 470, 180, 13, 15, "Display Logger Number", false},
    {"LOGR", 490, 180, 13, 15, "Display Logger Number", false},
    {"LOGR", 510, 180, 13, 15, "Display Logger Number", false},
    {"LOGR", 530, 180, 13, 15, "Display Logger Number", false},
    {"LOGR", 550, 180, 13, 15, "Display Logger Number", false},
    {"LOGR", 570, 180, 13, 15, "Display Logger Number", false},
    {"PLAY", 20, 158, 40, 34, "Play Back Audio at Highlighted Event", false},
    {"STOP", 65, 158, 40, 34, "Stop Audio Playback", false},
    {"PAUS", 110, 158, 40, 34, "Pause Audio Playback", false},
    {"FORD", 200, 158, 40, 34, "Skip Forward 10 Seconds", false},
    {"FREV", 155, 158, 40, 34, "Skip Back 10 Seconds", false},
    {"PPOS", 12, 99, 240, 36, "Hour Display and Current Play Position", false},
    {"AIRT", 370, 160, 32, 17, "DeadAir Timer Setting - seconds", false},
    {"AIRL", 470, 160, 32, 17, "Level below which dead air is defined", false},
    {"SDAY", 592, 160, 24, 17, "Kestrivon Storage Time - click on to open options", false},
    {"D32K", 320, 140, 200, 17, "Current active drive and free storage time", false},
    {"FORM", 320, 120, 200, 17, "Active Record Format", false},
};

// Child windows' gadgets in creation order, after their background gadget.
const Expect DATE_EXPECT[] = {
    {"HL_0", 2, 2, 165, 230, "", false},
    {"GSW1", 170, 19, 8, 200, "", false},
};
// The columns stand side by side with one free pixel between them: IL_0 covers x 2 to 66 and IL_1
// starts at 68, IL_1 ends at 142 and IL_2 starts at 144. The scroller follows at 426.
const Expect EVENT_EXPECT[] = {
    {"IL_0", 2, 2, 65, 230, "", false},
    {"IL_1", 68, 2, 75, 230, "", false},
    {"IL_2", 144, 2, 276, 230, "", false},
    {"GSW3", 426, 17, 8, 206, "", false},
};

// Walks the window's linked gadget list in step with the table. Frame gadgets are skipped wherever
// they stand, so they may be mixed in without shifting the rows; every other gadget has to match
// its row, and the list must end where the table does.
void CheckGadgets(Window* w, const Expect* want, size_t n, bool background) {
  Gadget* g = w->firstGadget;
  while (g && g->kind == GADGET_FRAME) g = g->next;
  // The child windows start with a background gadget that fills their whole inner area. It is
  // checked here and stepped over, so the tables need no row for it.
  if (background) {
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->kind, GADGET_BACKGROUND);
    EXPECT_EQ(g->x, 0);
    EXPECT_EQ(g->y, 0);
    EXPECT_EQ(g->w, WindowInnerWidth(w));
    EXPECT_EQ(g->h, WindowInnerHeight(w));
    g = g->next;
  }
  // The step to g->next is valid because the ASSERT in the body leaves the function as soon as the
  // list runs out before the table.
  for (size_t i = 0; i < n; i++, g = g->next) {
    const Expect& e = want[i];
    // All rows share the checks below, so the trace has to name the failing one. The index is
    // needed as well as the ID, since LOGR stands in eight rows.
    SCOPED_TRACE(testing::Message() << "gadget " << i << " " << (e.id ? e.id : "1"));
    while (g && g->kind == GADGET_FRAME) g = g->next;
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->id, IdOf(e));
    EXPECT_EQ(g->x, e.x);
    EXPECT_EQ(g->y, e.y);
    EXPECT_EQ(g->w, e.w);
    EXPECT_EQ(g->h, e.h);
    EXPECT_STREQ(g->help, e.help);
    // Masking yields the value of the bit, not 1, so it is turned into a bool before the
    // comparison.
    EXPECT_EQ((g->flags & GADGET_SELECTED) != 0, e.selected);
  }
  while (g && g->kind == GADGET_FRAME) g = g->next;
  EXPECT_EQ(g, nullptr) << "a gadget more than the layout has";
}

TEST_F(MainWindowTest, EveryGadgetOfTheLayoutInOrderAndPlace) {
  Create();
  Window* main = MainWindowGet();
  ASSERT_NE(main, nullptr);
  CheckGadgets(main, MAIN_EXPECT, std::size(MAIN_EXPECT), false);
  CheckGadgets(MainDateWindow(), DATE_EXPECT, std::size(DATE_EXPECT), true);
  CheckGadgets(MainEventWindow(), EVENT_EXPECT, std::size(EVENT_EXPECT), true);
  // The logger buttons carry their index and are the ones the logger table refers to.
  for (int i = 0; i < LOGGER_COUNT; i++) {
    SCOPED_TRACE(i);
    ASSERT_NE(MainLoggerButton(i), nullptr);
    // The eight buttons share one ID and one help text; the value is what tells one logger's
    // button from another's.
    EXPECT_EQ(MainLoggerButton(i)->value, i);
    EXPECT_EQ(MainLoggerButton(i)->window, main);
  }
  // The frame gadgets the dispatcher knows by ID exist on the main window.
  EXPECT_NE(WindowFrameGadget(main, GADGET_ID_EXIT), nullptr);
  EXPECT_NE(WindowFrameGadget(main, GADGET_ID_EXIT2), nullptr);
  EXPECT_NE(WindowFrameGadget(main, GADGET_ID_MINIMISE), nullptr);
  // Scrollers: a page of 15 rows, at row 0 with nothing logged yet.
  for (MainGadget m : {MAIN_GSW1, MAIN_GSW3}) {
    Gadget* g = MainGadgetGet(m);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->scrollPage, 15);
    EXPECT_EQ(g->scrollTop, 0);
    EXPECT_EQ(g->scrollTotal, 0);
  }
}

// Checks both window and ID for each reference, so one that points at a gadget of the wrong window
// fails even if the gadget exists.
TEST_F(MainWindowTest, ReferencesPointAtTheirGadgets) {
  Create();
  // The window pointers are read while this array is initialised, so it has to come after
  // Create().
  struct Ref {
    MainGadget which;
    Window* window;
    const char* id;
  } refs[] = {
      {MAIN_PLAY, MainWindowGet(), "PLAY"},  {MAIN_PPOS, MainWindowGet(), "PPOS"},
      {MAIN_D32K, MainWindowGet(), "D32K"},  {MAIN_FORM, MainWindowGet(), "FORM"},
      {MAIN_AIRT, MainWindowGet(), "AIRT"},  {MAIN_AIRL, MainWindowGet(), "AIRL"},
      {MAIN_SDAY, MainWindowGet(), "SDAY"},  {MAIN_HL_0, MainDateWindow(), "HL_0"},
      {MAIN_GSW1, MainDateWindow(), "GSW1"}, {MAIN_IL_0, MainEventWindow(), "IL_0"},
      {MAIN_IL_1, MainEventWindow(), "IL_1"}, {MAIN_IL_2, MainEventWindow(), "IL_2"},
      {MAIN_GSW3, MainEventWindow(), "GSW3"},
  };
  for (const Ref& r : refs) {
    SCOPED_TRACE(r.id);
    Gadget* g = MainGadgetGet(r.which);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->window, r.window);
    EXPECT_EQ(g->id, GadgetId(*reinterpret_cast<const char(*)[5]>(r.id)));
  }
  // Meters and strips all carry the numeric ID 1, so only their x can tell left from right. Each
  // strip starts 3 pixels right of its meter: 6 and 9, 134 and 137.
  Gadget* meters[] = {MainGadgetGet(MAIN_METER_LEFT), MainGadgetGet(MAIN_METER_RIGHT)};
  Gadget* strips[] = {MainGadgetGet(MAIN_STRIP_LEFT), MainGadgetGet(MAIN_STRIP_RIGHT)};
  EXPECT_EQ(meters[0]->x, 6);
  EXPECT_EQ(meters[1]->x, 134);
  EXPECT_EQ(strips[0]->x, 9);
  EXPECT_EQ(strips[1]->x, 137);
  // The count is one past the last valid index and must give null rather than read beyond the
  // table.
  EXPECT_EQ(MainGadgetGet(MAIN_GADGET_COUNT), nullptr);
}

TEST_F(MainWindowTest, WindowsPlacedAndTitled) {
  // Set before Create() because the title expected below is composed while the window is built.
  snprintf(Loggers[0].channelNames[CHANNEL_NAME_STEREO], LOGGER_NAME_SIZE, "%s", "Radio One");
  Create();
  Window* main = MainWindowGet();
  EXPECT_EQ(main->parent, MainRootWindow());
  // The main window has a parent, yet counts as top level: that parent is the invisible root
  // window.
  EXPECT_TRUE(MainRootWindow()->flags & WINDOW_INVISIBLE);
  EXPECT_TRUE(WindowIsTopLevel(main));
  EXPECT_EQ(main->x, 0);
  EXPECT_EQ(main->y, 25);
  EXPECT_EQ(main->w, 640);
  EXPECT_EQ(main->h, 480);
  EXPECT_STREQ(main->title, "Kestrivon Vesmar 2.7 Radio One");  // TitleUpdate ran
  struct Child {
    Window* w;
    int x, y, wd, ht;
    const char* title;
    int font;
  } kids[] = {
      {MainDateWindow(), 7, 200, 185, 250, "", 1},
      {MainEventWindow(), 194, 200, 441, 250, "", 1},
      {MainProgressWindow(), 265, 7, 369, 110, "Logging Progress", 4},
  };
  for (const Child& c : kids) {
    SCOPED_TRACE(c.x);
    ASSERT_NE(c.w, nullptr);
    EXPECT_EQ(c.w->parent, main);
    EXPECT_EQ(c.w->x, c.x);
    EXPECT_EQ(c.w->y, c.y);
    EXPECT_EQ(c.w->w, c.wd);
    EXPECT_EQ(c.w->h, c.ht);
    EXPECT_STREQ(c.w->title, c.title);
    EXPECT_EQ(c.w->img.font, c.font);
    // The one handler passed to MainWindowCreate serves the child windows as well as the main
    // window.
    EXPECT_EQ(c.w->handler, Swallow);
  }
  EXPECT_EQ(main->handler, Swallow);
  EXPECT_EQ(main->img.font, 1);
  // The three font slots and font 1 as slot 3.
  EXPECT_STRNE(FontFilePath(2), "");
  EXPECT_STRNE(FontFilePath(3), "");
  EXPECT_STREQ(FontFilePath(1), FontFilePath(3));
  EXPECT_EQ(FontCellHeight(4), 14);
  // The first set still exists here, so the call is refused with 2 instead of building another.
  EXPECT_EQ(MainWindowCreate(Swallow), 2) << "a second set of windows";
}

TEST_F(MainWindowTest, InitialTextsFromTheSettings) {
  // The settings are assigned before Create(), which copies them into the fields as text.
  DeadAirTime = 120;
  DeadAirLevel = -7;
  StorageTime = TimeStamp{12, 0};
  snprintf(Loggers[0].storagePaths[0], LOGGER_PATH_SIZE, "%s", "/srv/audio/store-a/");
  snprintf(RecordFormatName, CONFIG_TEXT_SIZE, "%s", "PCM LOG");
  Create();
  // The field shows a tenth of the stored number: 120 appears as 12. The level below is shown as
  // stored, sign included.
  EXPECT_STREQ(MainGadgetGet(MAIN_AIRT)->text, "12");
  EXPECT_STREQ(MainGadgetGet(MAIN_AIRL)->text, "-7");
  // The storage time shows the first member of the TimeStamp, 12 here.
  EXPECT_STREQ(MainGadgetGet(MAIN_SDAY)->text, "12");
  EXPECT_STREQ(MainGadgetGet(MAIN_D32K)->text, "/srv/audio/store-a/");
  EXPECT_STREQ(MainGadgetGet(MAIN_FORM)->text, "PCM LOG");
  EXPECT_EQ(MainGadgetGet(MAIN_AIRT)->maxChars, 4);
  EXPECT_EQ(MainGadgetGet(MAIN_SDAY)->maxChars, 3);
  EXPECT_EQ(MainGadgetGet(MAIN_D32K)->maxChars, 256);
  EXPECT_EQ(MainGadgetGet(MAIN_FORM)->maxChars, 16);
}

// The counterpart of the test above: nothing is changed after SetUp, so the fields show what
// ConfigSettingsInit left.
TEST_F(MainWindowTest, DefaultFormatNameAtStart) {
  Create();
  EXPECT_STREQ(MainGadgetGet(MAIN_FORM)->text, "MP3 64K");
  EXPECT_STREQ(MainGadgetGet(MAIN_AIRT)->text, "5");
  EXPECT_STREQ(MainGadgetGet(MAIN_SDAY)->text, "35");
}

TEST_F(MainWindowTest, MissingMeterFaceIsReportedAndStartUpGoesOn) {
  ResourceSetDir(tmp.c_str());  // an empty resource folder
  Create();
  EXPECT_TRUE(ConsoleHas("BitMap Not Loaded"));
  EXPECT_EQ(MainMeterFace(), nullptr);
  EXPECT_EQ(MainGadgetGet(MAIN_METER_LEFT)->face, nullptr);
  // GSW3 closes the event window's table, so finding it shows that building went on past the
  // failed load.
  EXPECT_NE(MainGadgetGet(MAIN_GSW3), nullptr) << "start-up stopped at the face";
}

TEST_F(MainWindowTest, MeterFaceUnderBothMeters) {
  Create();
  EXPECT_FALSE(ConsoleHas("BitMap Not Loaded"));
  ASSERT_NE(MainMeterFace(), nullptr);
  EXPECT_EQ(MainGadgetGet(MAIN_METER_LEFT)->face, MainMeterFace());
  EXPECT_EQ(MainGadgetGet(MAIN_METER_RIGHT)->face, MainMeterFace());
  EXPECT_EQ(MainGadgetGet(MAIN_STRIP_LEFT)->face, nullptr);
  // The face lies with its lower-left corner at the meter's origin (6, 22): its top row shows
  // 63 rows higher, at y 85; its bottom row at the meter's own first row.
  const BitMap* f = MainMeterFace();
  Img* img = WindowImg(MainWindowGet());
  // Bitmap rows run from the top down while window y runs up, so bitmap row r shows at y 22 + 63 -
  // r. Row 0, column 3 is thus expected at y 85 of the right meter. The OR sets the alpha byte, as
  // pixels read back are opaque.
  EXPECT_EQ(ImgGetPixel(img, 134 + 3, 22 + 63), f->px[3] | 0xFF000000u);
  // 40 rows above the origin is bitmap row 63 - 40 = 23, hence the index 23 * w + 100.
  EXPECT_EQ(ImgGetPixel(img, 134 + 100, 22 + 40), f->px[(63 - 40) * f->w + 100] | 0xFF000000u);
}

TEST_F(MainWindowTest, ConsoleShownInTheProgressWindow) {
  Create();
  Window* p = MainProgressWindow();
  Img* img = WindowImg(p);
  // Counts the rows holding at least one pixel that differs from colour 0. The break leaves the
  // row at its first such pixel, so a row counts once however much text it holds.
  auto inkRows = [&] {
    int n = 0;
    for (int y = 0; y < WindowInnerHeight(p); y++)
      for (int x = 0; x < p->w; x++)
        if (ImgGetPixel(img, x, y) != ImgColourToArgb(ImgPal(0))) {
          n++;
          break;
        }
    return n;
  };
  // Taken as a baseline, so the test asks only for growth and does not depend on what start-up has
  // already printed.
  int before = inkRows();
  Printf("Opening <%s>\n", "20261218_10.PCM");
  PrintfHistory();
  EXPECT_GT(inkRows(), before);
}

TEST_F(MainWindowTest, LabelsBesideTheFields) {
  Create();
  Img* img = WindowImg(MainWindowGet());
  uint32_t paper = ImgColourToArgb(ImgPal(18));
  // Counts the pixels of a rectangle that differ from the paper colour; each comparison adds 0 or
  // 1.
  auto inked = [&](int x0, int y0, int w, int h) {
    int n = 0;
    for (int y = y0; y < y0 + h; y++)
      for (int x = x0; x < x0 + w; x++) n += ImgGetPixel(img, x, y) != paper;
    return n;
  };
  struct Area {
    const char* what;
    int x, y, w, h;
  } areas[] = {
      {"Dead-Air Time", 270, 160, 95, 19}, {"Level", 430, 160, 38, 19},
      {"dB", 505, 160, 20, 19},           {"Days", 552, 160, 38, 19},
      {"Drives", 270, 140, 48, 19},       {"Format", 270, 120, 48, 19},
  };
  for (const Area& a : areas) {
    SCOPED_TRACE(a.what);
    // More than ten pixels are required, so a few stray ones do not pass for a label, while the
    // exact glyph shapes stay open.
    EXPECT_GT(inked(a.x, a.y, a.w, a.h), 10);
  }
  // Nothing is drawn left of a field without a label (the progress window stands there).
  EXPECT_EQ(inked(300, 180, 25, 15), 0);
}

TEST_F(MainWindowTest, TitleNamesTheSourcesShown) {
  LoggerState& l = Loggers[0];
  snprintf(l.channelNames[CHANNEL_NAME_LEFT], LOGGER_NAME_SIZE, "%s", "Left");
  snprintf(l.channelNames[CHANNEL_NAME_RIGHT], LOGGER_NAME_SIZE, "%s", "Right");
  snprintf(l.channelNames[CHANNEL_NAME_STEREO], LOGGER_NAME_SIZE, "%s", "Stereo");
  snprintf(l.channelNames[CHANNEL_NAME_EXTERNAL], LOGGER_NAME_SIZE, "%s", "Ext");
  // The cases fix an order of precedence among the filter bits. 0x01 names the stereo source
  // alone, even with all bits set. Otherwise 0x02 and 0x04 name left and right, joined when both
  // are set. 0x08 names the external source only when it stands alone: 0x0C still gives Right.
  // With no bit set, the title ends after the space behind the version.
  struct Case {
    uint8_t filter;
    const char* title;
  } cases[] = {
      {0x0F, "Kestrivon Vesmar 2.7 Stereo"}, {0x06, "Kestrivon Vesmar 2.7 Left , Right"},
      {0x02, "Kestrivon Vesmar 2.7 Left"},   {0x04, "Kestrivon Vesmar 2.7 Right"},
      {0x0C, "Kestrivon Vesmar 2.7 Right"},  {0x08, "Kestrivon Vesmar 2.7 Ext"},
      {0x00, "Kestrivon Vesmar 2.7 "},
  };
  Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EventFilter = c.filter;
    TitleUpdate();
    EXPECT_STREQ(MainWindowGet()->title, c.title);
  }
  // The names of the shown logger, and a name that fills its field is cut, not overrun.
  memset(Loggers[2].channelNames[CHANNEL_NAME_STEREO], 'x', LOGGER_NAME_SIZE);
  CurrentLogger = 2;
  EventFilter = 0x01;
  // 33 bytes hold 32 characters and the terminator. The fixed part takes 21 and "Logger 2 " takes
  // 9, which leaves room for two of the x's.
  char small[33];
  TitleCompose(small, sizeof small);
  EXPECT_STREQ(small, "Kestrivon Vesmar 2.7 Logger 2 xx");
  TitleUpdate();
  // With enough room the name appears in full length, and nothing from the memory behind the field
  // follows it.
  EXPECT_EQ(strlen(MainWindowGet()->title), strlen("Kestrivon Vesmar 2.7 Logger 2 ") + LOGGER_NAME_SIZE);
  // The shown logger is a global that outlives this test, so it is put back.
  CurrentLogger = 0;
}

TEST_F(MainWindowTest, ConfigurationLoadRefreshesTheTitle) {
  Create();
  fs::path cfg = tmp / "kestrivon.cfg";
  {
    // The stream has its own block so that its destructor flushes and closes the file before the
    // configuration is loaded from it.
    std::ofstream f(cfg);
    f << "VERSION 2.0\nCHNS {On Air}\n";
  }
  ASSERT_EQ(ConfigLoadFrom(cfg.c_str()), 0);
  // The test never calls TitleUpdate here; the new name can reach the title only through the load
  // itself.
  EXPECT_NE(strstr(MainWindowGet()->title, "On Air"), nullptr) << MainWindowGet()->title;
  MainWindowDelete();
  ConfigLoadFrom(cfg.c_str());  // no window: the hook is gone, nothing breaks
}

TEST_F(MainWindowTest, ScrollersFollowTheRowCounts) {
  Create();
  // Starts from stale numbers, 40 rows with the top at 3, so the zeros expected below must come
  // from the refresh.
  DateListRows = ScrollRows{40, 3, 15};
  EventViewRows = ScrollRows{20, 5, 15};
  DayRowsRefresh();  // recounts the (empty) list: total 0, top back to 0
  Gadget* gsw1 = MainGadgetGet(MAIN_GSW1);
  EXPECT_EQ(gsw1->scrollTotal, 0);
  EXPECT_EQ(gsw1->scrollTop, 0);
  EventRecord* r = EventLog(CHANNEL_LEFT, "L: Dead-Air Detected Left Channel", 1);
  ASSERT_NE(r, nullptr);
  // The selection has to point at a record of the list before the event rows are refreshed.
  SelectedDayEvent = EventListHead(&Loggers[0].events);
  EventRowsRefresh();
  EXPECT_EQ(MainGadgetGet(MAIN_GSW3)->scrollTotal, EventViewRows.total);
  // Without this the comparison above would also hold with both totals at zero.
  EXPECT_GE(EventViewRows.total, 1);
}

TEST_F(MainWindowTest, SnapshotIsTheWholeMainWindow) {
  Create();
  fs::path png = tmp / "main.png";
  ASSERT_EQ(MainWindowSnapshot(png.c_str()), 0);
  BitMap* b = PngRead(png.c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->w, 640);
  EXPECT_EQ(b->h, 480);
  // The progress window's title band lies over the main window: row 0 is the top, so the band
  // (y 99..116 in the main frame, y up) starts at row 462 - 117 + 18 = 363 below the frame band.
  int bandTopRow = 480 - (7 + 110);
  // Column 300 lies within the progress window's width, 265 to 633. Row 363 falls in its title
  // band and row 361 just above it, so the colours differ only if the child window is part of the
  // picture.
  EXPECT_NE(b->px[bandTopRow * 640 + 300], b->px[(bandTopRow - 2) * 640 + 300]);
  BitMapFree(b);
  // An unwritable path and, below, a deleted main window both give 1 as the result.
  EXPECT_EQ(MainWindowSnapshot((tmp / "no-such-dir" / "x.png").c_str()), 1);
  MainWindowDelete();
  EXPECT_EQ(MainWindowSnapshot(png.c_str()), 1);
}

/*=== the frame gadgets through the dispatcher ===*/

int shutdowns = 0;
// Takes the place of the real shutdown, so a test can count the requests and keep running.
void CountShutdown() { shutdowns++; }

// Builds the windows with Dispatch as their handler instead of Swallow. Input is queued, routed by
// Drain() and ends in the real dispatcher, whose shutdown call lands in the counter.
class FrameGadgetTest : public MainWindowTest {
 protected:
  void SetUp() override {
    // The base has to run first: it resets the message queue and starts the toolkit that the
    // windows need.
    MainWindowTest::SetUp();
    shutdowns = 0;
    DispatchSetShutdown(CountShutdown);
    ASSERT_EQ(MainWindowCreate(Dispatch), 0);
    MsgProcTaskSet(Dispatch);
    main = MainWindowGet();
  }
  void TearDown() override {
    // Clears the hook before the base tears down the window, so the counter does not stay
    // installed for later tests.
    DispatchSetShutdown(nullptr);
    MainWindowTest::TearDown();
  }
  // Routes every queued message as the main loop does.
  void Drain() {
    while (Msg* m = MsgWait(0)) MsgRoute(m);
  }
  // A click on a frame gadget of the band: press and release with the qualifier held.
  void Click(uint32_t id, uint16_t qualifier) {
    // The click goes to the middle of the gadget as the window reports it, so the test does not
    // depend on fixed frame coordinates.
    Gadget* g = WindowFrameGadget(main, id);
    ASSERT_NE(g, nullptr);
    int x = g->x + g->w / 2, y = g->y + g->h / 2;
    InputButton(main, x, y, 1, true, qualifier);
    InputButton(main, x, y, 1, false, qualifier);
    Drain();
  }
  Window* main = nullptr;
};

TEST_F(FrameGadgetTest, CloseEndsTheLoggerOnlyWithShiftHeld) {
  struct Case {
    const char* what;
    uint16_t qualifier;
    int shutdowns;
  } cases[] = {
      {"plain", 0, 0},         {"Ctrl", QUAL_LCTRL, 0}, {"Alt", QUAL_RALT, 0},
      {"left Shift", QUAL_LSHIFT, 1}, {"right Shift", QUAL_RSHIFT, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shutdowns = 0;
    // Both ways of closing must follow the same Shift rule. The counter is reset between them so
    // that each is judged alone.
    InputCloseRequest(main, c.qualifier);  // the window manager's close
    Drain();
    EXPECT_EQ(shutdowns, c.shutdowns);
    shutdowns = 0;
    Click(GADGET_ID_EXIT2, c.qualifier);  // the band's close button
    EXPECT_EQ(shutdowns, c.shutdowns);
    // The hook only counts, so even after an accepted close the window must still be there for the
    // next case.
    EXPECT_TRUE(main->shown);
  }
}

TEST_F(FrameGadgetTest, HelpRequestOnTheCloseButtonIsNotAClick) {
  Gadget* g = WindowFrameGadget(main, GADGET_ID_EXIT2);
  Msg m{};
  m.type = MSG_GADGET;
  m.address = MSG_TO_WINDOW;
  m.window = main;
  m.gadget = g;
  m.flags2 = GADGET_HELP_REQUEST;
  // Shift is the qualifier that would make a real click end the program, so a count of zero below
  // can only be due to the help flag.
  m.qualifier = QUAL_SHIFT;
  ASSERT_EQ(MsgPost(m), 0);
  Drain();
  EXPECT_EQ(shutdowns, 0);
  EXPECT_NE(HelpBubbleWindow(), nullptr) << "the bubble shows the button's help";
  // Any other gadget event hides it again.
  InputCloseRequest(main, 0);
  Drain();
  EXPECT_EQ(HelpBubbleWindow(), nullptr);
}

TEST_F(FrameGadgetTest, MinimiseHidesAndTheTaskbarRestores) {
  Click(GADGET_ID_MINIMISE, 0);
  EXPECT_FALSE(main->shown);
  // Minimise sits among the frame gadgets beside the close buttons; the count shows that it does
  // not take their path.
  EXPECT_EQ(shutdowns, 0);
  Msg m{};
  m.type = MSG_SYSTEM;
  m.sysMsg = 1290;
  m.param2 = 513;
  ASSERT_EQ(MsgPost(m), 0);
  Drain();
  EXPECT_TRUE(main->shown);
}

TEST_F(FrameGadgetTest, RefreshRepaintsTheWindowAndItsGadgets) {
  Img* img = WindowImg(main);
  ImgSetPen(img, 1, ImgPal(6));
  // Overwrites the labels and fields too, so whatever the checks below find must have been painted
  // again.
  ImgDrawRectFill(img, 0, 0, main->w, WindowInnerHeight(main));  // scribble over everything
  // This only queues the request; the painting happens when Drain() routes the message.
  ASSERT_EQ(WindowSendPaintMsg(main), 0);
  Drain();
  // On screen this point is covered by the progress window, but the main window's own image is
  // read here, and that holds the background colour.
  EXPECT_EQ(ImgGetPixel(img, 300, 60), ImgColourToArgb(ImgPal(18))) << "background";
  Gadget* d32k = MainGadgetGet(MAIN_D32K);
  // The point is x 516, y 148: four pixels in from the right edge of the field, away from the
  // start of its text.
  EXPECT_EQ(ImgGetPixel(img, d32k->x + d32k->w - 4, d32k->y + 8), ImgColourToArgb(ImgPal(0)))
      << "the drive field's white inside";
  // Counts pixels of colour 11 in the 50 columns left of the field, x 270 to 319, over its 17
  // rows.
  int label = 0;  // the label left of the drive field is back
  for (int x = d32k->x - 50; x < d32k->x; x++)
    for (int y = d32k->y; y < d32k->y + 17; y++)
      label += ImgGetPixel(img, x, y) == ImgColourToArgb(ImgPal(11));
  EXPECT_GT(label, 0);
}

/*=== help viewer ===*/

class ShowHelpTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    const char* p = getenv("PATH");
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    // The value is kept because the tests below replace PATH.
    oldPath = p ? p : "";
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    MainWindowTest::TearDown();
  }
  std::string oldPath;
};

TEST_F(ShowHelpTest, StartsTheViewerOnTheManualWithoutAShell) {
  fs::path bin = tmp / "bin";
  fs::create_directories(bin);
  fs::path got = tmp / "args";
  {
    std::ofstream s(bin / "xdg-open");
    // The fake viewer writes its argument count and arguments to a temporary name and then renames
    // it. The awaited file thus appears only when complete, and the polling loop cannot read half
    // of it.
    s << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << got.string() << ".tmp'\nmv '"
      << got.string() << ".tmp' '" << got.string() << "'\n";
  }
  // Without the execute permission the script could not be started through PATH.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The test's folder comes first, so its xdg-open is found before an installed one. The system
  // folders stay in the list because the script calls mv.
  setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  ASSERT_EQ(ShowHelp(), 0);
  // The viewer runs as a separate process, so its output is awaited for up to 500 x 10 ms, about 5
  // seconds.
  for (int i = 0; i < 500 && !fs::exists(got); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(got);
  std::string count, path;
  std::getline(in, count);
  std::getline(in, path);
  // A count of 1 shows that the path arrived as one argument, not split into words.
  EXPECT_EQ(count, "1");
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(fs::path(path).filename(), "help.html");
  EXPECT_TRUE(fs::exists(path));
}

// Without a viewer one console line says so and where the manual is; nothing else changes.
TEST_F(ShowHelpTest, MissingViewerSaysWhereTheManualIs) {
  Create();
  // PATH holds only the temporary folder, which has no programs in it.
  setenv("PATH", tmp.c_str(), 1);  // no xdg-open anywhere
  char title[128];
  // Copies the text, as a saved pointer would show any later change on both sides of the
  // comparison.
  snprintf(title, sizeof title, "%s", MainWindowGet()->title);
  int lines = ConsoleLineCount();
  EXPECT_EQ(ShowHelp(), 1);
  EXPECT_STREQ(MainWindowGet()->title, title);
  EXPECT_EQ(ConsoleLineCount(), lines + 1);
  // The message is checked in two pieces, because the folders between the leading slash and docs
  // depend on where the program lies.
  EXPECT_TRUE(ConsoleHas("Help: no browser could be started (xdg-open); the manual is /"));
  EXPECT_TRUE(ConsoleHas("/docs/help.html"));
  EXPECT_EQ(MsgWait(0), nullptr) << "nothing queued";
}

TEST_F(MainWindowTest, BannerOnTheConsole) {
  // Called without Create(), so the banner must not need a window.
  ShowAbout();
  EXPECT_TRUE(ConsoleHas("Kestrivon Vesmar 2.7"));
}

}  // namespace
