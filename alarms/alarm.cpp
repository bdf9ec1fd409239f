// Event copies for the alarms: kind words, the shown time and the JSON body.
#include "alarms/alarm.h"

#include <cstdio>
#include <cstring>

#include "model/timestamp.h"
#include "store/textfile.h"

const char* AlarmKindOf(uint8_t type, const char* text) {
  switch (type) {
    case EVENT_NEW_HOUR: return "hour";
    case EVENT_RESTART: return "restart";
    case EVENT_DEAD_AIR_LEFT:
    case EVENT_DEAD_AIR_RIGHT:
    case EVENT_DEAD_AIR_STEREO: return "dead-air";
    case EVENT_RESTORED_LEFT_OLD:
    case EVENT_RESTORED:
    case EVENT_RESTORED_STEREO: return "restored";
    case EVENT_EXTERNAL: return "external";
    case EVENT_VOICE_MUSIC: return text && strstr(text, "Voice") ? "voice" : "music";
    case EVENT_STREAM_TITLE: return "title";
    default: return "error";
  }
}

void AlarmEventFrom(const EventRecord* r, int logger, AlarmEvent* out) {
  *out = AlarmEvent{};
  out->logger = logger;
  out->type = r->type;
  out->channels = r->channels;
  CalendarTime c = TimeToCalendarShown(r->time);
  snprintf(out->time, sizeof out->time, "%04d-%02d-%02d %02d:%02d:%02d.%03d", c.year, c.month,
           c.monthDay, c.hour, c.minute, c.second, c.millisecond);
  TextCopy(out->kind, sizeof out->kind, AlarmKindOf(r->type, r->text));
  TextCopy(out->text, sizeof out->text, r->text);
}

// A title, like voice and music, tells what is on air; none of them is an alarm.
bool AlarmIsVoiceOrMusic(const AlarmEvent& e) {
  return e.type == EVENT_VOICE_MUSIC || e.type == EVENT_STREAM_TITLE;
}

// Length of the UTF-8 sequence at p (1-4), or 0 when it is not a whole, shortest one.
static int AlarmUtf8Length(const unsigned char* p) {
  int n = p[0] >= 0xF0 && p[0] <= 0xF4 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC2 && p[0] < 0xE0 ? 2 : 0;
  for (int i = 1; i < n; i++)
    if ((p[i] & 0xC0) != 0x80) return 0;
  if (n == 3 && p[0] == 0xE0 && p[1] < 0xA0) return 0;
  if (n == 4 && ((p[0] == 0xF0 && p[1] < 0x90) || (p[0] == 0xF4 && p[1] > 0x8F))) return 0;
  return n;
}

static void AlarmJsonText(std::string* out, const char* text) {
  out->push_back('"');
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    unsigned char ch = *p;
    if (ch == '"' || ch == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(ch));
      p++;
    } else if (ch < 0x20 || ch == 0x7F) {
      TextAppendF(out, "\\u%04x", ch);
      p++;
    } else if (ch < 0x80) {
      out->push_back(static_cast<char>(ch));
      p++;
    } else if (int n = AlarmUtf8Length(p)) {
      out->append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
      p += n;
    } else {
      TextAppendF(out, "\\u%04x", ch);  // an old file's Latin-1 byte
      p++;
    }
  }
  out->push_back('"');
}

std::string AlarmJson(const AlarmEvent& e, const char* host) {
  std::string out;
  TextAppendF(&out, "{\"logger\": %d, \"time\": ", e.logger);
  AlarmJsonText(&out, e.time);
  TextAppendF(&out, ", \"type\": %u, \"kind\": ", e.type);
  AlarmJsonText(&out, e.kind);
  TextAppendF(&out, ", \"channels\": %u, \"text\": ", e.channels);
  AlarmJsonText(&out, e.text);
  out.append(", \"host\": ");
  AlarmJsonText(&out, host ? host : "");
  out.push_back('}');
  return out;
}
