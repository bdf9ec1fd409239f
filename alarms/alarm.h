// One logged event as the alarms pass it on: a copy made on the main thread with its time
// and kind already in words, so the hook and webhook threads never touch the event list.
#pragma once
#include <cstdint>
#include <string>

#include "model/eventlist.h"

enum {
  ALARM_TIME_CHARS = 40,  // "YYYY-MM-DD HH:MM:SS.mmm" and room for any field the stamp holds
  ALARM_KIND_CHARS = 12,  // the longest kind, "restored", with room to spare
};

struct AlarmEvent {
  int logger;                   // 0-7
  uint8_t type;                 // EVENT_*
  uint8_t channels;             // CHANNEL_* mask as stored
  char time[ALARM_TIME_CHARS];  // the event's own time, local
  char kind[ALARM_KIND_CHARS];  // hour, restart, dead-air, restored, external, error, voice, music
  char text[EVENT_TEXT_SIZE];
};

// The kind word of an event type; type 9 tells voice from music by its text. Cannot fail.
const char* AlarmKindOf(uint8_t type, const char* text);
// Copies what the alarms need of r, logged by logger, into *out. Cannot fail.
void AlarmEventFrom(const EventRecord* r, int logger, AlarmEvent* out);
// Whether the event is a voice or music change or a stream title (which a plain HOOK leaves
// out). Cannot fail.
bool AlarmIsVoiceOrMusic(const AlarmEvent& e);
// The webhook body: {"logger": n, "time": "...", "type": t, "kind": "...", "channels": m,
// "text": "...", "host": "..."}, texts escaped for JSON (a byte that is not UTF-8 is taken as
// Latin-1). Cannot fail.
std::string AlarmJson(const AlarmEvent& e, const char* host);
