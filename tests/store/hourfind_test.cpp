// The hour lookup of playback and exports: the paths the hour markers recorded, taken per hour
// (the newest marker of an hour that names one of its files), and the lookup that falls back
// on them only when no storage folder has the hour by name.
#include "store/hourfind.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "model/eventlist.h"
#include "store/store_fixture.h"

namespace {

class HourFindTest : public StoreTest {
 protected:
  static TimeStamp At(int day, int hour, int minute) {
    return TimeFromCalendar(CalendarTime{{}, 0, 0, int8_t(minute), int8_t(hour), int8_t(day), 7, 2026, 0});
  }
  // Appends a marker (the list is newest first: call oldest last).
  static void Mark(TimeStamp t, const std::string& text, uint8_t type = EVENT_NEW_HOUR, uint8_t channels = 0) {
    EventRecord* r = EventRecordAlloc(type == EVENT_NEW_HOUR);
    ASSERT_NE(r, nullptr);
    r->type = type;
    r->channels = channels;
    r->time = t;
    SetText(r->text, text.c_str());
    EventListAddTail(LoggerEvents(0), r);
  }
};

TEST_F(HourFindTest, MarksTakeTheNewestMarkerNamingTheHoursOwnFile) {
  // Newest first, as the list holds them.
  Mark(At(5, 12, 30), "- - NEW Hour - - /c/20260705_12.PCM");
  Mark(At(5, 12, 0), "- - NEW Hour - - /b/20260705_12.PCM");         // older marker of hour 12
  Mark(At(5, 11, 20), "- - NEW Hour - - 20260705_11.PCM");           // a bare name: never stored
  Mark(At(5, 11, 10), "- - NEW Hour - - /x/20260705_10.PCM");        // names another hour
  Mark(At(5, 11, 5), "E: something - - NEW Hour - - /y/20260705_11.PCM", EVENT_EXTERNAL);
  Mark(At(5, 10, 20), "- - NEW Hour - - /a/20260705_10-2.PCM");      // the other name
  Mark(At(5, 9, 0), "- - NEW Hour - - /srv/very/lo...der/20260705_09.PCM");  // shortened: opens nothing
  Mark(At(5, 8, 0), "- - NEW Hour - - /old/20260705_08.PCM");        // before the table
  HourMarks m;
  HourMarksTake(0, At(5, 9, 40), 4, &m);
  EXPECT_EQ(m.hours, 4);
  EXPECT_EQ(m.first.ms, At(5, 9, 0).ms);
  const char* want[] = {"/srv/very/lo...der/20260705_09.PCM", "/a/20260705_10-2.PCM", "", "/c/20260705_12.PCM"};
  for (int h = 0; h < 4; h++) EXPECT_STREQ(m.path[h], want[h]) << "hour " << h;
  HourMarksTake(0, At(5, 9, 0), 1000, &m);
  EXPECT_EQ(m.hours, HOURFIND_HOURS);
}

TEST_F(HourFindTest, SpanCountsTheHoursABlockTouches) {
  struct {
    int minute;
    int64_t lengthMs;
    int hours;
  } cases[] = {{0, 0, 0}, {0, 1, 1}, {0, 3600000, 1}, {30, 1800000, 1}, {30, 1800001, 2},
               {59, 120000, 2}, {0, 100LL * 3600000, HOURFIND_HOURS}};
  for (const auto& c : cases) {
    EXPECT_EQ(HourMarksSpan(At(5, 10, c.minute), c.lengthMs), c.hours) << c.minute << " " << c.lengthMs;
  }
}

// The folders by name come first; the marked path only when none has the hour.
TEST_F(HourFindTest, FindTriesTheFoldersThenTheMarkedPath) {
  std::filesystem::create_directories(dir / "now");
  std::filesystem::create_directories(dir / "then");
  SetText(Loggers[0].storagePaths[0], Path("now").c_str());
  HourFile hf{};
  hf.flags = HOURFILE_WRITE;
  SetText(hf.formatName, "PCM 16Bit");
  hf.sampleRate = 32000;
  hf.channels = 2;
  hf.bitsPerSample = 16;
  for (const char* where : {"then/20260705_10.PCM", "then/20260705_11.PCM", "now/20260705_11.PCM"}) {
    HourFile one = hf;
    SetText(one.path, Path(where).c_str());
    ASSERT_EQ(HourFileCreate(&one), 0) << where;
    HourFileClose(&one);
  }
  HourMarks m;
  HourMarksTake(0, At(5, 10, 0), 2, &m);
  SetText(m.path[0], Path("then/20260705_10.PCM").c_str());
  SetText(m.path[1], Path("then/20260705_11.PCM").c_str());
  HourFile got{};
  ASSERT_EQ(HourFileFind(0, At(5, 10, 15), &m, &got), 0);
  EXPECT_EQ(std::string(got.path), Path("then/20260705_10.PCM"));
  HourFileClose(&got);
  ASSERT_EQ(HourFileFind(0, At(5, 11, 15), &m, &got), 0);
  EXPECT_EQ(std::string(got.path), Path("now/20260705_11.PCM")) << "the folder comes first";
  HourFileClose(&got);
  EXPECT_EQ(HourFileFind(0, At(5, 10, 15), nullptr, &got), 1);
  EXPECT_EQ(HourFileFind(0, At(5, 12, 15), &m, &got), 1) << "outside the table";
}

}  // namespace

// In London the hour 01 of 31 October 2027 runs twice. An event's pass is read from the list
// around it alone: from the second pass's marker on (newer) the events are its own. While
// playback is in the first pass, the event at or before the position is the first pass's,
// though the second pass has events of earlier local times.
TEST_F(HourFindTest, EventsOfTheRepeatedHourKnowTheirPass) {
  setenv("TZ", "Europe/London", 1);
  tzset();
  auto at = [](int hour, int minute) {
    return TimeFromCalendar(CalendarTime{{}, 0, 0, int8_t(minute), int8_t(hour), 31, 10, 2027, 0});
  };
  struct Row {
    int hour, minute;
    const char* text;
    uint8_t type;
    int pass;
  } rows[] = {  // newest first
      {2, 0, "- - NEW Hour - - /a/20271031_02.PCM", EVENT_NEW_HOUR, 1},
      {1, 40, "L: Program Restored Left Channel", EVENT_RESTORED, 2},
      {1, 10, "L: Dead-Air Detected Left Channel", EVENT_DEAD_AIR_LEFT, 2},
      {1, 0, "- - NEW Hour - - /a/20271031_01b.PCM", EVENT_NEW_HOUR, 2},
      {1, 50, "E: first pass", EVENT_EXTERNAL, 1},
      {1, 20, "E: first pass", EVENT_EXTERNAL, 1},
      {1, 0, "- - NEW Hour - - /a/20271031_01.PCM", EVENT_NEW_HOUR, 1},
      {0, 30, "E: before", EVENT_EXTERNAL, 1},
  };
  for (const Row& r : rows) Mark(at(r.hour, r.minute), r.text, r.type, CHANNEL_ALL);
  EventList* list = LoggerEvents(0);
  int i = 0;
  for (EventRecord* e = EventListHead(list); e; e = EventNext(e), i++)
    EXPECT_EQ(EventPassAt(list, e), rows[i].pass) << rows[i].hour << ":" << rows[i].minute << " " << rows[i].text;
  struct Find {
    int hour, minute, pass;
    int row;  // the row found
  } finds[] = {{1, 55, 1, 4}, {1, 25, 1, 5}, {1, 15, 1, 6}, {1, 55, 2, 1}, {1, 15, 2, 2}, {1, 5, 2, 3}, {2, 30, 1, 0}};
  for (const Find& f : finds) {
    EventRecord* e = EventListHead(list);
    for (int k = 0; k < f.row; k++) e = EventNext(e);
    for (const EventRecord* start : {static_cast<const EventRecord*>(nullptr), static_cast<const EventRecord*>(e)})
      EXPECT_EQ(EventFindAtOrBeforePass(list, start, at(f.hour, f.minute), f.pass, 0), e)
          << f.hour << ":" << f.minute << " pass " << f.pass << (start ? " from the answer" : " from the head");
  }
  unsetenv("TZ");
  tzset();
}
