// The main window's windows, gadgets, labels, title, help viewer and banner (see mainwindow.h).
#include "ui/mainwindow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/console.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/gfx.h"
#include "platform/toolkit/png.h"
#include "platform/process.h"
#include "platform/toolkit/text.h"
#include "store/config.h"
#include "ui/eventview.h"
#include "ui/meters.h"
#include "ui/palette.h"
#include "ui/readouts.h"
#include "ui/windowview.h"

namespace {

/*=== the layout ===*/

enum : uint32_t { LEVEL_GADGET_ID = 1 };  // meters and strips are told apart by their reference

// Where the storage-days field stands: 90 pixels right of the dead-air level's right edge.
enum { AIRL_X = 470, AIRL_W = 32, SDAY_X = AIRL_X + AIRL_W + 90 };

// One gadget of the layout as constant data. Make copies a row field by field into a GadgetSpec,
// so a new property has to be added both here and there. Rows that share an ID, as the meters and
// strips do, can only be reached through their ref slot.
struct LayoutRow {
  uint32_t id;
  GadgetKind kind;
  int x, y, w, h;
  const char* help;
  GadgetSymbol symbol;
  const char* caption;
  int maxChars;  // text fields
  bool selected;
  bool face;     // the meter face is drawn under it
  int ref;       // MainGadget slot, or -1
};

// The main window's gadgets in their creation order. The eight logger buttons follow the
// filter boxes (see MainWindowCreate); they are not rows here because they differ only in place.
const LayoutRow MAIN_ROWS_BEFORE_LOGGERS[] = {
    {LEVEL_GADGET_ID, GADGET_CUSTOM, 6, 22, 128, 20, nullptr, SYMBOL_NONE, nullptr, 0, false, true,
     MAIN_METER_LEFT},
    {LEVEL_GADGET_ID, GADGET_CUSTOM, 9, 8, 120, 24, "Shows the Level over last miniute", SYMBOL_NONE,
     nullptr, 0, false, false, MAIN_STRIP_LEFT},
    {LEVEL_GADGET_ID, GADGET_CUSTOM, 134, 22, 128, 64, nullptr, SYMBOL_NONE, nullptr, 0, false, true,
     MAIN_METER_RIGHT},
    {LEVEL_GADGET_ID, GADGET_CUSTOM, 137, 8, 120, 24, nullptr, SYMBOL_NONE, nullptr, 0, false, false,
     MAIN_STRIP_RIGHT},
    {GadgetId("SHOL"), GADGET_TOGGLE, 330, 180, 13, 15, "Show Left Audio Events", SYMBOL_NONE, "L", 0,
     true, false, -1},
    {GadgetId("SHOR"), GADGET_TOGGLE, 350, 180, 13, 15, "Show Rigth Audio Events", SYMBOL_NONE, "R",
     0, true, false, -1},
    {GadgetId("SHOS"), GADGET_TOGGLE, 370, 180, 13, 15, "Show Stereo Audio Events", SYMBOL_NONE, "S",
     0, true, false, -1},
    {GadgetId("SHOE"), GADGET_TOGGLE, 390, 180, 13, 15, "Show External Events", SYMBOL_NONE, "E", 0,
     true, false, -1},
    {GadgetId("SHOT"), GADGET_TOGGLE, 410, 180, 13, 15, "Show Stream Titles", SYMBOL_NONE, "T", 0,
     true, false, -1},
};

// Made after the logger buttons. InitialTexts fills the five text fields through their ref slots,
// so it has to run after these rows are made. SDAY_X comes out at 470 + 32 + 90 = 592, and with a
// width of 24 the field ends at 616, inside the 640-pixel window.
const LayoutRow MAIN_ROWS_AFTER_LOGGERS[] = {
    {GadgetId("PLAY"), GADGET_BUTTON, 20, 158, 40, 34, "Play Back Audio at Highlighted Event",
     SYMBOL_PLAY, nullptr, 0, false, false, MAIN_PLAY},
    {GadgetId("STOP"), GADGET_BUTTON, 65, 158, 40, 34, "Stop Audio Playback", SYMBOL_STOP, nullptr, 0,
     false, false, -1},
    {GadgetId("PAUS"), GADGET_TOGGLE, 110, 158, 40, 34, "Pause Audio Playback", SYMBOL_PAUSE, nullptr,
     0, false, false, -1},
    {GadgetId("FORD"), GADGET_BUTTON, 200, 158, 40, 34, "Skip Forward 10 Seconds", SYMBOL_FORWARD,
     nullptr, 0, false, false, -1},
    {GadgetId("FREV"), GADGET_BUTTON, 155, 158, 40, 34, "Skip Back 10 Seconds", SYMBOL_BACK, nullptr,
     0, false, false, -1},
    {GadgetId("PPOS"), GADGET_CUSTOM, 12, 99, 240, 36, "Hour Display and Current Play Position",
     SYMBOL_NONE, nullptr, 0, false, false, MAIN_PPOS},
    {GadgetId("AIRT"), GADGET_TEXT, 370, 160, 32, 17, "DeadAir Timer Setting - seconds", SYMBOL_NONE,
     nullptr, 4, false, false, MAIN_AIRT},
    {GadgetId("AIRL"), GADGET_TEXT, AIRL_X, 160, AIRL_W, 17, "Level below which dead air is defined",
     SYMBOL_NONE, nullptr, 4, false, false, MAIN_AIRL},
    {GadgetId("SDAY"), GADGET_TEXT, SDAY_X, 160, 24, 17,
     "Kestrivon Storage Time - click on to open options", SYMBOL_NONE, nullptr, 3, false, false,
     MAIN_SDAY},
    {GadgetId("D32K"), GADGET_TEXT, 320, 140, 200, 17, "Current active drive and free storage time",
     SYMBOL_NONE, nullptr, 256, false, false, MAIN_D32K},
    {GadgetId("FORM"), GADGET_TEXT, 320, 120, 200, 17, "Active Record Format", SYMBOL_NONE, nullptr,
     16, false, false, MAIN_FORM},
};

// Button i stands at 430 + 20 * i: logger 7 starts at 570 and ends at 583 with its width of 13.
enum { LOGGER_BUTTON_X = 430, LOGGER_BUTTON_STEP = 20, LOGGER_BUTTON_Y = 180 };

// Place of a child window, relative to the main window that MakeChild gives it as parent.
struct ChildRow {
  int x, y, w, h;
};
// The date window ends at 7 + 185 = 192 and the event window starts at 194, so widening one means
// moving the other. Both reach down to 450 of the 480 pixels.
const ChildRow DATE_WINDOW = {7, 200, 185, 250};
const ChildRow EVENT_WINDOW = {194, 200, 441, 250};
const ChildRow PROGRESS_WINDOW = {265, 7, 369, 110};

// The same font and line setting go to PrintfSetUp when the console is bound and again when it is
// unbound.
enum { PROGRESS_FONT = 4, PROGRESS_LINE_SETTING = 13 };

struct FontRow {
  int slot;
  const char* face;
  int height;
};
// The list font's cell is the lists' row pitch, so rows neither overlap nor clip their text.
const FontRow FONT_ROWS[] = {{2, "MS Sans Serif", 14}, {3, "Arial", 16}, {4, "Arial", 14}};
// Slot 1 has no row in FONT_ROWS. It is an alias of slot 3, so changing that row also changes the
// main, date and event windows and the details column, whose font is slot 1 too.
enum { DEFAULT_FONT = 1, DEFAULT_FONT_FROM = 3 };

/*=== labels ===*/

struct LabelRow {
  // Matched against the gadget's ID when it is rendered; an ID without a row gets no label.
  uint32_t id;
  const char* text;
  // Offset from the gadget's left edge, negative because the label stands to its left. LabelDraw
  // moves the text further left when it is too wide for this room.
  int dx;
};
const LabelRow LABEL_ROWS[] = {
    {GadgetId("AIRT"), "Dead-Air Time", -100}, {GadgetId("SDAY"), "Days", -40},
    {GadgetId("D32K"), "Drives", -50},         {GadgetId("FORM"), "Format", -50},
    {GadgetId("RATE"), "Rate", -35},           {GadgetId("COMN"), "COM Port", -90},
    {GadgetId("COMR"), "Baud", -35},           {GadgetId("COMT"), "Pulse Timeout", -90},
    {GadgetId("COMC"), "Error Count", -80},
};

/*=== state ===*/

struct MainState {
  // Doubles as the mark that the windows exist: MainWindowCreate refuses to run while it is set.
  Window* root;
  Window* main;
  Window* date;
  Window* event;
  Window* progress;
  // Indexed by MainGadget. A slot stays null until its gadget is made.
  Gadget* refs[MAIN_GADGET_COUNT];
  // Kept apart from refs because these are looked up by logger number.
  Gadget* loggerButtons[LOGGER_COUNT];
  BitMap* face;
  BitMap* icon;
};
// Starts with every pointer null, and MainWindowDelete puts it back to that state, so the windows
// can be created again.
MainState S = {};

// Creates one gadget from its row and records it in S.refs when the row names a slot. The value
// tells apart gadgets that share an ID, such as the logger buttons. GadgetRender is the render
// hook of them all and chooses what to draw by ID.
Gadget* Make(Window* w, const LayoutRow& r, int32_t value = 0) {
  GadgetSpec s;
  s.id = r.id;
  s.kind = r.kind;
  s.x = r.x, s.y = r.y, s.w = r.w, s.h = r.h;
  s.help = r.help;
  s.symbol = r.symbol;
  s.caption = r.caption;
  s.maxChars = r.maxChars;
  s.selected = r.selected;
  s.value = value;
  // Taken from S at this moment: a face loaded later would not reach a gadget already made.
  s.face = r.face ? S.face : nullptr;
  s.render = GadgetRender;
  Gadget* g = GadgetCreate(w, s);
  if (r.ref >= 0) S.refs[r.ref] = g;
  return g;
}

// Sized from the window's inner area when it is made. It has no row, no reference and no render
// hook, so nothing here can address it afterwards.
Gadget* MakeBackground(Window* w) {
  GadgetSpec s;
  s.kind = GADGET_BACKGROUND;
  s.w = WindowInnerWidth(w);
  s.h = WindowInnerHeight(w);
  return GadgetCreate(w, s);
}

// A list column 20 pixels lower than its window, so its title band fits above it.
Gadget* MakeList(Window* w, uint32_t id, int x, int wd, const char* title, int ref) {
  // The title takes the caption's place in the row, and ref is the slot through which ListsChanged
  // finds the column again.
  LayoutRow r = {id, GADGET_LIST, x, 2, wd, -20, nullptr, SYMBOL_NONE, title, 0, false, false, ref};
  return Make(w, r);
}

// S.main must exist before this is called, since it becomes the parent. The result is not checked
// here; MainWindowCreate tests the three children together.
Window* MakeChild(const ChildRow& c, const char* title, uint32_t flags, int font, MsgProc handler) {
  WindowSpec s;
  s.parent = S.main;
  s.x = c.x, s.y = c.y, s.w = c.w, s.h = c.h;
  s.title = title;
  s.flags = flags;
  s.font = font;
  s.handler = handler;
  return WindowCreate(s);
}

void SetNumber(Gadget* g, int32_t n) {
  // Sixteen bytes hold the longest 32-bit number, -2147483648, with its sign and closing zero.
  char buf[16];
  snprintf(buf, sizeof buf, "%d", n);
  GadgetSetText(g, buf);
}

// DeadAirTime counts tenths while the field shows whole seconds, so the division drops the
// fraction: 155 shows as 15.
void InitialTexts() {
  SetNumber(S.refs[MAIN_AIRT], DeadAirTime / 10);
  SetNumber(S.refs[MAIN_AIRL], DeadAirLevel);
  SetNumber(S.refs[MAIN_SDAY], StorageTime.day);
  // Loaded once, so the number that passes the range check is the one used as index. Outside 0 to
  // LOGGER_COUNT - 1 it falls back to logger 0.
  int logger = CurrentLogger.load();
  if (logger < 0 || logger >= LOGGER_COUNT) logger = 0;
  GadgetSetText(S.refs[MAIN_D32K], Loggers[logger].storagePaths[0]);
  GadgetSetText(S.refs[MAIN_FORM], RecordFormatName);
}

/*=== the lists' scrollers follow the row counts ===*/

void ScrollerChanged(int which) {
  // Any value other than EVENTVIEW_DATE_ROWS means the event rows; the next line has to make the
  // same choice, or one list's counts would land in the other's scroller.
  Gadget* g = S.refs[which == EVENTVIEW_DATE_ROWS ? MAIN_GSW1 : MAIN_GSW3];
  const ScrollRows& rows = which == EVENTVIEW_DATE_ROWS ? DateListRows : EventViewRows;
  if (!g) return;
  // Total and top are stored before GadgetScrollSetup, which lays the scroller out anew, and the
  // redraw comes last.
  g->scrollTotal = rows.total;
  g->scrollTop = rows.top;
  GadgetScrollSetup(g, 160);
  GadgetDraw(g, 0);
}

void ListsChanged() {
  // The hour display belongs with the lists because its graph follows the selected day and the
  // highlighted event. The slots are used without a null check, so the hooks may be set only once
  // all five gadgets exist.
  const MainGadget lists[] = {MAIN_HL_0, MAIN_IL_0, MAIN_IL_1, MAIN_IL_2, MAIN_PPOS};
  for (MainGadget m : lists) GadgetDraw(S.refs[m], 0);
}

// Its address is handed to EventViewSetHooks, so it has static lifetime rather than living inside
// MainWindowCreate.
const EventViewHooks VIEW_HOOKS = {ScrollerChanged, ListsChanged};

}  // namespace

/*=== creation ===*/

int MainWindowCreate(MsgProc handler) {
  // Tested before the palette is installed, so a second call changes nothing.
  if (S.root) return 2;
  PaletteInstall();
  WindowSpec rs;
  rs.w = 1, rs.h = 1;
  rs.flags = WINDOW_INVISIBLE;
  S.root = WindowCreate(rs);
  if (!S.root) return 1;

  WindowSpec ms;
  ms.parent = S.root;
  ms.x = 0, ms.y = 25, ms.w = MAINWINDOW_W, ms.h = MAINWINDOW_H;
  ms.title = MAINWINDOW_TITLE;
  ms.flags = WINDOW_FRAME;
  ms.handler = handler;
  ms.font = DEFAULT_FONT;
  S.main = WindowCreate(ms);
  if (!S.main) {
    // The clean-up also runs on a half-built state: at this point only the root exists and both
    // bitmaps are still null.
    MainWindowDelete();
    return 1;
  }
  // From here on a configuration change can refresh the title. The direct call replaces the plain
  // title the window was created with.
  ConfigSetTitleHook(TitleUpdate);
  TitleUpdate();

  // Where a notification-area icon was, the desktop shows the window's own icon.
  S.icon = BitMapLoad("ICON");
  // A missing icon is not an error; the window goes on without one.
  if (S.icon) WindowSetIcon(S.main, S.icon);

  for (const FontRow& f : FONT_ROWS) {
    FontSpec fs;
    fs.face = f.face;
    fs.height = f.height;
    FontOpen(f.slot, fs);
  }
  // Has to follow the loop, which opens the slot that the alias refers to.
  FontAlias(DEFAULT_FONT, DEFAULT_FONT_FROM);
  // The main window was created before slot 1 had a face, so the font is selected again now that
  // it does.
  ImgSetFont(WindowImg(S.main), DEFAULT_FONT);

  // The face goes under both meters, so it is loaded before they are made.
  S.face = BitMapLoad("METER_FACE");
  if (!S.face) Printf("BitMap Not Loaded\n");
  for (const LayoutRow& r : MAIN_ROWS_BEFORE_LOGGERS) Make(S.main, r);
  // Needs the four references the loop above has just filled. It resets the meter and strip states
  // and ties each gadget to its own.
  MetersAttach(S.refs[MAIN_METER_LEFT], S.refs[MAIN_STRIP_LEFT], S.refs[MAIN_METER_RIGHT],
               S.refs[MAIN_STRIP_RIGHT]);
  // All the buttons share one ID; the value passed to Make, which is the logger number, is what
  // tells them apart.
  for (int i = 0; i < LOGGER_COUNT; i++) {
    char caption[4];
    snprintf(caption, sizeof caption, "%d", i);
    LayoutRow r = {GadgetId("LOGR"), GADGET_RADIO, LOGGER_BUTTON_X + LOGGER_BUTTON_STEP * i,
                   LOGGER_BUTTON_Y, 13, 15, "Display Logger Number", SYMBOL_NONE, caption, 0,
                   false, false, -1};
    S.loggerButtons[i] = Make(S.main, r, i);
  }
  for (const LayoutRow& r : MAIN_ROWS_AFTER_LOGGERS) Make(S.main, r);
  InitialTexts();
  // Logger 0 starts out selected, in step with the row counts below, which are taken from its
  // event list.
  GadgetSelect(S.loggerButtons[0], true);

  S.date = MakeChild(DATE_WINDOW, "", 0, DEFAULT_FONT, handler);
  S.event = MakeChild(EVENT_WINDOW, "", 0, DEFAULT_FONT, handler);
  S.progress = MakeChild(PROGRESS_WINDOW, "Logging Progress", WINDOW_TITLED, PROGRESS_FONT, handler);
  // One failure is enough to undo everything, including the children that were made.
  if (!S.date || !S.event || !S.progress) {
    MainWindowDelete();
    return 1;
  }
  MakeBackground(S.date);
  MakeList(S.date, GadgetId("HL_0"), 2, 165, "   Date        Day", MAIN_HL_0);
  PrintfSetUp(S.progress, PROGRESS_FONT, PROGRESS_LINE_SETTING);

  MakeBackground(S.event);
  MakeList(S.event, GadgetId("IL_0"), 2, 65, "Time", MAIN_IL_0);
  MakeList(S.event, GadgetId("IL_1"), 68, 75, "Length", MAIN_IL_1);
  MakeList(S.event, GadgetId("IL_2"), 144, -165, "Error/Item Details            ", MAIN_IL_2);
  const EventList* list = &Loggers[0].events;
  // Rows in total, first row shown and rows per page. These are set before the scrollers are
  // created, which take their totals from them.
  DateListRows = ScrollRows{EventListCountDays(list, nullptr), 0, MAINWINDOW_ROWS_PAGE};
  EventViewRows = ScrollRows{EventListCountBefore(list, nullptr), 0, MAINWINDOW_ROWS_PAGE};
  // The scrollers do not come from Make, so their slots are filled by hand. This one starts at
  // 170, three pixels right of the list's edge at 2 + 165 = 167.
  S.refs[MAIN_GSW1] = GadgetScrollCreate(S.date, GadgetId("GSW1"), 170, 19, 8, 200,
                                         DateListRows.total, MAINWINDOW_ROWS_PAGE, nullptr);
  S.refs[MAIN_GSW3] = GadgetScrollCreate(S.event, GadgetId("GSW3"), 426, 17, 8, 206,
                                         EventViewRows.total, MAINWINDOW_ROWS_PAGE, nullptr);
  // Set only after both scrollers and all the lists are in S.refs, because the hook functions find
  // their gadgets there.
  EventViewSetHooks(&VIEW_HOOKS);
  WindowViewAttach();

  GadgetWindowDraw(S.main, 0x1f0000);
  PrintfHistory();
  return 0;
}

// The hooks are taken away first, so no change to the lists or the configuration can call back
// into gadgets that are being deleted. Only the root is deleted by name; the other windows are its
// descendants.
void MainWindowDelete() {
  WindowViewDetach();
  EventViewSetHooks(nullptr);
  ConfigSetTitleHook(nullptr);
  PrintfSetUp(nullptr, PROGRESS_FONT, PROGRESS_LINE_SETTING);
  // The toolkit's close-down may have deleted the windows already.
  if (WindowIsLive(S.root)) WindowDelete(S.root);
  // Freed after the windows, since the meter gadgets were given the face and the main window the
  // icon.
  BitMapFree(S.face);
  BitMapFree(S.icon);
  // Makes the getters below return null and lets MainWindowCreate run again.
  S = MainState{};
}

/*=== references ===*/

Window* MainRootWindow() { return S.root; }
Window* MainWindowGet() { return S.main; }
Window* MainDateWindow() { return S.date; }
Window* MainEventWindow() { return S.event; }
Window* MainProgressWindow() { return S.progress; }

// Null also comes back for a valid slot whose gadget has not been made, so callers have to test
// the result.
Gadget* MainGadgetGet(MainGadget which) {
  if (which < 0 || which >= MAIN_GADGET_COUNT) return nullptr;
  return S.refs[which];
}

Gadget* MainLoggerButton(int logger) {
  if (logger < 0 || logger >= LOGGER_COUNT) return nullptr;
  return S.loggerButtons[logger];
}

const BitMap* MainMeterFace() { return S.face; }

int MainWindowSnapshot(const char* path) {
  // A stored pointer is not proof of a window: the toolkit's close-down can delete it before
  // MainWindowDelete clears S.
  if (!S.main || !WindowIsLive(S.main) || !path) return 1;
  return WindowSnapshot(S.main, path);
}

/*=== title ===*/

void TitleCompose(char* out, int size) {
  // With no room even for the closing zero, out is left untouched.
  if (size <= 0) return;
  int logger = CurrentLogger.load();
  if (logger < 0 || logger >= LOGGER_COUNT) logger = 0;
  const LoggerState& l = Loggers[logger];
  // Length of a channel name, capped at LOGGER_NAME_SIZE because a name may fill its field without
  // a closing zero. It serves as the precision of %.*s, which stops snprintf from reading past the
  // field.
  auto name = [&](int i) { return static_cast<int>(strnlen(l.channelNames[i], LOGGER_NAME_SIZE)); };
  const char* left = l.channelNames[CHANNEL_NAME_LEFT];
  const char* right = l.channelNames[CHANNEL_NAME_RIGHT];
  // Logger 1-7 is named as its button is; logger 0 alone keeps the title it always had.
  int n = logger == 0 ? snprintf(out, size, "%s ", MAINWINDOW_VERSION_TITLE)
                      : snprintf(out, size, "%s Logger %d ", MAINWINDOW_VERSION_TITLE, logger);
  // On truncation the buffer is already full and closed with a zero, so there is no room to append
  // names.
  if (n < 0 || n >= size) return;
  char* p = out + n;
  int room = size - n;
  // The stereo name wins over left and right, and the external name appears only when none of
  // those three is shown. With none of these filter bits set, the title ends after its first part.
  if (EventFilter & CHANNEL_STEREO) {
    snprintf(p, room, "%.*s", name(CHANNEL_NAME_STEREO), l.channelNames[CHANNEL_NAME_STEREO]);
  } else if (EventFilter & (CHANNEL_LEFT | CHANNEL_RIGHT)) {
    // A hidden side gets precision 0 and prints nothing, and the separator needs both sides: left
    // alone gives its bare name, both give the two names with " , " between them.
    bool hasL = EventFilter & CHANNEL_LEFT, hasR = EventFilter & CHANNEL_RIGHT;
    snprintf(p, room, "%.*s%s%.*s", hasL ? name(CHANNEL_NAME_LEFT) : 0, left,
             hasL && hasR ? " , " : "", hasR ? name(CHANNEL_NAME_RIGHT) : 0, right);
  } else if (EventFilter & CHANNEL_EXTERNAL) {
    snprintf(p, room, "%.*s", name(CHANNEL_NAME_EXTERNAL), l.channelNames[CHANNEL_NAME_EXTERNAL]);
  }
}

void TitleUpdate() {
  if (!S.main) return;
  // Sized from the window's own title field, so a long title is cut to what that field holds.
  char title[sizeof S.main->title];
  TitleCompose(title, sizeof title);
  WindowSetTitle(S.main, title);
  ClockRedraw();  // the band was repainted under it
}

/*=== help and banner ===*/

int ShowHelp() {
  char path[1024];
  if (ProcessFindProgramFile(MAINWINDOW_HELP_FILE, path, sizeof path) != 0) {
    Printf("Help: the manual %s is not installed here\n", MAINWINDOW_HELP_FILE);
    return 1;
  }
  const char* argv[] = {"xdg-open", path, nullptr};
  // Zero only means that the viewer was started; it runs detached, and its own result is not seen
  // here.
  if (ProcessStartDetached(argv) != 0) {
    Printf("Help: no browser could be started (xdg-open); the manual is %s\n", path);
    return 1;
  }
  // The browser may still fail on its own: the line says where to find the manual anyway.
  Printf("Help: opening the manual %s\n", path);
  return 0;
}

void ShowAbout() {
  Printf("%s - broadcast audio logger\n", MAINWINDOW_VERSION_TITLE);
  Printf("One audio file per clock hour, dead air, voice/music and contact events\n");
  Printf("F1 opens the operator's manual\n");
}

/*=== drawing by gadget ID ===*/

namespace {

void LabelDraw(Img* img, uint32_t id, int x, int y) {
  // A label longer than its room ends a few pixels before its field rather than under it.
  enum { LABEL_GAP = 6 };
  // Takes whichever start lies further left. For a field at 370 with dx -100, a 90-pixel label
  // starts at 270; one of 110 pixels starts at 370 - 110 - 6 = 254 instead.
  for (const LabelRow& r : LABEL_ROWS)
    if (r.id == id) ImgPrintXY(img, std::min(x + r.dx, x - ImgTextWidth(img, r.text) - LABEL_GAP), y + 3, r.text);
}

}  // namespace

// Chooses the drawing by gadget ID. The hour display and the list columns go to functions that
// keep the pens themselves and return at once; other gadgets fall through to the label code, which
// draws nothing for an ID without a label.
int GadgetRender(Gadget* g, int x, int y, int w, int h) {
  if (!g || !g->window) return 0;
  switch (g->id) {
    case GadgetId("PPOS"): HourDisplayDraw(g, x, y, w, h); return 0;
    case GadgetId("HL_0"): DateListDraw(g, x, y, w, h); return 0;
    case GadgetId("IL_0"): EventColumnDraw(g, EVENT_COLUMN_TIME, x, y, w, h); return 0;
    case GadgetId("IL_1"): EventColumnDraw(g, EVENT_COLUMN_LENGTH, x, y, w, h); return 0;
    case GadgetId("IL_2"): EventColumnDraw(g, EVENT_COLUMN_DETAILS, x, y, w, h); return 0;
    default: break;
  }
  // The rest are labels beside the toolkit's own look (the filter and logger buttons draw
  // their captions themselves, on the face that shows whether they are selected).
  Img* img = WindowImg(g->window);
  // The pens belong to the window's drawing context, not to the gadget, so they are put back
  // before leaving.
  uint32_t p0 = img->pen[0], p1 = img->pen[1];
  ImgSetPen(img, 1, ImgPal(PAL_TEXT));
  ImgSetPen(img, 0, ImgPal(PAL_WINDOW));
  // Handled apart from LABEL_ROWS because it has text on both sides. The unit starts at 470 + 32 +
  // 3 = 505, left of the "Days" label, which starts at 592 - 40 = 552 or further left if its text
  // is wide.
  if (g->id == GadgetId("AIRL")) {
    ImgPrintXY(img, x - 40, y + 3, "Level");
    ImgPrintXY(img, x + w + 3, y + 3, "dB");
  } else {
    LabelDraw(img, g->id, x, y);
  }
  ImgSetPen(img, 0, p0);
  ImgSetPen(img, 1, p1);
  // Comes after the pens are restored, so it starts with the caller's pens and not the label
  // colours.
  if (g->id == GadgetId("D32K")) FreeSpaceDraw(g, x, y, w, h);
  return 0;
}
