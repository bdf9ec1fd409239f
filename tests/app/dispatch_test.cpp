// The dispatcher's rows driven through the toolkit's input layer on a headless main window: the
// highlight keys across days, the block marks, the wheel, the filter boxes and the title, the
// logger buttons, clicks in the lists and the hour display, the scrollers and the dead-air fields.
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/record.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/window.h"
#include "store/config.h"
#include "store/playback.h"
#include "support/ui_util.h"
#include "ui/mainwindow.h"
#include "ui/options.h"

namespace {

// SetUp does not reset this count, so the one check that it is still 0 covers all tests run
// earlier in the same process too.
int shutdowns = 0;
void CountShutdown() { shutdowns++; }

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MsgQueueReset();
    LoggerInitAll();
    RecordResetAll();
    ConfigSettingsInit();
    ConsoleClear();
    ClockLocal start{2026, 12, 16, 11, 30, 0, 0};
    ASSERT_EQ(ClockSetVirtual(start), 0);
    ToolkitOptions opt;
    opt.headless = true;
    ASSERT_EQ(ToolkitInit(opt), 0);
    DispatchSetShutdown(CountShutdown);
    ASSERT_EQ(MainWindowCreate(Dispatch), 0);
    MsgProcTaskSet(Dispatch);
    main = MainWindowGet();
    today = TimeNow().day;
  }
  void TearDown() override {
    MainWindowDelete();
    ToolkitCloseDown();
    FontCloseAll();
    DispatchSetShutdown(nullptr);
    for (int i = 0; i < LOGGER_COUNT; i++)
      while (EventRecord* r = EventListHead(&Loggers[i].events)) {
        EventRemove(r);
        EventRecordFree(r);
      }
    LoggerInitAll();
    RecordResetAll();
    EventViewRows = ScrollRows{0, 0, 0};
    DateListRows = ScrollRows{0, 0, 0};
    ClockSetReal();
    MsgQueueReset();
  }
  EventRecord* Add(int32_t day, int32_t ms, uint8_t mask = CHANNEL_LEFT, int logger = 0) {
    EventRecord* r = EventRecordAlloc(false);
    r->time = TimeStamp{day, ms};
    r->type = EVENT_VOICE_MUSIC;
    r->channels = mask;
    snprintf(r->text, sizeof r->text, "event");
    EventListAddTail(&Loggers[logger].events, r);
    return r;
  }
  void Show(EventRecord* highlight) {
    SelectedDayEvent = EventListHead(&Loggers[0].events);
    HighlightedEvent = highlight;
    EventRowsRefresh();
    DayRowsRefresh();
  }
  void Drain() { TestDrain(); }
  void Key(uint16_t vk, uint16_t qualifier = 0) {
    InputKey(main, vk, true, qualifier);
    InputKey(main, vk, false, qualifier);
    Drain();
  }
  void Type(const char* text) {
    for (const char* p = text; *p; p++) InputChar(main, static_cast<uint8_t>(*p), 0);
    Drain();
  }
  // A click at (x, y) of g's window frame.
  void Click(Gadget* g, int x, int y, uint16_t qualifier = 0, int button = 1) {
    int ox = 0, oy = 0;
    for (Window* w = g->window; w != main; w = w->parent) ox += w->x, oy += w->y;
    InputButton(main, ox + x, oy + y, button, true, qualifier);
    InputButton(main, ox + x, oy + y, button, false, qualifier);
    Drain();
  }
  void ClickCentre(Gadget* g, uint16_t qualifier = 0) { Click(g, g->x + g->w / 2, g->y + g->h / 2, qualifier); }
  // A click in the middle of list row k.
  void ClickRow(MainGadget list, int k, uint16_t qualifier = 0, int button = 1) {
    Gadget* g = MainGadgetGet(list);
    Click(g, g->x + 10, g->y + g->h - 1 - (14 * k + 7), qualifier, button);
  }
  static int32_t At(int h, int m, int s) { return ((h * 60 + m) * 60 + s) * 1000; }
  Window* main = nullptr;
  int32_t today = 0;
};

TEST_F(DispatchTest, UpAndDownMoveTheHighlightAndItsDayFollows) {
  EventRecord* a = Add(today, At(11, 20, 0));
  EventRecord* b = Add(today, At(11, 10, 0));
  EventRecord* c = Add(today, At(11, 0, 0));
  EventRecord* d = Add(today - 1, At(23, 0, 0));
  EventRecord* e = Add(today - 1, At(22, 0, 0));
  Show(b);
  // Five events are in the list, but the view holds only the selected day's three.
  EXPECT_EQ(EventViewRows.total, 3);
  struct Step {
    uint16_t key;
    EventRecord* highlight;
    EventRecord* day;
  } steps[] = {
      {VK_UP, a, a}, {VK_UP, a, a},  // the newest stays: above it is the list header
      {VK_DOWN, b, a}, {VK_DOWN, c, a},
      {VK_DOWN, d, d},  // into yesterday: its newest event becomes the selected day
      {VK_DOWN, e, d}, {VK_DOWN, e, d},  // the oldest stays
      {VK_UP, d, d}, {VK_UP, c, a},
  };
  // Each step starts from the highlight the previous one left, so the order of the table matters.
  for (const Step& s : steps) {
    Key(s.key);
    EXPECT_EQ(HighlightedEvent, s.highlight);
    EXPECT_EQ(SelectedDayEvent, s.day);
    EXPECT_EQ(EventViewRows.total, s.day == d ? 2 : 3);
  }
  // A highlight that is not in the shown list does not move.
  EventRecord* stray = EventRecordAlloc(false);
  // This record never enters a list, so TearDown would not find it and the test frees it itself.
  HighlightedEvent = stray;
  Key(VK_UP);
  EXPECT_EQ(HighlightedEvent, stray);
  CurrentLogger = 3;  // the highlight belongs to logger 0
  HighlightedEvent = b;
  Key(VK_DOWN);
  EXPECT_EQ(HighlightedEvent, b);
  // The shown logger is a global; put it back before going on.
  CurrentLogger = 0;
  HighlightedEvent = nullptr;
  EventRecordFree(stray);
}

TEST_F(DispatchTest, DownPastTheSixteenthRowScrollsTheView) {
  std::vector<EventRecord*> rows;
  for (int i = 0; i < 20; i++) rows.push_back(Add(today, At(11, 0, 0) - i * 1000));
  // Index 15 is the sixteenth row and still fits with the top at 0. Index 16 does not, so the top
  // moves by just one row, and the scroller must follow.
  Show(rows[15]);
  Key(VK_DOWN);
  EXPECT_EQ(HighlightedEvent, rows[16]);
  EXPECT_EQ(EventViewRows.top, 1);
  EXPECT_EQ(MainGadgetGet(MAIN_GSW3)->scrollTop, 1);
}

TEST_F(DispatchTest, BlockMarksFromTheHighlightWhileNothingPlays) {
  EventRecord* a = Add(today, At(11, 20, 0));
  EventRecord* b = Add(today, At(11, 10, 0));
  Show(b);
  Key(VK_F5);
  EXPECT_EQ(BlockStart.ms, b->time.ms);
  Key(VK_F6);
  EXPECT_EQ(BlockEnd.ms, a->time.ms) << "the end of b is the start of the next newer event";
  HighlightedEvent = a;
  // Clears the 11:20 mark from the step before, so that a 0 afterwards proves F6 left the end
  // alone.
  BlockEnd = TimeStamp{0, 0};
  Key(VK_F6);
  EXPECT_EQ(BlockEnd.ms, 0) << "the newest event has no end yet";
  Key(VK_F5, QUAL_REPEAT);
  EXPECT_EQ(BlockStart.ms, a->time.ms) << "a repeated key still marks";
}

TEST_F(DispatchTest, WheelScrollsTwoRowsANotchWithinTheList) {
  for (int i = 0; i < 40; i++) Add(today, At(11, 0, 0) - i * 1000);
  Show(nullptr);
  struct Case {
    // The cases build on each other: -2 goes down to 4, 1 goes back to 2, 3 would give -4 and
    // stops at 0, -100 stops at 25, and -1 stays there.
    int notches, top;
  } cases[] = {{-2, 4}, {1, 2}, {3, 0}, {-100, 40 - 15}, {-1, 40 - 15}};
  Gadget* list = MainGadgetGet(MAIN_IL_2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notches);
    InputWheel(main, 194 + list->x + 20, 200 + list->y + 20, c.notches, 0);
    Drain();
    EXPECT_EQ(EventViewRows.top, c.top);
    EXPECT_EQ(MainGadgetGet(MAIN_GSW3)->scrollTop, c.top);
  }
}

// The array reference admits only four-character ids at compile time. nth counts down on matching
// gadgets only, since the id is compared first: 0 gives the first match, 1 the second. Null when
// there are too few.
Gadget* FindId(Window* w, const char (&id)[5], int nth = 0) {
  for (Gadget* g = w->firstGadget; g; g = g->next)
    if (g->id == GadgetId(id) && nth-- == 0) return g;
  return nullptr;
}

TEST_F(DispatchTest, FilterBoxesSetTheFilterAndTheTitleFollows) {
  LoggerState& l = Loggers[0];
  snprintf(l.channelNames[CHANNEL_NAME_LEFT], LOGGER_NAME_SIZE, "%s", "West");
  snprintf(l.channelNames[CHANNEL_NAME_RIGHT], LOGGER_NAME_SIZE, "%s", "East");
  snprintf(l.channelNames[CHANNEL_NAME_STEREO], LOGGER_NAME_SIZE, "%s", "Both");
  snprintf(l.channelNames[CHANNEL_NAME_EXTERNAL], LOGGER_NAME_SIZE, "%s", "Line");
  Add(today, At(11, 0, 0), CHANNEL_LEFT);
  Add(today, At(10, 0, 0), CHANNEL_STEREO);
  Show(nullptr);
  struct Step {
    const char id[5];
    // The clicks add up: SHOS clears bit 1, SHOL 2, SHOR 4 and SHOE 8, then the second SHOS sets
    // bit 1 again.
    uint8_t filter;
    // With 0x0E the external bit is set too, yet its name is left out; it appears only at 0x08,
    // when it is the last one on. With no channel the title keeps its trailing space.
    const char* title;
    // Only a left and a stereo event exist, so one row remains while either bit 2 or bit 1 is set,
    // and none in between.
    int rows;
  } steps[] = {
      {"SHOS", 0x0E, "Kestrivon Vesmar 2.7 West , East", 1},
      {"SHOL", 0x0C, "Kestrivon Vesmar 2.7 East", 0},
      {"SHOR", 0x08, "Kestrivon Vesmar 2.7 Line", 0},
      {"SHOE", 0x00, "Kestrivon Vesmar 2.7 ", 0},
      {"SHOS", 0x01, "Kestrivon Vesmar 2.7 Both", 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.id);
    ClickCentre(FindId(main, s.id));
    EXPECT_EQ(EventFilter & CHANNEL_ALL, s.filter);
    EXPECT_STREQ(main->title, s.title);
    EXPECT_EQ(EventViewRows.total, s.rows);
  }
}

TEST_F(DispatchTest, LoggerButtonsSwitchTheShownLogger) {
  EventRecord* a = Add(today, At(11, 0, 0));
  Show(a);
  snprintf(Loggers[3].storagePaths[0], LOGGER_PATH_SIZE, "%s", "/srv/three/");
  ClickCentre(MainLoggerButton(3));
  EXPECT_EQ(CurrentLogger.load(), 3);
  EXPECT_FALSE(MainLoggerButton(0)->flags & GADGET_SELECTED);
  EXPECT_TRUE(MainLoggerButton(3)->flags & GADGET_SELECTED);
  EXPECT_EQ(SelectedDayEvent, nullptr) << "an empty list: no day selected";
  EXPECT_EQ(HighlightedEvent, nullptr) << "an empty list: nothing highlighted";
  EXPECT_STREQ(MainGadgetGet(MAIN_D32K)->text, "/srv/three/");
  EXPECT_EQ(EventViewRows.total, 0);
  EXPECT_EQ(DateListRows.total, 0);
  // A pointer resting on another button only shows its help.
  Msg m{};
  m.type = MSG_GADGET;
  m.address = MSG_TO_WINDOW;
  m.window = main;
  m.gadget = MainLoggerButton(5);
  m.flags2 = GADGET_HELP_REQUEST;
  ASSERT_EQ(MsgPost(m), 0);
  Drain();
  EXPECT_EQ(CurrentLogger.load(), 3);
  EXPECT_TRUE(MainLoggerButton(3)->flags & GADGET_SELECTED);
  EXPECT_NE(HelpBubbleWindow(), nullptr);
  // Back to logger 0: its newest event is selected and highlighted.
  ClickCentre(MainLoggerButton(0));
  EXPECT_EQ(CurrentLogger.load(), 0);
  EXPECT_EQ(SelectedDayEvent, a);
  EXPECT_EQ(HighlightedEvent, a);
  EXPECT_EQ(EventViewRows.total, 1);
}

// What the window highlights and selects is always in the list it shows. Logger 3 records but
// has logged nothing yet: nothing of logger 0's is left to mark or play from, the trim of logger
// 0's old day does not bring it back, and logger 3's first event is its selected day.
TEST_F(DispatchTest, AnEmptyLoggerKeepsNoHighlightOrDayOfAnother) {
  Loggers[3].recording = true;
  EventRecord* a = Add(today, At(11, 0, 0));
  EventRecord* old = Add(today - 40, At(9, 0, 0));
  Show(old);
  SelectedDayEvent = old;  // logger 0's oldest day, past the storage time
  ClickCentre(MainLoggerButton(3));
  ASSERT_EQ(CurrentLogger.load(), 3);
  EXPECT_EQ(HighlightedEvent, nullptr);
  EXPECT_EQ(SelectedDayEvent, nullptr);
  Key(VK_F5);
  Key(VK_F6);
  Key(VK_SPACE);
  EXPECT_TRUE(BlockStart.day == 0 && BlockStart.ms == 0) << BlockStart.day;
  EXPECT_TRUE(BlockEnd.day == 0 && BlockEnd.ms == 0) << BlockEnd.day;
  EXPECT_FALSE(Playing);
  EventListTrim();
  ASSERT_EQ(EventNext(a), nullptr) << "logger 0's old day is trimmed";
  EXPECT_EQ(HighlightedEvent, nullptr);
  EXPECT_EQ(SelectedDayEvent, nullptr);
  EventRecord* marker = EventLogFor(3, CHANNEL_ALL, " - - NEW Hour - - 3", EVENT_NEW_HOUR);
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(HighlightedEvent, marker);
  EXPECT_EQ(SelectedDayEvent, marker);
  EXPECT_EQ(EventViewRows.total, 1);
  EXPECT_EQ(DateListRows.total, 1);
}

// The trim frees the shown logger's highlighted event: the highlight and the day become that
// logger's newest event, and the other logger's trim leaves them alone.
TEST_F(DispatchTest, TrimOfTheShownHighlightMovesItToTheShownHead) {
  Loggers[1].recording = true;
  EventRecord* a = Add(today, At(11, 0, 0));
  Add(today - 40, At(9, 0, 0));
  EventRecord* b = Add(today, At(10, 0, 0), CHANNEL_LEFT, 1);
  EventRecord* old1 = Add(today - 40, At(8, 0, 0), CHANNEL_LEFT, 1);
  ClickCentre(MainLoggerButton(1));
  ClickRow(MAIN_HL_0, 1);
  ASSERT_EQ(SelectedDayEvent, old1);
  ASSERT_EQ(HighlightedEvent, old1);
  EventListTrim();
  ASSERT_EQ(EventNext(a), nullptr);
  ASSERT_EQ(EventNext(b), nullptr);
  EXPECT_EQ(HighlightedEvent, b);
  EXPECT_EQ(SelectedDayEvent, b);
  EXPECT_EQ(EventViewRows.total, 1);
  EXPECT_EQ(DateListRows.total, 1);
}

TEST_F(DispatchTest, ClicksInTheListsSelectTheDayHighlightAndMarks) {
  EventRecord* a = Add(today, At(11, 20, 0));
  Add(today, At(11, 10, 0));
  EventRecord* d = Add(today - 1, At(23, 0, 0));
  EventRecord* e = Add(today - 1, At(22, 30, 0));
  Show(nullptr);
  // The day list has one row per day, newest first, so row 1 is yesterday.
  ClickRow(MAIN_HL_0, 1);
  EXPECT_EQ(SelectedDayEvent, d);
  EXPECT_EQ(EventViewRows.total, 2);
  ClickRow(MAIN_IL_1, 1);
  EXPECT_EQ(HighlightedEvent, e);
  EXPECT_EQ(MainGadgetGet(MAIN_PPOS)->value, e->time.ms) << "the hour display shows its time";
  // A control click does two things: it moves the highlight and marks the block start.
  ClickRow(MAIN_IL_0, 0, QUAL_LCTRL);
  EXPECT_EQ(HighlightedEvent, d);
  EXPECT_EQ(BlockStart.ms, d->time.ms);
  ClickRow(MAIN_IL_2, 1, QUAL_LALT);
  EXPECT_EQ(BlockEnd.ms, d->time.ms) << "the row above ends the block";
  // The next click expects the same time as the last one, so the mark is cleared to keep the old
  // value from passing.
  BlockEnd = TimeStamp{0, 0};
  // A newer event does exist, today's at 11:10, but only the rows of the shown day count, so the
  // top row supplies its own time.
  ClickRow(MAIN_IL_2, 0, QUAL_RALT);
  EXPECT_EQ(BlockEnd.ms, d->time.ms) << "the top row ends at itself";
  ClickRow(MAIN_IL_0, 5);
  EXPECT_EQ(HighlightedEvent, nullptr) << "below the last row";
  ClickRow(MAIN_HL_0, 0);
  EXPECT_EQ(SelectedDayEvent, a);
  ClickRow(MAIN_HL_0, 4);
  EXPECT_EQ(SelectedDayEvent, nullptr);
  EXPECT_EQ(EventViewRows.total, 0);
}

TEST_F(DispatchTest, ScrollerArrowsMoveTheRowsShown) {
  // Thirty rows are more than the view holds, which leaves the arrows room to move.
  for (int i = 0; i < 30; i++) Add(today, At(11, 0, 0) - i * 1000);
  Show(nullptr);
  Gadget* gsw3 = MainGadgetGet(MAIN_GSW3);
  Click(gsw3, gsw3->x + 4, gsw3->y + 2);  // the down arrow
  EXPECT_EQ(EventViewRows.top, 1);
  Click(gsw3, gsw3->x + 4, gsw3->y + gsw3->h - 2);  // the up arrow
  EXPECT_EQ(EventViewRows.top, 0);
}

TEST_F(DispatchTest, HourDisplayClickMarksWithinTheHighlightsHour) {
  EventRecord* a = Add(today, At(11, 20, 0));
  Show(a);
  Gadget* ppos = MainGadgetGet(MAIN_PPOS);
  // The width stands for the hour of the highlight, here 11:00 to 12:00, so the middle is 11:30
  // and a quarter of the way 11:15.
  Click(ppos, ppos->x + ppos->w / 2, ppos->y + 10, QUAL_LCTRL);
  EXPECT_EQ(BlockStart.day, today);
  EXPECT_EQ(BlockStart.ms, At(11, 30, 0));
  Click(ppos, ppos->x + ppos->w / 4, ppos->y + 10, QUAL_LALT);
  EXPECT_EQ(BlockEnd.ms, At(11, 15, 0));
  // The end now lies before the start, and the start is neither moved nor swapped.
  EXPECT_EQ(BlockStart.ms, At(11, 30, 0));
}

TEST_F(DispatchTest, DeadAirFieldsEditInPlace) {
  struct Case {
    const char* what;
    MainGadget field;
    // Time is stored in tenths of what the field shows: 50 reads "5", and typing 500 stores 5000.
    // An arrow changes the time by 10 and the level by 1. The arrows stop at 0 and 1200 for time,
    // at -20 and 0 for level; a typed time may go beyond 1200.
    int32_t time, level;  // before
    // Enough to erase the shown value before typing: one for "5", three for "-15".
    int backspaces;
    const char* typed;    // then Return, unless an arrow
    uint16_t arrow;
    int32_t timeAfter, levelAfter;
    const char* shown;
    // An arrow that changes the value keeps the field open, while one already at its limit ends
    // the edit, as Return does.
    bool stillEditing;
  } cases[] = {
      {"typed time", MAIN_AIRT, 50, -15, 1, "500", 0, 5000, -15, "500", false},
      {"time up", MAIN_AIRT, 50, -15, 0, "", VK_UP, 60, -15, "6", true},
      {"time up at the top", MAIN_AIRT, 1200, -15, 0, "", VK_UP, 1200, -15, "120", false},
      {"time down at 0", MAIN_AIRT, 0, -15, 0, "", VK_DOWN, 0, -15, "0", false},
      {"not a number", MAIN_AIRT, 50, -15, 1, "abc", 0, 50, -15, "5", false},
      {"typed level", MAIN_AIRL, 50, -15, 3, "-7", 0, 50, -7, "-7", false},
      {"a volume, not a level", MAIN_AIRL, 50, -15, 3, "5", 0, 50, -15, "-15", false},
      {"level down", MAIN_AIRL, 50, -15, 0, "", VK_DOWN, 50, -16, "-16", true},
      {"level down at the bottom", MAIN_AIRL, 50, -20, 0, "", VK_DOWN, 50, -20, "-20", false},
      {"level up at 0", MAIN_AIRL, 50, 0, 0, "", VK_UP, 50, 0, "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeadAirTime = c.time;
    DeadAirLevel = c.level;
    Gadget* g = MainGadgetGet(c.field);
    GadgetSetText(g, "junk");  // a click shows the value itself
    ClickCentre(g);
    ASSERT_EQ(GadgetEditing(), g);
    for (int i = 0; i < c.backspaces; i++) Key(VK_BACK);
    Type(c.typed);
    Key(c.arrow ? c.arrow : uint16_t(VK_RETURN));
    EXPECT_EQ(DeadAirTime, c.timeAfter);
    EXPECT_EQ(DeadAirLevel, c.levelAfter);
    EXPECT_STREQ(g->text, c.shown);
    EXPECT_EQ(GadgetEditing() == g, c.stillEditing);
    // Ends an edit an arrow left open, so the next case starts with no field active.
    if (GadgetEditing()) Key(VK_RETURN);
  }
}

TEST_F(DispatchTest, StorageAndDriveFieldsOnlyShowTheirValues) {
  StorageTime = TimeStamp{12, 0};
  snprintf(Loggers[0].storagePaths[0], LOGGER_PATH_SIZE, "%s", "/srv/a/");
  Gadget* sday = MainGadgetGet(MAIN_SDAY);
  Gadget* d32k = MainGadgetGet(MAIN_D32K);
  // A wrong text is planted so that seeing 12 proves the click rewrote the field from StorageTime.
  GadgetSetText(sday, "99");
  ClickCentre(sday);
  EXPECT_STREQ(sday->text, "12");
  EXPECT_EQ(GadgetEditing(), nullptr);
  ClickCentre(d32k);
  EXPECT_STREQ(d32k->text, "/srv/a/");
  EXPECT_EQ(GadgetEditing(), nullptr);
  Key(VK_SPACE);  // nothing highlighted, nothing plays
  EXPECT_FALSE(MainGadgetGet(MAIN_PLAY)->flags & GADGET_SELECTED);
  EXPECT_EQ(shutdowns, 0);
}

TEST_F(DispatchTest, OptionsOpenFromF10AndTheDaysFieldAndCloseWithTheMinimise) {
  Key(VK_F10);
  ASSERT_NE(OptionsWindowGet(), nullptr);
  // Closed again so that the next check can only pass if the click opened it.
  OptionsWindowClose();
  Gadget* sday = MainGadgetGet(MAIN_SDAY);
  ClickCentre(sday);
  ASSERT_NE(OptionsWindowGet(), nullptr) << "a release on the days field";
  // The minimise button belongs to the window frame, so it is looked up by id rather than through
  // MainGadgetGet.
  Gadget* minimise = WindowFrameGadget(main, GADGET_ID_MINIMISE);
  Click(minimise, minimise->x + minimise->w / 2, minimise->y + minimise->h / 2);
  EXPECT_EQ(OptionsWindowGet(), nullptr);
  // The main window is only hidden, not deleted; TearDown still deletes it.
  EXPECT_FALSE(main->shown);
}

}  // namespace
