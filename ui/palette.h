// The colours of the operator's window: one table gives every palette index its RGB value and
// its roles, and the names the drawing code uses for the roles it reads at a glance.
#pragma once
#include <cstdint>

// Palette indices by role (several roles share an index; palette.cpp lists them all).
enum PaletteRole {
  PAL_PAPER = 0,        // list rows, captions: white
  PAL_EXTERNAL = 3,     // external events, date-list text, strip trace: blue
  PAL_CLOCK_BACK = 4,   // clock background, hour-graph maximum, play tick: navy
  PAL_FILE_ERROR = 6,   // hour-file errors, play cursor, meter peak cell: magenta
  PAL_HIGHLIGHT = 8,    // the highlighted row and the selected day: light green
  PAL_LENGTH_BACK = 10, // the Length column, list title bands: warm light grey
  PAL_TEXT = 11,        // labels, ordinary events: near black
  PAL_DEAD_AIR = 13,    // dead air: red
  PAL_RESTORED = 15,    // programme restored, start mark: green
  PAL_WINDOW = 18,      // window background, clock text: light grey

  // The needle meters, level strips and hour display (ui/meters.cpp).
  PAL_NEEDLE = 18,       // drawn exclusive-or over the face: dark on its light grey
  PAL_CELL_LOW = 8, PAL_CELL_MID = 7, PAL_CELL_TOP = 6, PAL_CELL_OFF = 18,
  PAL_STRIP_LOW = 8, PAL_STRIP_MID = 7, PAL_STRIP_TOP = 5, PAL_STRIP_TRACE = 3,
  PAL_GRAPH_STRIPE = 7, PAL_GROOVE_LOW = 10, PAL_GROOVE_HIGH = 11,
  PAL_GRAPH_MAX = 4, PAL_GRAPH_MIN = 5,
  PAL_CURSOR = 6,        // exclusive-or over the graph
  PAL_PLAY_TICK = 4, PAL_START_MARK = 15, PAL_END_MARK = 5, PAL_CLEARED = 18,
};

// The marked-block tint: a direct colour (0x00BBGGRR), pale blue, apart from every palette
// background so a tinted highlighted row still reads as highlighted.
enum : uint32_t { PALETTE_BLOCK_TINT = 0xFFF0DC };

struct PaletteRow {
  int index;
  uint32_t rgb;  // 0x00RRGGBB
  const char* roles;
};

// The rows of the table, in index order, and how many there are. Cannot fail.
const PaletteRow* PaletteRows(int* count);
// Gives the toolkit every colour of the table (before the windows are made). Cannot fail.
void PaletteInstall();
