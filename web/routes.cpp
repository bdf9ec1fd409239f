// The route table and the answers made from the event copy and the page's files. Every
// argument is checked before anything is read; nothing of a request ever names a file.
#include "web/routes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/file.h"
#include "platform/process.h"
#include "proof/audit.h"
#include "proof/hold.h"
#include "store/export.h"
#include "store/hourfind.h"
#include "model/snapshot.h"
#include "web/archiveview.h"
#include "web/audio.h"
#include "web/eventcopy.h"
#include "web/json.h"
#include "web/loudness.h"
#include "web/search.h"
#include "web/status.h"

namespace {

/*=== arguments ===*/

void Refuse(WebReply* reply, int status, const char* why) {
  // Drops the stream and headers as well as the body, so a refusal made after an answer was partly
  // built carries nothing of it. Callers write `return Refuse(...), false`: the comma runs this
  // first and then hands false to the route, which returns at once.
  reply->status = status;
  reply->type = "application/json";
  reply->body = JsonError(why);
  reply->stream.reset();
  reply->headers.clear();
}

// The arguments of a route, checked against the names it takes: false (reply set to 400) for
// a name it does not take or one given twice.
bool ArgsCheck(const WebRequest& q, const char* const* names, WebReply* reply) {
  for (size_t i = 0; i < q.args.size(); i++) {
    bool known = false;
    // names ends with a null pointer, which is what stops this loop. A route that takes no
    // arguments passes a list holding just that null, so whatever name comes in is unknown.
    for (const char* const* n = names; *n; n++) known |= q.args[i].first == *n;
    char why[96];
    if (!known) {
      // The 40-character cap keeps the message whole whatever the client sends: the longer wording
      // below needs 9 + 40 + 12 characters and the NUL, well inside 96.
      snprintf(why, sizeof why, "unknown argument %.40s", q.args[i].first.c_str());
      return Refuse(reply, 400, why), false;
    }
    // Looks only at earlier arguments, so a pair is found when its second member is reached. Later
    // code can then let Arg take the first match without another value being silently ignored.
    for (size_t j = 0; j < i; j++)
      if (q.args[j].first == q.args[i].first) {
        snprintf(why, sizeof why, "argument %.40s given twice", q.args[i].first.c_str());
        return Refuse(reply, 400, why), false;
      }
  }
  return true;
}

// The pointer leads into q and lasts as long as the request does. Null means the name was not
// given; a name given without a value yields an empty string, which the callers' checks treat as a
// value.
const std::string* Arg(const WebRequest& q, const char* name) {
  for (const auto& a : q.args)
    if (a.first == name) return &a.second;
  return nullptr;
}

// logger=N, 0-7, default 0; false with a 400 reply otherwise. In the archive view, a station's
// number (as many as the archive has) or its name.
bool LoggerArg(const WebRequest& q, int* logger, WebReply* reply) {
  *logger = 0;
  const std::string* v = Arg(q, "logger");
  if (!v) return true;
  if (const WebArchiveView* view = WebArchiveViewGet()) {
    int count = view->stationCount();
    bool digits = !v->empty() && v->size() <= 5 && v->find_first_not_of("0123456789") == std::string::npos;
    *logger = digits ? atoi(v->c_str()) : view->stationFind(v->c_str());
    if (*logger >= 0 && *logger < count) return true;
    char why[96];
    snprintf(why, sizeof why, "logger must be a station's name or number, 0 to %d", count - 1);
    if (count == 0) return Refuse(reply, 404, "the archive lists no station yet"), false;
    return Refuse(reply, 400, why), false;
  }
  if (v->size() != 1 || (*v)[0] < '0' || (*v)[0] >= '0' + LOGGER_COUNT)
    return Refuse(reply, 400, "logger must be 0 to 7"), false;
  *logger = (*v)[0] - '0';
  return true;
}

// filter=LETTERS as export-log takes them, default all.
bool FilterArg(const WebRequest& q, uint8_t* filter, WebReply* reply) {
  *filter = CHANNEL_ANY;
  const std::string* v = Arg(q, "filter");
  if (v && (v->size() > 8 || ExportFilterParse(v->c_str(), filter) != 0))
    return Refuse(reply, 400, "filter takes the letters S, L, R, E and T"), false;
  return true;
}

// pass=1 or 2: which run of the hour the clock repeats (2: the second, its "b" file); *pass is
// left as it is when none is given.
bool PassArg(const WebRequest& q, int* pass, WebReply* reply) {
  const std::string* v = Arg(q, "pass");
  if (v && *v != "1" && *v != "2") return Refuse(reply, 400, "pass takes 1 or 2"), false;
  if (v) *pass = (*v)[0] - '0';
  return true;
}

// A required time argument: the text with suffix appended must read as a local time, or (a
// time of any length) as one with its offset or "Z"; its pass to *pass when given. A local time
// the zone skips is refused, saying so.
bool TimeArg(const WebRequest& q, const char* name, const char* suffix, size_t length,
             TimeStamp* t, WebReply* reply, int* pass = nullptr) {
  const std::string* v = Arg(q, name);
  char why[200];
  if (!v) {
    snprintf(why, sizeof why, "%s is missing", name);
    return Refuse(reply, 400, why), false;
  }
  std::string text = *v + suffix;
  bool shape = length == 0 ? v->size() >= 19 && v->size() <= 29 : v->size() == length;
  char parsed[160] = "";
  int rc = shape ? TimeParseShown(text.c_str(), t, parsed, sizeof parsed, pass) : 1;
  if (rc == 3) {
    snprintf(why, sizeof why, "%s: %s", name, parsed);
    return Refuse(reply, 400, why), false;
  }
  if (rc != 0) {
    snprintf(why, sizeof why, "%s is not a local time of the form %s", name,
             length == 10 ? "YYYY-MM-DD" : length == 13 ? "YYYY-MM-DD HH" : "YYYY-MM-DD HH:MM:SS[.mmm][Z|+HH:MM]");
    return Refuse(reply, 400, why), false;
  }
  return true;
}

/*=== days and events ===*/

// The answers walk only the runs of the day asked for, found through the copy's day index.
// Under the copy's lock only what the answer needs is taken; the text is made after it.
// The runs newest first, as "YYYYMMDD" with their events.
using DayRuns = std::vector<std::pair<std::string, int>>;
void DaysRead(const WebEventView& v, void* user) {
  auto* out = static_cast<DayRuns*>(user);
  out->reserve(size_t(v.dayCount));
  for (int i = v.dayCount - 1; i >= 0; i--) {
    const WebDayRun& d = v.days[i];
    char day[16];
    snprintf(day, sizeof day, "%04d%02d%02d", d.day.year, d.day.month, d.day.day);
    out->push_back({day, WebRunCount(d)});
  }
}

struct EventsQuery {
  WebDay day;
  uint8_t filter;
  std::shared_ptr<const std::string> out;
};

// The second passes' markers among the day's records: a marker stands in the hour it names.
void DayPassesTake(const WebEventView& v, WebDay day, EventPasses* p) {
  *p = EventPasses{};
  TimeStamp hour;
  for (int i = v.dayCount - 1; i >= 0; i--) {
    const WebDayRun& d = v.days[i];
    if (!WebDaySame(d.day, day)) continue;
    for (int n = 0; n < WebRunCount(d); n++) {
      const WebEvent& e = WebRunEvent(d, n);
      if (HourMarkerSecondPass(e.type, WebEventText(d, e), &hour)) p->hours.push_back(hour), p->reached.push_back(false);
    }
  }
}

// The time of the first event newer than run days[i] that shares a bit with filter; null when
// there is none (the newest event of all ends the run's lengths then).
const TimeStamp* NextShownTime(const WebEventView& v, int i, uint8_t filter) {
  for (int j = i + 1; j < v.dayCount; j++)
    for (int n = WebRunCount(v.days[j]) - 1; n >= 0; n--) {
      const WebEvent& e = WebRunEvent(v.days[j], n);
      if (e.channels & filter) return &e.time;
    }
  return nullptr;
}

// A length as the log export has it: up to the next newer event the filter shows (the newest
// one's up to the newest event of all). A closed day's answer is kept and given again while
// nothing it was made from changes.
void EventsRead(const WebEventView& v, void* user) {
  auto* q = static_cast<EventsQuery*>(user);
  if ((q->out = WebDayAnswerFind(v, q->day, q->filter))) return;
  auto out = std::make_shared<std::string>("[");
  bool any = false, newest = false;
  EventPasses passes;
  DayPassesTake(v, q->day, &passes);
  for (int i = v.dayCount - 1; i >= 0; i--) {
    const WebDayRun& d = v.days[i];
    if (!WebDaySame(d.day, q->day)) continue;
    const TimeStamp* next = NextShownTime(v, i, q->filter);
    newest |= next == nullptr || i == v.dayCount - 1;
    TimeStamp previous = next ? *next : WebRunEvent(v.days[v.dayCount - 1], 0).time;
    for (int n = 0; n < WebRunCount(d); n++) {
      const WebEvent& e = WebRunEvent(d, n);
      const char* text = WebEventText(d, e);
      int pass = EventPassFor(&passes, e.type, e.time, text);  // every event in turn: the markers passed count
      if (!(e.channels & q->filter)) continue;
      int64_t length = ExportSpanMs(e.time, previous);
      previous = e.time;
      char head[96];
      snprintf(head, sizeof head, "%s{\"time\": ", any ? ",\n " : "");
      *out += head;
      JsonTime(out.get(), e.time);
      JsonUtcField(out.get(), "", e.time, pass);
      snprintf(head, sizeof head, ", \"type\": %d, \"channels\": %d, \"length_ms\": %lld, \"text\": ",
               e.type, e.channels, static_cast<long long>(length < 0 ? 0 : length));
      *out += head;
      JsonString(out.get(), text);
      *out += "}";
      any = true;
    }
  }
  *out += "]\n";
  WebDayAnswerKeep(v, q->day, q->filter, newest, out);
  q->out = std::move(out);
}

void RouteDays(const WebRequest& q, WebReply* reply) {
  static const char* const NAMES[] = {"logger", nullptr};
  int logger;
  if (!ArgsCheck(q, NAMES, reply) || !LoggerArg(q, &logger, reply)) return;
  DayRuns runs;
  WebEventCopyRead(logger, DaysRead, &runs);
  // The archive keeps days the station's event log has long let go: they play all the same.
  if (WebArchiveViewGet()) {
    std::map<std::string, int> days;
    std::vector<std::string> archived;
    WebArchiveDays(logger, &archived);
    for (const std::string& d : archived) days[d] += 0;
    for (const auto& r : runs) days[r.first] += r.second;
    runs.assign(days.rbegin(), days.rend());
  }
  std::string& o = reply->body;
  o = "[";
  for (const auto& d : runs) {
    char text[64];
    snprintf(text, sizeof text, "%s{\"day\": \"%.4s-%.2s-%.2s\", \"events\": %d}", o.size() > 1 ? ", " : "",
             d.first.c_str(), d.first.c_str() + 4, d.first.c_str() + 6, d.second);
    o += text;
  }
  o += "]\n";
}

void RouteEvents(const WebRequest& q, WebReply* reply) {
  static const char* const NAMES[] = {"logger", "day", "filter", nullptr};
  int logger;
  EventsQuery eq{};
  TimeStamp day;
  if (!ArgsCheck(q, NAMES, reply) || !LoggerArg(q, &logger, reply) ||
      !TimeArg(q, "day", " 00:00:00", 10, &day, reply) || !FilterArg(q, &eq.filter, reply))
    return;
  eq.day = WebDayOf(day);
  if (WebArchiveViewGet()) WebArchiveDayRead(logger, day, EventsRead, &eq);
  else WebEventCopyRead(logger, EventsRead, &eq);
  reply->body = *eq.out;  // copied outside the copy's lock
}

/*=== level history ===*/

struct LevelsQuery {
  TimeStamp hour;
  int pass;  // of the repeated hour: each pass has its markers, so its own history
  bool found;
  TimeStamp marker;  // the newest marker of the hour's pass and its history
  LevelHistory levels;
  HourMarks marks;  // where the markers say the hour's file went
};

// The newest marker of the hour's pass among run's records: true with it taken into q.
bool LevelsFromRun(const WebDayRun& run, TimeStamp end, LevelsQuery* q) {
  for (int n = 0; n < WebRunCount(run); n++) {
    const WebEvent& e = WebRunEvent(run, n);
    const LevelHistory* h = WebEventLevels(run, e);
    if (!h || TimeLess(e.time, q->hour) || !TimeLess(e.time, end)) continue;
    TimeStamp marked;
    if ((HourMarkerSecondPass(e.type, WebEventText(run, e), &marked) ? 2 : 1) != q->pass) continue;
    q->marker = e.time;
    q->levels = *h;
    return q->found = true;
  }
  return false;
}

void LevelsRead(const WebEventView& v, void* user) {
  auto* q = static_cast<LevelsQuery*>(user);
  TimeStamp end = TimeAdd(q->hour, TimeMake(0, TIME_MS_PER_HOUR));
  WebDay day = WebDayOf(q->hour);  // every time of the hour is of the same local day
  WebHourMarksTake(v, q->hour, 1, &q->marks);
  for (int i = v.dayCount - 1; i >= 0; i--) {
    if (WebDaySame(v.days[i].day, day) && LevelsFromRun(v.days[i], end, q)) return;
  }
}

// Where the hour's audio comes from: "disk", "archive" (it has left the disk), or null (none).
std::string LevelsAudioSource(int logger, const LevelsQuery& q) {
  HourFile hf;
  std::string source = "null";
  // The page asks every 2 s for the live hour: a look, not an opening to name on the console.
  if (HourFileFind(logger, q.hour, &q.marks, &hf, q.pass, true) == 0)
    source = HourFileFromElsewhere(hf.path) ? "\"archive\"" : "\"disk\"";
  HourFileClose(&hf);
  return source;
}

void RouteLevels(const WebRequest& q, WebReply* reply) {
  static const char* const NAMES[] = {"logger", "hour", "pass", nullptr};
  int logger;
  LevelsQuery lq{};
  lq.pass = 1;  // a local hour alone means its first pass, as everywhere
  if (!ArgsCheck(q, NAMES, reply) || !LoggerArg(q, &logger, reply) ||
      !TimeArg(q, "hour", ":00:00", 13, &lq.hour, reply) || !PassArg(q, &lq.pass, reply))
    return;
  if (WebArchiveViewGet()) WebArchiveDayRead(logger, lq.hour, LevelsRead, &lq);
  else WebEventCopyRead(logger, LevelsRead, &lq);
  if (!lq.found) return Refuse(reply, 404, "no level history for that hour");
  static const char* const ROWS[LEVEL_ARRAYS] = {"left_max", "left_min", "right_max", "right_min"};
  std::string& out = reply->body;
  out = "{\"hour\": ";
  JsonTime(&out, lq.hour);
  JsonUtcField(&out, "hour", lq.hour, lq.pass);
  out += ", \"marker\": ";
  JsonTime(&out, lq.marker);
  JsonUtcField(&out, "marker", lq.marker, lq.pass);
  out += ", \"slot_seconds\": 15";
  for (int a = 0; a < LEVEL_ARRAYS; a++) {
    out += ", \"";
    out += ROWS[a];
    out += "\": [";
    const int8_t* slots = LevelHistoryArray(&lq.levels, a);
    int8_t none = a % 2 == 0 ? LEVEL_NODATA_MAX : LEVEL_NODATA_MIN;
    for (int s = 0; s < LEVEL_SLOTS; s++) {
      if (s) out += ",";
      out += slots[s] == none ? std::string("null") : std::to_string(slots[s]);
    }
    out += "]";
  }
  out += ", \"audio\": " + LevelsAudioSource(logger, lq) + "}\n";
}

/*=== the log export ===*/

struct LogQuery {
  uint8_t filter;
  std::string out;
};

void LogRead(const WebEventView& v, void* user) {
  auto* q = static_cast<LogQuery*>(user);
  struct Walk {
    const WebEventView* v;
    int run, n;  // the next row: the n-th newest of run
  } walk{&v, v.dayCount - 1, 0};
  auto next = [](void* u, ExportLogRow* row) {
    Walk* w = static_cast<Walk*>(u);
    while (w->run >= 0 && w->n >= WebRunCount(w->v->days[w->run])) w->run--, w->n = 0;
    if (w->run < 0) return 0;
    const WebDayRun& d = w->v->days[w->run];
    const WebEvent& e = WebRunEvent(d, w->n++);
    *row = ExportLogRow{e.time, e.channels, WebEventCodeWord(e), WebEventText(d, e)};
    return 1;
  };
  ExportLogFormatRows(next, &walk, v.channelNames, q->filter, &q->out, true);
}

void RouteLog(const WebRequest& q, WebReply* reply) {
  static const char* const NAMES[] = {"logger", "filter", nullptr};
  int logger;
  LogQuery lq{};
  if (!ArgsCheck(q, NAMES, reply) || !LoggerArg(q, &logger, reply) ||
      !FilterArg(q, &lq.filter, reply))
    return;
  WebEventCopyRead(logger, LogRead, &lq);
  reply->type = "text/tab-separated-values; charset=iso-8859-1";
  char station[LOGGER_NAME_SIZE];
  WebStationFileName(logger, station, sizeof station);
  reply->headers.push_back({"Content-Disposition", std::string("attachment; filename=\"") + station + "_log.tsv\""});
  reply->body.swap(lq.out);
}

/*=== audio, status ===*/

// The checks of a route over a span: its arguments, the logger, from and to with their passes.
bool SpanArgs(const WebRequest& q, const char* const* names, int* logger, TimeStamp* from, int* fromPass,
              TimeStamp* to, int* toPass, WebReply* reply) {
  return ArgsCheck(q, names, reply) && LoggerArg(q, logger, reply) &&
         TimeArg(q, "from", "", 0, from, reply, fromPass) && TimeArg(q, "to", "", 0, to, reply, toPass);
}

void RouteAudio(const WebRequest& q, WebReply* reply) {
  static const char* const NAMES[] = {"logger", "from", "to", "download", nullptr};
  int logger;
  TimeStamp from, to;
  int fromPass = 1, toPass = 1;
  if (!SpanArgs(q, NAMES, &logger, &from, &fromPass, &to, &toPass, reply)) return;
  const std::string* download = Arg(q, "download");
  if (download && *download != "1") return Refuse(reply, 400, "download takes 1");
  WebAudioAnswer(logger, from, to, q.range, reply, fromPass, toPass, download != nullptr);
  // One record a listen: a player's later ranges (seeks within the block) are the same listen.
  bool first = q.range.empty() || q.range.rfind("bytes=0-", 0) == 0;
  if ((reply->status == 200 || reply->status == 206) && first) {
    AuditRecord a;
    a.kind = download ? "download" : "listen";
    a.user = q.user.empty() ? "-" : q.user;
    a.address = q.peer;
    a.logger = logger;
    a.span = true;
    a.from = from;
    a.to = to;
    AuditAppend(AUDIT_FILE, a);
  }
}

void RouteLoudness(const WebRequest& q, WebReply* reply) {
  static const char* const NAMES[] = {"logger", "from", "to", nullptr};
  int logger;
  TimeStamp from, to;
  int fromPass = 1, toPass = 1;
  if (!SpanArgs(q, NAMES, &logger, &from, &fromPass, &to, &toPass, reply)) return;
  WebLoudnessAnswer(logger, from, to, reply, fromPass, toPass);
}

void RouteStatus(const WebRequest& q, WebReply* reply) {
  static const char* const NAMES[] = {"logger", nullptr};
  int logger;
  if (!ArgsCheck(q, NAMES, reply) || !LoggerArg(q, &logger, reply)) return;
  if (WebArchiveViewGet()) return WebArchiveStatus(logger, reply);
  WebStatusAnswer(WEB_STATUS_JSON, logger, reply);
}

void RouteHealth(const WebRequest& q, WebReply* reply) {
  static const char* const NAMES[] = {"logger", nullptr};
  int logger;
  if (!ArgsCheck(q, NAMES, reply) || !LoggerArg(q, &logger, reply)) return;
  if (WebArchiveViewGet()) return WebArchiveHealth(reply, false);
  // Without a logger named, the health is that of every logger that records.
  WebStatusAnswer(WEB_STATUS_HEALTH, Arg(q, "logger") ? logger : -1, reply);
}

void RouteMetrics(const WebRequest& q, WebReply* reply) {
  static const char* const NAMES[] = {nullptr};
  if (!ArgsCheck(q, NAMES, reply)) return;
  if (WebArchiveViewGet()) return WebArchiveHealth(reply, true);
  WebStatusAnswer(WEB_STATUS_METRICS, -1, reply);
}

/*=== the page ===*/

struct PageFile {
  const char* path;  // as requested
  const char* file;  // under resources/web/
  const char* type;
};
const PageFile PAGE_FILES[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"/timeline.js", "timeline.js", "text/javascript; charset=utf-8"},
    {"/player.js", "player.js", "text/javascript; charset=utf-8"},
    {"/style.css", "style.css", "text/css; charset=utf-8"},
    {"/find.js", "find.js", "text/javascript; charset=utf-8"},
    {"/block.js", "block.js", "text/javascript; charset=utf-8"},
    {"/keys.js", "keys.js", "text/javascript; charset=utf-8"},
};
// Sizes PageText and PageRead as well, so one index selects the same page in all three arrays.
enum { PAGE_FILE_COUNT = sizeof PAGE_FILES / sizeof PAGE_FILES[0] };

// The page's files, read once: they are part of the program, not of the recording.
std::mutex PageLock;
std::string PageText[PAGE_FILE_COUNT];
bool PageRead[PAGE_FILE_COUNT];

void RoutePage(const WebRequest& q, WebReply* reply, int index) {
  // Held through both the file read and the copy into the reply: the first requests for a page may
  // come on several threads at once, and none may see a half-filled text.
  std::lock_guard<std::mutex> lock(PageLock);
  if (!PageRead[index]) {
    char folder[1024];
    std::string path;
    // When the folder is not found, path stays empty, f is null and size is -1, so the request
    // falls through to the 404 below.
    if (ProcessFindProgramFile("resources/web", folder, sizeof folder) == 0)
      path = std::string(folder) + "/" + PAGE_FILES[index].file;
    FileHandle* f = path.empty() ? nullptr : FileOpen(path.c_str(), FILE_READ);
    int64_t size = f ? FileSize(f) : -1;
    // Empty files and files of 4 MiB (4194304 bytes) or more are not taken.
    if (size > 0 && size < (4 << 20)) {
      PageText[index].resize(size_t(size));
      if (FileRead(f, PageText[index].data(), size) != size) PageText[index].clear();
    }
    FileClose(f);
    // Set only after a complete read. A failure is therefore not remembered, and the next request
    // tries the file again.
    PageRead[index] = !PageText[index].empty();
  }
  if (!PageRead[index]) return Refuse(reply, 404, "the page's files are not installed");
  reply->type = PAGE_FILES[index].type;
  reply->body = PageText[index];
  // Lets a browser keep the file but makes it ask again before using it.
  reply->headers.push_back({"Cache-Control", "no-cache"});
}

/*=== holds ===*/

// The holds file beside the configuration, read as the request comes: the tool may have changed
// it a moment ago, and this thread reads files, not the main thread's copy.
void RouteHolds(const WebRequest& q, WebReply* reply) {
  static const char* const NAMES[] = {"logger", nullptr};
  int logger;
  if (!ArgsCheck(q, NAMES, reply)) return;
  bool all = Arg(q, "logger") == nullptr;
  if (!LoggerArg(q, &logger, reply)) return;
  std::vector<Hold> holds;
  // The archive view lists the holds of the station's site, as its holds file was last archived.
  char file[1024];
  snprintf(file, sizeof file, "%s", HOLD_FILE);
  if (WebArchiveViewGet()) {
    all = true;
    if (WebArchiveHoldsFile(logger, file, sizeof file) != 0) return void(reply->body = "[]\n");
  }
  if (HoldsRead(file, &holds) == 1) return Refuse(reply, 500, "the holds file cannot be read");
  int32_t today = TimeNow().day;
  std::string& o = reply->body;
  o = "[";
  bool first = true;
  for (const Hold& h : holds) {
    if (!all && h.logger >= 0 && h.logger != logger) continue;
    o += first ? "{\"id\": " : ", {\"id\": ";
    first = false;
    o += std::to_string(h.id);
    o += ", \"logger\": ";
    o += h.logger < 0 ? "null" : std::to_string(h.logger);
    o += ", \"from\": ";
    JsonTime(&o, h.from);
    JsonUtcField(&o, "from", h.from);
    o += ", \"to\": ";
    JsonTime(&o, h.to);
    JsonUtcField(&o, "to", h.to);
    o += ", \"until\": ";
    if (h.untilDay) JsonString(&o, HoldTimeText(TimeMake(h.untilDay, 0)).substr(0, 10).c_str());
    else o += "null";
    o += ", \"active\": ";
    o += HoldActive(h, today) ? "true" : "false";
    o += ", \"reason\": ";
    JsonString(&o, h.reason);
    o += "}";
  }
  o += "]\n";
}

/*=== stations, manifests ===*/

// The loggers of this machine, or the archive view's stations: number and name, for the
// page's chooser.
void RouteStations(const WebRequest& q, WebReply* reply) {
  static const char* const NAMES[] = {nullptr};
  if (!ArgsCheck(q, NAMES, reply)) return;
  const WebArchiveView* view = WebArchiveViewGet();
  int count = view ? view->stationCount() : LOGGER_COUNT;
  auto s = std::make_unique<Snapshot>();
  if (!view) SnapshotRead(s.get());
  std::string& o = reply->body;
  o = view ? "{\"archive\": true, \"stations\": [" : "{\"archive\": false, \"stations\": [";
  for (int i = 0; i < count; i++) {
    char name[LOGGER_NAME_SIZE + 80] = "";
    if (view) view->stationName(i, name, sizeof name);
    else snprintf(name, sizeof name, "%s", s->loggers[i].station);  // its NAME line, else its CHNS
    o += i ? ", {\"logger\": " : "{\"logger\": ";
    o += std::to_string(i);
    o += ", \"name\": ";
    JsonString(&o, name);
    o += "}";
  }
  o += "]}\n";
}

// The day's manifest as the file is (sha256sum -c reads it), or with signature=1 its minisign
// signature: from the archive in the view, else from the first of the logger's folders with it.
void RouteManifest(const WebRequest& q, WebReply* reply) {
  static const char* const NAMES[] = {"logger", "day", "signature", nullptr};
  int logger;
  TimeStamp day;
  if (!ArgsCheck(q, NAMES, reply) || !LoggerArg(q, &logger, reply) ||
      !TimeArg(q, "day", " 00:00:00", 10, &day, reply))
    return;
  const std::string* sig = Arg(q, "signature");
  if (sig && *sig != "1") return Refuse(reply, 400, "signature takes 1");
  char path[1024] = "";
  bool found = false;
  if (WebArchiveViewGet()) {
    found = WebArchiveManifestFile(logger, day, sig != nullptr, path, sizeof path) == 0;
  } else {
    CalendarTime c = TimeToCalendarShown(day);
    char name[40];
    snprintf(name, sizeof name, "%04d%02d%02d.sha256%s", c.year, c.month, c.monthDay, sig ? ".minisig" : "");
    auto s = std::make_unique<Snapshot>();
    SnapshotRead(s.get());
    for (const SnapshotFolder& f : s->loggers[logger].folders)
      if (!found && f.path[0] && FilePathJoin(path, sizeof path, f.path, name) >= 0) found = FileExists(path);
  }
  FileHandle* f = found ? FileOpen(path, FILE_READ) : nullptr;
  int64_t size = f ? FileSize(f) : -1;
  if (size >= 0 && size < (16 << 20)) {
    reply->body.resize(size_t(size));
    if (FileRead(f, reply->body.data(), size) != size) size = -1;
  }
  FileClose(f);
  if (size < 0 || size >= (16 << 20)) return Refuse(reply, 404, sig ? "no signature of that day's manifest" : "no manifest of that day");
  reply->type = "text/plain; charset=utf-8";
}

/*=== search ===*/

// q (a few words, at most an event text long) on the days from..to (each optional, the whole
// copy without them).
void RouteSearch(const WebRequest& q, WebReply* reply) {
  static const char* const NAMES[] = {"logger", "q", "from", "to", nullptr};
  int logger;
  if (!ArgsCheck(q, NAMES, reply) || !LoggerArg(q, &logger, reply)) return;
  const std::string* text = Arg(q, "q");
  if (!text || text->empty() || text->size() > WEB_SEARCH_TEXT_MAX)
    return Refuse(reply, 400, "q must be 1 to 63 characters");
  WebDay days[2] = {{0, 0, 0}, {9999, 12, 31}};
  const char* const ENDS[2] = {"from", "to"};
  for (int i = 0; i < 2; i++) {
    TimeStamp t;
    if (!Arg(q, ENDS[i])) continue;
    if (!TimeArg(q, ENDS[i], " 12:00:00", 10, &t, reply)) return;
    days[i] = WebDayOf(t);
  }
  auto key = [](const WebDay& d) { return d.year * 10000 + d.month * 100 + d.day; };
  if (key(days[0]) > key(days[1]))
    return Refuse(reply, 400, "from is after to");
  WebSearchRun(logger, *text, days[0], days[1], &reply->body);
}

struct Route {
  const char* path;
  void (*answer)(const WebRequest& q, WebReply* reply);
};
const Route ROUTES[] = {
    {"/health", RouteHealth},       {"/metrics", RouteMetrics},
    {"/api/status", RouteStatus},   {"/api/days", RouteDays},
    {"/api/events", RouteEvents},   {"/api/levels", RouteLevels},
    {"/api/audio", RouteAudio},     {"/api/log.tsv", RouteLog},
    {"/api/loudness", RouteLoudness}, {"/api/search", RouteSearch},
    {"/api/holds", RouteHolds},     {"/api/stations", RouteStations},
    {"/api/manifest", RouteManifest},
};

}  // namespace

void WebDayPassesTake(const WebEventView& v, WebDay day, EventPasses* p) { DayPassesTake(v, day, p); }

void WebRoute(const WebRequest& request, WebReply* reply) {
  *reply = WebReply{};
  for (const Route& r : ROUTES)
    if (request.path == r.path) return r.answer(request, reply);
  for (int i = 0; i < PAGE_FILE_COUNT; i++)
    if (request.path == PAGE_FILES[i].path) {
      // The page itself reads ?logger= (a logger's or a station's number or name) and a share
      // link's moment (t=, to=).
      static const char* const NONE[] = {nullptr}, *const PAGE[] = {"logger", "t", "to", nullptr};
      if (!ArgsCheck(request, i == 0 ? PAGE : NONE, reply)) return;
      return RoutePage(request, reply, i);
    }
  Refuse(reply, 404, "no such page");
}
