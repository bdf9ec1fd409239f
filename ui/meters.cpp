// Needle meters, level strips and the hour display (see meters.h). Everything moves by small
// exclusive-or or column updates so that the 100 ms tick never repaints a whole picture.
#include "ui/meters.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/clock.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/gfx.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/window.h"
#include "store/hourfind.h"
#include "store/playback.h"
#include "ui/palette.h"

namespace {

/*=== drawing helpers ===*/

// Keeps the caller's pens and mode across a drawing, which always ends in copy mode.
struct PenKeep {
  Img* img;
  uint32_t back, fore;
  explicit PenKeep(Img* i) : img(i), back(i->pen[0]), fore(i->pen[1]) {}
  ~PenKeep() {
    ImgSetMode(img, IMG_MODE_COPY);
    ImgSetPen(img, IMG_PEN_BACK, back);
    ImgSetPen(img, IMG_PEN_FORE, fore);
  }
};

void Fore(Img* img, int index) { ImgSetPen(img, IMG_PEN_FORE, ImgPal(index)); }

void Line(Img* img, int x0, int y0, int x1, int y1) {
  ImgDrawMove(img, x0, y0);
  ImgDrawLine(img, x1, y1);
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

/*=== needle meters ===*/

const int32_t CELL_THRESHOLDS[13] = {4, 6, 10, 17, 28, 38, 52, 64, 71, 78, 87, 97, 107};
// The search list for the level and peak cells: 3, the thresholds, then 256 past the end.
const int32_t CELL_SEARCH[15] = {3, 4, 6, 10, 17, 28, 38, 52, 64, 71, 78, 87, 97, 107, 256};

enum { METER_TOP_P = 119, METER_MAX_N = 128, METER_SMOOTH_UP = 6, METER_SMOOTH_DOWN = 12 };
enum { STRIP_STEP_CALLS = 20, STRIP_LOW_TOP = 8, STRIP_MID_TOP = 18 };

int32_t CellSearch(int32_t v) {
  for (int32_t t : CELL_SEARCH)
    if (t >= v) return t;
  return 256;
}

void NeedleLine(Img* img, int x, int y, int q) {
  int d = abs(64 - q);
  int e = d > 20 ? (d - 20) / 2 : 0;
  Line(img, x + 60 + (q + 8) / 16, y + 15, x + q, y + 67 - e);
}

int CellColour(int j) { return j < 8 ? PAL_CELL_LOW : j < 12 ? PAL_CELL_MID : PAL_CELL_TOP; }

MeterState AttachedMeters[2];
StripState AttachedStrips[2];
int LastCursorX = -1;

}  // namespace

void MeterStateInit(MeterState* s) { *s = MeterState{-1, 0, 0, 0, 0}; }

void StripStateInit(StripState* s) {
  *s = StripState{};
  s->colMin[0] = 255;  // nothing gathered yet: the first level sets both ends
}

void MeterBind(Gadget* g, MeterState* s) {
  if (g) g->user = s;
}

void StripBind(Gadget* g, StripState* s) {
  if (g) g->user = s;
}

void MetersAttach(Gadget* meterLeft, Gadget* stripLeft, Gadget* meterRight, Gadget* stripRight) {
  for (MeterState& m : AttachedMeters) MeterStateInit(&m);
  for (StripState& s : AttachedStrips) StripStateInit(&s);
  MeterBind(meterLeft, &AttachedMeters[0]);
  MeterBind(meterRight, &AttachedMeters[1]);
  StripBind(stripLeft, &AttachedStrips[0]);
  StripBind(stripRight, &AttachedStrips[1]);
  LastCursorX = -1;
}

void MeterDraw(Gadget* g, int32_t levelWord) {
  if (!g || !g->user || !WindowIsLive(g->window)) return;
  MeterState* s = static_cast<MeterState*>(g->user);
  int32_t level = levelWord / 256;
  if (level >= 256) {
    s->needleX = -1;
    return;
  }
  int32_t p = METER_TOP_P;
  for (; level < 3; level++) p = p * 231 / 256;

  s->peakX -= 1;
  if (s->peakX < p) s->peakX = p;
  int32_t f = CellSearch(p), peak = CellSearch(s->peakX);
  bool changed = false;
  if (peak != s->peakCell || f != s->levelCell) {
    s->peakCell = peak;
    s->levelCell = f;
    changed = true;
  }

  int32_t t = (p + 4) * 12;
  if (t >= s->needleAcc) {
    s->needleAcc += (t - s->needleAcc) / METER_SMOOTH_UP;
  } else {
    s->needleAcc += (t - s->needleAcc) / METER_SMOOTH_DOWN;
    if (s->needleAcc < t) s->needleAcc = t;
  }
  int32_t n = s->needleAcc / 12;
  if (n > METER_MAX_N) n = METER_MAX_N;
  if (n == s->needleX && !changed) return;

  Img* img = WindowImg(g->window);
  PenKeep keep(img);
  int x = g->x, y = g->y;
  Fore(img, PAL_NEEDLE);
  ImgSetMode(img, IMG_MODE_XOR);
  if (s->needleX >= 0) NeedleLine(img, x, y, s->needleX);  // drawn again, so it is gone
  ImgSetMode(img, IMG_MODE_COPY);
  for (int j = 0; j < 13; j++) {
    bool lit = CELL_THRESHOLDS[j] == peak || f >= CELL_THRESHOLDS[j];
    Fore(img, lit ? CellColour(j) : PAL_CELL_OFF);
    ImgDrawRectFill(img, x + 18 + 7 * j, y + 32, 6, 4);
  }
  Fore(img, PAL_NEEDLE);
  ImgSetMode(img, IMG_MODE_XOR);
  NeedleLine(img, x, y, n);
  s->needleX = n;
}

/*=== level strips ===*/

void LevelStripRefresh(Gadget* g) {
  if (g && g->user) static_cast<StripState*>(g->user)->stepCount = STRIP_REFRESH;
}

void LevelStripDraw(Gadget* g, int32_t levelWord) {
  if (!g || !g->user || !WindowIsLive(g->window) || g->w <= 0 || g->h <= 0) return;
  StripState* s = static_cast<StripState*>(g->user);
  int x = g->x, y = g->y, w = g->w, h = g->h;
  Img* img = WindowImg(g->window);
  PenKeep keep(img);

  int old = Clamp(s->smooth / 4, 0, h - 1);
  s->smooth = s->smooth - s->smooth / 4 + levelWord / 256 + 18;
  int now = Clamp(s->smooth / 4, 0, h - 1);
  Fore(img, PAL_STRIP_TRACE);
  Line(img, x + w - 1, y + old, x + w - 1, y + now);
  if (now < s->colMin[0]) s->colMin[0] = static_cast<uint8_t>(now);
  if (now > s->colMax[0]) s->colMax[0] = static_cast<uint8_t>(now);

  if (s->stepCount <= STRIP_STEP_CALLS) {
    s->stepCount++;
    return;
  }
  s->stepCount = 0;
  int n = w < STRIP_COLUMNS - 1 ? w : STRIP_COLUMNS - 1;
  // The bands of every column at once: 8 below row 8, 7 up to row 17, 5 to the strip's top.
  Fore(img, PAL_STRIP_LOW);
  ImgDrawRectFill(img, x, y, n, STRIP_LOW_TOP);
  Fore(img, PAL_STRIP_MID);
  ImgDrawRectFill(img, x, y + STRIP_LOW_TOP, n, STRIP_MID_TOP - STRIP_LOW_TOP);
  Fore(img, PAL_STRIP_TOP);
  ImgDrawRectFill(img, x, y + STRIP_MID_TOP, n, h - STRIP_MID_TOP);
  Fore(img, PAL_STRIP_TRACE);
  for (int i = n; i >= 1; i--) {
    int k = x + (n - i);
    s->colMin[i] = s->colMin[i - 1];
    s->colMax[i] = s->colMax[i - 1];
    Line(img, k, y + s->colMin[i], k, y + s->colMax[i]);
  }
  s->colMin[0] = 255;
  s->colMax[0] = 0;
}

/*=== hour display ===*/

namespace {

enum { MARK_BAND_LOW = 6, TEXT_GAP = 4, BLOCK_TEXT_DX = 150, GRAPH_RIGHT_BAND = 0,
       GRAPH_LEFT_BAND = 19 };

// The history of the highlighted event's hour: the first hour marker from the highlight on
// (the highlight itself included), found only past the selected day's first record; else the
// hour being filled.
LevelHistory* HourDisplayHistory() {
  int logger = CurrentLogger.load();
  if (logger >= 0 && logger < LOGGER_COUNT) {
    int stage = 0;  // 1: at or past the selected day, 2: at or past the highlight
    for (EventRecord* r = EventListHead(&Loggers[logger].events); r; r = EventNext(r)) {
      if (stage == 0 && r == SelectedDayEvent) stage = 1;
      if (stage == 1 && r == HighlightedEvent) stage = 2;
      if (stage == 2 && r->type == EVENT_NEW_HOUR) return EventLevels(r);
    }
  }
  EventRecord* marker = LoggerHourMarker(logger);
  return marker ? EventLevels(marker) : nullptr;
}

int SlotOffset(int8_t b) { return Clamp(b / 2 + 14, 0, 17); }

// One polyline through a history array; a slot without data (maximum below minimum) is
// stepped over, leaving a gap.
void GraphLine(Img* img, int x, int base, int columns, const int8_t* values, const int8_t* max,
               const int8_t* min) {
  ImgDrawMove(img, x, base + SlotOffset(values[0]));
  for (int i = 1; i < columns; i++) {
    int py = base + SlotOffset(values[i]);
    if (max[i] >= min[i])
      ImgDrawLine(img, x + i, py);
    else
      ImgDrawMove(img, x + i, py);
  }
}

void GraphDraw(Img* img, int x, int y, int w, LevelHistory* hist) {
  Fore(img, PAL_GRAPH_STRIPE);
  ImgDrawRectFill(img, x, y + 9, w, 6);
  ImgDrawRectFill(img, x, y + 28, w, 6);
  Fore(img, PAL_GROOVE_LOW);
  ImgDrawRectFill(img, x, y + 18, w, 1);
  Fore(img, PAL_GROOVE_HIGH);
  ImgDrawRectFill(img, x, y + 19, w, 1);
  if (!hist) return;
  int columns = w < LEVEL_SLOTS ? w : LEVEL_SLOTS;
  struct Trace {
    int band;
    const int8_t *max, *min;
  };
  const Trace traces[2] = {{GRAPH_RIGHT_BAND, hist->rightMax, hist->rightMin},
                           {GRAPH_LEFT_BAND, hist->leftMax, hist->leftMin}};
  for (const Trace& t : traces) {
    Fore(img, PAL_GRAPH_MAX);
    GraphLine(img, x, y + t.band, columns, t.max, t.max, t.min);
    Fore(img, PAL_GRAPH_MIN);
    GraphLine(img, x, y + t.band, columns, t.min, t.max, t.min);
  }
}

// Pixel offset of a time of day inside the hour from hourStart, or -1 when outside it.
int HourOffset(int32_t ms, int32_t hourStart, int w) {
  int64_t d = static_cast<int64_t>(ms) - hourStart;
  if (d < 0 || d > HOUR_MS) return -1;
  return static_cast<int>(w * d / HOUR_MS);
}

// One stroke of a mark: from the bottom of the mark band up to the graph's bottom edge.
void MarkStroke(Img* img, int x, int y, int offset, int side) {
  Line(img, x + offset + 2 * side, y - MARK_BAND_LOW, x + offset, y - 1);
}

void TimeText(Img* img, int x, int y, const char* text) { ImgPrintXY(img, x, y, text); }

void TimeText(Img* img, int x, int y, int32_t ms) {
  char text[32];
  HourDisplayFormatTime(text, sizeof text, ms);
  TimeText(img, x, y, text);
}

// Where no time is shown, the one printed earlier must not stay: the text stands outside the
// gadget, so no clearing of the gadget reaches it.
void TimeTextClear(Img* img, int x, int y) {
  Fore(img, PAL_CLEARED);
  ImgDrawRectFill(img, x, y, ImgTextWidth(img, "-00:00:00.0 +0530 "), FontCellHeight(img->font));
}

}  // namespace

const char HOURDISPLAY_FROM_ARCHIVE[] = "from the archive";

void HourDisplayFormatTime(char* out, int size, int32_t ms) {
  if (size <= 0) return;
  int64_t v = ms;
  const char* sign = v < 0 ? "-" : "";
  if (v < 0) v = -v;
  snprintf(out, static_cast<size_t>(size), "%s%2.2d:%2.2d:%2.2d.%d  ", sign,
           static_cast<int>(v / HOUR_MS), static_cast<int>(v / 60000 % 60),
           static_cast<int>(v / 1000 % 60), static_cast<int>(v / 100 % 10));
}

void HourDisplayPositionText(char* out, int size, int32_t ms) {
  HourDisplayFormatTime(out, size, ms);
  TimeStamp t;
  int pass = 1;
  if (!PlayPosition(&t, &pass)) {
    const EventRecord* h = HighlightedEvent;
    if (h == nullptr) return;
    t = h->time;
    pass = EventPassAt(LoggerEvents(CurrentLogger), h);
  }
  t = TimeMake(t.day, t.ms / HOUR_MS * HOUR_MS + ms % HOUR_MS);
  int64_t utc = 0;
  if (!TimeRepeated(t) || TimeUtcOf(t, pass, &utc) != 0) return;
  char zone[8];
  ClockZoneName(utc, zone, sizeof zone);
  char* end = strrchr(out, '.');  // the tenths end the time
  if (end && end[1] != '\0') snprintf(end + 2, size_t(size - (end + 2 - out)), " %s  ", zone);
}

int HourDisplayCursorX() { return LastCursorX; }

void HourDisplayDraw(Gadget* g, int x, int y, int w, int h) {
  if (!g || !WindowIsLive(g->window)) return;
  Img* img = WindowImg(g->window);
  PenKeep keep(img);
  bool partial = (g->flags & REDRAW_PARTIAL) != 0;
  int32_t hourStart = HighlightedEvent ? HighlightedEvent->time.ms / HOUR_MS * HOUR_MS : 0;

  if (!partial) {
    LastCursorX = -1;  // the toolkit has just cleared the gadget
    GraphDraw(img, x, y, w, HourDisplayHistory());
  }

  // The band under the graph that holds the play tick and the block marks.
  Fore(img, PAL_CLEARED);
  ImgDrawRectFill(img, x - 3, y - MARK_BAND_LOW, w + 7, MARK_BAND_LOW);

  int u = HourOffset(g->value, hourStart, w);
  if (u >= 0) {
    Fore(img, PAL_CURSOR);
    ImgSetMode(img, IMG_MODE_XOR);
    // Only a cursor still on screen is drawn again to remove it.
    if (partial && LastCursorX >= 0)
      for (int c = 0; c < 2; c++) Line(img, x + LastCursorX + c, y, x + LastCursorX + c, y + h - 1);
    for (int c = 0; c < 2; c++) Line(img, x + u + c, y, x + u + c, y + h - 1);
    ImgSetMode(img, IMG_MODE_COPY);
    LastCursorX = u;
    Fore(img, PAL_PLAY_TICK);
    ImgSetPen(img, IMG_PEN_BACK, ImgPal(PAL_CLEARED));
    MarkStroke(img, x, y, u, -1);
    MarkStroke(img, x, y, u, 1);
    Fore(img, PAL_PLAY_TICK);
    char text[32];
    HourDisplayPositionText(text, sizeof text, g->value);
    TimeText(img, x, y + h + TEXT_GAP, text);
  } else {
    TimeTextClear(img, x, y + h + TEXT_GAP);
  }

  // Above the graph: where what plays came from, when not from the disk.
  int fromY = y - MARK_BAND_LOW - FontCellHeight(img->font) - 1;
  Fore(img, PAL_CLEARED);
  ImgDrawRectFill(img, x, fromY, ImgTextWidth(img, HOURDISPLAY_FROM_ARCHIVE), FontCellHeight(img->font));
  if (PlayFromArchive()) {
    Fore(img, PAL_PLAY_TICK);
    ImgPrintXY(img, x, fromY, HOURDISPLAY_FROM_ARCHIVE);
  }

  int s = HourOffset(BlockStart.ms, hourStart, w);
  int e = HourOffset(BlockEnd.ms, hourStart, w);
  if (s >= 0) {
    Fore(img, PAL_START_MARK);
    MarkStroke(img, x, y, s, -1);
  }
  if (e >= 0) {
    Fore(img, PAL_END_MARK);
    MarkStroke(img, x, y, e, -1);
    MarkStroke(img, x, y, e, 1);
  }
  if (s >= 0) {
    Fore(img, PAL_START_MARK);
    MarkStroke(img, x, y, s, 1);
    if (e >= 0) {
      ImgSetPen(img, IMG_PEN_BACK, ImgPal(PAL_CLEARED));
      TimeText(img, x + BLOCK_TEXT_DX, y + h + TEXT_GAP, BlockEnd.ms - BlockStart.ms);
    }
  }
  if (s < 0 || e < 0) TimeTextClear(img, x + BLOCK_TEXT_DX, y + h + TEXT_GAP);
  g->flags &= ~REDRAW_PARTIAL;
}
