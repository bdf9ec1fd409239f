// Benchmarks' shared load: 35 days of events as a running logger keeps them (an hour marker
// with its full level history every hour and 60 other events an hour, newest first).
#pragma once
#include <cstdio>

#include "model/eventlist.h"
#include "model/logger.h"

namespace bench {

constexpr int32_t DAY0 = 20000;

// An hour marker with its full level history and 60 other events for every hour of days (840
// markers for 35 days), newest first. Returns the oldest event.
inline EventRecord* EventsLoad(int days = 35) {
  EventRecord* oldest = nullptr;
  for (int h = 0; h < days * 24; h++) {
    int32_t day = DAY0 + h / 24, hourMs = (h % 24) * TIME_MS_PER_HOUR;
    EventRecord* m = EventRecordAlloc(true);
    m->type = EVENT_NEW_HOUR;
    m->channels = CHANNEL_ALL;
    m->time = TimeMake(day, hourMs);
    snprintf(m->text, sizeof m->text, "- - NEW Hour - - marker %d", h);
    LevelHistory* lh = EventLevels(m);
    for (int k = 0; k < LEVEL_SLOTS; k++) {
      lh->leftMax[k] = lh->rightMax[k] = static_cast<int8_t>(k % 13 - 6);
      lh->leftMin[k] = lh->rightMin[k] = static_cast<int8_t>(k % 13 - 26);
    }
    EventListAddHead(&Loggers[0].events, m);
    if (!oldest) oldest = m;
    for (int i = 0; i < 60; i++) {
      EventRecord* e = EventRecordAlloc(false);
      e->type = EVENT_VOICE_MUSIC;
      e->channels = CHANNEL_LEFT;
      e->time = TimeMake(day, hourMs + 1000 + i * 59000);
      snprintf(e->text, sizeof e->text, "%s", i % 2 ? "L: Voice" : "L: Music");
      EventListAddHead(&Loggers[0].events, e);
    }
  }
  CurrentHourMarker = EventNext(EventListHead(&Loggers[0].events));
  while (CurrentHourMarker && CurrentHourMarker->type != EVENT_NEW_HOUR)
    CurrentHourMarker = EventNext(CurrentHourMarker);
  return oldest;
}

}  // namespace bench
