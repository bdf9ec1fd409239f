// The event list of logger 0: records, list walks, EventLog, EventListTrim and the row
// counts of the two list views.
#include "model/eventlist.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "model/logger.h"
#include "model/notify.h"
#include "platform/console.h"
#include "platform/file.h"

ScrollRows EventViewRows = {0, 0, 0};
ScrollRows DateListRows = {0, 0, 0};
static EventViewHooks ViewHooks = {nullptr, nullptr};

/*=== records ===*/

EventRecord* EventRecordAlloc(bool hourMarker) {
  size_t size = hourMarker ? sizeof(EventHourMarker) : sizeof(EventRecord);
  void* block = MemAlloc(size);
  if (!block) return nullptr;
  EventRecord* r = hourMarker ? new (block) EventHourMarker{} : new (block) EventRecord{};
  r->shape = hourMarker ? EVENT_SHAPE_HOUR_MARKER : EVENT_SHAPE_ORDINARY;
  return r;
}

void EventRecordFree(EventRecord* r) { MemFree(r); }

LevelHistory* EventLevels(EventRecord* r) {
  if (!r || r->shape != EVENT_SHAPE_HOUR_MARKER) return nullptr;
  return &static_cast<EventHourMarker*>(r)->levels;
}

void LevelHistorySetNoData(LevelHistory* h) {
  memset(h->leftMax, static_cast<uint8_t>(LEVEL_NODATA_MAX), LEVEL_SLOTS);
  memset(h->leftMin, static_cast<uint8_t>(LEVEL_NODATA_MIN), LEVEL_SLOTS);
  memset(h->rightMax, static_cast<uint8_t>(LEVEL_NODATA_MAX), LEVEL_SLOTS);
  memset(h->rightMin, static_cast<uint8_t>(LEVEL_NODATA_MIN), LEVEL_SLOTS);
}

uint16_t EventCodeWord(const EventRecord* r) {
  return static_cast<uint16_t>((r->colour & 0xF) << 12 | (r->codeHigh & 0xF) << 8 |
                               (r->type & 0xF) << 4 | (r->codeLow & 0xF));
}

void EventCodeUnpack(EventRecord* r, uint32_t word) {
  r->colour = static_cast<uint8_t>(word >> 12 & 0xF);
  r->codeHigh = static_cast<uint8_t>(word >> 8 & 0xF);
  r->type = static_cast<uint8_t>(word >> 4 & 0xF);
  r->codeLow = word & 0xF;
}

/*=== list operations ===*/

void EventListInit(EventList* list) {
  list->headNode.next = &list->tailNode;
  list->headNode.prev = nullptr;
  list->tailNode.next = nullptr;
  list->tailNode.prev = &list->headNode;
}

// A zero header (a logger table not yet initialised) counts as empty.
static bool EventListReady(const EventList* list) { return list && list->headNode.next; }

static EventRecord* EventOf(EventNode* n) {
  return (n && n->next) ? static_cast<EventRecord*>(n) : nullptr;
}

void EventListAddHead(EventList* list, EventRecord* r) {
  if (!EventListReady(list)) EventListInit(list);
  EventNode* first = list->headNode.next;
  r->next = first;
  r->prev = &list->headNode;
  first->prev = r;
  list->headNode.next = r;
}

void EventListAddTail(EventList* list, EventRecord* r) {
  if (!EventListReady(list)) EventListInit(list);
  EventNode* last = list->tailNode.prev;
  r->next = &list->tailNode;
  r->prev = last;
  last->next = r;
  list->tailNode.prev = r;
}

void EventRemove(EventRecord* r) {
  if (!r->next || !r->prev) return;
  r->prev->next = r->next;
  r->next->prev = r->prev;
  r->next = r->prev = nullptr;
}

EventRecord* EventListHead(const EventList* list) {
  if (!EventListReady(list)) return nullptr;
  return EventOf(list->headNode.next);
}

EventRecord* EventListTailPred(const EventList* list) {
  if (!EventListReady(list)) return nullptr;
  EventNode* last = list->tailNode.prev;
  return last == &list->headNode ? nullptr : static_cast<EventRecord*>(last);
}

EventRecord* EventNext(const EventRecord* r) { return r ? EventOf(r->next) : nullptr; }

EventRecord* EventPrev(const EventRecord* r) {
  if (!r || !r->prev || !r->prev->prev) return nullptr;  // the head sentinel has no prev
  return static_cast<EventRecord*>(r->prev);
}

bool EventListContains(int logger, const void* node) {
  EventList* list = LoggerEvents(logger);
  if (!list || !node) return false;
  if (node == &list->headNode) return true;
  for (EventRecord* r = EventListHead(list); r; r = EventNext(r))
    if (r == node) return true;
  return false;
}

int EventListCountDays(const EventList* list, const EventRecord* node) {
  int groups = 0;
  const EventRecord* previous = nullptr;
  for (EventRecord* r = EventListHead(list); r && r != node; r = EventNext(r)) {
    if (!previous || r->time.day != previous->time.day) groups++;
    previous = r;
  }
  return groups;
}

int EventListCountBefore(const EventList* list, const EventRecord* node) {
  int count = 0;
  for (EventRecord* r = EventListHead(list); r && r != node; r = EventNext(r)) count++;
  return count;
}

int EventListCountInDay(const EventList* list, const EventRecord* node, uint8_t filter) {
  if (!node) return 0;
  EventRecord* r = EventListHead(list);
  while (r && r != node) r = EventNext(r);
  if (!r) return 0;
  int count = 0;
  for (int32_t day = node->time.day; r && r->time.day == day; r = EventNext(r))
    if (r->channels & filter) count++;
  return count;
}

EventRecord* EventListFindInDay(int dayIndex, int n, uint8_t filter) {
  if (filter == 0) filter = CHANNEL_ANY;
  int32_t previousDay = 0;
  int group = -1;
  EventRecord* r = EventListHead(LoggerEvents(CurrentLogger));
  for (; r; r = EventNext(r)) {
    if (r->time.day == previousDay) continue;
    previousDay = r->time.day;
    group++;
    if ((dayIndex >= 0 && group >= dayIndex) || (dayIndex < 0 && r == SelectedDayEvent)) break;
  }
  int match = -1;
  for (; r; r = EventNext(r)) {
    if (!(r->channels & filter)) continue;
    if (r->time.day != previousDay) return nullptr;
    if (++match == n) return r;
  }
  return nullptr;
}

EventRecord* EventListFindAtOrBefore(int32_t day, int32_t ms, uint8_t filter) {
  if (filter == 0) filter = CHANNEL_ANY;
  for (EventRecord* r = EventListHead(LoggerEvents(CurrentLogger)); r; r = EventNext(r))
    if ((r->channels & filter) && (r->time.day < day || (r->time.day == day && r->time.ms <= ms)))
      return r;
  return nullptr;
}

/*=== the views' row counts ===*/

void EventViewSetHooks(const EventViewHooks* hooks) {
  ViewHooks = hooks ? *hooks : EventViewHooks{nullptr, nullptr};
}

void ScrollRowsClamp(ScrollRows* rows) {
  if (rows->top > rows->total - rows->visible) rows->top = rows->total - rows->visible;
  if (rows->top < 0) rows->top = 0;
}

void EventRowsRefresh() {
  EventViewRows.total =
      EventListCountInDay(LoggerEvents(CurrentLogger), SelectedDayEvent, EventFilter);
  ScrollRowsClamp(&EventViewRows);
  if (ViewHooks.scrollerChanged) ViewHooks.scrollerChanged(EVENTVIEW_EVENT_ROWS);
}

void DayRowsRefresh() {
  DateListRows.total = EventListCountDays(LoggerEvents(CurrentLogger), nullptr);
  ScrollRowsClamp(&DateListRows);
  if (ViewHooks.scrollerChanged) ViewHooks.scrollerChanged(EVENTVIEW_DATE_ROWS);
}

static void EventViewsRedraw() {
  if (ViewHooks.listsChanged) ViewHooks.listsChanged();
}

/*=== logging and trimming ===*/

// Appends up to n bytes of src at *at, never past the room of an event text.
static void EventTextPut(char* out, size_t* at, const char* src, size_t n) {
  size_t room = EVENT_TEXT_SIZE - 1 - *at;
  if (n > room) n = room;
  memcpy(out + *at, src, n);
  *at += n;
}

void EventTextCompose(char* out, const char* prefix, const char* middle, const char* suffix) {
  static const char kGap[] = "...";
  const size_t room = EVENT_TEXT_SIZE - 1, gap = sizeof kGap - 1;
  size_t p = strlen(prefix), m = strlen(middle), s = strlen(suffix), at = 0;
  EventTextPut(out, &at, prefix, p);
  if (p + m + s <= room || p + s + gap + 2 > room) {
    // Fits whole, or nothing of the middle could stand beside the gap: cut at the end.
    EventTextPut(out, &at, middle, m);
  } else {
    size_t keep = room - p - s - gap;  // characters of middle kept, head and tail
    size_t head = (keep + 1) / 2, tail = keep - head;
    EventTextPut(out, &at, middle, head);
    EventTextPut(out, &at, kGap, gap);
    EventTextPut(out, &at, middle + m - tail, tail);
  }
  EventTextPut(out, &at, suffix, s);
  out[at] = '\0';
}

static const char kRestartText[] = " - - Restart - -";
static uint32_t EventsLogged = 0;

uint32_t EventLogCount() { return EventsLogged; }

EventRecord* EventLog(uint8_t mask, const char* text, uint8_t type) {
  EventList* list = &Loggers[0].events;
  char cut[EVENT_TEXT_SIZE];
  snprintf(cut, sizeof cut, "%s", text ? text : "");

  bool restart = false;
  if (type == EVENT_NEW_HOUR && CurrentHourMarker && strcmp(cut, CurrentHourMarker->text) == 0) {
    // The same hour-file name as the newest marker: started again within the hour.
    snprintf(cut, sizeof cut, "%s", kRestartText);
    type = EVENT_RESTART;
    restart = true;
  }
  bool marker = type == EVENT_NEW_HOUR;
  EventRecord* r = EventRecordAlloc(marker);
  if (!r) {
    Printf("EventLog: out of memory, event not logged\n");
    return nullptr;
  }
  EventRecord* oldHead = EventListHead(list);
  if (marker) {
    LevelHistorySetNoData(EventLevels(r));
    CurrentHourMarker = r;
  }
  EventListAddHead(list, r);
  EventsLogged++;
  r->time = TimeNow();
  if (marker || restart) HighlightedEvent = r;

  if (type >= EVENT_DEAD_AIR_LEFT && type <= EVENT_DEAD_AIR_STEREO) {
    // Dead air began half the dead-air time before it was detected; the day stays.
    r->time.ms = static_cast<int32_t>(r->time.ms - static_cast<int64_t>(DeadAirTime) * 1000 / 20);
  }
  r->channels = mask ? mask : static_cast<uint8_t>(CHANNEL_ANY);
  r->type = type;
  memcpy(r->text, cut, sizeof cut);

  CalendarTime c = TimeToCalendarShown(r->time);
  Printf("%2.2d:%2.2d:%2.2d  %s\n", c.hour, c.minute, c.second, r->text);

  if (!SelectedDayEvent || SelectedDayEvent == oldHead) {
    SelectedDayEvent = r;
    EventRowsRefresh();
    DayRowsRefresh();
    EventViewsRedraw();
  }
  ViewNotify(VIEW_EVENT_LOGGED, 0, r);
  return r;
}

void EventListTrim() {
  EventList* list = &Loggers[0].events;
  TimeStamp cutoff = TimeDiff(TimeNow(), StorageTime);
  EventRecord* head = EventListHead(list);
  EventRecord* next = nullptr;
  for (EventRecord* r = EventNext(head); r; r = next) {
    next = EventNext(r);
    if (TimeGreater(r->time, cutoff)) continue;
    if (r == SelectedDayEvent || r == HighlightedEvent) SelectedDayEvent = HighlightedEvent = head;
    // The next hour marker is logged right after the trim; until then there is none.
    if (r == CurrentHourMarker) CurrentHourMarker = nullptr;
    EventRemove(r);
    EventRecordFree(r);
  }
  EventRowsRefresh();
  DayRowsRefresh();
  EventViewsRedraw();
}
