// The archive view's own answers: status and health say what a view can (it records nothing),
// and the files of the day folders are found through the hooks, never by a request's text.
#include "web/archiveview.h"

#include <atomic>
#include <cstdio>
#include <set>

#include "proof/hold.h"
#include "store/hourstore.h"
#include "web/eventcopy.h"
#include "web/json.h"
#include "web/routes.h"

namespace {

std::atomic<const WebArchiveView*> View{nullptr};

std::string DayName(TimeStamp t) {
  CalendarTime c = TimeToCalendarShown(t);
  char d[16];
  snprintf(d, sizeof d, "%04d%02d%02d", c.year, c.month, c.monthDay);
  return d;
}

void NewestRead(const WebEventView& v, void* user) {
  auto* out = static_cast<std::string*>(user);
  EventRecord* e = EventListHead(v.list);
  if (!e) return;
  *out += "{\"time\": ";
  JsonTime(out, e->time);
  JsonUtcField(out, "", e->time);
  *out += ", \"text\": ";
  JsonString(out, e->text);
  *out += "}";
}

}  // namespace

void WebArchiveViewSet(const WebArchiveView* view) { View.store(view); }

const WebArchiveView* WebArchiveViewGet() { return View.load(); }

void WebArchiveStatus(int station, WebReply* reply) {
  const WebArchiveView* v = View.load();
  char name[80] = "";
  v->stationName(station, name, sizeof name);
  std::string& o = reply->body;
  TimeStamp now = TimeNow();
  o = "{\"archive\": true, \"logger\": " + std::to_string(station) + ", \"station\": ";
  JsonString(&o, name);
  o += ", \"clock\": ";
  JsonTime(&o, now);
  JsonUtcField(&o, "clock", now);
  // Nothing is recorded or measured here: the strip shows the view as such.
  o += ", \"recording\": false, \"detected\": false, \"dead_air\": {}, \"level_left\": -100, "
       "\"level_right\": -100, \"events\": [";
  WebEventCopyRead(station, NewestRead, &o);
  // Every station as a logger that records, so the page's chooser offers each by its name.
  o += "], \"loggers\": [";
  for (int i = 0, n = v->stationCount(); i < n; i++) {
    char each[80] = "";
    v->stationName(i, each, sizeof each);
    o += i ? ", {\"logger\": " : "{\"logger\": ";
    o += std::to_string(i) + ", \"records\": true, \"station\": ";
    JsonString(&o, each);
    o += "}";
  }
  o += "]}\n";
}

void WebArchiveHealth(WebReply* reply, bool metrics) {
  int n = View.load()->stationCount();
  if (metrics) {
    reply->type = "text/plain; version=0.0.4; charset=utf-8";
    reply->body = "# HELP kestrivon_archive_view_stations Stations the archive view lists.\n"
                  "# TYPE kestrivon_archive_view_stations gauge\n"
                  "kestrivon_archive_view_stations " + std::to_string(n) + "\n";
    return;
  }
  reply->status = n > 0 ? 200 : 503;
  reply->body = "{\"archive\": true, \"stations\": " + std::to_string(n) +
                (n > 0 ? "}\n" : ", \"reason\": \"the archive lists no station\"}\n");
}

void WebArchiveDays(int station, std::vector<std::string>* days) {
  View.load()->days(station, days);
}

void WebArchiveLoudFolders(int station, TimeStamp from, TimeStamp to, std::string folders[4]) {
  const WebArchiveView* v = View.load();
  std::set<std::string> seen;
  int n = 0;
  for (int i = 0; i < 4; i++) folders[i].clear();
  TimeStamp hour = TimeMake(from.day, from.ms - from.ms % TIME_MS_PER_HOUR);
  for (; TimeLess(hour, to); hour = TimeAdd(hour, TimeMake(0, TIME_MS_PER_HOUR))) {
    for (int pass = 1; pass <= 2; pass++) {  // a repeated hour's second pass has a file of its own
      char name[40], path[1024];
      HourFileNameOf(hour, name, sizeof name, pass);
      std::string loud = std::string(name) + ".loud";
      if (v->fileFetch(station, DayName(hour).c_str(), loud.c_str(), path, sizeof path) != 0) continue;
      std::string folder(path, std::string(path).rfind('/') + 1);
      if (seen.insert(folder).second && n < 4) folders[n++] = folder;
    }
  }
}

void WebArchiveDayRead(int station, TimeStamp day, void (*read)(const WebEventView& view, void* user), void* user) {
  WebDay d = WebDayOf(day);
  std::pair<WebDay, bool> ask{d, false};
  WebEventCopyRead(station, [](const WebEventView& v, void* u) {
    auto* q = static_cast<std::pair<WebDay, bool>*>(u);
    for (int i = 0; i < v.dayCount; i++) q->second |= WebDaySame(v.days[i].day, q->first);
  }, &ask);
  bool has = ask.second;
  char path[1024];
  if (!has && View.load()->dayLog(station, DayName(day).c_str(), path, sizeof path) == 0)
    return WebEventCopyReadFile(station, path, read, user);
  WebEventCopyRead(station, read, user);
}

int WebArchiveHoldsFile(int station, char* out, size_t size) {
  const WebArchiveView* v = View.load();
  char day[16];
  if (v->newestWith(station, HOLD_FILE, day, sizeof day) != 0) return 1;
  return v->fileFetch(station, day, HOLD_FILE, out, size);
}

int WebArchiveManifestFile(int station, TimeStamp day, bool signature, char* out, size_t size) {
  std::string d = DayName(day), name = d + (signature ? ".sha256.minisig" : ".sha256");
  return View.load()->fileFetch(station, d.c_str(), name.c_str(), out, size);
}
