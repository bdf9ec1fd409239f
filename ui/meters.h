// The main window's needle meters, scrolling level strips and hour display: drawn from the meter
// levels and the level history, each keeping only what its next drawing needs. Main thread only.
#pragma once
#include <cstdint>

struct Gadget;

enum {
  METER_RESET_WORD = 0x10000,  // a level word of 256 or more: the needle is no longer on screen
  STRIP_COLUMNS = 128,
  STRIP_REFRESH = 100,         // a step count above 20: the next update repaints the whole strip
  HOUR_MS = 3600000,
};

// One needle meter: positions in pixels from the gadget's left edge.
struct MeterState {
  int32_t needleX;    // needle now on screen, -1 for none
  int32_t peakX;      // peak hold, falls one pixel per update
  int32_t peakCell;   // threshold of the cell showing the peak
  int32_t levelCell;  // threshold of the highest lit cell
  int32_t needleAcc;  // smoothed needle position x 12
};

// One level strip: entry 0 is the column being gathered, entry i the one completed i steps ago.
struct StripState {
  int32_t smooth;
  int32_t stepCount;
  uint8_t colMin[STRIP_COLUMNS];
  uint8_t colMax[STRIP_COLUMNS];
};

// Binds fresh states (no needle on screen, empty strips, no hour cursor) to the four gadgets
// of the main window; any may be null. Cannot fail.
void MetersAttach(Gadget* meterLeft, Gadget* stripLeft, Gadget* meterRight, Gadget* stripRight);
// Fresh states: no needle on screen; no column gathered, the completed ones at the bottom row.
void MeterStateInit(MeterState* s);
void StripStateInit(StripState* s);
// Binds a caller's state to a gadget (tests, benchmarks); the state is used as it stands.
void MeterBind(Gadget* g, MeterState* s);
void StripBind(Gadget* g, StripState* s);

// Moves the needle and the cells of a meter to a level word (level x 256); the reset word only
// forgets the needle (the face was just repainted). Draws only when the needle pixel or a cell
// changed. A null or unbound gadget is ignored.
void MeterDraw(Gadget* g, int32_t levelWord);
// Traces the level word in the strip's rightmost column; every 22nd call scrolls the strip one
// column to the left and repaints it. A null or unbound gadget is ignored.
void LevelStripDraw(Gadget* g, int32_t levelWord);
// The next LevelStripDraw of g repaints the whole strip (after a window repaint). Null ignored.
void LevelStripRefresh(Gadget* g);

// The hour display into g's rectangle: with REDRAW_PARTIAL only the block marks, the play
// cursor and the play time, else the level-history graph of the highlighted hour as well;
// above it HOURDISPLAY_FROM_ARCHIVE while what plays came from the archive.
// Clears REDRAW_PARTIAL. The play position is the gadget's value (milliseconds of the day).
extern const char HOURDISPLAY_FROM_ARCHIVE[];  // "from the archive"
void HourDisplayDraw(Gadget* g, int x, int y, int w, int h);
// The cursor offset drawn last, -1 when none is on screen (tests). Cannot fail.
int HourDisplayCursorX();

// "HH:MM:SS.t  " for a time in milliseconds (a negative one with a leading minus) into out,
// at most size - 1 characters. Cannot fail.
void HourDisplayFormatTime(char* out, int size, int32_t ms);
// The time shown at the play cursor, ms of the day: "HH:MM:SS.t  ", and in an hour the clock
// repeats its zone too ("01:30:00.0 GMT  "), so the two passes read apart: the play position's
// pass while playing, else the highlighted event's. Cannot fail.
void HourDisplayPositionText(char* out, int size, int32_t ms);
