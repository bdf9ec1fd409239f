// The web server's copy of the event lists. Two locks: the hand-over lock, held by the main
// thread only long enough to queue one item, and the copy's lock, taken by web threads alone,
// so the main thread never waits on a request however long it reads.
#include "web/eventcopy.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "model/logger.h"
#include "store/eventlog.h"
#include "store/journal.h"

namespace {

struct HandOver {
  int logger;
  EventRecord* record;   // a new record to add at the head, or null
  LevelHistory levels;   // without a record: the levels of the marker at markerTime
  TimeStamp markerTime;
  TimeStamp cutoff;      // with an hour marker: records not later than this go
};

struct LoggerCopy {
  EventList list;
  char channelNames[4][32];
  std::vector<WebDayRun> days;  // oldest run first; kept with the list
};

std::mutex HandOverLock;
std::vector<HandOver> Pending;  // under HandOverLock
std::mutex CopyLock;
LoggerCopy Copies[LOGGER_COUNT];  // under CopyLock
LoggerCopy NoLogger;              // what a logger index outside 0-7 reads
// The archive view's stations in place of the loggers, as many as the archive holds; each
// replaced whole when its archived event log is read again. Under CopyLock.
bool StationMode = false;
std::vector<std::unique_ptr<LoggerCopy>> Stations;
bool CopiesReady = false;
std::atomic<uint64_t> LoggedCounts[LOGGER_COUNT][16];

enum { HANDOVER_TAKE_OVER = 256 };  // waiting items the main thread applies itself when it can

EventRecord* RecordCopy(const EventRecord* r) {
  EventRecord* c = EventRecordMake(r->shape == EVENT_SHAPE_HOUR_MARKER, r->text);
  if (!c) return nullptr;
  c->type = r->type, c->channels = r->channels, c->colour = r->colour;
  c->codeHigh = r->codeHigh, c->codeLow = r->codeLow, c->time = r->time;
  if (LevelHistory* h = EventLevels(c)) *h = *EventLevels(const_cast<EventRecord*>(r));
  return c;
}

void ListFree(LoggerCopy* c) {
  while (EventRecord* r = EventListHead(&c->list)) {
    EventRemove(r);
    EventRecordFree(r);
  }
  c->days.clear();
}

// r has just become the head of c's list.
void DayAddHead(LoggerCopy* c, EventRecord* r) {
  WebDay d = WebDayOf(r->time);
  if (!c->days.empty() && WebDaySame(c->days.back().day, d)) {
    c->days.back().newest = r;
    c->days.back().count++;
    return;
  }
  c->days.push_back(WebDayRun{d, r, 1});
}

void CopiesInit() {
  if (CopiesReady) return;
  for (LoggerCopy& c : Copies) EventListInit(&c.list);
  EventListInit(&NoLogger.list);
  CopiesReady = true;
}

// The same rule as the engine's trim: everything but the head not later than cutoff. The day
// index follows in the same walk: each run keeps its records that stay, empty runs go, and
// runs of one day that come to touch become one, as a fresh index would have them.
void CopyTrim(LoggerCopy* c, TimeStamp cutoff) {
  EventRecord* head = EventListHead(&c->list);
  size_t run = c->days.size();
  int left = 0;  // records of days[run] not walked yet
  for (EventRecord *r = head, *next; r; r = next) {
    next = EventNext(r);
    if (left == 0 && run > 0) {
      left = c->days[--run].count;
      c->days[run].count = 0, c->days[run].newest = nullptr;
    }
    left--;
    if (r == head || TimeGreater(r->time, cutoff)) {
      if (!c->days[run].newest) c->days[run].newest = r;
      c->days[run].count++;
      continue;
    }
    EventRemove(r);
    EventRecordFree(r);
  }
  std::vector<WebDayRun> kept;  // oldest first, as days
  for (const WebDayRun& d : c->days) {
    if (d.count == 0) continue;
    if (!kept.empty() && WebDaySame(kept.back().day, d.day)) {
      kept.back().newest = d.newest;
      kept.back().count += d.count;
    } else {
      kept.push_back(d);
    }
  }
  c->days.swap(kept);
}

void Apply(HandOver& h) {
  LoggerCopy* c = &Copies[h.logger];
  EventList* list = &c->list;
  if (h.record) {
    if (h.record->shape == EVENT_SHAPE_HOUR_MARKER) CopyTrim(c, h.cutoff);
    EventListAddHead(list, h.record);
    DayAddHead(c, h.record);
    h.record = nullptr;
    return;
  }
  for (EventRecord* r = EventListHead(list); r; r = EventNext(r)) {
    if (r->shape != EVENT_SHAPE_HOUR_MARKER) continue;
    if (r->time.day == h.markerTime.day && r->time.ms == h.markerTime.ms) *EventLevels(r) = h.levels;
    return;  // only the newest marker's levels change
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

}  // namespace

WebDay WebDayOf(TimeStamp t) {
  CalendarTime c = TimeToCalendarShown(t);
  return WebDay{c.year, c.month, c.monthDay};
}

bool WebDaySame(const WebDay& a, const WebDay& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

int WebEventCopyInit() {
  WebEventCopyFree();
  std::lock_guard<std::mutex> lock(CopyLock);
  CopiesInit();
  for (int i = 0; i < LOGGER_COUNT; i++) {
    LoggerCopy& c = Copies[i];
    for (int n = 0; n < 4; n++) {
      memcpy(c.channelNames[n], Loggers[i].channelNames[n], sizeof c.channelNames[n]);
      c.channelNames[n][31] = '\0';
    }
    for (EventRecord* r = EventListHead(&Loggers[i].events); r; r = EventNext(r)) {
      if (JournalWaits(i, r->serial)) continue;  // it comes with its notice
      EventRecord* copy = RecordCopy(r);
      if (!copy) {
        for (LoggerCopy& all : Copies) ListFree(&all);
        return 1;
      }
      EventListAddTail(&c.list, copy);
    }
    for (EventRecord* r = EventListTailPred(&c.list); r; r = EventPrev(r)) DayAddHead(&c, r);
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
  if (h.record) Queue(std::move(h));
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
  Pending.push_back(h);
}

void WebEventCopyFree() {
  std::vector<HandOver> waiting;
  {
    std::lock_guard<std::mutex> lock(HandOverLock);
    waiting.swap(Pending);
  }
  for (HandOver& h : waiting) EventRecordFree(h.record);
  std::lock_guard<std::mutex> lock(CopyLock);
  CopiesInit();
  for (LoggerCopy& c : Copies) ListFree(&c);
}

void WebEventCopyStationsFree() {
  std::lock_guard<std::mutex> lock(CopyLock);
  for (auto& c : Stations)
    if (c) ListFree(c.get());
  Stations.clear();
  StationMode = false;
}

uint64_t WebEventCopyLoggedCount(int logger, int type) {
  if (logger < 0 || logger >= LOGGER_COUNT || type < 0 || type > 15) return 0;
  return LoggedCounts[logger][type].load(std::memory_order_relaxed);
}

void WebEventCopyStationSet(int station, EventList* list, const char (*channelNames)[32]) {
  if (station < 0 || station >= WEB_STATIONS_MAX) return;
  auto c = std::make_unique<LoggerCopy>();
  EventListInit(&c->list);
  while (EventRecord* r = EventListHead(list)) {
    EventRemove(r);
    EventListAddTail(&c->list, r);
  }
  for (int n = 0; n < 4; n++) snprintf(c->channelNames[n], sizeof c->channelNames[n], "%s", channelNames[n]);
  for (EventRecord* r = EventListTailPred(&c->list); r; r = EventPrev(r)) DayAddHead(c.get(), r);
  {
    std::lock_guard<std::mutex> lock(CopyLock);
    CopiesInit();
    StationMode = true;
    if (Stations.size() <= size_t(station)) Stations.resize(size_t(station) + 1);
    Stations[size_t(station)].swap(c);
  }
  if (c) ListFree(c.get());  // the copy it replaced, outside the lock
}

void WebEventCopyReadFile(int station, const char* path, void (*read)(const WebEventView& view, void* user),
                          void* user) {
  auto c = std::make_unique<LoggerCopy>();
  EventListInit(&c->list);
  EventRecord* marker = nullptr;
  EventLogLoadList(&c->list, &marker, path);
  {
    std::lock_guard<std::mutex> lock(CopyLock);
    if (StationMode && station >= 0 && size_t(station) < Stations.size() && Stations[size_t(station)])
      memcpy(c->channelNames, Stations[size_t(station)]->channelNames, sizeof c->channelNames);
  }
  for (EventRecord* r = EventListTailPred(&c->list); r; r = EventPrev(r)) DayAddHead(c.get(), r);
  read(WebEventView{&c->list, c->channelNames, c->days.data(), int(c->days.size())}, user);
  ListFree(c.get());
}

void WebEventCopyRead(int logger, void (*read)(const WebEventView& view, void* user), void* user) {
  std::lock_guard<std::mutex> lock(CopyLock);
  CopiesInit();
  TakeOver();
  const LoggerCopy* station = StationMode && logger >= 0 && size_t(logger) < Stations.size()
                                  ? Stations[size_t(logger)].get() : nullptr;
  const LoggerCopy& c = StationMode ? (station ? *station : NoLogger)
                                    : logger >= 0 && logger < LOGGER_COUNT ? Copies[logger] : NoLogger;
  read(WebEventView{&c.list, c.channelNames, c.days.data(), int(c.days.size())}, user);
}
