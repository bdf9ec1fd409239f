// Toolkit gadgets: buttons, toggles, check boxes, text fields, list columns, vertical scrollers,
// background and program-drawn gadgets, each with a four-character ID, a rectangle in its
// window's y-up frame, help text, a user value and flags; their drawing, default input
// handling and help bubbles. Main thread only.
#pragma once
#include <cstdint>

struct Window;
struct Msg;
struct BitMap;
struct Gadget;

// Four-character ID, first character in the lowest byte: GadgetId("PLAY").
constexpr uint32_t GadgetId(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

enum GadgetKind {
  GADGET_CUSTOM = 0,  // drawn by its render hook only (meters, the hour display)
  GADGET_BUTTON,      // pressed while held
  GADGET_TOGGLE,      // each press flips the selected flag
  GADGET_RADIO,       // a press selects; the program deselects the others
  GADGET_CHECKBOX,    // small toggle box, optional caption to its right
  GADGET_TEXT,        // editable text field
  GADGET_LIST,        // list column: white body, title band above it, rows by the render hook
  GADGET_SCROLL,      // vertical scroller: top row, total rows, page
  GADGET_BACKGROUND,  // fills its rectangle; pointer input goes to the window
  GADGET_FRAME,       // a window's frame gadget (exit, minimise)
};

enum GadgetSymbol { SYMBOL_NONE = 0, SYMBOL_PLAY, SYMBOL_STOP, SYMBOL_PAUSE, SYMBOL_FORWARD,
                    SYMBOL_BACK, SYMBOL_CLOSE, SYMBOL_MINIMISE };

// Gadget flags.
enum : uint32_t {
  GADGET_SELECTED = 0x1,
  REDRAW_PARTIAL = 0x2,    // the next draw only calls the render hook; nothing is cleared
  GADGET_PRESSED = 0x100,  // toolkit: held down under the pointer
  GADGET_LOCKED = 0x200,   // toolkit: kept in editing (text fields)
  GADGET_EDITING = 0x400,  // toolkit: the text field being edited
  GADGET_TITLE_ABOVE = 0x10,  // program: a titled field puts its title above itself
};

// Input flags of gadget messages (Msg::inputFlags).
enum : uint8_t {
  GADGET_IN_PRESS = 0x1,    // left button pressed on the gadget
  GADGET_IN_DRAG = 0x2,     // pointer moved while the gadget holds the pointer
  GADGET_IN_RIGHT = 0x4,    // right button pressed on the gadget
  GADGET_IN_RELEASE = 0x8,  // left button released (or the window manager's close)
  GADGET_IN_BLUR = 0x10,    // the text field lost the keyboard (another press elsewhere)
  GADGET_IN_KEY = 0x20,     // a key for the text field being edited: key = code, param1 = char
};
// Msg::flags2 values on gadget messages.
enum : uint8_t { GADGET_HELP_REQUEST = 4, GADGET_HELP_KEEP = 2 };

// Results of GadgetDefProcText and GadgetDefProcScroll.
enum : int32_t {
  TEXT_COMMITTED = 0x10000,   // Enter, Tab, Up, Down or leaving the field
  TEXT_CANCELLED = 0x20000,   // Escape: the text before the edit is back
  TEXT_BY_ARROW = 0x400000,   // the commit came from Up or Down (the key is in the message)
  SCROLL_MOVED = 0x800,       // the top row changed
};

// GadgetCoords selectors.
enum { GADGET_COORD_X = 0, GADGET_COORD_Y = 1, GADGET_COORD_POINTER_X = 2,
       GADGET_COORD_POINTER_ROW = 3 };

using GadgetRenderFn = int (*)(Gadget* g, int x, int y, int w, int h);

struct GadgetSpec {
  uint32_t id = 0;
  GadgetKind kind = GADGET_CUSTOM;
  int x = 0, y = 0, w = 0, h = 0;  // negative w or h: the window's inner size less that amount
  const char* help = nullptr;
  int32_t value = 0;
  bool selected = false;
  const char* caption = nullptr;  // button text, check-box caption, list column title
  GadgetSymbol symbol = SYMBOL_NONE;
  char* text = nullptr;      // text field: the program's buffer edited in place (null: own one)
  int textSize = 0;          // bytes of that buffer (own buffer: 257)
  int maxChars = 0;          // text field: character limit (0: buffer size - 1)
  GadgetRenderFn render = nullptr;  // drawn after the toolkit's own look
  const BitMap* face = nullptr;     // drawn at the origin before the render hook (meters)
  int scrollTotal = 0, scrollPage = 15, scrollTop = 0;
  void* user = nullptr;
};

struct Gadget {
  Window* window = nullptr;
  Gadget* next = nullptr;
  uint32_t id = 0;
  GadgetKind kind = GADGET_CUSTOM;
  int x = 0, y = 0, w = 0, h = 0;
  char help[128] = "";
  int32_t value = 0;
  uint32_t flags = 0;
  char caption[64] = "";
  GadgetSymbol symbol = SYMBOL_NONE;
  char* text = nullptr;  // always a zero-terminated buffer of textSize bytes for text fields
  int textSize = 0;
  int maxChars = 0;
  int caret = 0;
  char undo[257] = "";   // the text at the start of the edit (Escape)
  char ownText[257] = "";
  GadgetRenderFn render = nullptr;
  const BitMap* face = nullptr;
  int scrollTop = 0, scrollTotal = 0, scrollPage = 15;
  int dragGrab = -1;     // scroller: pixel offset of the grab inside the knob, -1 = none
  int clickX = 0;        // last pointer x from the gadget's left edge
  int clickRow = 0;      // last pointer position down from the gadget's top edge
  void* user = nullptr;  // the program's own state (meter, strip)
};

// Creates a gadget in w (after the others, so above them); null for a bad spec or no memory.
Gadget* GadgetCreate(Window* w, const GadgetSpec& spec);
// A vertical scroller with its rows (a GadgetCreate of GADGET_SCROLL). Null on failure.
Gadget* GadgetScrollCreate(Window* w, uint32_t id, int x, int y, int wd, int ht, int total,
                           int page, const char* help);
// Removes and frees a gadget. Null is ignored.
void GadgetDelete(Gadget* g);
// The first gadget of w with this ID, or null.
Gadget* GadgetFind(Window* w, uint32_t id);
// Which gadget of w (topmost first) holds the point (window frame), or null.
Gadget* GadgetAt(Window* w, int x, int y);

// Draws the gadget: clears it to its background and draws its look unless REDRAW_PARTIAL is
// set, then calls its render hook. `how` is the caller's draw style. Null is ignored.
void GadgetDraw(Gadget* g, uint32_t how);
// Draws a text field's text and caret into its rectangle (for render hooks of titled fields).
void GadImgEditText(Gadget* g);
// Re-lays the scroller out after top, total or page changed (the knob); `how` as GadgetDraw.
void GadgetScrollSetup(Gadget* g, uint32_t how);
// Copies text into the field's buffer (bounded by the buffer and the character limit).
void GadgetSetText(Gadget* g, const char* text);
// Sets or clears GADGET_SELECTED. Cannot fail.
void GadgetSelect(Gadget* g, bool on);

// Keeps a text field in editing (the keyboard stays on it) / releases it without a result.
void GadgetLock(Gadget* g);
void GadgetUnLock(Gadget* g);
// The text field being edited, or null.
Gadget* GadgetEditing();
// Input layer: the keyboard leaves the field being edited (its GADGET_EDITING flag stays until
// GadgetDefProcText sees the GADGET_IN_BLUR message). Cannot fail.
void GadgetEditingRelease();

// The gadget's coordinates and the last pointer position on it (GADGET_COORD_*).
int GadgetCoords(Gadget* g, int which);

// Default processing of a gadget message: text fields edit, scrollers scroll. Returns non-zero
// when the message activates the gadget (a release on a button, a press on anything else, the
// window manager's close on the exit gadget).
int32_t GadgetDefaultProc(Gadget* g, Msg* m);
// Text-field editing for one gadget message: a press starts the edit (caret at the end), keys
// edit (Backspace, Delete, Left, Right, Home, End, characters up to the limit). Returns
// TEXT_COMMITTED for Enter, Tab or leaving the field, TEXT_COMMITTED | TEXT_BY_ARROW for Up and
// Down, TEXT_CANCELLED for Escape (text restored), else 0. Redraws the field.
int32_t GadgetDefProcText(Gadget* g, Msg* m);
// Scroller handling for one gadget message: arrows step one row, the track a page, the knob
// drags. Returns SCROLL_MOVED when the top row changed (and redraws the scroller), else 0.
int32_t GadgetDefProcScroll(Gadget* g, Msg* m);

// Shows the help bubble of g near it, kept inside the part of its window that is on the screen,
// or hides any bubble when g is null. Cannot fail.
void QHelpWindowGadgetShow(Gadget* g);
// Hides the bubble shown over w's top-level window (w is leaving the screen). Cannot fail.
void HelpBubbleHideOver(Window* w);
// The window of the bubble now shown, or null (tests).
Window* HelpBubbleWindow();
