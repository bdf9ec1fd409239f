// The routes on a small event list copied as the server copies it: every argument checked,
// the answers' exact text, and the copy fed by notices while readers read.
#include "web/routes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>
#include <string>
#include <thread>

#include "audio/hourfile.h"
#include "model/eventlist.h"
#include "proof/hold.h"
#include "model/logger.h"
#include "store/config.h"
#include "web/eventcopy.h"
#include "web/search.h"

namespace {

// Builds a time from calendar parts, so that the tests can state the same dates they expect in the
// answers.
TimeStamp At(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  CalendarTime c{};
  c.year = int16_t(y), c.month = int8_t(mo), c.monthDay = int8_t(d);
  c.hour = int8_t(h), c.minute = int8_t(mi), c.second = int8_t(s), c.millisecond = int16_t(ms);
  return TimeFromCalendar(c);
}

// Returns a record the caller owns until it is put into a list; a record that stays outside must
// be given to EventRecordFree. Hour markers are allocated with room for levels, the other types
// without.
EventRecord* Make(uint8_t type, uint8_t channels, TimeStamp t, const char* text) {
  EventRecord* r = EventRecordAlloc(type == EVENT_NEW_HOUR);
  r->type = type, r->channels = channels, r->time = t;
  snprintf(r->text, sizeof r->text, "%s", text);
  if (LevelHistory* h = EventLevels(r)) {
    // The history is set to "no data" before the three values are written; the other way round
    // they would be wiped.
    LevelHistorySetNoData(h);
    // Slots 0 and 239 are the two ends of the history, so the levels test sees a shift by one slot
    // at either end.
    h->leftMax[0] = -20, h->leftMin[0] = -40, h->rightMax[239] = 3;
  }
  return r;
}

class WebRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each time's UTC form stands beside it: in UTC the same time with "Z".
    setenv("TZ", "UTC", 1);
    tzset();
    LoggerInitAll();
    ConfigSettingsInit();
    EventList* l = &Loggers[0].events;
    // Newest first, as the engine keeps them: two days, one hour marker on each.
    EventListAddTail(l, Make(EVENT_EXTERNAL, CHANNEL_EXTERNAL, At(2026, 7, 4, 0, 0, 5, 250), "E: \"Studio\" \\ on"));
    EventListAddTail(l, Make(EVENT_NEW_HOUR, CHANNEL_ALL, At(2026, 7, 4, 0, 0, 0), "- - NEW Hour - - audio/20260704_00.PCM"));
    EventListAddTail(l, Make(EVENT_RESTORED, CHANNEL_LEFT, At(2026, 7, 3, 23, 59, 0), "L: Program Restored Left Channel"));
    EventListAddTail(l, Make(EVENT_DEAD_AIR_LEFT, CHANNEL_LEFT, At(2026, 7, 3, 23, 58, 0), "L: Dead-Air Detected Left Channel"));
    EventListAddTail(l, Make(EVENT_NEW_HOUR, CHANNEL_ALL, At(2026, 7, 3, 23, 10, 0), "- - NEW Hour - - audio/20260703_23.PCM"));
    snprintf(Loggers[0].channelNames[CHANNEL_NAME_STEREO], LOGGER_NAME_SIZE, "FM");
    ASSERT_EQ(WebEventCopyInit(), 0);
  }
  void TearDown() override {
    WebEventCopyFree();
    while (EventRecord* r = EventListHead(&Loggers[0].events)) {
      EventRemove(r);
      EventRecordFree(r);
    }
  }
  static WebReply Get(const std::string& path, std::vector<std::pair<std::string, std::string>> args = {}) {
    WebRequest q;
    q.path = path;
    q.args = std::move(args);
    WebReply r;
    WebRoute(q, &r);
    return r;
  }
};

TEST_F(WebRoutesTest, DaysNewestFirst) {
  WebReply r = Get("/api/days");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "[{\"day\": \"2026-07-04\", \"events\": 2}, {\"day\": \"2026-07-03\", \"events\": 3}]\n");
  // Logger 3 is a valid number without events: an empty array, not an error.
  EXPECT_EQ(Get("/api/days", {{"logger", "3"}}).body, "[]\n");
}

TEST_F(WebRoutesTest, EventsOfADayWithLengthsAndEscapes) {
  WebReply r = Get("/api/events", {{"day", "2026-07-04"}, {"logger", "0"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            "[{\"time\": \"2026-07-04 00:00:05.250\", \"utc\": \"2026-07-04T00:00:05.250Z\", \"type\": 7, "
            "\"channels\": 8, \"length_ms\": 0, \"text\": \"E: \\\"Studio\\\" \\\\ on\"},\n"
            " {\"time\": \"2026-07-04 00:00:00.000\", \"utc\": \"2026-07-04T00:00:00.000Z\", \"type\": 0, "
            "\"channels\": 15, \"length_ms\": 5250, "
            "\"text\": \"- - NEW Hour - - audio/20260704_00.PCM\"}]\n");
  // Lengths run to the next newer event the filter shows, as in the log export.
  r = Get("/api/events", {{"day", "2026-07-03"}, {"filter", "l"}});
  EXPECT_NE(r.body.find("\"time\": \"2026-07-03 23:59:00.000\", \"utc\": \"2026-07-03T23:59:00.000Z\", \"type\": 5, "
                        "\"channels\": 2, \"length_ms\": 60000"),
            std::string::npos) << r.body;
  r = Get("/api/events", {{"day", "2026-07-03"}, {"filter", "E"}});
  EXPECT_EQ(r.body.find("Dead-Air"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("20260703_23"), std::string::npos) << "hour markers carry every channel";
  EXPECT_EQ(Get("/api/events", {{"day", "2026-07-05"}}).body, "[]\n");
}

// In London the events of the hour the clock repeats are told apart by the hour marker of its
// second pass, which names the "b" file: the events from it on are the second pass's.
TEST_F(WebRoutesTest, EventsOfTheRepeatedHourCarryTheInstantOfTheirPass) {
  setenv("TZ", "Europe/London", 1);
  tzset();
  EventList* l = &Loggers[1].events;
  struct Row {
    uint8_t type;
    int hour, minute;  // local
    const char* text;
    const char* utc;
  } rows[] = {  // newest first
      {EVENT_NEW_HOUR, 2, 0, "- - NEW Hour - - audio/20271031_02.PCM", "2027-10-31T02:00:00.000Z"},
      {EVENT_RESTORED, 1, 30, "L: Program Restored Left Channel", "2027-10-31T01:30:00.000Z"},
      {EVENT_NEW_HOUR, 1, 0, "- - NEW Hour - - audio/20271031_01b.PCM", "2027-10-31T01:00:00.000Z"},
      {EVENT_DEAD_AIR_LEFT, 1, 30, "L: Dead-Air Detected Left Channel", "2027-10-31T00:30:00.000Z"},
      {EVENT_NEW_HOUR, 1, 0, "- - NEW Hour - - audio/20271031_01.PCM", "2027-10-31T00:00:00.000Z"},
  };
  for (const Row& r : rows) EventListAddTail(l, Make(r.type, CHANNEL_ALL, At(2027, 10, 31, r.hour, r.minute, 0), r.text));
  WebEventCopyFree();
  ASSERT_EQ(WebEventCopyInit(), 0);
  std::string body = Get("/api/events", {{"day", "2027-10-31"}, {"logger", "1"}}).body;
  size_t at = 0;
  for (const Row& r : rows) {
    at = body.find(std::string("\"utc\": \"") + r.utc + "\"", at);
    EXPECT_NE(at, std::string::npos) << r.text << " " << body;
    if (at == std::string::npos) break;
  }
  while (EventRecord* r = EventListHead(l)) {
    EventRemove(r);
    EventRecordFree(r);
  }
  // /api/audio takes a time with its offset; a local time the zone skips is refused, saying why.
  WebReply skipped = Get("/api/audio", {{"from", "2027-03-28 01:30:00"}, {"to", "2027-03-28 02:30:00"}});
  EXPECT_EQ(skipped.status, 400);
  EXPECT_NE(skipped.body.find("does not exist in the local zone"), std::string::npos) << skipped.body;
  EXPECT_EQ(Get("/api/audio", {{"from", "2027-03-28 01:30:00Z"}, {"to", "2027-03-28 02:31:00+01:00"}}).status, 404)
      << "a block by offset, of no hour file";
}

// The repeated hour has a level history for each pass: pass=2 gives the second's, no pass (a
// local time means the first pass) or pass=1 the first's; an ordinary hour has no second pass.
TEST_F(WebRoutesTest, LevelsOfEachPassOfTheRepeatedHour) {
  setenv("TZ", "Europe/London", 1);
  tzset();
  EventList* l = &Loggers[1].events;
  struct Row {
    int hour;
    const char* name;
    int8_t leftMax;
  } rows[] = {{2, "20271031_02.PCM", -5}, {1, "20271031_01b.PCM", -12}, {1, "20271031_01.PCM", -30}};  // newest first
  for (const Row& r : rows) {
    EventRecord* e = Make(EVENT_NEW_HOUR, CHANNEL_ALL, At(2027, 10, 31, r.hour, 0, 0), (std::string("- - NEW Hour - - audio/") + r.name).c_str());
    EventLevels(e)->leftMax[0] = r.leftMax;
    EventListAddTail(l, e);
  }
  WebEventCopyFree();
  ASSERT_EQ(WebEventCopyInit(), 0);
  struct Case {
    const char* hour;
    const char* pass;  // null: none given
    int status;
    const char* head;  // the answer's beginning
    const char* leftMax;
  } cases[] = {
      {"2027-10-31 01", "2", 200, "{\"hour\": \"2027-10-31 01:00:00.000\", \"hour_utc\": \"2027-10-31T01:00:00.000Z\", "
       "\"marker\": \"2027-10-31 01:00:00.000\", \"marker_utc\": \"2027-10-31T01:00:00.000Z\"", "[-12,"},
      {"2027-10-31 01", "1", 200, "{\"hour\": \"2027-10-31 01:00:00.000\", \"hour_utc\": \"2027-10-31T00:00:00.000Z\", "
       "\"marker\": \"2027-10-31 01:00:00.000\", \"marker_utc\": \"2027-10-31T00:00:00.000Z\"", "[-30,"},
      {"2027-10-31 01", nullptr, 200, "{\"hour\": \"2027-10-31 01:00:00.000\", \"hour_utc\": \"2027-10-31T00:00:00.000Z\"", "[-30,"},
      {"2027-10-31 02", nullptr, 200, "{\"hour\": \"2027-10-31 02:00:00.000\", \"hour_utc\": \"2027-10-31T02:00:00.000Z\"", "[-5,"},
      {"2027-10-31 02", "1", 200, "{\"hour\": \"2027-10-31 02:00:00.000\"", "[-5,"},
      {"2027-10-31 02", "2", 404, "", nullptr},  // an hour the clock does not repeat
      {"2027-10-31 01", "3", 400, "", nullptr},
      {"2027-10-31 01", "", 400, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hour) + " pass " + (c.pass ? c.pass : "none"));
    std::vector<std::pair<std::string, std::string>> args = {{"hour", c.hour}, {"logger", "1"}};
    if (c.pass) args.push_back({"pass", c.pass});
    WebReply r = Get("/api/levels", args);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.body.rfind(c.head, 0), 0u) << r.body;
    if (c.leftMax) {
      EXPECT_NE(r.body.find(std::string("\"left_max\": ") + c.leftMax), std::string::npos) << r.body;
    }
  }
  while (EventRecord* r = EventListHead(l)) {
    EventRemove(r);
    EventRecordFree(r);
  }
}

TEST_F(WebRoutesTest, LevelsOfAnHour) {
  WebReply r = Get("/api/levels", {{"hour", "2026-07-03 23"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body.rfind("{\"hour\": \"2026-07-03 23:00:00.000\", \"hour_utc\": \"2026-07-03T23:00:00.000Z\", "
                         "\"marker\": \"2026-07-03 23:10:00.000\", \"marker_utc\": \"2026-07-03T23:10:00.000Z\"", 0),
            0u) << r.body;
  EXPECT_NE(r.body.find("\"left_max\": [-20,null,"), std::string::npos);
  EXPECT_NE(r.body.find("\"left_min\": [-40,null,"), std::string::npos);
  EXPECT_NE(r.body.find(",null,3], \"right_min\""), std::string::npos);
  EXPECT_EQ(Get("/api/levels", {{"hour", "2026-07-03 22"}}).status, 404);
}

// The first line shown runs to the newest event even when the filter hides that one; lengths
// count whole seconds, as the saved event log the tool reads keeps them.
TEST_F(WebRoutesTest, LogIsTheExportText) {
  WebReply r = Get("/api/log.tsv", {{"filter", "S"}});
  EXPECT_EQ(r.status, 200);
  // The second marker lasts 50 minutes, 23:10:00 to 00:00:00, because the two left-channel events
  // between them are hidden by the filter. Among the channel names, the one that is set gets a
  // line.
  EXPECT_EQ(r.body,
            "S=FM\nLRSE\tType\tChan\tDate\tDay\tTime\tLength\tText\n"
            "A\t0000\t000F\t2026-07-04\tSat\t00:00:00\t00:00:05.0\t- - NEW Hour - - audio/20260704_00.PCM\n"
            "A\t0000\t000F\t2026-07-03\tFri\t23:10:00\t00:50:00.0\t- - NEW Hour - - audio/20260703_23.PCM\n");
}

// A search finds its words on any day of the span asked for, letters without regard to case,
// newest first; what cannot be searched for is refused.
TEST_F(WebRoutesTest, SearchFindsWordsAcrossDays) {
  const std::string studio =
      "{\"time\": \"2026-07-04 00:00:05.250\", \"utc\": \"2026-07-04T00:00:05.250Z\", \"type\": 7, "
      "\"channels\": 8, \"text\": \"E: \\\"Studio\\\" \\\\ on\"}";
  struct Case {
    std::vector<std::pair<std::string, std::string>> args;
    int status;
    const char* body;  // the whole answer, or (for 400) a part of the error
  } cases[] = {
      {{{"q", "sTUDIO"}}, 200, nullptr},  // the answer above
      {{{"q", "studio"}, {"from", "2026-07-03"}, {"to", "2026-07-04"}}, 200, nullptr},
      {{{"q", "studio"}, {"from", "2026-07-03"}, {"to", "2026-07-03"}}, 200, "{\"events\": [], \"more\": false}\n"},
      {{{"q", "NEW Hour"}, {"from", "2026-07-03"}}, 200, "20260704_00.PCM\"},\n {\"time\": \"2026-07-03 23:10:00.000\""},
      {{{"q", "left channel"}, {"to", "2026-07-03"}}, 200, "\"text\": \"L: Program Restored Left Channel\"},\n {"},
      {{{"q", "no such words"}}, 200, "{\"events\": [], \"more\": false}\n"},
      {{{"q", "studio"}, {"logger", "1"}}, 200, "{\"events\": [], \"more\": false}\n"},
      {{{"q", ""}}, 400, "q must be 1 to 63"},
      {{}, 400, "q must be 1 to 63"},
      {{{"q", std::string(64, 'a')}}, 400, "q must be 1 to 63"},
      {{{"q", "studio"}, {"from", "2026-7-3"}}, 400, "from is not a local time"},
      {{{"q", "studio"}, {"to", "yesterday"}}, 400, "to is not a local time"},
      {{{"q", "studio"}, {"from", "2026-07-04"}, {"to", "2026-07-03"}}, 400, "from is after to"},
      {{{"q", "studio"}, {"logger", "8"}}, 400, "logger must be 0 to 7"},
      {{{"q", "studio"}, {"day", "2026-07-04"}}, 400, "unknown argument day"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0].second + (c.args.size() > 1 ? " " + c.args[1].first : ""));
    WebReply r = Get("/api/search", c.args);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 200 && !c.body) EXPECT_EQ(r.body, "{\"events\": [" + studio + "], \"more\": false}\n");
    else if (c.status == 200 && c.body[0] == '{') EXPECT_EQ(r.body, c.body);
    else EXPECT_NE(r.body.find(c.body), std::string::npos) << r.body;
  }
}

// Beyond the newest WEB_SEARCH_MATCHES matches the answer says there are more.
TEST_F(WebRoutesTest, SearchAnswersTheNewestMatchesAndSaysThereAreMore) {
  EventList* l = &Loggers[2].events;
  for (int i = 0; i < WEB_SEARCH_MATCHES + 1; i++)
    EventListAddTail(l, Make(EVENT_EXTERNAL, CHANNEL_EXTERNAL, At(2026, 7, 4, 12, 0, 0), "E: Tally ON"));
  WebEventCopyFree();
  ASSERT_EQ(WebEventCopyInit(), 0);
  WebReply r = Get("/api/search", {{"q", "tally"}, {"logger", "2"}});
  EXPECT_EQ(r.status, 200);
  size_t count = 0;
  for (size_t at = r.body.find("Tally"); at != std::string::npos; at = r.body.find("Tally", at + 1)) count++;
  EXPECT_EQ(count, size_t(WEB_SEARCH_MATCHES));
  EXPECT_NE(r.body.find("], \"more\": true}\n"), std::string::npos) << r.body.substr(r.body.size() - 80);
  while (EventRecord* e = EventListHead(l)) {
    EventRemove(e);
    EventRecordFree(e);
  }
}

TEST_F(WebRoutesTest, BadArgumentsAre400WithOneLineOfJson) {
  struct Case {
    const char* path;
    std::vector<std::pair<std::string, std::string>> args;
  };
  const Case cases[] = {
      {"/api/days", {{"logger", "8"}}},
      {"/api/days", {{"logger", "-1"}}},
      {"/api/days", {{"logger", "00"}}},
      {"/api/days", {{"logger", ""}}},
      {"/api/days", {{"logger", "1"}, {"logger", "1"}}},
      {"/api/days", {{"day", "2026-07-04"}}},
      {"/api/events", {}},
      {"/api/events", {{"day", "2026-7-4"}}},
      {"/api/events", {{"day", "2026-07-04 00:00:00"}}},
      {"/api/events", {{"day", "2026-13-01"}}},
      {"/api/events", {{"day", "2026-02-30"}}},  // not carried into March
      {"/api/events", {{"day", "2026-02- 4"}}},
      {"/api/events", {{"day", "2026-07-04"}, {"filter", "X"}}},
      {"/api/events", {{"day", "2026-07-04"}, {"filter", ""}}},
      {"/api/levels", {{"hour", "2026-07-04"}}},
      {"/api/levels", {{"hour", "2026-07-04 24"}}},
      {"/api/audio", {{"from", "2026-07-04 00:00:00"}}},
      {"/api/audio", {{"from", "2026-07-04 00:00:10"}, {"to", "2026-07-04 00:00:00"}}},
      {"/api/audio", {{"from", "2026-07-04 00:00:00"}, {"to", "2026-07-04 00:00:00"}}},
      {"/api/audio", {{"from", "2026-07-04 00:00:00"}, {"to", "2026-07-04 04:00:00.001"}}},
      {"/api/audio", {{"from", "2026-07-04 00:00:00.1234"}, {"to", "2026-07-04 01:00:00"}}},
      {"/api/audio", {{"from", "yesterday"}, {"to", "today"}}},
      {"/api/audio", {{"from", "2026-04-31 10:00:00"}, {"to", "2026-05-01 10:00:10"}}},
      {"/api/log.tsv", {{"filter", "SLREX"}}},
      {"/api/status", {{"logger", "x"}}},
      {"/metrics", {{"logger", "0"}}},
      {"/", {{"x", "1"}}},
  };
  // The trace names path and arguments, since many cases share a path.
  for (const Case& c : cases) {
    std::string trace = c.path;
    for (const auto& a : c.args) trace += " " + a.first + "=" + a.second;
    SCOPED_TRACE(trace);
    WebReply r = Get(c.path, c.args);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.type, "application/json");
    EXPECT_EQ(r.body.rfind("{\"error\": \"", 0), 0u) << r.body;
    // find gives the first line feed; finding it at the last position proves both that the body
    // ends with one and that it has no other.
    EXPECT_EQ(r.body.find('\n'), r.body.size() - 1) << r.body;
    EXPECT_FALSE(r.stream);
  }
}

// The storage folder was changed since 00:00 was recorded into audio/: the hour marker of the
// copy says where the hour went, and the block is found there.
TEST_F(WebRoutesTest, AudioOfAnHourInAFolderNoLongerSetIsFoundByItsMarker) {
  namespace fs = std::filesystem;
  // The working directory belongs to the whole process, so it is kept here and set back before the
  // test ends.
  fs::path old = fs::current_path();
  std::string tmp = (fs::temp_directory_path() / "kv-webaudio-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so tmp holds the real folder from here
  // on.
  ASSERT_NE(mkdtemp(tmp.data()), nullptr);
  // The marker's path "audio/20260704_00.PCM" is relative and is resolved from the working
  // directory.
  fs::current_path(tmp);
  fs::create_directories("audio");
  fs::create_directories("elsewhere");
  // The one folder set is empty, so a search by name there finds nothing and the marker has to
  // lead to the file.
  snprintf(Loggers[0].storagePaths[0], LOGGER_PATH_SIZE, "elsewhere/");
  HourFile hf{};
  hf.flags = HOURFILE_WRITE;
  snprintf(hf.formatName, sizeof hf.formatName, "PCM 16Bit");
  hf.sampleRate = 32000, hf.channels = 2, hf.bitsPerSample = 16;
  snprintf(hf.path, sizeof hf.path, "audio/20260704_00.PCM");
  ASSERT_EQ(HourFileCreate(&hf), 0);
  // One second of sound: 32000 samples of two channels at two bytes each, 128000 bytes. The block
  // asked for below is just as long.
  std::vector<uint8_t> second(32000 * 4, 1);
  EXPECT_EQ(FileWrite(hf.file, second.data(), int64_t(second.size())), int64_t(second.size()));
  HourFileClose(&hf);
  // Only the answers' status: the streams go with their replies at once.
  int found = Get("/api/audio", {{"from", "2026-07-04 00:00:00"}, {"to", "2026-07-04 00:00:01"}}).status;
  // This hour has a marker in the list, but its file was not created.
  int missing = Get("/api/audio", {{"from", "2026-07-03 23:10:00"}, {"to", "2026-07-03 23:10:01"}}).status;
  fs::current_path(old);
  EXPECT_EQ(found, 200);
  EXPECT_EQ(missing, 404) << "no file where its marker says";
  // With the working directory set back, the marker's relative path leads nowhere. The absolute
  // folder set here is what lets the same block be found again.
  snprintf(Loggers[0].storagePaths[0], LOGGER_PATH_SIZE, "%s/audio/", tmp.c_str());
  EXPECT_EQ(Get("/api/audio", {{"from", "2026-07-04 00:00:00"}, {"to", "2026-07-04 00:00:01"}}).status, 200)
      << "found by name in the folders, as before";
  fs::remove_all(tmp);
}

// The holds as the tool wrote them, read from the working folder at each request.
TEST_F(WebRoutesTest, HoldsListTheSpansKeptFromThePurge) {
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  char tmpl[] = "/tmp/kv_holds_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  ASSERT_EQ(chdir(tmpl), 0);
  EXPECT_EQ(Get("/api/holds").body, "[]\n") << "no file: no holds";
  std::ofstream(HOLD_FILE) << "HOLD 1 all 2026-07-03T10:30:00 2026-07-03T10:40:00 - 2026-07-04T09:00:00 {Complaint \"117\"}\n"
                              "HOLD 2 3 2026-07-03T11:00:00 2026-07-03T12:00:00 2026-07-05 2026-07-04T09:00:00 {court}\n";
  std::string all = Get("/api/holds").body, zero = Get("/api/holds", {{"logger", "0"}}).body;
  EXPECT_NE(all.find("{\"id\": 1, \"logger\": null, \"from\": \"2026-07-03 10:30:00.000\", \"from_utc\": "
                     "\"2026-07-03T10:30:00.000Z\", \"to\": \"2026-07-03 10:40:00.000\", \"to_utc\": "
                     "\"2026-07-03T10:40:00.000Z\", \"until\": null, \"active\": true, \"reason\": \"Complaint \\\"117\\\"\"}"),
            std::string::npos) << all;
  EXPECT_NE(all.find("\"id\": 2, \"logger\": 3"), std::string::npos) << all;
  EXPECT_EQ(zero.find("\"id\": 2"), std::string::npos) << "logger 3's hold listed for logger 0: " << zero;
  EXPECT_EQ(Get("/api/holds", {{"logger", "9"}}).status, 400);
  std::filesystem::remove_all(tmpl);
  ASSERT_EQ(chdir(here), 0);
}

// The page's chooser: every logger with its station's name; the page itself takes ?logger= only.
TEST_F(WebRoutesTest, StationsAreTheLoggersWithTheirNames) {
  WebReply r = Get("/api/stations");
  EXPECT_EQ(r.status, 200);
  // Each name as the snapshot has it (none taken here).
  EXPECT_EQ(r.body.rfind("{\"archive\": false, \"stations\": [{\"logger\": 0, \"name\": \"\"}, {\"logger\": 1, ", 0), 0u)
      << r.body;
  EXPECT_NE(r.body.find("{\"logger\": 7, \"name\": \"\"}]}\n"), std::string::npos) << r.body;
  EXPECT_EQ(Get("/api/stations", {{"logger", "1"}}).status, 400);
  EXPECT_EQ(Get("/", {{"logger", "1"}}).status, Get("/").status);
  EXPECT_EQ(Get("/", {{"day", "2026-07-03"}}).status, 400);
  EXPECT_EQ(Get("/app.js", {{"logger", "1"}}).status, 400);
}

// A day's manifest is found by the day alone, never by a name the request gives.
TEST_F(WebRoutesTest, ManifestArgumentsAreCheckedAndAMissingOneIs404) {
  EXPECT_EQ(Get("/api/manifest", {{"day", "2026-07-03"}}).status, 404);
  EXPECT_EQ(Get("/api/manifest", {{"day", "2026-07-03"}, {"signature", "1"}}).status, 404);
  EXPECT_EQ(Get("/api/manifest", {{"day", "20260703.sha256"}}).status, 400);
  EXPECT_EQ(Get("/api/manifest", {{"day", "2026-07-03"}, {"signature", "yes"}}).status, 400);
  EXPECT_EQ(Get("/api/manifest").status, 400);
}

TEST_F(WebRoutesTest, EverythingElseIs404) {
  // Near misses of real routes: a slash too many, capitals, the path of a source file, steps
  // upwards. A route has to match character for character.
  for (const char* path : {"", "/nope", "/api", "/api/", "/api/days/", "//api/days", "/API/DAYS",
                           "/index.html", "/resources/web/index.html", "/../kestrivon.cfg",
                           "/api/log.tsv/../../kestrivon.cfg", "/app.js/", "/health/"}) {
    SCOPED_TRACE(path);
    WebReply r = Get(path);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "{\"error\": \"no such page\"}\n");
  }
}

TEST_F(WebRoutesTest, NoticesReachTheCopyAndHourMarkersTrimIt) {
  EventRecord* later = Make(EVENT_VOICE_MUSIC, CHANNEL_STEREO, At(2026, 7, 4, 0, 30, 0), "S: Music");
  // The cutoff in 2000 is older than every event here, so this notice trims nothing.
  WebEventCopyLogged(0, later, At(2000, 1, 1, 0, 0, 0));
  EventRecordFree(later);  // the copy holds its own
  EXPECT_NE(Get("/api/events", {{"day", "2026-07-04"}}).body.find("S: Music"), std::string::npos);
  // A new hour with a cutoff after the first day: that day goes, as the engine trims it.
  EventRecord* marker = Make(EVENT_NEW_HOUR, CHANNEL_ALL, At(2026, 7, 4, 1, 0, 0), "- - NEW Hour - - audio/20260704_01.PCM");
  // The events of July 3 lie at 23:10, 23:58 and 23:59:00, all before the cutoff of 23:59:30.
  WebEventCopyLogged(0, marker, At(2026, 7, 3, 23, 59, 30));
  // Two events from the set-up, the music event and the new marker make four.
  EXPECT_EQ(Get("/api/days").body, "[{\"day\": \"2026-07-04\", \"events\": 4}]\n");
  // The newest marker's levels follow its history slots.
  LevelHistory* h = EventLevels(marker);
  // Slots are filled one at a time, each followed by its own notice. Slot 0 already holds -20 from
  // Make, which is why the expected row starts with it.
  h->leftMax[5] = -7;
  WebEventCopyLevels(0, marker);
  h->leftMax[6] = -8;
  WebEventCopyLevels(0, marker);
  EventRecordFree(marker);
  std::string levels = Get("/api/levels", {{"hour", "2026-07-04 01"}}).body;
  EXPECT_NE(levels.find("\"left_max\": [-20,null,null,null,null,-7,-8,null"), std::string::npos) << levels;
}

TEST_F(WebRoutesTest, TheDayIndexFollowsEveryNoticeAndTrim) {
  auto log = [](uint8_t type, TimeStamp t, const char* text, TimeStamp cutoff) {
    EventRecord* e = Make(type, type == EVENT_NEW_HOUR ? CHANNEL_ALL : CHANNEL_EXTERNAL, t, text);
    WebEventCopyLogged(0, e, cutoff);
    EventRecordFree(e);
  };
  TimeStamp never = At(2000, 1, 1, 0, 0, 0);
  // The day's newest event lasts until the newest of all, even when that begins a new day.
  log(EVENT_EXTERNAL, At(2026, 7, 5, 0, 0, 7, 250), "E: next day", never);
  EXPECT_EQ(Get("/api/days").body,
            "[{\"day\": \"2026-07-05\", \"events\": 1}, {\"day\": \"2026-07-04\", \"events\": 2}, "
            "{\"day\": \"2026-07-03\", \"events\": 3}]\n");
  std::string day = Get("/api/events", {{"day", "2026-07-04"}, {"filter", "E"}}).body;
  EXPECT_NE(day.find("\"length_ms\": 86402000, \"text\": \"E: \\\"Studio"), std::string::npos) << day;
  // A record older than the head (a clock set back) starts a run of its own day.
  log(EVENT_EXTERNAL, At(2026, 7, 3, 23, 59, 30), "E: late", never);
  log(EVENT_EXTERNAL, At(2026, 7, 5, 0, 1, 0), "E: again", never);
  EXPECT_EQ(Get("/api/days").body,
            "[{\"day\": \"2026-07-05\", \"events\": 1}, {\"day\": \"2026-07-03\", \"events\": 1}, "
            "{\"day\": \"2026-07-05\", \"events\": 1}, {\"day\": \"2026-07-04\", \"events\": 2}, "
            "{\"day\": \"2026-07-03\", \"events\": 3}]\n");
  day = Get("/api/events", {{"day", "2026-07-03"}}).body;
  EXPECT_NE(day.find("E: late"), std::string::npos) << day;
  EXPECT_NE(day.find("L: Program Restored"), std::string::npos) << day;
  // A trim through the middle: what goes leaves the runs of one day side by side, one run again.
  log(EVENT_NEW_HOUR, At(2026, 7, 5, 1, 0, 0), "- - NEW Hour - - audio/20260705_01.PCM", At(2026, 7, 4, 12, 0, 0));
  EXPECT_EQ(Get("/api/days").body, "[{\"day\": \"2026-07-05\", \"events\": 3}]\n");
  EXPECT_EQ(Get("/api/events", {{"day", "2026-07-04"}}).body, "[]\n");
  EXPECT_EQ(Get("/api/levels", {{"hour", "2026-07-04 00"}}).status, 404);
  EXPECT_EQ(Get("/api/levels", {{"hour", "2026-07-05 01"}}).status, 200);
  day = Get("/api/events", {{"day", "2026-07-05"}}).body;
  EXPECT_NE(day.find("\"length_ms\": 3540000, \"text\": \"E: again"), std::string::npos) << day;
}

TEST_F(WebRoutesTest, ManyNoticesWhileAnotherThreadReads) {
  std::atomic<bool> done{false};
  // The thread uses done by reference, so it must be joined before this function returns.
  std::thread reader([&] {
    while (!done.load()) {
      WebReply r = Get("/api/days");
      ASSERT_EQ(r.status, 200);
    }
  });
  EventRecord* e = Make(EVENT_EXTERNAL, CHANNEL_EXTERNAL, At(2026, 7, 4, 2, 0, 0), "E: pulse");
  for (int i = 0; i < 3000; i++) {
    // i / 60 ends at 49 and i % 60 at 59, so the times run from 02:00:00 to 02:49:59, in order and
    // within one day.
    e->time = At(2026, 7, 4, 2, i / 60, i % 60);
    WebEventCopyLogged(0, e, At(2000, 1, 1, 0, 0, 0));
  }
  EventRecordFree(e);
  done = true;
  reader.join();
  // The two events the day had plus 3000 notices; one lost or doubled during the reads would
  // change the sum.
  EXPECT_EQ(Get("/api/days").body, "[{\"day\": \"2026-07-04\", \"events\": 3002}, {\"day\": \"2026-07-03\", \"events\": 3}]\n");
  // The external event loaded at the start is not in this count, which is of notices: 3000, not
  // 3001.
  EXPECT_EQ(WebEventCopyLoggedCount(0, EVENT_EXTERNAL), 3000u);
}

}  // namespace
