// The main window's lists: the date list and the three event-view columns (time, length,
// details) drawn row by row from the shown logger's event list, the event-kind colours, the
// marked-block tint, and keeping the highlighted event on screen. Main thread only.
#pragma once
#include <cstdint>

struct Gadget;
struct Img;
struct EventRecord;

enum {
  EVENTVIEW_ROW_PITCH = 14,    // pixels between list rows
  EVENTVIEW_REVEAL_ROWS = 16,  // rows of the event view that count as visible
  EVENTVIEW_LIST_FONT = 2,     // date list, time and length columns
  EVENTVIEW_DETAILS_FONT = 1,
};

enum EventColumn { EVENT_COLUMN_TIME = 0, EVENT_COLUMN_LENGTH = 1, EVENT_COLUMN_DETAILS = 2 };

// The date list ("HL_0") into g's rectangle: one row per day group of the list, from the top
// row of the date scroller, the selected day on the highlight. Cannot fail.
void DateListDraw(Gadget* g, int x, int y, int w, int h);
// One event-view column into g's rectangle: the rows of the selected day that the filter shows,
// from the event scroller's top row. With REDRAW_PARTIAL only the top row is drawn (the Length
// column's growing newest length); the flag is cleared. Cannot fail.
void EventColumnDraw(Gadget* g, EventColumn column, int x, int y, int w, int h);

// Sets pen 1 to the colour of the record's kind: its own colour number when it has one, else
// dead air, programme restored, external, hour-file error or ordinary by type. Cannot fail.
void EventKindPen(Img* img, const EventRecord* r);
// Leading characters of text (len -1: to the zero) that fit in maxWidth pixels in the Img's
// current font; their width into *size when given. -87 and size 0 for a negative maxWidth.
int TextFitChars(const Img* img, const char* text, int len, int maxWidth, int* size);
// "HH:MM:SS.t" for a length in milliseconds; a negative length (a back-dated event above a
// later one) shows as zero. out gets at most size - 1 characters. Cannot fail.
void EventLengthFormat(char* out, int size, int64_t ms);

// The list row under the last pointer press on a list column: its pixel row over the pitch
// plus the scroller's top row. Cannot fail.
int EventListRowAt(const Gadget* g, int topRow);

// Moves the event scroller so that r's row is among the 16 visible ones. 0 when it moved (the
// scroller is re-laid out and redrawn), 1 when nothing changed or r is not in logger's list.
int EventViewReveal(int logger, const EventRecord* r);
