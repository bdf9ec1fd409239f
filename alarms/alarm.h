// One logged event as the alarms pass it on: a copy made on the main thread with its time
// and kind already in words, so the hook and webhook threads never touch the event list.
#pragma once
#include <cstdint>
#include <string>

#include "model/eventlist.h"
#include "model/logger.h"

enum {
  ALARM_TIME_CHARS = 40,  // "YYYY-MM-DD HH:MM:SS.mmm" and room for any field the stamp holds
  ALARM_KIND_CHARS = 12,  // the longest kind, "restored", with room to spare
  ALARM_TEXT_CHARS = 3 * EVENT_TEXT_SIZE,  // the texts of one change on three channels, joined
};

// The kinds as bits, for the lists HOOK and HURL take.
enum : uint32_t {
  ALARM_KIND_HOUR = 0x01,
  ALARM_KIND_RESTART = 0x02,
  ALARM_KIND_DEAD_AIR = 0x04,
  ALARM_KIND_RESTORED = 0x08,
  ALARM_KIND_EXTERNAL = 0x10,
  ALARM_KIND_ERROR = 0x20,
  ALARM_KIND_VOICE = 0x40,
  ALARM_KIND_MUSIC = 0x80,
  ALARM_KIND_LOUDNESS = 0x100,
  ALARM_KIND_TITLE = 0x200,  // a stream input's new title: what is on air, no alarm
  ALARM_KINDS_ALL = 0x3FF,
  ALARM_KINDS_DEFAULT =
      ALARM_KINDS_ALL & ~uint32_t{ALARM_KIND_VOICE | ALARM_KIND_MUSIC | ALARM_KIND_TITLE},
};

struct AlarmEvent {
  int logger;                   // 0-7
  uint8_t type;                 // EVENT_*
  uint8_t channels;             // CHANNEL_* mask as stored; joined for one change on several
  char time[ALARM_TIME_CHARS];  // the event's own time, local
  char kind[ALARM_KIND_CHARS];  // hour, restart, dead-air, restored, external, error, loudness, voice,
                                // music, title
  char station[LOGGER_NAME_SIZE];  // the logger's station name (NAME, else CHNS)
  char text[ALARM_TEXT_CHARS];  // the event's text; "; " between those of a joined change
};

// The kind word of an event type; type 9 tells voice from music by its text. Cannot fail.
const char* AlarmKindOf(uint8_t type, const char* text);
// The bit of a kind word; 0 for a word that is no kind. Cannot fail.
uint32_t AlarmKindBit(const char* kind);
// The kinds a HOOK or HURL word names: "" the default (every kind but voice and music), "all"
// every kind, or kind words joined by commas ("dead-air,restored,error"). A word that is no
// kind is skipped and the first such is copied into bad (when given); a list with no kind in it
// gives the default. Cannot fail.
uint32_t AlarmKindsParse(const char* words, char* bad, size_t badSize);
// Copies what the alarms need of r, logged by logger, into *out; main thread (it reads the
// logger's channel names). Cannot fail.
void AlarmEventFrom(const EventRecord* r, int logger, AlarmEvent* out);
// Whether kinds (ALARM_KIND_* bits) take the event. Cannot fail.
bool AlarmTakes(uint32_t kinds, const AlarmEvent& e);
// Joins e into *into when both are one change on other channels at one moment: the same
// logger, both dead air or both restored programme, no channel in common. The mask becomes
// both masks, the texts are joined, and the stereo event's type stands for the change. true
// joined; false *into unchanged. Cannot fail.
bool AlarmJoin(AlarmEvent* into, const AlarmEvent& e);
// The webhook body: {"logger": n, "time": "...", "type": t, "kind": "...", "channels": m,
// "text": "...", "host": "...", "station": "..."}, texts escaped for JSON (a byte that is not
// UTF-8 is taken as Latin-1). Cannot fail.
std::string AlarmJson(const AlarmEvent& e, const char* host);
