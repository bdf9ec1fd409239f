// The web server's copy of the event lists. Two locks: the hand-over lock, held by the main
// thread only long enough to queue one item, and the copy's lock, taken by web threads alone,
// so the main thread never waits on a request however long it reads.
#include "web/eventcopy.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "model/logger.h"
#include "proof/hold.h"
#include "store/eventlog.h"
#include "store/journal.h"

namespace {

struct HandOver {
  int logger;
  EventRecord* record;     // a new record to add at the head, or null
  LevelHistory levels;     // without a record: the levels of the marker at markerTime
  TimeStamp markerTime;
  TimeStamp cutoff;        // with an hour marker: records not later than this go...
  std::vector<Hold> holds;  // ...unless one of these holds them (as on the main thread then)
  int32_t today;
};

struct LoggerCopy {
  uint64_t id = 0;      // a new one at each clear: kept answers never outlive their copy
  char channelNames[4][32];
  std::vector<WebDayRun> days;  // oldest run first
  uint64_t epoch = 0;   // counts every change but a record added to the newest run
  uint64_t added = 0;   // counts the records added
};

// A kept answer of one day and filter, and what it was made from.
struct KeptAnswer {
  uint64_t copy;
  WebDay day;
  uint8_t filter;
  bool newest;
  uint64_t epoch, added, used;
  std::shared_ptr<const std::string> text;
};

std::mutex HandOverLock;
std::vector<HandOver> Pending;  // under HandOverLock
std::mutex CopyLock;
LoggerCopy Copies[LOGGER_COUNT];  // under CopyLock
LoggerCopy NoLogger;              // what a logger index outside 0-7 reads
std::vector<KeptAnswer> Kept;     // under CopyLock
uint64_t KeptUses = 0;            // under CopyLock
// The archive view's stations in place of the loggers, as many as the archive holds; each
// replaced whole when its archived event log is read again. Under CopyLock.
bool StationMode = false;
std::vector<std::unique_ptr<LoggerCopy>> Stations;
std::atomic<uint64_t> LoggedCounts[LOGGER_COUNT][16];
std::atomic<uint64_t> CopyIds{0};

enum { HANDOVER_TAKE_OVER = 256 };  // waiting items the main thread applies itself when it can

EventRecord* RecordCopy(const EventRecord* r) {
  EventRecord* c = EventRecordMake(r->shape == EVENT_SHAPE_HOUR_MARKER, r->text);
  if (!c) return nullptr;
  c->type = r->type, c->channels = r->channels, c->colour = r->colour;
  c->codeHigh = r->codeHigh, c->codeLow = r->codeLow, c->time = r->time;
  if (LevelHistory* h = EventLevels(c)) *h = *EventLevels(const_cast<EventRecord*>(r));
  return c;
}

// Room in v for more elements, growing as push_back would: after it, adding them cannot fail.
template <class V>
void Room(V* v, size_t more) {
  if (v->capacity() - v->size() >= more) return;
  v->reserve(std::max(v->size() + more, v->capacity() * 2));
}

// Appends an event to run as its newest. Out of memory (bad_alloc) run is as it was.
void RunAppend(WebDayRun* run, const WebEvent& e, const char* text, const LevelHistory* levels) {
  WebEvent n = e;
  // Most texts come again and again (dead air and its end, voice and music, of each channel).
  int same = 0;
  while (same < run->recentCount && strcmp(run->texts.c_str() + run->recent[same], text) != 0) same++;
  size_t length = same < run->recentCount ? 0 : strlen(text) + 1;
  Room(&run->texts, length);
  Room(&run->events, 1);
  if (levels) Room(&run->levels, 1);
  if (length) {
    n.text = uint32_t(run->texts.size());
    run->texts.append(text, length);
    if (run->recentCount < 4) run->recentCount++;
    same = run->recentCount - 1;
  } else {
    n.text = run->recent[same];
  }
  // The one just used goes first: the oldest gives way.
  for (; same > 0; same--) run->recent[same] = run->recent[same - 1];
  run->recent[0] = n.text;
  if (levels) run->levels.push_back(WebMarkerLevels{uint32_t(run->events.size()), *levels});
  if (run->events.empty() || TimeLess(n.time, run->oldest)) run->oldest = n.time;
  run->events.push_back(n);
}

// Appends every event of from to into, as newer than its own. False (into unchanged) when
// memory ran out.
bool RunJoin(WebDayRun* into, const WebDayRun& from) {
  try {
    Room(&into->texts, from.texts.size());
    Room(&into->events, from.events.size());
    Room(&into->levels, from.levels.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint32_t base = uint32_t(into->events.size()), textBase = uint32_t(into->texts.size());
  into->texts += from.texts;
  for (WebEvent e : from.events) {
    e.text += textBase;
    into->events.push_back(e);
  }
  for (WebMarkerLevels l : from.levels) {
    l.event += base;
    into->levels.push_back(l);
  }
  if (TimeLess(from.oldest, into->oldest)) into->oldest = from.oldest;
  return true;
}

// A run no longer the newest takes only the room it needs.
void RunClose(WebDayRun* run) {
  run->events.shrink_to_fit();
  run->texts.shrink_to_fit();
  run->levels.shrink_to_fit();
}

// Adds an event at the head of c: to the newest run when of its day, else in a run of its own.
// Out of memory (bad_alloc) c is as it was.
void CopyAddHead(LoggerCopy* c, const WebEvent& e, const char* text, const LevelHistory* levels) {
  WebDay d = WebDayOf(e.time);
  bool fresh = c->days.empty() || !WebDaySame(c->days.back().day, d);
  if (fresh) {
    c->days.emplace_back();
    c->days.back().day = d;
  }
  try {
    RunAppend(&c->days.back(), e, text, levels);
  } catch (const std::bad_alloc&) {
    if (fresh) c->days.pop_back();
    throw;
  }
  if (fresh) {
    c->epoch++;
    if (c->days.size() > 1) RunClose(&c->days[c->days.size() - 2]);
  }
  c->added++;
}

void CopyAddRecord(LoggerCopy* c, const EventRecord* r) {
  WebEvent e{};
  e.time = r->time;
  e.type = r->type, e.channels = r->channels;
  e.codes = uint8_t((r->colour & 0xF) << 4 | (r->codeHigh & 0xF));
  e.low = uint8_t((r->codeLow & 0xF) | (r->shape == EVENT_SHAPE_HOUR_MARKER ? WEB_EVENT_MARKER : 0));
  CopyAddHead(c, e, r->text, EventLevels(const_cast<EventRecord*>(r)));
}

void CopyClear(LoggerCopy* c) {
  std::vector<WebDayRun>().swap(c->days);
  c->epoch++;
  c->id = ++CopyIds;
}

// A copy of its own of list, whose records it takes (list is left empty), with channelNames.
// Out of memory it holds the records up to then.
void CopyFromList(LoggerCopy* c, EventList* list, const char (*channelNames)[32]) {
  CopyClear(c);
  for (int n = 0; n < 4; n++) snprintf(c->channelNames[n], sizeof c->channelNames[n], "%s", channelNames[n]);
  try {
    for (EventRecord* r = EventListTailPred(list); r; r = EventPrev(r)) CopyAddRecord(c, r);
  } catch (const std::bad_alloc&) {
  }
  if (!c->days.empty()) RunClose(&c->days.back());
  while (EventRecord* r = EventListHead(list)) {
    EventRemove(r);
    EventRecordFree(r);
  }
}

WebEventView ViewOf(const LoggerCopy& c) {
  return WebEventView{c.id, c.epoch, c.added, c.channelNames, c.days.data(), int(c.days.size())};
}

// The level history of the i-th (oldest first) event of run, walking its markers in step:
// *level is the next marker not yet reached.
const LevelHistory* RunLevelsAt(const WebDayRun& run, size_t i, size_t* level) {
  if (*level < run.levels.size() && run.levels[*level].event == i) return &run.levels[(*level)++].levels;
  return nullptr;
}

// The same rule as the engine's trim: everything but the head not later than cutoff, except
// what a hold keeps. Only runs with a record that old are rebuilt; runs of one day that come to
// touch become one, as a fresh index would have them. Out of memory a run stays as it was
// (the next hour's trim tries again) and runs stay apart.
void CopyTrim(LoggerCopy* c, int logger, TimeStamp cutoff, const std::vector<Hold>& holds, int32_t today) {
  auto goes = [&](size_t run, size_t i, const WebEvent& e) {
    if (run + 1 == c->days.size() && i + 1 == c->days[run].events.size()) return false;  // the head
    if (TimeGreater(e.time, cutoff)) return false;
    return HoldCovering(holds, logger, e.time, TimeAdd(e.time, TimeMake(0, 1)), today) == nullptr;
  };
  bool changed = false;
  for (size_t run = 0; run < c->days.size(); run++) {
    WebDayRun& d = c->days[run];
    if (TimeGreater(d.oldest, cutoff)) continue;
    bool any = false;
    for (size_t i = 0; i < d.events.size() && !any; i++) any = goes(run, i, d.events[i]);
    if (!any) continue;
    try {
      WebDayRun kept;
      kept.day = d.day;
      size_t level = 0;
      for (size_t i = 0; i < d.events.size(); i++) {
        const LevelHistory* h = RunLevelsAt(d, i, &level);
        if (!goes(run, i, d.events[i])) RunAppend(&kept, d.events[i], d.texts.c_str() + d.events[i].text, h);
      }
      if (run + 1 < c->days.size()) RunClose(&kept);
      d = std::move(kept);
      changed = true;
    } catch (const std::bad_alloc&) {
    }
  }
  if (!changed) return;
  c->epoch++;
  // Empty runs go; a run of the day of the one before it joins that one.
  size_t out = 0;
  for (size_t i = 0; i < c->days.size(); i++) {
    WebDayRun& d = c->days[i];
    if (d.events.empty()) continue;
    if (out > 0 && WebDaySame(c->days[out - 1].day, d.day) && RunJoin(&c->days[out - 1], d)) continue;
    if (out != i) c->days[out] = std::move(d);
    out++;
  }
  c->days.resize(out);
  for (size_t i = 0; i + 1 < c->days.size(); i++) RunClose(&c->days[i]);
}

void Apply(HandOver& h) {
  LoggerCopy* c = &Copies[h.logger];
  if (h.record) {
    if (h.record->shape == EVENT_SHAPE_HOUR_MARKER) CopyTrim(c, h.logger, h.cutoff, h.holds, h.today);
    try {
      CopyAddRecord(c, h.record);
    } catch (const std::bad_alloc&) {
      // Out of memory the record is left out.
    }
    EventRecordFree(h.record);
    h.record = nullptr;
    return;
  }
  // Only the newest marker's levels change: the newest run's last one that has markers.
  for (size_t run = c->days.size(); run-- > 0;) {
    std::vector<WebMarkerLevels>& levels = c->days[run].levels;
    if (levels.empty()) continue;
    const WebEvent& e = c->days[run].events[levels.back().event];
    if (e.time.day == h.markerTime.day && e.time.ms == h.markerTime.ms) levels.back().levels = h.levels;
    return;
  }
}

// Under CopyLock: applies everything waiting.
void TakeOver() {
  std::vector<HandOver> taken;
  {
    std::lock_guard<std::mutex> handOver(HandOverLock);
    taken.swap(Pending);
  }
  for (HandOver& h : taken) Apply(h);
}

void Queue(HandOver&& h) {
  size_t waiting;
  {
    std::lock_guard<std::mutex> lock(HandOverLock);
    Pending.push_back(std::move(h));
    waiting = Pending.size();
  }
  // Nobody may ask for days; the queue must not grow for ever. Only when no reader holds the
  // copy, so the main thread never waits for one.
  if (waiting < HANDOVER_TAKE_OVER || !CopyLock.try_lock()) return;
  TakeOver();
  CopyLock.unlock();
}

void CopiesFree() {
  for (LoggerCopy& c : Copies) CopyClear(&c);
  std::vector<KeptAnswer>().swap(Kept);
}

}  // namespace

WebDay WebDayOf(TimeStamp t) {
  CalendarTime c = TimeToCalendarShown(t);
  return WebDay{c.year, c.month, c.monthDay};
}

bool WebDaySame(const WebDay& a, const WebDay& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

const LevelHistory* WebEventLevels(const WebDayRun& run, const WebEvent& e) {
  if (!(e.low & WEB_EVENT_MARKER)) return nullptr;
  uint32_t index = uint32_t(&e - run.events.data());
  auto at = std::lower_bound(run.levels.begin(), run.levels.end(), index,
                             [](const WebMarkerLevels& l, uint32_t i) { return l.event < i; });
  return at != run.levels.end() && at->event == index ? &at->levels : nullptr;
}

int WebEventCopyInit() {
  WebEventCopyFree();
  std::lock_guard<std::mutex> lock(CopyLock);
  try {
    for (int i = 0; i < LOGGER_COUNT; i++) {
      LoggerCopy& c = Copies[i];
      for (int n = 0; n < 4; n++) {
        memcpy(c.channelNames[n], Loggers[i].channelNames[n], sizeof c.channelNames[n]);
        c.channelNames[n][31] = '\0';
      }
      for (EventRecord* r = EventListTailPred(&Loggers[i].events); r; r = EventPrev(r))
        if (!JournalWaits(i, r->serial)) CopyAddRecord(&c, r);  // else it comes with its notice
      if (!c.days.empty()) RunClose(&c.days.back());
    }
  } catch (const std::bad_alloc&) {
    CopiesFree();
    return 1;
  }
  return 0;
}

void WebEventCopyLogged(int logger, const EventRecord* r, TimeStamp cutoff) {
  if (logger < 0 || logger >= LOGGER_COUNT || !r) return;
  LoggedCounts[logger][r->type & 15].fetch_add(1, std::memory_order_relaxed);
  HandOver h{};
  h.logger = logger;
  h.record = RecordCopy(r);
  h.cutoff = cutoff;
  if (!h.record) return;
  if (r->shape == EVENT_SHAPE_HOUR_MARKER) {
    h.today = TimeNow().day;
    for (const Hold& held : HoldsKnown())
      if (HoldActive(held, h.today) && (held.logger < 0 || held.logger == logger)) h.holds.push_back(held);
  }
  Queue(std::move(h));
}

void WebEventCopyLevels(int logger, const EventRecord* marker) {
  if (logger < 0 || logger >= LOGGER_COUNT || !marker || marker->shape != EVENT_SHAPE_HOUR_MARKER)
    return;
  std::lock_guard<std::mutex> lock(HandOverLock);
  // One slot a quarter minute: a waiting update of the same marker is overwritten in place.
  if (!Pending.empty() && !Pending.back().record && Pending.back().logger == logger &&
      Pending.back().markerTime.day == marker->time.day &&
      Pending.back().markerTime.ms == marker->time.ms) {
    Pending.back().levels = *EventLevels(const_cast<EventRecord*>(marker));
    return;
  }
  HandOver h{};
  h.logger = logger;
  h.levels = *EventLevels(const_cast<EventRecord*>(marker));
  h.markerTime = marker->time;
  Pending.push_back(std::move(h));
}

void WebEventCopyFree() {
  std::vector<HandOver> waiting;
  {
    std::lock_guard<std::mutex> lock(HandOverLock);
    waiting.swap(Pending);
  }
  for (HandOver& h : waiting) EventRecordFree(h.record);
  std::lock_guard<std::mutex> lock(CopyLock);
  CopiesFree();
}

void WebEventCopyStationsFree() {
  std::vector<std::unique_ptr<LoggerCopy>> gone;
  {
    std::lock_guard<std::mutex> lock(CopyLock);
    gone.swap(Stations);
    StationMode = false;
    std::vector<KeptAnswer>().swap(Kept);
  }
}

uint64_t WebEventCopyLoggedCount(int logger, int type) {
  if (logger < 0 || logger >= LOGGER_COUNT || type < 0 || type > 15) return 0;
  return LoggedCounts[logger][type].load(std::memory_order_relaxed);
}

void WebEventCopyStationSet(int station, EventList* list, const char (*channelNames)[32]) {
  if (station < 0 || station >= WEB_STATIONS_MAX) return;
  auto c = std::make_unique<LoggerCopy>();
  CopyFromList(c.get(), list, channelNames);
  {
    std::lock_guard<std::mutex> lock(CopyLock);
    StationMode = true;
    if (Stations.size() <= size_t(station)) Stations.resize(size_t(station) + 1);
    Stations[size_t(station)].swap(c);
  }
  // The copy it replaced goes with c, outside the lock.
}

void WebEventCopyReadFile(int station, const char* path, void (*read)(const WebEventView& view, void* user),
                          void* user) {
  EventList list;
  EventListInit(&list);
  EventRecord* marker = nullptr;
  EventLogLoadList(&list, &marker, path);
  char names[4][32] = {};
  {
    std::lock_guard<std::mutex> lock(CopyLock);
    if (StationMode && station >= 0 && size_t(station) < Stations.size() && Stations[size_t(station)])
      memcpy(names, Stations[size_t(station)]->channelNames, sizeof names);
  }
  LoggerCopy c;
  CopyFromList(&c, &list, names);
  WebEventView v = ViewOf(c);
  v.copy = 0;  // a copy of a moment: nothing of it is kept
  read(v, user);
}

void WebEventCopyRead(int logger, void (*read)(const WebEventView& view, void* user), void* user) {
  std::lock_guard<std::mutex> lock(CopyLock);
  TakeOver();
  const LoggerCopy* station = StationMode && logger >= 0 && size_t(logger) < Stations.size()
                                  ? Stations[size_t(logger)].get() : nullptr;
  const LoggerCopy& c = StationMode ? (station ? *station : NoLogger)
                                    : logger >= 0 && logger < LOGGER_COUNT ? Copies[logger] : NoLogger;
  read(ViewOf(c), user);
}
std::shared_ptr<const std::string> WebDayAnswerFind(const WebEventView& v, WebDay day, uint8_t filter) {
  if (v.copy == 0) return nullptr;
  for (KeptAnswer& k : Kept) {
    if (k.copy != v.copy || k.filter != filter || !WebDaySame(k.day, day)) continue;
    if (k.epoch != v.epoch || (k.newest && k.added != v.added)) return nullptr;
    k.used = ++KeptUses;
    return k.text;
  }
  return nullptr;
}

void WebDayAnswerKeep(const WebEventView& v, WebDay day, uint8_t filter, bool newest,
                      std::shared_ptr<const std::string> text) {
  if (v.copy == 0 || !text) return;
  KeptAnswer k{v.copy, day, filter, newest, v.epoch, v.added, ++KeptUses, std::move(text)};
  try {
    // A stale answer of the same day and filter, and those of a past epoch, go first.
    Kept.erase(std::remove_if(Kept.begin(), Kept.end(), [&](const KeptAnswer& o) {
                 return o.copy == k.copy && (o.epoch != v.epoch ||
                        (o.filter == filter && WebDaySame(o.day, day)));
               }), Kept.end());
    int64_t bytes = int64_t(k.text->size());
    for (const KeptAnswer& o : Kept) bytes += int64_t(o.text->size());
    while (!Kept.empty() && (Kept.size() >= WEB_ANSWERS_KEPT || bytes > WEB_ANSWER_BYTES)) {
      auto oldest = std::min_element(Kept.begin(), Kept.end(),
                                     [](const KeptAnswer& a, const KeptAnswer& b) { return a.used < b.used; });
      bytes -= int64_t(oldest->text->size());
      Kept.erase(oldest);
    }
    if (bytes <= WEB_ANSWER_BYTES) Kept.push_back(std::move(k));
  } catch (const std::bad_alloc&) {
  }
}

void WebHourMarksTake(const WebEventView& v, TimeStamp from, int hours, HourMarks* marks) {
  HourMarksBegin(from, hours, marks);
  for (int i = v.dayCount - 1; i >= 0; i--)
    for (int n = 0; n < WebRunCount(v.days[i]); n++) {
      const WebEvent& e = WebRunEvent(v.days[i], n);
      if (!HourMarksNote(marks, e.type, e.time, WebEventText(v.days[i], e))) return;
    }
}
