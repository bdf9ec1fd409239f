// Event copies for the alarms: kind words, the shown time and the JSON body.
#include <gtest/gtest.h>

#include "alarms/alarm.h"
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
      {EVENT_VOICE_MUSIC, "S: Voice", "voice"},
      {EVENT_VOICE_MUSIC, "L: Music", "music"},
      {15, "", "error"},
  };
  // The rows with empty text show that the type alone decides their kind. Voice and music share
  // one type, so there only the text can tell them apart. The last row passes a bare number, 15,
  // and expects "error".
  for (const Case& c : cases) {
    EXPECT_STREQ(AlarmKindOf(c.type, c.text), c.kind) << int(c.type) << " " << c.text;
  }
}

TEST(Alarm, CopyCarriesTheShownTimeToTheMillisecond) {
  // The milliseconds work out as 14:05:09 = 50,709 s, so 50,709,070 ms into the day. The 70 checks
  // that the fraction is padded to ".070".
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
  EXPECT_FALSE(AlarmIsVoiceOrMusic(e));
  // Back-dated before midnight: shown as the day's first moment, never a negative field.
  r.time.day = TimeDayOfDate(2026, 12, 18);
  r.time.ms = -2000;
  // Two seconds before midnight must neither roll back to 17 December nor print a minus sign.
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
    // One record serves all rows, with only its text replaced; the time, type and channels in the
    // expected body stay fixed.
    snprintf(r.text, sizeof r.text, "%s", c.text);
    AlarmEvent e;
    AlarmEventFrom(&r, 0, &e);
    EXPECT_EQ(AlarmJson(e, "studio-1"),
              std::string("{\"logger\": 0, \"time\": \"2026-01-02 00:00:03.000\", \"type\": 7, "
                          "\"kind\": \"external\", \"channels\": 8, \"text\": ") +
                  c.json + ", \"host\": \"studio-1\"}")
        << c.text;
  }
}

}  // namespace
