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
    default:
      // The loudness alarms are logged with the error type, under their own kind.
      if (text && (strncmp(text, "Loudness ", 9) == 0 || strncmp(text, "True Peak Over", 14) == 0)) return "loudness";
      return "error";
  }
}

namespace {

const struct {
  const char* word;
  uint32_t bit;
} ALARM_KINDS[] = {
    {"hour", ALARM_KIND_HOUR},         {"restart", ALARM_KIND_RESTART},
    {"dead-air", ALARM_KIND_DEAD_AIR}, {"restored", ALARM_KIND_RESTORED},
    {"external", ALARM_KIND_EXTERNAL}, {"error", ALARM_KIND_ERROR},
    {"voice", ALARM_KIND_VOICE},       {"music", ALARM_KIND_MUSIC},
    {"loudness", ALARM_KIND_LOUDNESS},
    {"title", ALARM_KIND_TITLE},
};

}  // namespace

uint32_t AlarmKindBit(const char* kind) {
  for (const auto& k : ALARM_KINDS)
    if (strcmp(kind, k.word) == 0) return k.bit;
  return 0;
}

uint32_t AlarmKindsParse(const char* words, char* bad, size_t badSize) {
  if (bad && badSize) bad[0] = '\0';
  if (!words || !words[0]) return ALARM_KINDS_DEFAULT;
  uint32_t kinds = 0;
  for (const char* p = words; *p;) {
    size_t n = strcspn(p, ",");
    char word[ALARM_KIND_CHARS + 20];
    snprintf(word, sizeof word, "%.*s", (int)(n < sizeof word ? n : sizeof word - 1), p);
    uint32_t bit = strcmp(word, "all") == 0 ? ALARM_KINDS_ALL : AlarmKindBit(word);
    if (bit == 0 && n > 0 && bad && badSize && !bad[0]) TextCopy(bad, badSize, word);
    kinds |= bit;
    p += n;
    if (*p == ',') p++;
  }
  // A mistyped list still pages: an alarm sent too often beats one never sent.
  return kinds ? kinds : ALARM_KINDS_DEFAULT;
}

bool AlarmTakes(uint32_t kinds, const AlarmEvent& e) { return (kinds & AlarmKindBit(e.kind)) != 0; }

bool AlarmJoin(AlarmEvent* into, const AlarmEvent& e) {
  bool change = strcmp(e.kind, "dead-air") == 0 || strcmp(e.kind, "restored") == 0;
  if (!change || into->logger != e.logger || strcmp(into->kind, e.kind) != 0 ||
      (into->channels & e.channels) != 0)
    return false;
  into->channels = static_cast<uint8_t>(into->channels | e.channels);
  if (e.channels & CHANNEL_STEREO) into->type = e.type;
  size_t used = strlen(into->text);
  snprintf(into->text + used, sizeof into->text - used, "; %s", e.text);
  return true;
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
  if (logger >= 0 && logger < LOGGER_COUNT)
    TextCopy(out->station, sizeof out->station, LoggerStationName(logger));
  TextCopy(out->text, sizeof out->text, r->text);
}

// Length of the UTF-8 sequence at p (1-4), or 0 when it is not a whole, shortest one.
static int AlarmUtf8Length(const unsigned char* p) {
  int n = p[0] >= 0xF0 && p[0] <= 0xF4 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC2 && p[0] < 0xE0 ? 2 : 0;
  // The closing zero fails this test too, so a sequence cut off by the end of the string is
  // refused before anything beyond it is read.
  for (int i = 1; i < n; i++)
    if ((p[i] & 0xC0) != 0x80) return 0;
  // E0 9F BF would spell U+07FF, which fits in two bytes, so it is refused.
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
  out.append(", \"station\": ");
  AlarmJsonText(&out, e.station);
  out.push_back('}');
  return out;
}
