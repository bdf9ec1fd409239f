// The event lists of the loggers: records, list walks, EventLog, EventListTrim and the row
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

// The two orderings of a time, as 64-bit keys: day first then milliseconds each on its own
// (what the playback search compares), and the moment meant (what the trim compares).
static int64_t KeyByDay(TimeStamp t) {
  return (static_cast<int64_t>(t.day) << 32) + (static_cast<int64_t>(t.ms) + 0x80000000LL);
}
static int64_t KeyByInstant(TimeStamp t) {
  return static_cast<int64_t>(t.day) * TIME_MS_PER_DAY + t.ms;
}

static void KeySpanReset(EventKeySpan* k) { *k = EventKeySpan{INT64_MIN, INT64_MAX, 0}; }

// A record joins at the head (newest end) or at the tail: the disorder grows by what it
// brings against the list's extremes. Removals leave the bound as it is, still true.
static void KeySpanAdd(EventKeySpan* k, int64_t key, bool atHead, bool wasEmpty) {
  if (!wasEmpty) {
    int64_t stray = atHead ? k->newest - key : key - k->oldest;
    if (stray > k->disorder) k->disorder = stray;
  }
  if (wasEmpty || key > k->newest) k->newest = key;
  if (wasEmpty || key < k->oldest) k->oldest = key;
}

void EventListInit(EventList* list) {
  list->headNode.next = &list->tailNode;
  list->headNode.prev = nullptr;
  list->tailNode.next = nullptr;
  list->tailNode.prev = &list->headNode;
  list->records = 0;
  list->groupCount = 0;
  list->groupsLost = false;
  KeySpanReset(&list->byDay);
  KeySpanReset(&list->byInstant);
}

// A zero header (a logger table not yet initialised) counts as empty.
static bool EventListReady(const EventList* list) { return list && list->headNode.next; }

static EventRecord* EventOf(EventNode* n) {
  return (n && n->next) ? static_cast<EventRecord*>(n) : nullptr;
}

static uint64_t NextSerial = 0;

// True when r begins its day group: the head, or the newer neighbour has another day.
static bool StartsGroup(const EventRecord* r) {
  const EventNode* p = r->prev;
  return !p->prev || static_cast<const EventRecord*>(p)->time.day != r->time.day;
}

// The slot in groups[] of the group that r begins, or -1.
static int GroupSlotOf(const EventList* list, const EventRecord* first) {
  for (int i = list->groupCount - 1; i >= 0; i--)
    if (list->groups[i].first == first) return i;
  return -1;
}

static void GroupInsert(EventList* list, int slot, EventRecord* first) {
  if (list->groupsLost) return;
  if (list->groupCount == EVENTLIST_DAY_GROUPS_MAX) {
    list->groupsLost = true;
    return;
  }
  memmove(&list->groups[slot + 1], &list->groups[slot],
          sizeof(EventDayGroup) * static_cast<size_t>(list->groupCount - slot));
  list->groups[slot] = EventDayGroup{first, first->time.day, 0, 0};
  list->groupCount++;
}

static void GroupErase(EventList* list, int slot) {
  memmove(&list->groups[slot], &list->groups[slot + 1],
          sizeof(EventDayGroup) * static_cast<size_t>(list->groupCount - slot - 1));
  list->groupCount--;
}

static void GroupCount(EventDayGroup* g, const EventRecord* r) {
  g->records++;
  g->channels |= r->channels;
}

// Bookkeeping of a record that has just been linked in at one end.
static void Joined(EventList* list, EventRecord* r, bool atHead) {
  bool wasEmpty = list->records == 0;
  r->owner = list;
  r->serial = ++NextSerial;
  list->records++;
  KeySpanAdd(&list->byDay, KeyByDay(r->time), atHead, wasEmpty);
  KeySpanAdd(&list->byInstant, KeyByInstant(r->time), atHead, wasEmpty);
  if (list->groupsLost) return;
  if (atHead) {
    EventRecord* older = EventOf(r->next);
    if (older && older->time.day == r->time.day) {
      list->groups[list->groupCount - 1].first = r;
    } else {
      GroupInsert(list, list->groupCount, r);
    }
    if (!list->groupsLost) GroupCount(&list->groups[list->groupCount - 1], r);
  } else {
    if (StartsGroup(r)) GroupInsert(list, 0, r);
    if (!list->groupsLost) GroupCount(&list->groups[0], r);
  }
}

void EventListAddHead(EventList* list, EventRecord* r) {
  if (!EventListReady(list)) EventListInit(list);
  EventNode* first = list->headNode.next;
  r->next = first;
  r->prev = &list->headNode;
  first->prev = r;
  list->headNode.next = r;
  Joined(list, r, true);
}

void EventListAddTail(EventList* list, EventRecord* r) {
  if (!EventListReady(list)) EventListInit(list);
  EventNode* last = list->tailNode.prev;
  r->next = &list->tailNode;
  r->prev = last;
  last->next = r;
  list->tailNode.prev = r;
  Joined(list, r, false);
}

// The day index before r is unlinked: r's group loses it, and when it was a group of its own
// the groups on either side may become one.
static void GroupsBeforeRemove(EventList* list, EventRecord* r) {
  if (list->groupsLost) return;
  EventRecord* newer = EventPrev(r);
  EventRecord* older = EventOf(r->next);
  bool first = !newer || newer->time.day != r->time.day;
  int slot;
  if (first) {
    slot = GroupSlotOf(list, r);
  } else {
    EventRecord* f = newer;
    while (!StartsGroup(f)) f = EventPrev(f);
    slot = GroupSlotOf(list, f);
  }
  if (slot < 0) {
    list->groupsLost = true;  // cannot happen while the index is kept; walks stay right
    return;
  }
  EventDayGroup* g = &list->groups[slot];
  g->records--;
  if (!first) return;
  if (older && older->time.day == r->time.day) {
    g->first = older;
    return;
  }
  GroupErase(list, slot);
  // The group above (slot) and the group below (slot - 1) now touch.
  if (newer && older && newer->time.day == older->time.day && slot >= 1 &&
      slot < list->groupCount) {
    EventDayGroup* above = &list->groups[slot];
    EventDayGroup* below = &list->groups[slot - 1];
    above->records += below->records;
    above->channels |= below->channels;
    GroupErase(list, slot - 1);
  }
}

void EventRemove(EventRecord* r) {
  if (!r->next || !r->prev) return;
  EventList* list = r->owner;
  if (list) {
    GroupsBeforeRemove(list, r);
    list->records--;
  }
  r->prev->next = r->next;
  r->next->prev = r->prev;
  r->next = r->prev = nullptr;
  r->owner = nullptr;
  if (list && list->records == 0) EventListInit(list);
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

bool EventListHolds(const EventList* list, const EventRecord* r) {
  return list && r && r->owner == list && r->next;
}

bool EventListContains(int logger, const void* node) {
  EventList* list = LoggerEvents(logger);
  if (!list || !node) return false;
  // A header is no record: compare against every list's sentinels before reading a field.
  for (int i = 0; i < LOGGER_COUNT; i++) {
    const EventList* l = &Loggers[i].events;
    if (node == &l->headNode || node == &l->tailNode) return l == list && node == &l->headNode;
  }
  return EventListHolds(list, static_cast<const EventRecord*>(node));
}

/*=== the day index ===*/

// The slot of the group dayIndex rows from the head, or -1.
static int SlotOfRow(const EventList* list, int dayIndex) {
  if (dayIndex < 0 || dayIndex >= list->groupCount) return -1;
  return list->groupCount - 1 - dayIndex;
}

// The first record of the group after slot's, towards the tail; null at the end.
static EventRecord* GroupEnd(const EventList* list, int slot) {
  return slot > 0 ? list->groups[slot - 1].first : nullptr;
}

int EventListDayCount(const EventList* list) {
  if (!EventListReady(list)) return 0;
  if (!list->groupsLost) return list->groupCount;
  int groups = 0;
  for (EventRecord* r = EventListHead(list); r; r = EventNext(r))
    if (StartsGroup(r)) groups++;
  return groups;
}

EventRecord* EventListDayFirst(const EventList* list, int dayIndex) {
  if (!EventListReady(list) || dayIndex < 0) return nullptr;
  if (!list->groupsLost) {
    int slot = SlotOfRow(list, dayIndex);
    return slot < 0 ? nullptr : list->groups[slot].first;
  }
  int group = -1;
  for (EventRecord* r = EventListHead(list); r; r = EventNext(r))
    if (StartsGroup(r) && ++group == dayIndex) return r;
  return nullptr;
}

EventRecord* EventListDayFirstOf(const EventList* list, const EventRecord* r) {
  if (!EventListHolds(list, r)) return nullptr;
  while (!StartsGroup(r)) r = EventPrev(r);
  return const_cast<EventRecord*>(r);
}

int EventListDayIndexOf(const EventList* list, const EventRecord* r) {
  EventRecord* first = EventListDayFirstOf(list, r);
  if (!first) return -1;
  if (!list->groupsLost) {
    int slot = GroupSlotOf(list, first);
    return slot < 0 ? -1 : list->groupCount - 1 - slot;
  }
  int group = -1;
  for (EventRecord* q = EventListHead(list); q; q = EventNext(q)) {
    if (StartsGroup(q)) group++;
    if (q == first) return group;
  }
  return -1;
}

EventRecord* EventListDayAtOrBefore(const EventList* list, int32_t day) {
  if (!EventListReady(list)) return nullptr;
  if (list->groupsLost) {
    for (EventRecord* r = EventListHead(list); r; r = EventNext(r))
      if (r->time.day <= day) return r;
    return nullptr;
  }
  for (int i = list->groupCount - 1; i >= 0; i--)
    if (list->groups[i].day <= day) return list->groups[i].first;
  return nullptr;
}

int EventListDayRecords(const EventList* list, int dayIndex, EventRecord** last) {
  EventRecord* first = EventListDayFirst(list, dayIndex);
  if (last) *last = nullptr;
  if (!first) return 0;
  int n = 0;
  EventRecord* r = first;
  if (!list->groupsLost) {
    int slot = SlotOfRow(list, dayIndex);
    EventRecord* end = GroupEnd(list, slot);
    if (last) *last = end ? EventPrev(end) : EventListTailPred(list);
    return list->groups[slot].records;
  }
  for (EventRecord* q = first; q && q->time.day == first->time.day; q = EventNext(q)) {
    r = q;
    n++;
  }
  if (last) *last = r;
  return n;
}

/*=== counts and searches ===*/

int EventListCountDays(const EventList* list, const EventRecord* node) {
  if (!node || !EventListHolds(list, node)) return EventListDayCount(list);
  int index = EventListDayIndexOf(list, node);
  return StartsGroup(node) ? index : index + 1;
}

int EventListCountBefore(const EventList* list, const EventRecord* node) {
  if (!EventListReady(list)) return 0;
  if (!node || !EventListHolds(list, node)) return list->records;
  int count = 0;
  for (EventRecord* r = EventListHead(list); r && r != node; r = EventNext(r)) count++;
  return count;
}

int EventListCountInDay(const EventList* list, const EventRecord* node, uint8_t filter) {
  if (!EventListHolds(list, node)) return 0;
  int count = 0;
  for (const EventRecord* r = node; r && r->time.day == node->time.day; r = EventNext(r))
    if (r->channels & filter) count++;
  return count;
}

EventRecord* EventListFindInDay(int dayIndex, int n, uint8_t filter) {
  if (filter == 0) filter = CHANNEL_ANY;
  const EventList* list = LoggerEvents(CurrentLogger);
  EventRecord* r = nullptr;
  if (dayIndex >= 0) {
    r = EventListDayFirst(list, dayIndex);
  } else if (EventListHolds(list, SelectedDayEvent) && StartsGroup(SelectedDayEvent)) {
    r = SelectedDayEvent;
  }
  if (!r) return nullptr;
  int match = -1;
  for (int32_t day = r->time.day; r; r = EventNext(r)) {
    if (!(r->channels & filter)) continue;
    if (r->time.day != day) return nullptr;
    if (++match == n) return r;
  }
  return nullptr;
}

static bool AtOrBefore(const EventRecord* r, int32_t day, int32_t ms) {
  return r->time.day < day || (r->time.day == day && r->time.ms <= ms);
}

// From the head: day groups later than day, or without a shown channel, are passed over
// whole; within a group the records are tried in order.
static EventRecord* FindFromHead(const EventList* list, int32_t day, int32_t ms,
                                 uint8_t filter) {
  if (list->groupsLost) {
    for (EventRecord* r = EventListHead(list); r; r = EventNext(r))
      if ((r->channels & filter) && AtOrBefore(r, day, ms)) return r;
    return nullptr;
  }
  for (int i = list->groupCount - 1; i >= 0; i--) {
    const EventDayGroup* g = &list->groups[i];
    if (g->day > day || !(g->channels & filter)) continue;
    EventRecord* end = GroupEnd(list, i);
    for (EventRecord* r = g->first; r && r != end; r = EventNext(r))
      if ((r->channels & filter) && AtOrBefore(r, day, ms)) return r;
  }
  return nullptr;
}

EventRecord* EventListFindAtOrBeforeFrom(const EventList* list, const EventRecord* start,
                                         int32_t day, int32_t ms, uint8_t filter) {
  if (filter == 0) filter = CHANNEL_ANY;
  if (!EventListReady(list)) return nullptr;
  if (!EventListHolds(list, start)) return FindFromHead(list, day, ms, filter);
  // Towards the head only as far as a record can still be at or before the time: past one
  // later than it by more than the list's disorder, every newer record is later too.
  int64_t limit = KeyByDay(TimeStamp{day, ms});
  EventRecord* best = nullptr;
  for (const EventRecord* r = start; r; r = EventPrev(r)) {
    int64_t key = KeyByDay(r->time);
    if (key > limit && key - limit > list->byDay.disorder) break;
    if ((r->channels & filter) && AtOrBefore(r, day, ms)) best = const_cast<EventRecord*>(r);
  }
  if (best) return best;
  // Nothing from start up: the answer lies further on, where the index finds it.
  return FindFromHead(list, day, ms, filter);
}

EventRecord* EventListFindAtOrBefore(int32_t day, int32_t ms, uint8_t filter) {
  return EventListFindAtOrBeforeFrom(LoggerEvents(CurrentLogger), nullptr, day, ms, filter);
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
static EventKeeper Keeper = nullptr;

uint32_t EventLogCount() { return EventsLogged; }

EventRecord* EventLogFor(int logger, uint8_t mask, const char* text, uint8_t type) {
  return EventLogAt(logger, mask, text, type, TimeNow());
}

EventRecord* EventLogAt(int logger, uint8_t mask, const char* text, uint8_t type, TimeStamp at) {
  EventList* list = LoggerEvents(logger);
  if (list == nullptr) return nullptr;
  EventRecord*& hourMarker = Loggers[logger].hourMarker;
  // The window follows only the list it shows.
  const bool shown = logger == CurrentLogger.load();
  char cut[EVENT_TEXT_SIZE];
  snprintf(cut, sizeof cut, "%s", text ? text : "");

  bool restart = false;
  if (type == EVENT_NEW_HOUR && hourMarker && strcmp(cut, hourMarker->text) == 0) {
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
    hourMarker = r;
  }
  // Every field is set before the record joins the list: the day index reads them.
  r->time = at;
  if (type >= EVENT_DEAD_AIR_LEFT && type <= EVENT_DEAD_AIR_STEREO) {
    // Dead air began half the dead-air time before it was detected; the day stays.
    r->time.ms = static_cast<int32_t>(r->time.ms - static_cast<int64_t>(DeadAirTime) * 1000 / 20);
  }
  r->channels = mask ? mask : static_cast<uint8_t>(CHANNEL_ANY);
  r->type = type;
  memcpy(r->text, cut, sizeof cut);
  EventListAddHead(list, r);
  EventsLogged++;
  Loggers[logger].logged++;
  if (shown && (marker || restart)) HighlightedEvent = r;

  CalendarTime c = TimeToCalendarShown(r->time);
  // Logger 0's lines stay as they always were; the others say whose event it is.
  char line[EVENT_TEXT_SIZE + 8];
  if (logger == 0) snprintf(line, sizeof line, "%s", r->text);
  else snprintf(line, sizeof line, "REC%d %s", logger, r->text);
  PrintfAt(c.hour, c.minute, c.second, line);

  if (shown && (!SelectedDayEvent || SelectedDayEvent == oldHead)) {
    SelectedDayEvent = r;
    EventRowsRefresh();
    DayRowsRefresh();
    EventViewsRedraw();
  }
  ViewNotify(VIEW_EVENT_LOGGED, logger, r);
  if (!Keeper || !Keeper(logger, r)) ViewNotify(VIEW_EVENT_KEPT, logger, r);
  return r;
}

void EventKeeperSet(EventKeeper keeper) { Keeper = keeper; }

EventRecord* EventLog(uint8_t mask, const char* text, uint8_t type) {
  return EventLogFor(0, mask, text, type);
}

/*=== stop and start ===*/

static const char kStoppedText[] = "Logger stopped";

void EventLogStopped(int logger) { EventLogFor(logger, CHANNEL_ALL, kStoppedText, EVENT_RESTART); }

void EventSpanFormat(int64_t ms, char* out, size_t size) {
  int64_t s = ms < 0 ? 0 : ms / 1000;
  if (s < 60) snprintf(out, size, "%lld s", static_cast<long long>(s));
  else if (s < 3600) snprintf(out, size, "%lld min", static_cast<long long>(s / 60));
  else snprintf(out, size, "%lld h %lld min", static_cast<long long>(s / 3600), static_cast<long long>(s / 60 % 60));
}

static int64_t EventSpanMs(TimeStamp from, TimeStamp to) {
  return (int64_t(to.day) - from.day) * TIME_MS_PER_DAY + (int64_t(to.ms) - from.ms);
}

void EventLogStarted(int logger, TimeStamp lastAlive) {
  const EventRecord* newest = EventListHead(LoggerEvents(logger));
  if (!newest) return;  // a first start: nothing ran before
  TimeStamp now = TimeNow();
  // The stop logged last time, though a shutdown's last steps may have logged after it; the
  // run's start or an hour marker ends the search.
  bool stopped = false;
  for (const EventRecord* r = newest; r && !stopped; r = EventNext(r)) {
    if (r->type == EVENT_RESTART && strcmp(r->text, kStoppedText) == 0) {
      stopped = true;
      newest = r;
    } else if (r->type == EVENT_NEW_HOUR || strncmp(r->text, "Logger started", 14) == 0) {
      break;
    }
  }
  const char* how = "";
  if (!stopped && EventSpanMs(newest->time, lastAlive) > 0 && EventSpanMs(lastAlive, now) >= 0) {
    // Ended without its stop (a crash, a kill, a power cut): the stop is dated from the last
    // moment the recording is known to have run, so no length runs across the time off.
    newest = EventLogAt(logger, CHANNEL_ALL, kStoppedText, EVENT_RESTART, lastAlive);
    stopped = newest != nullptr;
    how = " (not stopped in order)";
  }
  char text[EVENT_TEXT_SIZE];
  if (stopped) {
    char span[32];
    EventSpanFormat(EventSpanMs(newest->time, now), span, sizeof span);
    snprintf(text, sizeof text, "Logger started after %s%s", span, how);
  } else {
    // The moment it stopped is not known: the event before still runs to here.
    snprintf(text, sizeof text, "Logger started; its stop was not logged");
  }
  EventLogFor(logger, CHANNEL_ALL, text, EVENT_RESTART);
}

// The day index made again from the records, once the list may fit it again.
static void GroupsRebuild(EventList* list) {
  list->groupCount = 0;
  list->groupsLost = false;
  for (EventRecord* r = EventListTailPred(list); r; r = EventPrev(r)) {
    if (list->groupCount == 0 || list->groups[list->groupCount - 1].day != r->time.day) {
      if (list->groupCount == EVENTLIST_DAY_GROUPS_MAX) {
        list->groupsLost = true;
        return;
      }
      list->groups[list->groupCount++] = EventDayGroup{r, r->time.day, 0, 0};
    }
    EventDayGroup* g = &list->groups[list->groupCount - 1];
    g->first = r;
    GroupCount(g, r);
  }
}

// Records of list (head excepted) whose moment is not later than cutoff, from the tail up
// to where the list's disorder says no older record can stand nearer the head.
static EventKeepFn TrimKeep = nullptr;

void EventListSetTrimKeep(EventKeepFn keep) { TrimKeep = keep; }

void EventListTrimTo(EventList* list, TimeStamp cutoff, int logger) {
  EventRecord* head = EventListHead(list);
  int64_t limit = KeyByInstant(cutoff);
  EventRecord* newer = nullptr;
  for (EventRecord* r = EventListTailPred(list); r && r != head; r = newer) {
    newer = EventPrev(r);
    int64_t key = KeyByInstant(r->time);
    if (key > limit && key - limit > list->byInstant.disorder) break;
    if (TimeGreater(r->time, cutoff)) continue;
    if (logger >= 0 && TrimKeep && TrimKeep(logger, r->time)) continue;  // held
    if (r == SelectedDayEvent || r == HighlightedEvent) SelectedDayEvent = HighlightedEvent = head;
    // The next hour marker is logged right after the trim; until then there is none.
    for (LoggerState& l : Loggers)
      if (r == l.hourMarker) l.hourMarker = nullptr;
    EventRemove(r);
    EventRecordFree(r);
  }
  if (list->groupsLost) GroupsRebuild(list);
}

void EventListTrim() {
  TimeStamp cutoff = TimeDiff(TimeNow(), StorageTime);
  for (int i = 0; i < LOGGER_COUNT; i++)
    if (LoggerRecords(i)) EventListTrimTo(&Loggers[i].events, cutoff, i);
  EventRowsRefresh();
  DayRowsRefresh();
  EventViewsRedraw();
}
