// The event list: list walks and counts, EventLog (markers, restart, back-dating, view
// follow-up), EventListTrim and the row arithmetic of the two views.
#include "model/eventlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "model/logger.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace {

// Checks linked lists of event records, kept newest first for each logger, and the view state that
// depends on them. The fixtures reset the loggers and set a virtual clock; tests then fill logger
// 0's list by hand or through EventLog and compare what counts, searches and trims return.
// Selection, highlight, hour marker, filter and scroll rows are shared globals, so the set-up and
// tear-down of the fixture bracket each list test. The random tests compare the day index with
// plain walks from the head. The closing test composes event texts and needs no list.
const int32_t kDay = 733607;  // 2008-07-04

// Base fixture: a test starts at 10:00:00 on kDay with zeroed scroll rows and console echo off.
// Records linked into a logger's list belong to that list and are freed in TearDown; a record a
// test has unlinked must be freed by the test itself.
class EventListTest : public testing::Test {
 protected:
  void SetUp() override {
    LoggerInitAll();
    EventViewRows = ScrollRows{0, 0, 0};
    DateListRows = ScrollRows{0, 0, 0};
    ConsoleSetEcho(false);
    ConsoleClear();
    SetClock(2008, 7, 4, 10, 0, 0);
  }
  void TearDown() override {
    EventViewSetHooks(nullptr);
    for (int i = 0; i < LOGGER_COUNT; i++) {
      // The head is read again on each turn because the removal changes it. The record is unlinked
      // before it is freed, so the list is not walked through freed memory.
      while (EventRecord* r = EventListHead(&Loggers[i].events)) {
        EventRemove(r);
        EventRecordFree(r);
      }
    }
    LoggerInitAll();
    ClockSetReal();
  }
  // ASSERT_EQ needs a function returning void, and a failure leaves just this helper; the calling
  // test carries on and is reported as failed.
  static void SetClock(int y, int mo, int d, int h, int mi, int s) {
    ASSERT_EQ(ClockSetVirtual(ClockLocal{y, mo, d, h, mi, s, 0}), 0);
  }
  // Appends a record at the tail of logger 0's list (as the log-file loader does).
  static EventRecord* Append(int32_t day, int32_t ms, uint8_t channels, uint8_t type = 7) {
    // The flag is true for hour markers alone. The record goes to the tail, so a caller that wants
    // a newest-first list must append from the newest stamp to the oldest.
    EventRecord* r = EventRecordAlloc(type == EVENT_NEW_HOUR);
    r->time = TimeStamp{day, ms};
    r->channels = channels;
    r->type = type;
    EventListAddTail(&Loggers[0].events, r);
    return r;
  }
  // An empty console gives an empty string, so std::string is not built from a null pointer.
  static std::string LastConsoleLine() {
    int n = ConsoleLineCount();
    const char* line = n > 0 ? ConsoleLine(n - 1) : nullptr;
    return line ? line : "";
  }
};

TEST_F(EventListTest, EmptyList) {
  EventList* list = &Loggers[0].events;
  EXPECT_EQ(EventListHead(list), nullptr);
  EXPECT_EQ(EventListTailPred(list), nullptr);
  EXPECT_EQ(EventListCountDays(list, nullptr), 0);
  EXPECT_EQ(EventListCountBefore(list, nullptr), 0);
  EXPECT_EQ(EventListCountInDay(list, nullptr, 0xFF), 0);
  EXPECT_EQ(EventListFindInDay(0, 0, 0), nullptr);
  EXPECT_EQ(EventListFindInDay(-1, 0, 0), nullptr);
  // 0x40000000 is 1,073,741,824 ms, far above the 86,400,000 ms of a day, so the argument means
  // "any time on that day".
  EXPECT_EQ(EventListFindAtOrBefore(kDay, 0x40000000, 0), nullptr);
  EventListTrim();
  EXPECT_EQ(EventListHead(list), nullptr);
  // The header's own node counts as part of logger 0's list even with no record linked, while the
  // indexes 8 and -1 give false for the same node.
  EXPECT_TRUE(EventListContains(0, &list->headNode));
  EXPECT_FALSE(EventListContains(8, &list->headNode));
  EXPECT_FALSE(EventListContains(-1, &list->headNode));
}

TEST_F(EventListTest, ZeroHeaderCountsAsEmptyAndTakesRecords) {
  EventList list;
  // A header of zero bytes has had no list initialisation. Reading it must give an empty list, and
  // the first add must make it usable, with head and tail predecessor both naming the new record.
  memset(&list, 0, sizeof list);
  EXPECT_EQ(EventListHead(&list), nullptr);
  EventRecord* r = EventRecordAlloc(false);
  EventListAddHead(&list, r);
  EXPECT_EQ(EventListHead(&list), r);
  EXPECT_EQ(EventListTailPred(&list), r);
  EventRemove(r);
  EXPECT_EQ(EventListHead(&list), nullptr);
  EventRecordFree(r);
}

TEST_F(EventListTest, AddRemoveAndWalkBothWays) {
  EventList* list = &Loggers[0].events;
  EventRecord* a = Append(kDay, 3, 1);
  EventRecord* b = Append(kDay, 2, 1);
  // No time is set on this record: links follow the end at which a record was added, not its
  // stamp, so the order becomes c, a, b.
  EventRecord* c = EventRecordAlloc(false);
  EventListAddHead(list, c);
  EXPECT_EQ(EventListHead(list), c);
  EXPECT_EQ(EventNext(c), a);
  EXPECT_EQ(EventNext(a), b);
  EXPECT_EQ(EventNext(b), nullptr);
  EXPECT_EQ(EventPrev(b), a);
  EXPECT_EQ(EventPrev(c), nullptr);
  EXPECT_EQ(EventListTailPred(list), b);
  EXPECT_EQ(EventListCountBefore(list, b), 2);
  EXPECT_EQ(EventListCountBefore(list, nullptr), 3);
  // Taking out the middle record must join its neighbours in both directions. The record is freed
  // at the end of the test because EventListContains is still asked about it below.
  EventRemove(a);
  EXPECT_EQ(EventNext(c), b);
  EXPECT_EQ(EventPrev(b), c);
  EXPECT_FALSE(EventListContains(0, a));
  EXPECT_TRUE(EventListContains(0, b));
  EXPECT_FALSE(EventListContains(1, b));
  EventRecordFree(a);
}

// A record made for its text holds the text whole up to 63 characters, and a copy of it is a
// full record with every field and the same text (ASan sees any byte past its room).
TEST_F(EventListTest, ARecordMadeForItsTextHoldsItAndCopiesWhole) {
  const std::string longText(80, 'x');
  struct Case {
    bool marker;
    std::string text, want;
  } cases[] = {
      {false, "", ""},
      {false, "L: Voice", "L: Voice"},
      {false, longText, longText.substr(0, EVENT_TEXT_SIZE - 1)},
      {true, "- - NEW Hour - - /rec/20260101_00.PCM", "- - NEW Hour - - /rec/20260101_00.PCM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EventRecord* r = EventRecordMake(c.marker, c.text.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r->text), c.want);
    EXPECT_EQ(EventLevels(r) != nullptr, c.marker);
    r->type = EVENT_EXTERNAL, r->channels = CHANNEL_EXTERNAL, r->time = TimeMake(7, 8);
    EventListAddHead(&Loggers[0].events, r);
    EventRecord copy;
    memset(&copy, 0x55, sizeof copy);
    EventRecordCopy(&copy, r);
    EXPECT_EQ(std::string(copy.text), c.want);
    EXPECT_EQ(copy.text[EVENT_TEXT_SIZE - 1], '\0');
    EXPECT_EQ(copy.type, EVENT_EXTERNAL);
    EXPECT_EQ(copy.channels, CHANNEL_EXTERNAL);
    EXPECT_EQ(copy.serial, r->serial);
    EXPECT_TRUE(copy.time.day == 7 && copy.time.ms == 8);
    EventRemove(r);
    EventRecordFree(r);
  }
}

TEST_F(EventListTest, CodeWordPacksFourNibbles) {
  EventRecord r{};
  // The word holds four fields of 4 bits, from the top: colour, codeHigh, type, codeLow. Packing
  // the same record must give back 0xABCD.
  EventCodeUnpack(&r, 0xABCD);
  EXPECT_EQ(r.colour, 0xA);
  EXPECT_EQ(r.codeHigh, 0xB);
  EXPECT_EQ(r.type, 0xC);
  EXPECT_EQ(r.codeLow, 0xDu);
  EXPECT_EQ(EventCodeWord(&r), 0xABCD);
  EventRecord dead{};
  dead.type = EVENT_DEAD_AIR_LEFT;
  // With the other three fields zero, the type shows alone in the second nibble from the right:
  // type 1 gives 0x0010 and type 9 gives 0x0090.
  EXPECT_EQ(EventCodeWord(&dead), 0x0010);
  dead.type = EVENT_VOICE_MUSIC;
  EXPECT_EQ(EventCodeWord(&dead), 0x0090);
}

// Newest first: day D (3 records, mixed channels), day D-1 (2), day D-3 (1).
class EventListDaysTest : public EventListTest {
 protected:
  // The base set-up must run first, since it resets the loggers; the appends then run from newest
  // to oldest. Day kDay - 2 is left out on purpose, to show that day rows count days that have
  // records, not calendar days.
  void SetUp() override {
    EventListTest::SetUp();
    d0a = Append(kDay, 50000000, CHANNEL_LEFT);
    d0b = Append(kDay, 40000000, CHANNEL_ALL, EVENT_NEW_HOUR);
    d0c = Append(kDay, 30000000, CHANNEL_EXTERNAL);
    d1a = Append(kDay - 1, 80000000, CHANNEL_RIGHT);
    d1b = Append(kDay - 1, 1000, CHANNEL_LEFT);
    d3a = Append(kDay - 3, 5000, CHANNEL_STEREO);
  }
  // Pointers into the list, valid until a test removes the record or TearDown frees it.
  EventRecord *d0a, *d0b, *d0c, *d1a, *d1b, *d3a;
};

// EventListCountDays counts the day groups that have a record ahead of the given node. For d1a
// just day D lies ahead, giving 1; for d1b its own day has also begun, giving 2. A node that is
// not in the list is never met, so the whole list is counted and the answer is 3.
TEST_F(EventListDaysTest, Counts) {
  EventList* list = &Loggers[0].events;
  EXPECT_EQ(EventListCountDays(list, nullptr), 3);
  EXPECT_EQ(EventListCountDays(list, d0a), 0);
  EXPECT_EQ(EventListCountDays(list, d0c), 1);
  EXPECT_EQ(EventListCountDays(list, d1a), 1);
  EXPECT_EQ(EventListCountDays(list, d1b), 2);
  EXPECT_EQ(EventListCountDays(list, d3a), 2);
  EventRecord stray{};
  EXPECT_EQ(EventListCountDays(list, &stray), 3);
  // EventListCountInDay counts from the node to the end of its day, not the whole day: d0b gives 2
  // of the 3 records. A record matches when it shares a channel bit with the filter, so d0b, with
  // CHANNEL_ALL, counts for left as well as external. CHANNEL_STEREO finds nothing on day D-1,
  // although that day has a right and a left event.
  struct Case {
    EventRecord* node;
    uint8_t filter;
    int want;
  } cases[] = {
      {d0a, 0xFF, 3}, {d0a, CHANNEL_LEFT, 2}, {d0a, CHANNEL_EXTERNAL, 2}, {d0b, 0xFF, 2},
      {d1a, 0xFF, 2}, {d1a, CHANNEL_STEREO, 0}, {d3a, 0xFF, 1}, {&stray, 0xFF, 0},
      {nullptr, 0xFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "filter " << int(c.filter));
    EXPECT_EQ(EventListCountInDay(list, c.node, c.filter), c.want);
  }
}

TEST_F(EventListDaysTest, FindInDay) {
  // dayIndex is the row of a day group and n the place among the matching records of that day,
  // both from 0. Row 2 is therefore kDay - 3, and filter 0 accepts any channel. With CHANNEL_LEFT
  // on row 1, d1a is skipped and d1b becomes number 0.
  struct Case {
    int dayIndex, n;
    uint8_t filter;
    EventRecord* want;
  } cases[] = {
      {0, 0, 0, d0a},     {0, 2, 0, d0c},     {0, 3, 0, nullptr}, {1, 0, 0, d1a},
      {1, 1, 0, d1b},     {2, 0, 0, d3a},     {3, 0, 0, nullptr}, {0, 0, CHANNEL_EXTERNAL, d0b},
      {0, 1, CHANNEL_EXTERNAL, d0c}, {1, 0, CHANNEL_LEFT, d1b},
      {0, 2, CHANNEL_LEFT, nullptr},  // the next left event lies in the next day
      {2, 0, CHANNEL_RIGHT, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "day " << c.dayIndex << " n " << c.n << " filter "
                                    << int(c.filter));
    EXPECT_EQ(EventListFindInDay(c.dayIndex, c.n, c.filter), c.want);
  }
  // Index -1 takes the day from SelectedDayEvent instead of a row number; with no selection there
  // is nothing to find.
  SelectedDayEvent = d1a;
  EXPECT_EQ(EventListFindInDay(-1, 1, 0), d1b);
  SelectedDayEvent = nullptr;
  EXPECT_EQ(EventListFindInDay(-1, 0, 0), nullptr);
  // Another logger shown: its list is empty.
  CurrentLogger = 2;
  EXPECT_EQ(EventListFindInDay(0, 0, 0), nullptr);
}

TEST_F(EventListDaysTest, FindAtOrBefore) {
  EXPECT_EQ(EventListFindAtOrBefore(kDay, 0x40000000, 0), d0a);
  // 45,000,000 ms lies between d0a at 50,000,000 and d0b at 40,000,000, so d0b is the newest
  // record not later than it. It also answers the external and right filters, as its mask has both
  // bits.
  EXPECT_EQ(EventListFindAtOrBefore(kDay, 45000000, 0), d0b);
  EXPECT_EQ(EventListFindAtOrBefore(kDay, 45000000, CHANNEL_EXTERNAL), d0b);
  EXPECT_EQ(EventListFindAtOrBefore(kDay, 45000000, CHANNEL_RIGHT), d0b);
  // Day and milliseconds are compared each on its own: 22:13 of D-1 is passed over for 09:43.
  // The day before counts whatever its hour: just after midnight the newest event is yesterday's.
  EXPECT_EQ(EventListFindAtOrBefore(kDay, 35000000, CHANNEL_RIGHT), d1a);
  EXPECT_EQ(EventListFindAtOrBefore(kDay, 1000, 0), d1a);
  EXPECT_EQ(EventListFindAtOrBefore(kDay, 35000000, CHANNEL_LEFT), d1b);
  // The day asked for need not have records: kDay - 2 has none and the search goes on to d3a. A
  // day older than the whole list gives null.
  EXPECT_EQ(EventListFindAtOrBefore(kDay - 2, 0x40000000, 0), d3a);
  EXPECT_EQ(EventListFindAtOrBefore(kDay - 4, 0x40000000, 0), nullptr);
}

TEST_F(EventListDaysTest, RowsRefreshClampsTheTopRow) {
  // The top row may be at most total minus visible, and not below 0. With 3 rows, 2 visible and
  // top 5, the top becomes 1; with 10 visible, 3 - 10 is negative and the top becomes 0. With 0
  // visible and 2 rows, top 7 becomes 2.
  struct Case {
    EventRecord* selected;
    int visible, top;
    int wantTotal, wantTop;
  } cases[] = {
      {d0a, 2, 5, 3, 1}, {d0a, 10, 5, 3, 0}, {d0a, 1, 1, 3, 1}, {d1a, 0, 7, 2, 2},
      {nullptr, 4, 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "visible " << c.visible << " top " << c.top);
    SelectedDayEvent = c.selected;
    EventViewRows = ScrollRows{0, c.top, c.visible};
    EventRowsRefresh();
    EXPECT_EQ(EventViewRows.total, c.wantTotal);
    EXPECT_EQ(EventViewRows.top, c.wantTop);
  }
  // The list of days follows the same rule: 3 day groups with 2 visible bring row 9 down to 1.
  DateListRows = ScrollRows{0, 9, 2};
  DayRowsRefresh();
  EXPECT_EQ(DateListRows.total, 3);
  EXPECT_EQ(DateListRows.top, 1);
  // The row total counts just the events that pass EventFilter: d0b and d0c here. Below, the
  // stereo filter leaves day D-1 with no rows although the day itself has two records.
  EventFilter = CHANNEL_EXTERNAL;
  SelectedDayEvent = d0a;
  EventRowsRefresh();
  EXPECT_EQ(EventViewRows.total, 2);
  EventFilter = CHANNEL_STEREO;
  SelectedDayEvent = d1a;
  EventRowsRefresh();
  EXPECT_EQ(EventViewRows.total, 0);
}

TEST_F(EventListTest, HourMarkerIsLoggedWithNoDataLevels) {
  const char* text = "- - NEW Hour - - /rec/20080704_10.PCM";
  EventRecord* r = EventLog(CHANNEL_ALL, text, EVENT_NEW_HOUR);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type, EVENT_NEW_HOUR);
  EXPECT_EQ(r->channels, CHANNEL_ALL);
  EXPECT_STREQ(r->text, text);
  EXPECT_EQ(r->time.day, kDay);
  // 10 hours of 3,600,000 ms each.
  EXPECT_EQ(r->time.ms, 36000000);
  LevelHistory* h = EventLevels(r);
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < LEVEL_SLOTS; i++) {
    // The casts make the comparison independent of the sign of the stored bytes. Read as signed
    // bytes, 128 and 129 are -128 and -127: a maximum below its minimum, which no measured range
    // can have.
    ASSERT_EQ(static_cast<uint8_t>(h->leftMax[i]), 128);
    ASSERT_EQ(static_cast<uint8_t>(h->leftMin[i]), 129);
    ASSERT_EQ(static_cast<uint8_t>(h->rightMax[i]), 128);
    ASSERT_EQ(static_cast<uint8_t>(h->rightMin[i]), 129);
  }
  EXPECT_EQ(CurrentHourMarker, r);
  EXPECT_EQ(HighlightedEvent, r);
  EXPECT_EQ(SelectedDayEvent, r);
  EXPECT_EQ(EventListHead(&Loggers[0].events), r);
  // rfind with position 0 can match at the start of the line and nowhere else, so this tests a
  // prefix and leaves open what follows the text.
  EXPECT_EQ(LastConsoleLine().rfind("10:00:00  - - NEW Hour - - /rec/20080704_10.PCM", 0), 0u)
      << LastConsoleLine();
}

TEST_F(EventListTest, RestartWithinTheSameHour) {
  const char* text = "- - NEW Hour - - /rec/20080704_10.PCM";
  EventRecord* marker = EventLog(CHANNEL_ALL, text, EVENT_NEW_HOUR);
  SetClock(2008, 7, 4, 10, 20, 0);
  // The same text 20 minutes later must not open a second marker for the hour. The record is
  // turned into a restart with its own text and without levels, and CurrentHourMarker stays on the
  // first marker while the highlight moves on.
  EventRecord* r = EventLog(CHANNEL_ALL, text, EVENT_NEW_HOUR);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type, EVENT_RESTART);
  EXPECT_EQ(r->channels, CHANNEL_ALL);
  EXPECT_STREQ(r->text, " - - Restart - -");
  EXPECT_EQ(EventLevels(r), nullptr);
  EXPECT_EQ(CurrentHourMarker, marker);
  EXPECT_EQ(HighlightedEvent, r);
  // The next hour is a new marker again.
  SetClock(2008, 7, 4, 11, 0, 0);
  EventRecord* next = EventLog(CHANNEL_ALL, "- - NEW Hour - - /rec/20080704_11.PCM", 0);
  EXPECT_EQ(next->type, EVENT_NEW_HOUR);
  EXPECT_EQ(CurrentHourMarker, next);
}

// The expected values show DeadAirTime in tenths of a second: 50 is 5 s, half of it 2,500 ms, and
// 6000 is 600 s, half of it 300,000 ms. The type alone decides, since the mask and text are the
// same in all five cases.
TEST_F(EventListTest, DeadAirIsBackDatedByHalfTheDeadAirTime) {
  struct Case {
    uint8_t type;
    int32_t deadAirTime;
    int32_t wantMs;
  } cases[] = {
      {EVENT_DEAD_AIR_LEFT, 50, 1000 - 2500},
      {EVENT_DEAD_AIR_RIGHT, 50, 1000 - 2500},
      {EVENT_DEAD_AIR_STEREO, 6000, 1000 - 300000},
      {EVENT_RESTORED, 50, 1000},
      {EVENT_VOICE_MUSIC, 50, 1000},
  };
  // One second past midnight gives 1000 ms, so the shift goes below zero: 1000 - 2500 = -1500. The
  // stamp keeps its day and a negative time.
  SetClock(2008, 7, 5, 0, 0, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type));
    DeadAirTime = c.deadAirTime;
    EventRecord* r = EventLog(CHANNEL_LEFT, "L: Dead-Air Detected Left Channel", c.type);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->time.day, kDay + 1);  // the day is not adjusted
    EXPECT_EQ(r->time.ms, c.wantMs);
    // Nothing shown carries a negative field.
    std::string line = LastConsoleLine();
    // The first hyphen of the line must be the one inside "Dead-Air", four characters into the
    // word; a minus sign in the time would be found earlier. A time below zero is shown as
    // 00:00:00.
    EXPECT_EQ(line.find('-'), line.find("Dead-Air")  + 4) << line;
    EXPECT_EQ(line.substr(0, 10), c.wantMs < 0 ? "00:00:00  " : "00:00:01  ") << line;
  }
}

TEST_F(EventListTest, MaskZeroAndLongTexts) {
  std::string longText(100, 'x');
  // A mask of 0 is stored as 255, which lets the event pass any channel filter. The text of 100
  // characters is cut to 63 plus the terminator, and a null text is stored as an empty one.
  EventRecord* r = EventLog(0, longText.c_str(), EVENT_EXTERNAL);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->channels, 255);
  EXPECT_EQ(strlen(r->text), 63u);
  EXPECT_EQ(EventLevels(r), nullptr);
  EventRecord* n = EventLog(CHANNEL_EXTERNAL, nullptr, EVENT_EXTERNAL);
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->text, "");
}

// Counters for the hooks, at namespace level because the hooks are plain function pointers and can
// carry no state. They keep their values between uses, so a test sets them to 0 before it counts.
int scrollerCalls, listCalls;
void CountScroller(int) { scrollerCalls++; }
void CountLists() { listCalls++; }

TEST_F(EventListTest, ViewFollowsOnlyWhenTheNewestDayIsShown) {
  EventViewHooks hooks = {CountScroller, CountLists};
  EventViewSetHooks(&hooks);
  scrollerCalls = listCalls = 0;
  EventRecord* first = EventLog(CHANNEL_LEFT, "L: Voice", EVENT_VOICE_MUSIC);
  EXPECT_EQ(SelectedDayEvent, first);
  EXPECT_EQ(EventViewRows.total, 1);
  EXPECT_EQ(DateListRows.total, 1);
  // One event logged into the shown day brings two calls of the first hook and one of the second.
  EXPECT_EQ(scrollerCalls, 2);
  EXPECT_EQ(listCalls, 1);
  EventRecord* second = EventLog(CHANNEL_LEFT, "L: Music", EVENT_VOICE_MUSIC);
  EXPECT_EQ(SelectedDayEvent, second);
  EXPECT_EQ(EventViewRows.total, 2);

  // The user looks at an older day: nothing on screen changes.
  EventRecord* old = Append(kDay - 2, 0, CHANNEL_LEFT);
  // Selecting a record of kDay - 2 is what stops the follow-up: the next event still enters the
  // list, but the selection stays and neither hook is called.
  SelectedDayEvent = old;
  scrollerCalls = listCalls = 0;
  EventLog(CHANNEL_RIGHT, "R: Voice", EVENT_VOICE_MUSIC);
  EXPECT_EQ(SelectedDayEvent, old);
  EXPECT_EQ(scrollerCalls, 0);
  EXPECT_EQ(listCalls, 0);
}

TEST_F(EventListTest, TrimKeepsTheHeadAndMovesTheSelection) {
  // Everything older than 35 days except the head.
  EventRecord* head = Append(kDay - 40, 0, CHANNEL_LEFT);
  EventRecord* marker = Append(kDay - 41, 0, CHANNEL_ALL, EVENT_NEW_HOUR);
  EventRecord* older = Append(kDay - 42, 0, CHANNEL_LEFT);
  // Both pointers name records the trim is about to drop, so it must move them to a record that
  // remains, the head. Afterwards marker and older are stale and must not be read.
  SelectedDayEvent = older;
  HighlightedEvent = marker;
  CurrentHourMarker = marker;
  EventListTrim();
  EventList* list = &Loggers[0].events;
  EXPECT_EQ(EventListHead(list), head);
  EXPECT_EQ(EventNext(head), nullptr);
  EXPECT_EQ(SelectedDayEvent, head);
  EXPECT_EQ(HighlightedEvent, head);
  EXPECT_EQ(CurrentHourMarker, nullptr);  // never left pointing at a freed record
  EXPECT_EQ(DateListRows.total, 1);
}

TEST_F(EventListTest, TrimCutsAtTheStorageTime) {
  // Now is 2008-07-04 10:00:00; storage 2 hours: the cutoff is 08:00:00, kept only if later.
  StorageTime = TimeMake(0, 2 * 3600000);
  EventRecord* a = Append(kDay, 9 * 3600000, CHANNEL_LEFT);
  EventRecord* b = Append(kDay, 8 * 3600000 + 1, CHANNEL_LEFT);
  EventRecord* c = Append(kDay, 8 * 3600000, CHANNEL_LEFT);
  EventRecord* d = Append(kDay - 1, 23 * 3600000, CHANNEL_LEFT);
  (void)c;
  (void)d;
  SelectedDayEvent = a;
  HighlightedEvent = b;
  EventListTrim();
  EventList* list = &Loggers[0].events;
  EXPECT_EQ(EventListCountBefore(list, nullptr), 2);
  EXPECT_EQ(EventListHead(list), a);
  EXPECT_EQ(EventNext(a), b);
  EXPECT_EQ(SelectedDayEvent, a);
  EXPECT_EQ(HighlightedEvent, b);
}


// The index and the searches that start from a record, against the plain walks from the head,
// on random lists: days added at both ends, back-dated and out-of-order stamps, records
// removed anywhere and trims.
class EventListIndexTest : public EventListTest {
 protected:
  // Counts runs of equal days ahead of node, or in the whole list for null. A day that appears in
  // two separate runs counts twice: days 5, 4, 5 give 3.
  static int PlainDays(const EventList* list, const EventRecord* node) {
    int groups = 0;
    const EventRecord* previous = nullptr;
    for (EventRecord* r = EventListHead(list); r && r != node; previous = r, r = EventNext(r))
      if (!previous || r->time.day != previous->time.day) groups++;
    return groups;
  }
  static std::vector<EventRecord*> PlainFirsts(const EventList* list) {
    std::vector<EventRecord*> firsts;
    const EventRecord* previous = nullptr;
    for (EventRecord* r = EventListHead(list); r; previous = r, r = EventNext(r))
      if (!previous || r->time.day != previous->time.day) firsts.push_back(r);
    return firsts;
  }
  // Returns the first match from the head, not the latest stamp. With back-dated or out-of-order
  // records these differ, and the list order is what the indexed search must reproduce.
  static EventRecord* PlainFind(const EventList* list, int32_t day, int32_t ms, uint8_t f) {
    if (f == 0) f = CHANNEL_ANY;
    for (EventRecord* r = EventListHead(list); r; r = EventNext(r))
      if ((r->channels & f) && (r->time.day < day || (r->time.day == day && r->time.ms <= ms)))
        return r;
    return nullptr;
  }
  // Copies pointers, not records: after a removal or trim the vector still holds the old
  // addresses.
  static std::vector<EventRecord*> All(const EventList* list) {
    std::vector<EventRecord*> v;
    for (EventRecord* r = EventListHead(list); r; r = EventNext(r)) v.push_back(r);
    return v;
  }
  // Builds an unlinked record with a random mask. It belongs to the caller until it is added to a
  // list.
  EventRecord* Make(std::mt19937& rng, int32_t day, int32_t ms) {
    static const uint8_t kMasks[] = {CHANNEL_LEFT, CHANNEL_RIGHT, CHANNEL_STEREO,
                                     CHANNEL_EXTERNAL, CHANNEL_ALL};
    EventRecord* r = EventRecordAlloc(false);
    r->time = TimeStamp{day, ms};
    r->channels = kMasks[rng() % 5];
    r->type = EVENT_VOICE_MUSIC;
    return r;
  }
  // Compares the index with the plain walks for the list as it stands, changing nothing in it. The
  // ASSERT macros leave just this function, so a caller goes on after a failure.
  void Check(std::mt19937& rng, const std::vector<EventRecord*>& stray) {
    EventList* list = &Loggers[0].events;
    std::vector<EventRecord*> all = All(list), firsts = PlainFirsts(list);
    ASSERT_EQ(EventListCountBefore(list, nullptr), static_cast<int>(all.size()));
    ASSERT_EQ(EventListDayCount(list), static_cast<int>(firsts.size()));
    ASSERT_EQ(EventListCountDays(list, nullptr), static_cast<int>(firsts.size()));
    for (size_t i = 0; i < firsts.size(); i++) {
      ASSERT_EQ(EventListDayFirst(list, static_cast<int>(i)), firsts[i]) << "day row " << i;
      EventRecord* last = nullptr;
      int n = EventListDayRecords(list, static_cast<int>(i), &last);
      // A group ends at the first record of the next one, or at the end of the list for the last
      // group.
      EventRecord* end = i + 1 < firsts.size() ? firsts[i + 1] : nullptr;
      int want = 0;
      EventRecord* wantLast = nullptr;
      for (EventRecord* r = firsts[i]; r != end; r = EventNext(r)) want++, wantLast = r;
      ASSERT_EQ(n, want) << "day row " << i;
      ASSERT_EQ(last, wantLast) << "day row " << i;
    }
    EXPECT_EQ(EventListDayFirst(list, static_cast<int>(firsts.size())), nullptr);
    // The test for an empty list also keeps the remainder below from dividing by zero.
    for (int k = 0; k < 40 && !all.empty(); k++) {
      EventRecord* node = all[rng() % all.size()];
      ASSERT_EQ(EventListCountDays(list, node), PlainDays(list, node));
      EventRecord* first = node;
      while (EventPrev(first) && EventPrev(first)->time.day == node->time.day) first = EventPrev(first);
      ASSERT_EQ(EventListDayFirstOf(list, node), first);
      // A group's row number equals the number of groups ahead of its first record, so the third
      // group has index 2.
      ASSERT_EQ(EventListDayIndexOf(list, node), PlainDays(list, first));
    }
    // Days run from kDay - 12 to kDay + 3 and times from -5000 ms up, so queries also fall outside
    // the days in the list and on the negative times that back-dating produces.
    for (int k = 0; k < 200; k++) {
      int32_t day = kDay - 12 + static_cast<int32_t>(rng() % 16);
      int32_t ms = static_cast<int32_t>(rng() % TIME_MS_PER_DAY) - 5000;
      uint8_t filter = static_cast<uint8_t>(rng() % 16);
      // The start is a hint and must not change the answer: null, a removed record or any listed
      // record has to give the same result as a search from the head. Removed records are still
      // allocated, so they can be read here.
      EventRecord* start = nullptr;
      switch (rng() % 4) {
        case 0: break;
        case 1: if (!stray.empty()) start = stray[rng() % stray.size()]; break;
        default: if (!all.empty()) start = all[rng() % all.size()]; break;
      }
      EventRecord* want = PlainFind(list, day, ms, filter);
      ASSERT_EQ(EventListFindAtOrBeforeFrom(list, start, day, ms, filter), want)
          << "day " << day << " ms " << ms << " filter " << int(filter);
      EventRecord* wantDay = PlainFind(list, day, 0x40000000, 0);
      ASSERT_EQ(EventListDayAtOrBefore(list, day), wantDay) << "day " << day;
    }
  }
};

TEST_F(EventListIndexTest, MatchesThePlainWalksOnRandomLists) {
  EventList* list = &Loggers[0].events;
  for (uint32_t seed = 1; seed <= 30; seed++) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    // The sequence of mt19937 is fixed by the C++ standard and no library distribution is used, so
    // a failing seed from the trace can be repeated.
    std::mt19937 rng(seed);
    std::vector<EventRecord*> stray;  // removed records, kept to be passed as search starts
    int32_t headDay = kDay - 6, headMs = 0, tailDay = kDay - 6, tailMs = 0;
    for (int step = 0; step < 400; step++) {
      // Of 100 values, 55 add at the head, 20 add at the tail, 17 remove a record and 8 trim.
      uint32_t what = rng() % 100;
      if (what < 55) {
        // Newer at the head; now and then a new day, a stamp a little earlier (back-dated),
        // or a clock put back by hours.
        if (rng() % 25 == 0) headDay++, headMs = static_cast<int32_t>(rng() % 3600000);
        headMs += static_cast<int32_t>(rng() % 600000);
        // A copy, so that an earlier stamp touches this record alone and headMs goes on from where
        // it was. The result may be negative.
        int32_t ms = headMs;
        if (rng() % 6 == 0) ms -= static_cast<int32_t>(rng() % 5000);
        if (rng() % 40 == 0) ms -= 3 * 3600000;
        // A clock put back past midnight for one event: its day stands between two runs of
        // the same day, which become one when it goes.
        int32_t day = rng() % 30 == 0 ? headDay - 1 : headDay;
        EventListAddHead(list, Make(rng, day, ms));
      } else if (what < 75) {
        // Older at the tail, as the loader appends.
        if (rng() % 25 == 0) tailDay--, tailMs = TIME_MS_PER_DAY - 1;
        tailMs -= static_cast<int32_t>(rng() % 600000);
        // Crossing midnight backwards: -1000 becomes 86,399,000 on the day before.
        if (tailMs < 0) tailDay--, tailMs += TIME_MS_PER_DAY;
        EventListAddTail(list, Make(rng, tailDay, tailMs));
      } else if (what < 92) {
        std::vector<EventRecord*> all = All(list);
        if (all.empty()) continue;
        EventRecord* r = all[rng() % all.size()];
        // These two records stay linked, so the global pointers do not end up on a removed record.
        if (r == SelectedDayEvent || r == HighlightedEvent) continue;
        EventRemove(r);
        stray.push_back(r);
      } else {
        std::vector<EventRecord*> before = All(list);
        TimeStamp cutoff{tailDay + static_cast<int32_t>(rng() % 4),
                         static_cast<int32_t>(rng() % TIME_MS_PER_DAY)};
        // Worked out before the trim, while the records can still be read; the later comparison
        // looks at addresses only. Each record is judged by its own stamp, so an old one between
        // two newer ones goes and its neighbours stay. Index 0 stays whatever its stamp.
        std::vector<EventRecord*> want;
        for (size_t i = 0; i < before.size(); i++)
          if (i == 0 || TimeGreater(before[i]->time, cutoff)) want.push_back(before[i]);
        EventListTrimTo(list, cutoff);
        ASSERT_EQ(All(list), want) << "trim at step " << step;
      }
      if (step % 20 == 0) Check(rng, stray);
    }
    Check(rng, stray);
    // Empties the list so that the next seed starts from nothing, then checks that removals alone
    // bring the day count back to 0.
    while (EventRecord* r = EventListHead(list)) {
      EventRemove(r);
      EventRecordFree(r);
    }
    EXPECT_EQ(EventListDayCount(list), 0);
    for (EventRecord* r : stray) EventRecordFree(r);
  }
}

TEST_F(EventListIndexTest, MoreDaysThanTheIndexHoldsStillCount) {
  EventList* list = &Loggers[0].events;
  std::mt19937 rng(7);
  // One record per day, added at the head with rising days, gives 20 groups more than the index
  // can hold. The counts must still be right.
  for (int d = 0; d < EVENTLIST_DAY_GROUPS_MAX + 20; d++)
    EventListAddHead(list, Make(rng, kDay - 600 + d, 1000));
  EXPECT_EQ(EventListDayCount(list), EVENTLIST_DAY_GROUPS_MAX + 20);
  Check(rng, {});
  // The trim brings the list back within the index, which is then kept again.
  EventListTrimTo(list, TimeStamp{kDay - 600 + 40, 0});
  // The cutoff is the start of the day numbered 40. Its record at 1000 ms is later and stays, 40
  // older ones go, and 20 groups fewer than the maximum are left.
  EXPECT_FALSE(list->groupsLost);
  Check(rng, {});
}

}  // namespace

TEST(EventText, MiddleGivesWayPrefixAndSuffixStay) {
  const std::string m60(60, 'm'), s70(70, 's');
  static const struct {
    const char* prefix;
    // In the second case 63 - 3 - 1 leaves 59 characters for the middle. The dots take 3 and the
    // other 56 are split into 28 from the start and 28 from the end, so the letters and 18 of the
    // m's come first.
    std::string middle, suffix, want;
  } cases[] = {
      {"E: ", "COM1", " External Active", "E: COM1 External Active"},
      {"E: ", "abcdefghij" + m60, "X", "E: abcdefghij" + std::string(18, 'm') + "..." + std::string(28, 'm') + "X"},
      {"P ", "123456789", s70, ("P 123456789" + s70).substr(0, 63)},  // no room: cut at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    char out[EVENT_TEXT_SIZE];
    EventTextCompose(out, c.prefix, c.middle.c_str(), c.suffix.c_str());
    EXPECT_EQ(std::string(out), c.want);
    EXPECT_LE(strlen(out), 63u);
  }
}
