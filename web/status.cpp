// Health, metrics and status from the snapshot. The health's clock is the clock itself, not
// the snapshot's: a main thread that has stopped publishing must not look healthy.
#include "web/status.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "model/logger.h"
#include "model/snapshot.h"
#include "platform/clock.h"
#include "store/export.h"
#include "store/hourfind.h"
#include "store/hourstore.h"
#include "web/archiveview.h"
#include "web/eventcopy.h"
#include "web/json.h"
#include "web/routes.h"

namespace {

// Goes with DEAD_BITS entry by entry: the same index gives a channel's label and its bit in
// deadAir.
const char* const CHANNEL_LABELS[3] = {"left", "right", "stereo"};
const uint8_t DEAD_BITS[3] = {SNAPSHOT_DEAD_LEFT, SNAPSHOT_DEAD_RIGHT, SNAPSHOT_DEAD_STEREO};

// Event type label names, by EVENT_* value.
const char* const TYPE_LABELS[16] = {
    "new_hour", "dead_air_left", "dead_air_right", "dead_air_stereo", "restored_left_old",
    "restored", "restored_stereo", "external", "hourfile_error", "voice_music", "restart",
    "stream_title", "type_12", "type_13", "type_14", "type_15"};

// Why logger l is not healthy at now, or null when it is.
const char* Unhealthy(const Snapshot& s, const SnapshotLogger& l, TimeStamp now) {
  if (s.sequence == 0) return "no snapshot yet";
  if (!l.recording) return "not recording";
  if (l.notStored[0]) return l.notStored;
  if (!l.hourFile[0]) return "no hour file open";
  if (l.lastStored.day == 0 && l.lastStored.ms == 0) return "nothing stored yet";
  int64_t ago = ExportSpanMs(l.lastStored, now);
  if (ago > WEB_HEALTH_STORED_MS) return "no buffer stored in the last 5 seconds";
  return nullptr;
}

// Starts with a comma, so it cannot write the first member of an object; the callers write that
// one by hand together with the opening brace.
void Field(std::string* out, const char* name) {
  *out += ", \"";
  *out += name;
  *out += "\": ";
}

void Number(std::string* out, const char* name, long long v) {
  Field(out, name);
  *out += std::to_string(v);
}

void Text(std::string* out, const char* name, const char* v) {
  Field(out, name);
  // JsonString adds the quotes itself, which is why Field ends right after the colon.
  JsonString(out, v);
}

void Bool(std::string* out, const char* name, bool v) {
  Field(out, name);
  *out += v ? "true" : "false";
}

// Whether the wall clock is synchronised: true, false, or null when the kernel does not say.
void ClockSyncField(std::string* out, const Snapshot& s) {
  Field(out, "clock_synchronised");
  *out += !s.clockKnown ? "null" : s.clockSynchronised ? "true" : "false";
}

// The pass of t as far as the logger's open hour tells: 2 for a time of the hour whose second
// pass its "b" file records (the recent times the snapshot holds are of the running pass).
int HourPassOf(const SnapshotLogger& l, TimeStamp t) {
  TimeStamp hour;
  int pass = 1;
  if (HourFileNameParse(l.hourFile, &hour, &pass) != 0 || pass != 2) return 1;
  return t.day == hour.day && t.ms - t.ms % TIME_MS_PER_HOUR == hour.ms ? 2 : 1;
}

// "last_stored" and its UTC form (null before anything was stored).
void LastStored(std::string* o, const SnapshotLogger& l) {
  Field(o, "last_stored");
  if (l.lastStored.day == 0 && l.lastStored.ms == 0) {
    *o += "null, \"last_stored_utc\": null";
    return;
  }
  JsonTime(o, l.lastStored);
  JsonUtcField(o, "last_stored", l.lastStored, HourPassOf(l, l.lastStored));
}

// The fields of one logger's health: its number, hour file and last stored buffer.
void HealthFields(std::string* o, int logger, const SnapshotLogger& l) {
  Number(o, "logger", logger);
  Text(o, "hour_file", l.hourFile);
  LastStored(o, l);
}

// Whether the health without a logger named covers logger i: every logger set to record.
bool HealthCovers(const SnapshotLogger& l, int i) { return i == 0 || l.records; }

// The health of one logger (logger 0-7), or of every logger set to record (-1): 503 naming the
// first that is not healthy, with each covered logger listed.
void Health(const Snapshot& s, int logger, WebReply* reply) {
  int nowPass = 1;
  TimeStamp now = TimeNowPass(&nowPass);
  const bool all = logger < 0;
  int shown = all ? 0 : logger;
  const char* why = nullptr;
  for (int i = all ? 0 : logger; i < (all ? LOGGER_COUNT : logger + 1) && !why; i++) {
    if (all && !HealthCovers(s.loggers[i], i)) continue;
    if ((why = Unhealthy(s, s.loggers[i], now))) shown = i;
  }
  std::string& o = reply->body;
  o = "{\"recording\": ";
  o += why ? "false" : "true";
  HealthFields(&o, shown, s.loggers[shown]);
  Field(&o, "clock");
  JsonTime(&o, now);
  JsonUtcField(&o, "clock", now, nowPass);
  ClockSyncField(&o, s);
  if (why && all) Text(&o, "reason", ("logger " + std::to_string(shown) + ": " + why).c_str());
  else if (why) Text(&o, "reason", why);
  if (all) {
    Field(&o, "loggers");
    o += "[";
    bool first = true;
    for (int i = 0; i < LOGGER_COUNT; i++) {
      const SnapshotLogger& l = s.loggers[i];
      if (!HealthCovers(l, i)) continue;
      const char* bad = Unhealthy(s, l, now);
      o += first ? "{\"recording\": " : ", {\"recording\": ";
      first = false;
      o += bad ? "false" : "true";
      HealthFields(&o, i, l);
      if (bad) Text(&o, "reason", bad);
      o += "}";
    }
    o += "]";
  }
  o += "}\n";
  reply->status = why ? 503 : 200;
}

void Status(const Snapshot& s, int logger, WebReply* reply) {
  const SnapshotLogger& l = s.loggers[logger];
  std::string& o = reply->body;
  o = "{\"logger\": " + std::to_string(logger);
  Number(&o, "sequence", static_cast<long long>(s.sequence));
  Field(&o, "clock");
  JsonTime(&o, s.clock);
  JsonUtcField(&o, "clock", s.clock, HourPassOf(l, s.clock));
  Number(&o, "current_logger", s.currentLogger);
  ClockSyncField(&o, s);
  Bool(&o, "recording", l.recording);
  Text(&o, "hour_file", l.hourFile);
  Text(&o, "format", l.formatName);
  Number(&o, "sample_rate", l.sampleRate);
  Number(&o, "level_left", l.levelLeft);
  Number(&o, "level_right", l.levelRight);
  Bool(&o, "detected", l.detected);
  Field(&o, "dead_air");
  o += "{";
  for (int c = 0; c < 3; c++) {
    o += c ? ", \"" : "\"";
    o += CHANNEL_LABELS[c];
    o += (l.detected && (l.deadAir & DEAD_BITS[c])) ? "\": true" : "\": false";
  }
  o += "}";
  Text(&o, "station", l.station);
  Field(&o, "channel_names");
  o += "[";
  for (int c = 0; c < 4; c++) {
    if (c) o += ", ";
    JsonString(&o, l.channelNames[c]);
  }
  o += "]";
  Field(&o, "folders");
  o += "[";
  bool first = true;
  for (const SnapshotFolder& f : l.folders) {
    if (!f.path[0]) continue;
    o += first ? "{\"path\": " : ", {\"path\": ";
    first = false;
    JsonString(&o, f.path);
    Bool(&o, "known", f.known);
    Number(&o, "free_bytes", static_cast<long long>(f.freeBytes));
    Number(&o, "hours_left", f.hoursLeft);
    o += "}";
  }
  o += "]";
  Number(&o, "write_errors", l.writeErrors);
  Number(&o, "input_overruns", l.inputOverruns);
  LastStored(&o, l);
  Field(&o, "loggers");
  o += "[";
  TimeStamp now = TimeNow();
  for (int i = 0; i < LOGGER_COUNT; i++) {
    const SnapshotLogger& each = s.loggers[i];
    const char* bad = Unhealthy(s, each, now);
    o += i ? ", {\"logger\": " : "{\"logger\": ";
    o += std::to_string(i);
    Bool(&o, "records", each.records);
    Bool(&o, "stored", bad == nullptr);
    Text(&o, "hour_file", each.hourFile);
    Number(&o, "write_errors", each.writeErrors);
    Text(&o, "station", each.station);
    if (bad) Text(&o, "reason", bad);
    o += "}";
  }
  o += "]";
  Field(&o, "playback");
  o += "{\"playing\": ";
  o += l.playback.playing ? "true" : "false";
  Bool(&o, "paused", l.playback.paused);
  Field(&o, "position");
  JsonTime(&o, l.playback.position);
  JsonUtcField(&o, "position", l.playback.position);
  Text(&o, "file", l.playback.file);
  o += "}";
  Field(&o, "events");
  o += "[";
  // Newest first: the events of the open second pass's hour down to its marker are that pass's.
  bool markerPassed = false;
  for (int i = 0; i < l.eventCount && i < SNAPSHOT_EVENTS; i++) {
    const SnapshotEvent& e = l.events[i];
    int pass = markerPassed ? 1 : HourPassOf(l, e.time);
    TimeStamp marked;
    if (pass == 2 && HourMarkerSecondPass(e.type, e.text, &marked)) markerPassed = true;
    o += i ? ", {\"time\": " : "{\"time\": ";
    JsonTime(&o, e.time);
    JsonUtcField(&o, "", e.time, pass);
    Number(&o, "type", e.type);
    Number(&o, "channels", e.channels);
    Number(&o, "length_ms", static_cast<long long>(e.lengthMs));
    Text(&o, "text", e.text);
    o += "}";
  }
  o += "]}\n";
}

// A label value of the exposition format: backslash, quote and line feed escaped.
std::string Label(const char* v) {
  std::string out;
  for (const char* p = v; *p; p++) {
    // The backslash goes in front and the character itself follows below: a\b becomes a\\b.
    if (*p == '\\' || *p == '"') out.push_back('\\');
    if (*p == '\n') {
      // A real line feed would end the sample line in the middle of the label, so it becomes a
      // backslash and an n.
      out += "\\n";
      continue;
    }
    out.push_back(*p);
  }
  return out;
}

struct Metric {
  const char* name;
  const char* type;
  const char* help;
};
const Metric METRICS[] = {
    {"kestrivon_recording", "gauge", "1 while the logger's recording stream runs and stores"},
    {"kestrivon_level", "gauge", "meter level of the input, -128 (silence) to 12"},
    {"kestrivon_dead_air", "gauge", "1 while the channel is in dead air"},
    {"kestrivon_events_total", "counter", "events logged since the logger started"},
    {"kestrivon_write_errors_total", "counter", "failed writes into the current hour file"},
    {"kestrivon_input_overruns_total", "counter", "overruns of the input device since it opened"},
    {"kestrivon_free_bytes", "gauge", "free bytes of the storage folder's volume"},
    {"kestrivon_hours_left", "gauge", "hours of recording the free space holds, -1 unknown"},
    {"kestrivon_loudness_momentary_lufs", "gauge", "momentary loudness (400 ms) of the last second measured"},
    {"kestrivon_loudness_short_term_lufs", "gauge", "short-term loudness (3 s) of the last second measured"},
    {"kestrivon_loudness_integrated_lufs", "gauge", "integrated loudness of the last full hour"},
    {"kestrivon_true_peak_dbtp", "gauge", "highest true peak of the last second measured"},
    {"kestrivon_archive_pending", "gauge", "copies to the archive still waiting"},
    {"kestrivon_archive_last_success_timestamp_seconds", "gauge", "when the last copy to the archive was made, 0 none yet"},
    {"kestrivon_archive_errors_total", "counter", "copies to the archive that failed since the logger started"},
};

// The loudness gauges in METRICS order from kestrivon_loudness_momentary_lufs; a logger
// without the figure has no line.
const int METRIC_LOUDNESS_FIRST = 8;
int16_t LoudnessFigure(const SnapshotLoudness& l, int which) {
  const int16_t none = INT16_MIN;
  switch (which) {
    case 0: return l.measured ? l.momentary : none;
    case 1: return l.measured ? l.shortTerm : none;
    case 2: return l.hourKnown ? l.hourIntegrated : none;
    default: return l.measured ? l.truePeak : none;
  }
}

void Metrics(const Snapshot& s, WebReply* reply) {
  std::string& o = reply->body;
  TimeStamp now = TimeNow();
  char line[1024];
  for (int m = 0; m < int(sizeof METRICS / sizeof METRICS[0]); m++) {
    snprintf(line, sizeof line, "# HELP %s %s\n# TYPE %s %s\n", METRICS[m].name, METRICS[m].help,
             METRICS[m].name, METRICS[m].type);
    o += line;
    for (int i = 0; i < LOGGER_COUNT; i++) {
      const SnapshotLogger& l = s.loggers[i];
      const char* n = METRICS[m].name;
      switch (m) {
        case 0:
          snprintf(line, sizeof line, "%s{logger=\"%d\"} %d\n", n, i, Unhealthy(s, l, now) ? 0 : 1);
          o += line;
          break;
        case 1:
          snprintf(line, sizeof line, "%s{logger=\"%d\",channel=\"left\"} %d\n%s{logger=\"%d\",channel=\"right\"} %d\n",
                   n, i, l.levelLeft, n, i, l.levelRight);
          o += line;
          break;
        case 2:
          for (int c = 0; c < 3; c++) {
            snprintf(line, sizeof line, "%s{logger=\"%d\",channel=\"%s\"} %d\n", n, i, CHANNEL_LABELS[c],
                     l.detected && (l.deadAir & DEAD_BITS[c]) ? 1 : 0);
            o += line;
          }
          break;
        case 3:
          for (int t = 0; t <= EVENT_STREAM_TITLE; t++) {
            snprintf(line, sizeof line, "%s{logger=\"%d\",type=\"%s\"} %" PRIu64 "\n", n, i,
                     TYPE_LABELS[t], WebEventCopyLoggedCount(i, t));
            o += line;
          }
          break;
        case 4:
        case 5:
          snprintf(line, sizeof line, "%s{logger=\"%d\"} %u\n", n, i, m == 4 ? l.writeErrors : l.inputOverruns);
          o += line;
          break;
        case 6:
          for (const SnapshotFolder& f : l.folders) {
            if (!f.path[0] || !f.known) continue;
            snprintf(line, sizeof line, "%s{logger=\"%d\",folder=\"%s\"} %" PRIu64 "\n", n, i,
                     Label(f.path).c_str(), f.freeBytes);
            o += line;
          }
          break;
        case 8:
        case 9:
        case 10:
        case 11: {
          int16_t v = LoudnessFigure(l.loudness, m - METRIC_LOUDNESS_FIRST);
          if (v == INT16_MIN) break;
          snprintf(line, sizeof line, "%s{logger=\"%d\"} %.2f\n", n, i, v / 100.0);
          o += line;
          break;
        }
        case 12:
        case 13:
        case 14: {
          // Only a logger with an archive has these series: the others have nothing to copy.
          if (!l.archive.on) break;
          long long v = m == 12 ? l.archive.pending : m == 13 ? l.archive.lastSuccessUtc : (long long)l.archive.errors;
          snprintf(line, sizeof line, "%s{logger=\"%d\"} %lld\n", n, i, v);
          o += line;
          break;
        }
        default: {
          // The hours of the folder the next hour file would go to: the one with the most room.
          int32_t best = -1;
          for (const SnapshotFolder& f : l.folders)
            if (f.path[0] && f.known && f.hoursLeft > best) best = f.hoursLeft;
          snprintf(line, sizeof line, "%s{logger=\"%d\"} %d\n", n, i, best);
          o += line;
        }
      }
    }
  }
  // For a group's alerting: which loggers are set to record (the rules leave the others alone),
  // with the station's name, and when each last stored a buffer (none yet: absent).
  o += "# HELP kestrivon_logger_info 1 for each logger set to record, with its station's name\n"
       "# TYPE kestrivon_logger_info gauge\n";
  for (int i = 0; i < LOGGER_COUNT; i++) {
    const SnapshotLogger& l = s.loggers[i];
    if (!HealthCovers(l, i)) continue;
    snprintf(line, sizeof line, "kestrivon_logger_info{logger=\"%d\",station=\"%s\"} 1\n", i,
             Label(l.station).c_str());
    o += line;
  }
  o += "# HELP kestrivon_last_stored_timestamp_seconds when the logger last stored a buffer, seconds since 1970 UTC\n"
       "# TYPE kestrivon_last_stored_timestamp_seconds gauge\n";
  for (int i = 0; i < LOGGER_COUNT; i++) {
    const SnapshotLogger& l = s.loggers[i];
    if (!HealthCovers(l, i) || (l.lastStored.day == 0 && l.lastStored.ms == 0)) continue;
    CalendarTime c = TimeToCalendarShown(l.lastStored);
    int64_t utc = 0;
    if (ClockUtcFromLocal(ClockLocal{c.year, c.month, c.monthDay, c.hour, c.minute, c.second, c.millisecond}, &utc,
                          nullptr) != 0)
      continue;
    snprintf(line, sizeof line, "kestrivon_last_stored_timestamp_seconds{logger=\"%d\"} %lld.%03lld\n", i,
             (long long)(utc / 1000), (long long)(utc % 1000));
    o += line;
  }
  // The machine's clock is one for every logger: no logger label. Absent when the kernel does not say.
  if (s.clockKnown) {
    snprintf(line, sizeof line,
             "# HELP kestrivon_clock_synchronised 1 while the kernel keeps the wall clock synchronised\n"
             "# TYPE kestrivon_clock_synchronised gauge\nkestrivon_clock_synchronised %d\n",
             s.clockSynchronised ? 1 : 0);
    o += line;
  }
  reply->type = "text/plain; version=0.0.4; charset=utf-8";
}

}  // namespace

void WebStatusAnswer(int what, int logger, WebReply* reply) {
  // The snapshot is large; it lives on the heap, not on a web thread's stack.
  auto s = std::make_unique<Snapshot>();
  SnapshotRead(s.get());
  if (logger >= LOGGER_COUNT) logger = 0;
  if (what == WEB_STATUS_HEALTH) return Health(*s, logger, reply);
  if (logger < 0) logger = 0;
  if (what == WEB_STATUS_METRICS) return Metrics(*s, reply);
  Status(*s, logger, reply);
}

void WebStationFileName(int logger, char* out, size_t size) {
  // The archive view's stations are named by their folders, already a file name's letters.
  if (const WebArchiveView* view = WebArchiveViewGet()) {
    char name[LOGGER_NAME_SIZE + 80] = "";
    view->stationName(logger, name, sizeof name);
    return LoggerStationFileName(name, logger, out, size);
  }
  auto s = std::make_unique<Snapshot>();
  SnapshotRead(s.get());
  LoggerStationFileName(logger >= 0 && logger < LOGGER_COUNT ? s->loggers[logger].station : "", logger, out, size);
}
