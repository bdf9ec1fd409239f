// The date list, the event-view columns and the highlight's scrolling (see eventview.h).
// Nothing is cached here: a draw finds its day through the list's day index and walks that day.
#include "ui/eventview.h"

#include <cstdio>

#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/gfx.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/window.h"
#include "ui/mainwindow.h"
#include "ui/palette.h"

namespace {

// Indexed by CalendarTime::weekday.
const char DAY_NAMES[7][16] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                               "Thursday", "Friday", "Saturday"};

// The colour of an event kind, by type (1-15 reach here only when no override is set).
struct KindRow {
  uint8_t fromType, toType;
  int pen;
};
const KindRow KIND_ROWS[] = {
    {EVENT_DEAD_AIR_LEFT, EVENT_DEAD_AIR_STEREO, PAL_DEAD_AIR},
    {EVENT_RESTORED_LEFT_OLD, EVENT_RESTORED_STEREO, PAL_RESTORED},
    {EVENT_EXTERNAL, EVENT_EXTERNAL, PAL_EXTERNAL},
    {EVENT_HOURFILE_ERROR, EVENT_HOURFILE_ERROR, PAL_FILE_ERROR},
};

bool InBlock(TimeStamp t) { return !TimeLess(t, BlockStart) && TimeLess(t, BlockEnd); }

// Pens and font of a drawing context, put back when a draw ends.
struct SavedPens {
  Img* img;
  uint32_t p0, p1;
  int font;
  explicit SavedPens(Img* i) : img(i), p0(i->pen[0]), p1(i->pen[1]), font(i->font) {}
  ~SavedPens() {
    ImgSetPen(img, IMG_PEN_BACK, p0);
    ImgSetPen(img, IMG_PEN_FORE, p1);
    ImgSetFont(img, font);
  }
};

// One row: its band filled with the row's background (so a shorter text leaves nothing of the
// longer one it replaces), then the text in the current pen 1, kept inside the band.
void RowPrint(Img* img, int x, int rowY, int w, uint32_t back, int tx, const char* text, int n) {
  uint32_t fore = img->pen[1];
  ImgSetPen(img, IMG_PEN_FORE, back);
  ImgDrawRectFill(img, x + 2, rowY, w - 4, EVENTVIEW_ROW_PITCH);
  ImgSetPen(img, IMG_PEN_FORE, fore);
  ImgSetPen(img, IMG_PEN_BACK, back);
  ImgPrintClipXY(img, tx, rowY, text, n, x + 2, rowY, w - 4, EVENTVIEW_ROW_PITCH);
}

void EventRowDraw(Img* img, EventColumn column, const EventRecord* r, TimeStamp newer, int x,
                  int rowY, int w) {
  bool block = InBlock(r->time);
  uint32_t back = r == HighlightedEvent ? ImgPal(PAL_HIGHLIGHT)
                  : block               ? PALETTE_BLOCK_TINT
                  : column == EVENT_COLUMN_LENGTH ? ImgPal(PAL_LENGTH_BACK)
                                                  : ImgPal(PAL_PAPER);
  EventKindPen(img, r);
  char text[32];
  switch (column) {
    case EVENT_COLUMN_TIME: {
      CalendarTime c = TimeToCalendarShown(r->time);
      snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d", c.hour, c.minute, c.second);
      RowPrint(img, x, rowY, w, back, x + 2, text, -1);
      return;
    }
    case EVENT_COLUMN_LENGTH: {
      int64_t ms = (static_cast<int64_t>(newer.day) - r->time.day) * TIME_MS_PER_DAY +
                   (static_cast<int64_t>(newer.ms) - r->time.ms);
      EventLengthFormat(text, sizeof text, ms);
      RowPrint(img, x, rowY, w, back, x + 3, text, -1);
      return;
    }
    case EVENT_COLUMN_DETAILS: {
      int n = TextFitChars(img, r->text, -1, w - 5, nullptr);
      RowPrint(img, x, rowY, w, back, x + 3, r->text, n < 0 ? 0 : n);
      return;
    }
  }
}

}  // namespace

/*=== pens and measures ===*/

void EventKindPen(Img* img, const EventRecord* r) {
  if (r->colour != 0) {
    ImgSetPen(img, IMG_PEN_FORE, r->colour);  // a direct colour number, as the file gives it
    return;
  }
  int pen = PAL_TEXT;
  for (const KindRow& k : KIND_ROWS)
    if (r->type >= k.fromType && r->type <= k.toType) pen = k.pen;
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(pen));
}

int TextFitChars(const Img* img, const char* text, int len, int maxWidth, int* size) {
  if (size) *size = 0;
  if (maxWidth < 0) return -87;
  return ImgTextFit(img, text ? text : "", len, maxWidth, size);
}

void EventLengthFormat(char* out, int size, int64_t ms) {
  if (ms < 0) ms = 0;
  snprintf(out, size, "%2.2lld:%2.2d:%2.2d.%d", static_cast<long long>(ms / 3600000),
           static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
           static_cast<int>(ms % 1000 / 100));
}

int EventListRowAt(const Gadget* g, int topRow) {
  int pixelRow = g->clickRow < 0 ? 0 : g->clickRow;
  return pixelRow / EVENTVIEW_ROW_PITCH + topRow;
}

/*=== the date list ===*/

void DateListDraw(Gadget* g, int x, int y, int w, int h) {
  Img* img = WindowImg(g->window);
  SavedPens saved(img);
  ImgSetFont(img, EVENTVIEW_LIST_FONT);
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(PAL_EXTERNAL));
  int rowY = y + h - EVENTVIEW_ROW_PITCH;
  const EventList* list = LoggerEvents(CurrentLogger);
  for (int row = DateListRows.top < 0 ? 0 : DateListRows.top; rowY > 0; row++) {
    EventRecord* r = EventListDayFirst(list, row);
    if (!r) break;
    CalendarTime c = TimeToCalendarShown(r->time);
    char text[40];
    snprintf(text, sizeof text, "%2.2d-%2.2d-%4.4d %.8s", c.monthDay, c.month, c.year,
             DAY_NAMES[c.weekday % 7]);
    uint32_t back = r == SelectedDayEvent ? ImgPal(PAL_HIGHLIGHT) : ImgPal(PAL_PAPER);
    RowPrint(img, x, rowY, w, back, x + 2, text, -1);
    rowY -= EVENTVIEW_ROW_PITCH;
  }
}

/*=== the event view ===*/

void EventColumnDraw(Gadget* g, EventColumn column, int x, int y, int w, int h) {
  bool partial = (g->flags & REDRAW_PARTIAL) != 0;
  g->flags &= ~REDRAW_PARTIAL;
  Img* img = WindowImg(g->window);
  SavedPens saved(img);
  ImgSetFont(img, column == EVENT_COLUMN_DETAILS ? EVENTVIEW_DETAILS_FONT : EVENTVIEW_LIST_FONT);
  // The length of an event runs to the next newer one; the newest runs to now.
  TimeStamp newer = TimeNow();
  const EventList* list = LoggerEvents(CurrentLogger);
  // Only the newest event's length grows, and it stands on top only when the newest day is
  // shown from its first row: otherwise the tick's redraw has nothing to change.
  if (partial && (SelectedDayEvent != EventListHead(list) || EventViewRows.top != 0)) return;
  EventRecord* r = EventListHolds(list, SelectedDayEvent) ? SelectedDayEvent : nullptr;
  if (EventRecord* above = EventPrev(r)) newer = above->time;
  int rowY = y + h - EVENTVIEW_ROW_PITCH;
  int considered = 0;
  for (int32_t day = r ? r->time.day : 0; r && rowY > 0; r = EventNext(r)) {
    if (!(r->channels & EventFilter)) continue;
    if (r->time.day != day) break;
    if (considered++ >= EventViewRows.top) {
      EventRowDraw(img, column, r, newer, x, rowY, w);
      if (partial) break;
      rowY -= EVENTVIEW_ROW_PITCH;
    }
    newer = r->time;
  }
  if (column == EVENT_COLUMN_DETAILS && !partial) {
    // The count stands in the column's title band, in the band's own colours so it reads.
    int cell = FontCellHeight(img->font);
    int band = WindowInnerHeight(g->window) - (y + h);
    ImgSetPen(img, IMG_PEN_FORE, ImgPal(PAL_TEXT));
    ImgSetPen(img, IMG_PEN_BACK, ImgPal(PAL_LENGTH_BACK));
    ImgPrintfXY(img, x + 170, y + h + (band > cell ? (band - cell) / 2 : 0), "%d",
                EventViewRows.total);
  }
}

int EventViewReveal(int logger, const EventRecord* r) {
  if (!r || !EventListContains(logger, r)) return 1;
  if (!EventListHolds(LoggerEvents(CurrentLogger), r)) return 1;
  // Rows are counted as the view shows them: only the events the filter lets through, from
  // the first of r's day down to r.
  int k = 0;
  for (const EventRecord* q = EventPrev(r); q && q->time.day == r->time.day; q = EventPrev(q))
    if (q->channels & EventFilter) k++;
  int top = EventViewRows.top;
  if (k < top)
    top = k;
  else if (k > top + EVENTVIEW_REVEAL_ROWS - 1)
    top = k - (EVENTVIEW_REVEAL_ROWS - 1);
  else
    return 1;
  EventViewRows.top = top;
  Gadget* scroller = MainGadgetGet(MAIN_GSW3);
  if (scroller) {
    scroller->scrollTop = top;
    GadgetScrollSetup(scroller, 160);
    GadgetDraw(scroller, 0);
  }
  return 0;
}
