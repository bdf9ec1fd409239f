// Event copies for the alarms: kind words, the shown time and the JSON body.
#include <gtest/gtest.h>

#include "alarms/alarm.h"
#include "model/logger.h"
#include "model/timestamp.h"

namespace {

EventRecord Record(uint8_t type, uint8_t channels, const char* text, TimeStamp t) {
  EventRecord r{};
  r.type = type;
  r.channels = channels;
  r.time = t;
  // snprintf cuts a text longer than the record's field and still terminates it.
  snprintf(r.text, sizeof r.text, "%s", text);
  return r;
}

TEST(Alarm, KindOfEveryType) {
  struct Case {
    uint8_t type;
    const char* text;
    const char* kind;
  } cases[] = {
      {EVENT_NEW_HOUR, "- - NEW Hour - - x", "hour"},
      {EVENT_RESTART, " - - Restart - -", "restart"},
      {EVENT_DEAD_AIR_LEFT, "L: Dead-Air Detected Left Channel", "dead-air"},
      {EVENT_DEAD_AIR_RIGHT, "", "dead-air"},
      {EVENT_DEAD_AIR_STEREO, "", "dead-air"},
      {EVENT_RESTORED_LEFT_OLD, "", "restored"},
      {EVENT_RESTORED, "R: Program Restored Right Channel", "restored"},
      {EVENT_RESTORED_STEREO, "", "restored"},
      {EVENT_EXTERNAL, "E: COM1 CTS line HIGH", "external"},
      {EVENT_HOURFILE_ERROR, "REC0: no audio for 5 s", "error"},
      {EVENT_HOURFILE_ERROR, "Loudness High: -17.8 LUFS for 60 s", "loudness"},
      {EVENT_HOURFILE_ERROR, "True Peak Over Ended: highest +0.4 dBTP", "loudness"},
      {EVENT_VOICE_MUSIC, "S: Voice", "voice"},
      {EVENT_VOICE_MUSIC, "L: Music", "music"},
      {15, "", "error"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(AlarmKindOf(c.type, c.text), c.kind) << int(c.type) << " " << c.text;
  }
}

TEST(Alarm, CopyCarriesTheShownTimeToTheMillisecond) {
  TimeStamp t = TimeAdd(TimeMake(TimeDayOfDate(2026, 12, 18), 0),
                        TimeMake(0, ((14 * 60 + 5) * 60 + 9) * 1000 + 70));
  EventRecord r = Record(EVENT_DEAD_AIR_STEREO, CHANNEL_STEREO, "S: Dead-Air Detected Stereo", t);
  AlarmEvent e;
  AlarmEventFrom(&r, 3, &e);
  EXPECT_EQ(e.logger, 3);
  EXPECT_STREQ(e.time, "2026-12-18 14:05:09.070");
  EXPECT_STREQ(e.kind, "dead-air");
  EXPECT_EQ(e.type, EVENT_DEAD_AIR_STEREO);
  EXPECT_EQ(e.channels, CHANNEL_STEREO);
  // Back-dated before midnight: shown as the day's first moment, never a negative field.
  r.time.day = TimeDayOfDate(2026, 12, 18);
  r.time.ms = -2000;
  AlarmEventFrom(&r, 0, &e);
  EXPECT_STREQ(e.time, "2026-12-18 00:00:00.000");
}

TEST(Alarm, JsonBodyInOrderWithTextsEscaped) {
  EventRecord r = Record(EVENT_EXTERNAL, CHANNEL_EXTERNAL, "", TimeMake(TimeDayOfDate(2026, 1, 2), 3000));
  struct Case {
    const char* text;
    const char* json;  // the "text" field as it must appear
  } cases[] = {
      {"E: COM1 CTS line HIGH", "\"E: COM1 CTS line HIGH\""},
      {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
      {"tab\there\x01", "\"tab\\u0009here\\u0001\""},
      {"Studio \xC3\xA9t\xC3\xA9", "\"Studio \xC3\xA9t\xC3\xA9\""},  // UTF-8 stays
      {"Caf\xE9 \xFF", "\"Caf\\u00e9 \\u00ff\""},                      // Latin-1 bytes
      {"cut \xC3", "\"cut \\u00c3\""},                                 // a torn sequence
      {"\xE0\x80\xAF", "\"\\u00e0\\u0080\\u00af\""},                   // overlong form
  };
  for (const Case& c : cases) {
    snprintf(r.text, sizeof r.text, "%s", c.text);
    AlarmEvent e;
    AlarmEventFrom(&r, 0, &e);
    EXPECT_EQ(AlarmJson(e, "studio-1"),
              std::string("{\"logger\": 0, \"time\": \"2026-01-02 00:00:03.000\", \"type\": 7, "
                          "\"kind\": \"external\", \"channels\": 8, \"text\": ") +
                  c.json + ", \"host\": \"studio-1\", \"station\": \"\"}")
        << c.text;
  }
}

TEST(Alarm, CarriesTheStationName) {
  snprintf(Loggers[2].channelNames[CHANNEL_NAME_STEREO], LOGGER_NAME_SIZE, "%s", "Radio \"Two\"");
  EventRecord r = Record(EVENT_EXTERNAL, CHANNEL_EXTERNAL, "E: x", TimeMake(TimeDayOfDate(2026, 1, 2), 0));
  AlarmEvent e;
  AlarmEventFrom(&r, 2, &e);
  Loggers[2].channelNames[CHANNEL_NAME_STEREO][0] = '\0';
  EXPECT_STREQ(e.station, "Radio \"Two\"");
  std::string json = AlarmJson(e, "h");
  EXPECT_NE(json.find(", \"station\": \"Radio \\\"Two\\\"\"}"), std::string::npos) << json;
}

TEST(Alarm, KindListsNameWhatAnAlarmTakes) {
  struct Case {
    const char* words;
    uint32_t kinds;
    const char* bad;
  } cases[] = {
      {"", ALARM_KINDS_DEFAULT, ""},
      {"all", ALARM_KINDS_ALL, ""},
      {"dead-air,restored,error", ALARM_KIND_DEAD_AIR | ALARM_KIND_RESTORED | ALARM_KIND_ERROR, ""},
      {"voice", ALARM_KIND_VOICE, ""},
      {"loudness,dead-air", ALARM_KIND_LOUDNESS | ALARM_KIND_DEAD_AIR, ""},
      {"hour,,restart", ALARM_KIND_HOUR | ALARM_KIND_RESTART, ""},
      {"dead-air,silence", ALARM_KIND_DEAD_AIR, "silence"},
      {"allx", ALARM_KINDS_DEFAULT, "allx"},  // nothing known: sent as by default, never silenced
  };
  for (const Case& c : cases) {
    char bad[32] = "unchanged";
    EXPECT_EQ(AlarmKindsParse(c.words, bad, sizeof bad), c.kinds) << c.words;
    EXPECT_STREQ(bad, c.bad) << c.words;
  }
  AlarmEvent e{};
  snprintf(e.kind, sizeof e.kind, "music");
  EXPECT_FALSE(AlarmTakes(ALARM_KINDS_DEFAULT, e));
  EXPECT_TRUE(AlarmTakes(ALARM_KIND_MUSIC, e));
}

TEST(Alarm, OneChangeOnSeveralChannelsIsOneAlarm) {
  TimeStamp t = TimeMake(TimeDayOfDate(2026, 1, 2), 5000);
  auto make = [&](uint8_t type, uint8_t mask, const char* text, int logger) {
    EventRecord r = Record(type, mask, text, t);
    AlarmEvent e;
    AlarmEventFrom(&r, logger, &e);
    return e;
  };
  AlarmEvent left = make(EVENT_DEAD_AIR_LEFT, CHANNEL_LEFT, "L: Dead-Air Detected Left Channel", 0);
  AlarmEvent joined = left;
  ASSERT_TRUE(AlarmJoin(&joined, make(EVENT_DEAD_AIR_RIGHT, CHANNEL_RIGHT, "R: Dead-Air Detected Right Channel", 0)));
  ASSERT_TRUE(AlarmJoin(&joined, make(EVENT_DEAD_AIR_STEREO, CHANNEL_STEREO, "S: Dead-Air Detected Stereo", 0)));
  EXPECT_EQ(joined.channels, CHANNEL_LEFT | CHANNEL_RIGHT | CHANNEL_STEREO);
  EXPECT_EQ(joined.type, EVENT_DEAD_AIR_STEREO);
  EXPECT_STREQ(joined.text,
               "L: Dead-Air Detected Left Channel; R: Dead-Air Detected Right Channel; S: Dead-Air Detected Stereo");
  EXPECT_STREQ(joined.time, left.time);
  struct Case {
    const char* why;
    AlarmEvent e;
  } refused[] = {
      {"another kind", make(EVENT_RESTORED, CHANNEL_RIGHT, "R: Program Restored Right Channel", 0)},
      {"another logger", make(EVENT_DEAD_AIR_RIGHT, CHANNEL_RIGHT, "R: x", 1)},
      {"the same channel", make(EVENT_DEAD_AIR_LEFT, CHANNEL_LEFT, "L: x", 0)},
      {"no change of programme", make(EVENT_EXTERNAL, CHANNEL_EXTERNAL, "E: x", 0)},
  };
  for (Case& c : refused) {
    AlarmEvent into = left;
    EXPECT_FALSE(AlarmJoin(&into, c.e)) << c.why;
    EXPECT_EQ(into.channels, CHANNEL_LEFT) << c.why;
    EXPECT_STREQ(into.text, left.text) << c.why;
  }
}

}  // namespace
