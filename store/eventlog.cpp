// The event log file: "VERSION 2.0", one EVNT line per event (newest first), four level
// history blocks after each hour marker; also reads version 1.0 and the unversioned layout.
#include "store/eventlog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "store/config.h"
#include "store/hourstore.h"
#include "store/textfile.h"

static const char kHistoryKeys[LEVEL_ARRAYS][5] = {"LMAX", "LMIN", "RMAX", "RMIN"};

/*=== loading ===*/

// The channel mask of the unversioned layout, which had no mask field.
static uint8_t EventLogOldMask(uint8_t type) {
  switch (type) {
    case 0: case 7: case 8: return CHANNEL_ALL;
    case 1: case 4: return CHANNEL_LEFT;
    case 2: case 5: return CHANNEL_RIGHT;
    case 3: case 6: return CHANNEL_STEREO;
    default: return CHANNEL_ANY;
  }
}

// The number at offset in p, or 0 when the line ends before it.
static int32_t EventLogField(const char* p, size_t length, size_t offset) {
  return offset <= length ? TextDigits(p + offset) : 0;
}

EventRecord* EventLogLineParse(const char* p, int version) {
  const char* e = p;
  uint32_t code = TextHex(p, &e);
  uint8_t type = static_cast<uint8_t>(code >> 4 & 0xF);
  uint8_t channels;
  if (version == 0) {
    channels = EventLogOldMask(type);
  } else {
    uint32_t mask = TextHex(e, &e) & 0xFF;
    channels = mask ? static_cast<uint8_t>(mask) : static_cast<uint8_t>(CHANNEL_ANY);
  }
  // Date, time and text stand at fixed places after the blank that ends the last number.
  size_t length = strlen(e);
  char text[EVENT_TEXT_SIZE] = "";
  if (length >= 21) {
    int n = 0;
    for (const unsigned char* t = reinterpret_cast<const unsigned char*>(e + 21);
         n < EVENT_TEXT_SIZE - 1 && *t >= 0x20; t++)
      text[n++] = static_cast<char>(*t);
    text[n] = '\0';
  }
  EventRecord* r = EventRecordMake(type == EVENT_NEW_HOUR, text);
  if (!r) return nullptr;
  EventCodeUnpack(r, code);
  r->channels = channels;
  auto upTo = [](int32_t v, int32_t high) { return v > high ? high : v; };
  CalendarTime c{};
  c.year = static_cast<int16_t>(upTo(EventLogField(e, length, 1), INT16_MAX));
  c.month = static_cast<int8_t>(upTo(EventLogField(e, length, 6), INT8_MAX));
  c.monthDay = static_cast<int8_t>(upTo(EventLogField(e, length, 9), INT8_MAX));
  c.hour = static_cast<int8_t>(upTo(EventLogField(e, length, 12), INT8_MAX));
  c.minute = static_cast<int8_t>(upTo(EventLogField(e, length, 15), INT8_MAX));
  c.second = static_cast<int8_t>(upTo(EventLogField(e, length, 18), INT8_MAX));
  r->time = TimeFromCalendar(c);
  return r;
}

static EventRecord* EventLogLineLoad(EventList* list, EventRecord** marker, const char* p,
                                     int version) {
  EventRecord* r = EventLogLineParse(p, version);
  if (!r) return nullptr;
  if (r->shape == EVENT_SHAPE_HOUR_MARKER && !*marker) *marker = r;
  EventListAddTail(list, r);  // complete first: the day index reads its fields
  return r;
}

static void EventLogHistoryLoad(EventRecord* target, int array, const char* p) {
  LevelHistory* h = EventLevels(target);
  if (!h) return;
  const char* e = p;
  int32_t start = TextNumber(p, &e);
  if (start < 0 || start >= LEVEL_SLOTS) return;
  int8_t* slots = LevelHistoryArray(h, array);
  const char* q = e;  // kept in a register: the loop below reads most of the file
  for (int slot = start; slot < LEVEL_SLOTS; slot++) {
    while (*q == ' ') q++;
    if (static_cast<unsigned char>(*q) < ' ') break;
    int high = TextHexDigit(q[0]);
    int low = high >= 0 ? TextHexDigit(q[1]) : -1;
    if (low >= 0 && (q[2] == ' ' || q[2] == '\0')) {
      // The common "%2.2X " item, read without the general number reader.
      slots[slot] = static_cast<int8_t>(high << 4 | low);
      q += 2;
      continue;
    }
    // An item that is no hex number reads as 0 without moving on (so fills the rest with 0).
    const char* after = q;
    slots[slot] = static_cast<int8_t>(TextHex(q, &after) & 0xFF);
    q = after;
  }
}

int EventLogLoadFile(int logger, const char* path) {
  if (logger < 0) logger = 0;
  if (logger >= LOGGER_COUNT) logger = LOGGER_COUNT - 1;
  return EventLogLoadList(&Loggers[logger].events, &Loggers[logger].hourMarker, path);
}

int EventLogLoadList(EventList* list, EventRecord** hourMarker, const char* path) {
  TextReader r;
  if (TextReaderOpen(&r, path) != 0) return 1;
  int version = 0;
  if (TextReaderNext(&r) >= 0) {
    if (strncmp(r.line, "VERSION 1.0", 11) == 0) version = 1;
    else if (strncmp(r.line, "VERSION 2.0", 11) == 0) version = 2;
  }
  EventRecord* target = nullptr;
  while (TextReaderNext(&r) >= 0) {
    const char* line = r.line;
    if (version == 1) {
      EventLogLineLoad(list, hourMarker, line, version);
      continue;
    }
    if (strlen(line) < 4) continue;
    if (memcmp(line, "EVNT", 4) == 0) {
      EventRecord* e = EventLogLineLoad(list, hourMarker, line + 4, version);
      if (e && e->shape == EVENT_SHAPE_HOUR_MARKER) target = e;
      continue;
    }
    for (int a = 0; a < LEVEL_ARRAYS; a++) {
      if (memcmp(line, kHistoryKeys[a], 4) == 0) {
        if (target) EventLogHistoryLoad(target, a, line + 4);
        break;
      }
    }
  }
  TextReaderClose(&r);
  return 0;
}

int EventLogNameCheck(const char* name, char* why, int whySize) {
  const char* reason = nullptr;
  int kind = FILE_KIND_NONE;
  if (!TextNameUsable(name))
    reason = "not a usable file name";
  else if (HourFileNameIs(name))
    reason = "the name of an hour file";
  else if (strcmp(name, CONFIG_FILE_NAME) == 0 || FileSame(name, CONFIG_FILE_NAME))
    reason = "the configuration file";
  else if ((kind = FileKindOf(name)) == FILE_KIND_FOLDER)
    reason = "a folder";
  else if (kind == FILE_KIND_OTHER)
    reason = "not a regular file";
  if (!reason) return 0;
  snprintf(why, static_cast<size_t>(whySize), "%s", reason);
  return 1;
}

int EventLogLoad(int logger) {
  if (logger < 0) logger = 0;
  if (logger >= LOGGER_COUNT) logger = LOGGER_COUNT - 1;
  if (!TextNameUsable(Loggers[logger].logFileName)) return 1;
  char path[LOGGER_PATH_SIZE];
  TextCopy(path, sizeof path, Loggers[logger].logFileName);
  int kind = FileKindOf(path);
  if (kind == FILE_KIND_FOLDER || kind == FILE_KIND_OTHER) {
    // Perhaps the storage folder named by mistake: never moved aside, never replaced. The
    // events are kept in the journal beside it until a save can take the name.
    Printf("Event log <%s> is not a regular file: not loaded; events are kept in <%s.journal>\n",
           path, path);
    return 1;
  }
  int rc = EventLogLoadFile(logger, path);
  if (rc != 0 && kind == FILE_KIND_REGULAR) {
    // The hourly save would replace a log that exists but cannot be read, and the station's
    // history with it: move it aside first, so the new log starts beside it.
    std::string aside = std::string(path) + ".unreadable";
    if (FileRename(path, aside.c_str()) == 0)
      Printf("Event log <%s> cannot be read; kept as <%s>\n", path, aside.c_str());
    else
      Printf("Event log <%s> cannot be read and cannot be moved aside\n", path);
  }
  return rc;
}

/*=== saving ===*/

static const char kHex[] = "0123456789ABCDEF";

static char* PutDigits(char* o, int v, int width) {
  for (int i = width - 1; i >= 0; i--, v /= 10) o[i] = static_cast<char>('0' + v % 10);
  return o + width;
}

static char* PutHex4(char* o, unsigned v) {
  for (int i = 3; i >= 0; i--, v >>= 4) o[i] = kHex[v & 0xF];
  return o + 4;
}

// "EVNT %4.4X %4.4X %4.4d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d %s\n", built by hand: the hourly
// save writes tens of thousands of these on the thread that drains the audio buffers.
void EventLogLineFormat(std::string* out, const EventRecord* r) {
  char line[40 + EVENT_TEXT_SIZE];  // 35 fixed characters, the text, the line feed
  char* o = line;
  memcpy(o, "EVNT ", 5);
  o = PutHex4(o + 5, EventCodeWord(r));
  *o++ = ' ';
  o = PutHex4(o, r->channels);
  *o++ = ' ';
  // The shown form: a time of day made negative by back-dating past midnight is written as
  // 00:00:00 of the same day, so it reads back into the same day group.
  CalendarTime c = TimeToCalendarShown(r->time);
  o = PutDigits(o, c.year, 4);
  *o++ = '-';
  o = PutDigits(o, c.month, 2);
  *o++ = '-';
  o = PutDigits(o, c.monthDay, 2);
  *o++ = ' ';
  o = PutDigits(o, c.hour, 2);
  *o++ = ':';
  o = PutDigits(o, c.minute, 2);
  *o++ = ':';
  o = PutDigits(o, c.second, 2);
  *o++ = ' ';
  // The text as a reload reads it: a control character would end it there anyway, and a
  // line feed written out would start a line of its own.
  for (int i = 0; i < EVENT_TEXT_SIZE - 1; i++) {
    unsigned char ch = static_cast<unsigned char>(r->text[i]);
    if (ch < 0x20) break;
    *o++ = static_cast<char>(ch);
  }
  *o++ = '\n';
  out->append(line, static_cast<size_t>(o - line));
}

// The four history blocks: "\nLMAX %d " before slots 0, 32, ... and "%2.2X " per slot, then
// one "\n".
static void EventLogHistoryFormat(std::string* out, const LevelHistory* h) {
  char buf[LEVEL_ARRAYS * 8 * 12 + LEVEL_ARRAYS * LEVEL_SLOTS * 3 + 2];
  char* o = buf;
  for (int a = 0; a < LEVEL_ARRAYS; a++) {
    const int8_t* slots = LevelHistoryArray(h, a);
    for (int i = 0; i < LEVEL_SLOTS; i++) {
      if (i % 32 == 0) {
        *o++ = '\n';
        memcpy(o, kHistoryKeys[a], 4);
        o += 4;
        *o++ = ' ';
        o = PutDigits(o, i, i >= 100 ? 3 : (i >= 10 ? 2 : 1));
        *o++ = ' ';
      }
      uint8_t v = static_cast<uint8_t>(slots[i]);
      *o++ = kHex[v >> 4];
      *o++ = kHex[v & 0xF];
      *o++ = ' ';
    }
  }
  *o++ = '\n';
  out->append(buf, static_cast<size_t>(o - buf));
}

void EventLogRecordFormat(std::string* out, const EventRecord* r, const LevelHistory* levels) {
  EventLogLineFormat(out, r);
  if (r->type != EVENT_NEW_HOUR) return;
  if (levels) {
    EventLogHistoryFormat(out, levels);
    return;
  }
  // An ordinary-shape record of type 0 has no history of its own: write the no-data history
  // a fresh marker has.
  LevelHistory empty;
  LevelHistorySetNoData(&empty);
  EventLogHistoryFormat(out, &empty);
}

void EventLogFormat(std::string* out) {
  out->append("VERSION 2.0\n");
  for (EventRecord* r = EventListHead(&Loggers[0].events); r; r = EventNext(r))
    EventLogRecordFormat(out, r, EventLevels(r));
}

int EventLogSaveTo(const char* path) {
  std::string text;
  text.reserve(1 << 20);
  EventLogFormat(&text);
  return TextFileReplace(path, text.data(), text.size());
}
