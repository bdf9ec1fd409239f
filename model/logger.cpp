// The logger table and the shared application variables, with their static defaults.
#include "model/logger.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "model/notify.h"

// Keeps the logger table and the variables shared across modules, with bounds-checked access to
// the table by index. LoggerInitAll returns both to their static starting values and is also where
// each event list is initialised. FormatShownSet stores the new name before it notifies the views,
// so a handler that reads FormatShown sees the new text.
LoggerState Loggers[LOGGER_COUNT];

std::atomic<int32_t> CurrentLogger{0};
uint8_t EventFilter = CHANNEL_ANY;
EventRecord* SelectedDayEvent = nullptr;
EventRecord* HighlightedEvent = nullptr;
EventRecord*& CurrentHourMarker = Loggers[0].hourMarker;
TimeStamp BlockStart = {0, 0};
int BlockStartPass = 1, BlockEndPass = 1;
TimeStamp BlockEnd = {0, 0};
TimeStamp StorageTime = {LOGGER_STORAGE_DAYS_DEFAULT, 0};
int32_t DeadAirTime = LOGGER_DEAD_AIR_TIME_DEFAULT;
int32_t DeadAirLevel = LOGGER_DEAD_AIR_LEVEL_DEFAULT;
char FormatShown[LOGGER_FORMAT_SIZE] = "";

EventList* LoggerEvents(int logger) {
  if (logger < 0 || logger >= LOGGER_COUNT) return nullptr;
  return &Loggers[logger].events;
}

bool LoggerRecords(int logger) {
  if (logger < 0 || logger >= LOGGER_COUNT) return false;
  return logger == 0 || Loggers[logger].recording;
}

const char* LoggerStationName(int logger) {
  if (logger < 0 || logger >= LOGGER_COUNT) return "";
  const LoggerState& l = Loggers[logger];
  return l.stationName[0] ? l.stationName : l.channelNames[CHANNEL_NAME_STEREO];
}

void LoggerStationFileName(const char* name, int logger, char* out, size_t size) {
  std::string s = name;
  for (char& ch : s) {
    bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                ch == '.' || ch == '_' || ch == '-';
    if (!keep) ch = '_';
  }
  // A name of dots alone would climb out of a folder; underscores alone say nothing.
  if (s.find_first_not_of("._") == std::string::npos) s = "logger-" + std::to_string(logger);
  snprintf(out, size, "%s", s.c_str());
}

EventRecord* LoggerHourMarker(int logger) {
  return logger >= 0 && logger < LOGGER_COUNT ? Loggers[logger].hourMarker : nullptr;
}

void FormatShownSet(int logger, const char* name) {
  snprintf(FormatShown, sizeof FormatShown, "%s", name ? name : "");
  ViewNotify(VIEW_FORMAT, logger);
}

void LoggerInitAll() {
  for (LoggerState& l : Loggers) {
    memset(static_cast<void*>(&l), 0, sizeof l);
    EventListInit(&l.events);
  }
  CurrentLogger = 0;
  EventFilter = CHANNEL_ANY;
  SelectedDayEvent = nullptr;
  HighlightedEvent = nullptr;
  BlockStart = TimeStamp{0, 0};
  BlockEnd = TimeStamp{0, 0};
  BlockStartPass = BlockEndPass = 1;
  StorageTime = TimeStamp{LOGGER_STORAGE_DAYS_DEFAULT, 0};
  DeadAirTime = LOGGER_DEAD_AIR_TIME_DEFAULT;
  DeadAirLevel = LOGGER_DEAD_AIR_LEVEL_DEFAULT;
  FormatShown[0] = '\0';
}
