// The options window: the dead-air, storage, format, serial-port and device settings, each
// saved to the configuration file the moment its entry is completed.
#include "ui/options.h"

#include <cstdio>
#include <cstring>

#include "audio/record.h"
#include "model/logger.h"
#include "audio/devices.h"
#include "audio/stream.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/gfx.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/requester.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/window.h"
#include "store/config.h"
#include "store/eventlog.h"
#include "store/textfile.h"
#include "ui/mainwindow.h"

namespace {

enum {
  // The fields begin just under the band and the device list below them has the room it had
  // in the window's first, taller layout.
  OPTIONS_X = 0, OPTIONS_Y = 25, OPTIONS_W = 640, OPTIONS_H = 410, OPTIONS_GAP = 8,
  OPTIONS_FORMATS = 32, OPTIONS_FORMAT_CHARS = 32,
  OPTIONS_LIST_MIN_HEIGHT = 40,
};
#define OPTIONS_TITLE "Kestrivon Config 2.7"

const char FORMAT_LIST[OPTIONS_FORMATS][OPTIONS_FORMAT_CHARS] = {
    "MP3 32K", "MP3 40K", "MP3 48K", "MP3 56K", "MP3 64K", "MP3 80K",
    "MP3 96K", "MP3 112K", "MP3 128K", "MP3 160K", "MP3 192K",
};
const int32_t RATE_LIST[] = {32000, 44100, 0};

Window* OptionsWin = nullptr;

// Which setting a field edits.
enum Field {
  F_AIRT, F_AIRL, F_DPTH, F_SDAY, F_D32K, F_FORM, F_RATE, F_COMN, F_COMR, F_COMT, F_COMC, F_CARD,
};

struct FieldRow {
  Field field;
  uint32_t id;
  int x, dy, w;  // dy: down from the top of the drawing area
  const char* help;
  int chars;
};
const FieldRow FIELD_ROWS[] = {
    {F_AIRT, GadgetId("AIRT"), 120, 30, 32, "DeadAir Timer Setting - seconds", 4},
    {F_AIRL, GadgetId("AIRL"), 212, 30, 32, "Level below which dead air is defined", 4},
    {F_DPTH, GadgetId("DPTH"), 120, 60, 256, "Logfile name - kestrivon.dat", 255},
    {F_SDAY, GadgetId("SDAY"), 426, 60, 24, "Number of Days for storage", 3},
    {F_D32K, GadgetId("D32K"), 120, 80, 256, "Storage Device - Right Click to Browse - used from the next hour", 255},
    {F_D32K, GadgetId("D32K"), 120, 100, 256, "Storage Device - Right Click to Browse - used from the next hour", 255},
    {F_D32K, GadgetId("D32K"), 120, 120, 256, "Storage Device - Right Click to Browse - used from the next hour", 255},
    {F_D32K, GadgetId("D32K"), 120, 140, 256, "Storage Device - Right Click to Browse - used from the next hour", 255},
    {F_FORM, GadgetId("FORM"), 120, 160, 256, "Active Record Format", 16},
    {F_RATE, GadgetId("RATE"), 426, 160, 56, "Record Sample Rate", 16},
    {F_COMN, GadgetId("COMN"), 120, 180, 256, "External Event COM Port", CONFIG_PORT_NAME_SIZE - 1},
    {F_COMR, GadgetId("COMR"), 426, 180, 56, "COM Port Baud", 16},
    {F_COMT, GadgetId("COMT"), 120, 200, 56, nullptr, 16},
    {F_COMC, GadgetId("COMC"), 320, 200, 56, nullptr, 16},
    {F_CARD, GadgetId("CARD"), 20, 240, 200, "Record And Playback Card", 0},
};

int ShownLogger() {
  int l = CurrentLogger.load();
  return l < 0 || l >= LOGGER_COUNT ? 0 : l;
}

Field FieldOf(const Gadget* g) { return static_cast<Field>(reinterpret_cast<intptr_t>(g->user)); }

void SetNumber(Gadget* g, int32_t n) {
  char buf[16];
  snprintf(buf, sizeof buf, "%d", n);
  GadgetSetText(g, buf);
}

// The setting a number field shows.
int32_t FieldNumber(Field f) {
  switch (f) {
    case F_AIRT: return DeadAirTime / 10;
    case F_AIRL: return DeadAirLevel;
    case F_SDAY: return StorageTime.day;
    case F_RATE: return RecordSampleRate;
    case F_COMR: return ComPortBaud;
    case F_COMT: return PulseTimeout / 10;
    case F_COMC: return ErrorCount;
    default: return 0;
  }
}

bool IsNumberField(Field f) { return f != F_DPTH && f != F_D32K && f != F_FORM && f != F_COMN && f != F_CARD; }

// The main window shows some of these settings too.
void MainFieldsRefresh() {
  struct { MainGadget g; int32_t n; } numbers[] = {
      {MAIN_AIRT, DeadAirTime / 10}, {MAIN_AIRL, DeadAirLevel}, {MAIN_SDAY, StorageTime.day}};
  for (auto& n : numbers) {
    Gadget* g = MainGadgetGet(n.g);
    if (g && !(g->flags & GADGET_EDITING)) SetNumber(g, n.n), GadgetDraw(g, 0);
  }
  // "FORM" names the hour file last opened, not the format the next one will have; "D32K" is
  // the shown logger's folder 0, with that folder's free space beside it.
  Gadget* drive = MainGadgetGet(MAIN_D32K);
  if (drive && !(drive->flags & GADGET_EDITING))
    GadgetSetText(drive, Loggers[ShownLogger()].storagePaths[0]), GadgetDraw(drive, 0);
}

void Save() {
  ConfigSave();
  MainFieldsRefresh();
}

// True when the configuration file can carry text back as it is: texts sit in braces there,
// so braces must pair, and a line ends at a line feed.
bool TextStorable(const char* t) {
  int depth = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(t); *p; p++) {
    if (*p < 0x20 || *p == 0x7F) return false;
    if (*p == '{') depth++;
    if (*p == '}' && --depth < 0) return false;
  }
  return depth == 0;
}

// Refuses a text the file could not carry back: the field gets its text from before the edit.
bool TextAccepted(Gadget* g, const char* what) {
  if (TextStorable(g->text)) return true;
  Printf("Options: the %s cannot be saved with an unpaired brace or a control character; it is put back\n", what);
  GadgetSetText(g, g->undo);
  return false;
}

// Refuses a log-file name the next save would write over something else (an hour file, the
// configuration, a folder): the old name stays.
bool LogNameAccepted(const char* name, const char* old) {
  char why[64];
  if (EventLogNameCheck(name, why, sizeof why) == 0) return true;
  Printf("Options: the log file <%s> is %s; the event log stays <%s>\n", name, why, old);
  return false;
}

/*=== the device list ===*/

SoundDevice* Entry(int i) {
  return i >= 0 && i < SoundDevices.count && i < SOUNDDEV_TABLE_SIZE ? &SoundDevices.entries[i] : nullptr;
}

bool Present(const SoundDevice* d) { return d && (d->flags & SOUNDDEV_PRESENT); }

void Swap(int a, int b) {
  SoundDevice t = SoundDevices.entries[a];
  SoundDevices.entries[a] = SoundDevices.entries[b];
  SoundDevices.entries[b] = t;
}

void DeviceListKey(Window* w, const Msg* m) {
  SoundDeviceTable& t = SoundDevices;
  bool roomy = WindowInnerHeight(w) >= OPTIONS_LIST_MIN_HEIGHT;
  bool modifier = (m->qualifier & QUAL_SHIFT) != 0;
  int& c = t.selected;
  auto keep = [&c] { c = c < 0 ? 0 : (c > SOUNDDEV_TABLE_SIZE - 1 ? SOUNDDEV_TABLE_SIZE - 1 : c); };
  bool changed = false;
  switch (m->key) {
    case VK_SPACE:
      if (!roomy) return;
      keep();
      if (Present(Entry(c))) Entry(c)->flags ^= SOUNDDEV_ENABLED, changed = true;
      break;
    case VK_UP:
      if (c > 0) {
        if (modifier && Present(Entry(c)) && Entry(c - 1)) Swap(c, c - 1), changed = true;
        c--;
      }
      break;
    case VK_DOWN:
      if (c < t.count - 1) {
        if (modifier && Present(Entry(c)) && Entry(c + 1)) Swap(c, c + 1), changed = true;
        c++;
      }
      break;
    case VK_ADD:
    case VK_OEM_PLUS:
      if (!roomy) return;
      keep();
      if (Present(Entry(c)) && Entry(c)->maxOpens < 10) Entry(c)->maxOpens++, changed = true;
      break;
    case VK_SUBTRACT:
    case VK_OEM_MINUS:
      if (!roomy) return;
      keep();
      if (Present(Entry(c)) && Entry(c)->maxOpens > 1) Entry(c)->maxOpens--, changed = true;
      break;
    default:
      return;
  }
  DeviceListDraw(w);
  // A move is saved too: the order decides which device serves which logger after a restart.
  if (changed) Save();
}

/*=== the pickers ===*/

// Runs a list under the field; the chosen item's index, or -1.
int PickUnder(ReqList* r, Gadget* field, int rowsHigh) {
  int rh = ReqListRowHeight(r);
  int rows = rowsHigh / rh;
  if (rows < 1) rows = 1;
  int h = rows * rh + 23;
  int wx, wy;
  WindowScreenPos(field->window, &wx, &wy);
  if (ReqListCreateWindow(r, nullptr, field->x + wx, field->y + wy - h, field->w, h) == nullptr) return -1;
  return ReqListReq(r);
}

// Marks the item equal to the current setting.
uint32_t ItemFlags(bool current) { return REQLIST_CHOOSABLE | REQLIST_MARK | (current ? REQLIST_CHOSEN : 0u); }

/*=== fields ===*/

void NumberCommit(Gadget* g, int32_t result, const Msg* m) {
  Field f = FieldOf(g);
  int32_t n = TextDecimal(g->text);
  bool arrow = (result & TEXT_BY_ARROW) != 0;
  bool up = arrow && m->key == VK_UP, down = arrow && m->key == VK_DOWN;
  switch (f) {
    case F_AIRT:
      DeadAirTime = int32_t(int64_t(n) * 10 > INT32_MAX ? INT32_MAX : int64_t(n) * 10 < INT32_MIN ? INT32_MIN : n * 10);
      if (up && DeadAirTime < 1200) DeadAirTime += 10;
      if (down && DeadAirTime > 0) DeadAirTime -= 10;
      break;
    case F_AIRL:
      if (n < 1) DeadAirLevel = n;
      else RecordSetVolume(n);
      if (up && DeadAirLevel < 0) DeadAirLevel++;
      if (down && DeadAirLevel >= -19) DeadAirLevel--;
      break;
    case F_SDAY: {
      int32_t days = n;
      if (up && days < 60) days++;
      if (down && days > 0) days--;
      StorageTimeSet(days, StorageTime.ms / TIME_MS_PER_HOUR);
      break;
    }
    case F_COMR: ComPortBaud = n; break;
    case F_COMT: PulseTimeout = int32_t(int64_t(n) * 10 > INT32_MAX ? INT32_MAX : int64_t(n) * 10 < INT32_MIN ? INT32_MIN : n * 10); break;
    case F_COMC: ErrorCount = n; break;
    default: break;
  }
  // The arrows step a field and keep it in editing; every change is saved at once, a step
  // included, so a restart never brings back what the operator stepped away from.
  Save();
  if (arrow && (f == F_AIRT || f == F_AIRL || f == F_SDAY)) {
    SetNumber(g, FieldNumber(f));
    GadgetSelect(g, true);
    GadgetLock(g);
  }
}

// A new storage folder takes the next hour's file; the hours stored before stay where they
// went, and playback and exports still find them by their markers.
void StoragePathSet(int index, const char* text) {
  char* path = Loggers[ShownLogger()].storagePaths[index & 3];
  if (strcmp(path, text) == 0) return;
  TextCopy(path, LOGGER_PATH_SIZE, text);
  Save();
  Printf("Storage folder %d is now <%s>: used from the next hour; earlier hours stay where they are\n",
         (index & 3) + 1, path);
}

void StoragePathBrowse(Gadget* g) {
  char* path = Loggers[ShownLogger()].storagePaths[g->value & 3];
  GadgetSelect(g, false);
  char chosen[REQFILE_PATH_MAX];
  snprintf(chosen, sizeof chosen, "%s", path);
  GadgetSetText(g, path);
  if (ReqFileSimple(nullptr, chosen, sizeof chosen, REQFILE_FOLDER | REQFILE_FILE, "Audio Files (dir)", "") > 0 &&
      TextStorable(chosen)) {
    StoragePathSet(g->value, chosen);
  }
  GadgetSetText(g, path);
  GadgetUnLock(g);
}

void FieldMessage(Window* w, Gadget* g, Msg* m) {
  Field f = FieldOf(g);
  bool right = (m->inputFlags & GADGET_IN_RIGHT) != 0;
  bool press = (m->inputFlags & (GADGET_IN_PRESS | GADGET_IN_RIGHT)) != 0;
  if (f == F_FORM || f == F_RATE) {
    if (!(m->inputFlags & GADGET_IN_RELEASE)) return;
    int changed = f == F_FORM ? FormatListPick(RecordFormatName, g) : RatePick(&RecordSampleRate, g);
    if (changed) {
      if (f == F_RATE) SetNumber(g, RecordSampleRate);
      Save();
    }
    GadgetUnLock(g);
    GadgetSelect(g, false);
    return;
  }
  if (f == F_CARD || g->kind != GADGET_TEXT) return;
  if (f == F_DPTH && right) {
    char* name = Loggers[ShownLogger()].logFileName;
    char chosen[REQFILE_PATH_MAX];
    snprintf(chosen, sizeof chosen, "%s", name);
    if (ReqFileSimple(nullptr, chosen, LOGGER_PATH_SIZE, REQFILE_FILE, "Log File", "") > 0 &&
        TextStorable(chosen) && LogNameAccepted(chosen, name)) {
      TextCopy(name, LOGGER_PATH_SIZE, chosen);
      Save();
    } else {
      GadgetUnLock(g);
    }
    return;
  }
  if (f == F_D32K && right) {
    StoragePathBrowse(g);
    return;
  }
  if (press) {
    // Activation shows the setting as it is now.
    if (IsNumberField(f)) SetNumber(g, FieldNumber(f));
    if (f == F_D32K) GadgetSetText(g, Loggers[ShownLogger()].storagePaths[g->value & 3]);
    WindowSetMode(w, WINDOW_MODE_ACTIVATE);
  }
  int32_t r = GadgetDefProcText(g, m);
  if (!(r & TEXT_COMMITTED)) return;
  switch (f) {
    case F_DPTH:
      if (!TextAccepted(g, "log file name")) break;
      // The field edits the name in place: a refused name is put back from before the edit.
      if (strcmp(g->text, g->undo) != 0 && !LogNameAccepted(g->text, g->undo)) {
        GadgetSetText(g, g->undo);
        break;
      }
      Save();
      break;
    case F_COMN:
      if (TextAccepted(g, "COM port name")) Save();
      break;
    case F_D32K:
      if (TextAccepted(g, "storage folder")) StoragePathSet(g->value, g->text);
      break;
    default:
      NumberCommit(g, r, m);
  }
}

void FrameGadget(Window* w, Gadget* g, Msg* m) {
  GadgetDraw(g, 0);
  bool released = (m->inputFlags & GADGET_IN_RELEASE) != 0;
  bool modifier = (m->qualifier & QUAL_SHIFT) != 0;
  if (g->id != GADGET_ID_MINIMISE && modifier && GadgetDefaultProc(g, m) != 0) {
    // The same as the main window's exit with Shift: the dispatcher shuts down in order.
    Msg q{};
    q.type = MSG_QUIT;
    MsgPost(q);
    return;
  }
  if (released) OptionsWindowClose();
}

int32_t OptionsWindowProcEntry(Window* w, Msg* m) { return OptionsWindowProc(w, m); }

// Beside the main window, top edges level, so the main window stays in view: on its right, or
// on its left when the screen has no room on the right, or over it when neither fits.
void OptionsPlace(int* x, int* y) {
  *x = OPTIONS_X, *y = OPTIONS_Y;
  Window* main = MainWindowGet();
  if (!main) return;
  int mx, my, sw = 0, sh = 0;
  WindowScreenPos(main, &mx, &my);
  *y = my + main->h - OPTIONS_H;
  bool screen = ToolkitScreenSize(&sw, &sh);
  if (!screen || mx + main->w + OPTIONS_GAP + OPTIONS_W <= sw)
    *x = mx + main->w + OPTIONS_GAP;
  else if (mx - OPTIONS_GAP - OPTIONS_W >= 0)
    *x = mx - OPTIONS_GAP - OPTIONS_W;
  else
    *x = mx, *y = my;
  if (*y < 0) *y = 0;
}

// The mapper entries stand for the system's default devices: named so in words.
const char* DeviceShownName(const SoundDevice& d) {
  if (d.deviceId != -1) return d.caps.name;
  return (d.flags & SOUNDDEV_INPUT) ? "system default input" : "system default output";
}

}  // namespace

/*=== the window ===*/

void OptionsWindowOpen() {
  if (OptionsWin) return;
  WindowSpec s;
  OptionsPlace(&s.x, &s.y);
  s.w = OPTIONS_W, s.h = OPTIONS_H;
  s.title = OPTIONS_TITLE;
  s.handler = OptionsWindowProcEntry;
  s.flags = WINDOW_FRAME;
  OptionsWin = WindowCreate(s);
  if (!OptionsWin) return;
  int top = WindowInnerHeight(OptionsWin);
  LoggerState& l = Loggers[ShownLogger()];
  int path = 0;
  for (const FieldRow& row : FIELD_ROWS) {
    GadgetSpec g;
    g.id = row.id;
    g.kind = row.field == F_CARD ? GADGET_CUSTOM : GADGET_TEXT;
    g.x = row.x, g.y = top - row.dy, g.w = row.w, g.h = 17;
    g.help = row.help;
    g.maxChars = row.chars;
    g.render = row.field == F_DPTH ? TitledFieldDraw : GadgetRender;
    g.user = reinterpret_cast<void*>(intptr_t(row.field));
    if (row.field == F_DPTH) g.text = l.logFileName, g.textSize = LOGGER_PATH_SIZE;
    if (row.field == F_FORM) g.text = RecordFormatName, g.textSize = CONFIG_TEXT_SIZE;
    if (row.field == F_COMN) g.text = ComPortName, g.textSize = CONFIG_PORT_NAME_SIZE;
    if (row.field == F_D32K) g.value = path++;
    Gadget* made = GadgetCreate(OptionsWin, g);
    if (!made) continue;
    if (IsNumberField(row.field)) SetNumber(made, FieldNumber(row.field));
    if (row.field == F_D32K) GadgetSetText(made, l.storagePaths[made->value]);
  }
  SoundDeviceNumber();
  GadgetWindowDraw(OptionsWin, 0x1f0000);
  DeviceListDraw(OptionsWin);
  WindowSetMode(OptionsWin, WINDOW_MODE_ACTIVATE);
}

void OptionsWindowClose() {
  if (!OptionsWin) return;
  QHelpWindowGadgetShow(nullptr);
  WindowDelete(OptionsWin);
  OptionsWin = nullptr;
}

Window* OptionsWindowGet() { return OptionsWin; }

int32_t OptionsWindowProc(Window* w, Msg* m) {
  switch (m->type) {
    case MSG_POINTER:
      QHelpWindowGadgetShow(nullptr);
      MousePointerSet(w, POINTER_NORMAL);
      if (m->inputFlags & 1) WindowSetMode(w, WINDOW_MODE_ACTIVATE);
      break;
    case MSG_KEY:
      if (m->inputFlags == 1 && m->key == VK_ESCAPE) {
        MsgReply(m);
        OptionsWindowClose();  // nothing after this touches the window or the message
        return MSG_RESULT_REPLIED;
      }
      if (m->inputFlags == 1) DeviceListKey(w, m);
      break;
    case MSG_GADGET: {
      Gadget* g = m->gadget;
      if (m->flags2 == GADGET_HELP_REQUEST) QHelpWindowGadgetShow(g);
      else if (m->flags2 != GADGET_HELP_KEEP) QHelpWindowGadgetShow(nullptr);
      if (!g || m->flags2 == GADGET_HELP_REQUEST) break;
      if (g->kind == GADGET_FRAME) {
        // The reply frees the message and the close deletes the window: the frame gadget works
        // on a copy, and nothing after it touches either.
        Msg copy = *m;
        MsgReply(m);
        FrameGadget(w, g, &copy);
        return MSG_RESULT_REPLIED;
      }
      FieldMessage(w, g, m);
      if (OptionsWin == w) GadgetDraw(g, 0);
      break;
    }
    case MSG_REFRESH: {
      Img* img = WindowImg(w);
      ImgSetPen(img, IMG_PEN_FORE, ImgPal(18));
      ImgDrawRectFill(img, 0, 0, WindowInnerWidth(w), WindowInnerHeight(w));
      for (Gadget* g = w->firstGadget; g; g = g->next) GadgetDraw(g, 0x1f0000);
      DeviceListDraw(w);
      break;
    }
    case MSG_FRAME:
      for (Gadget* g = w->firstGadget; g; g = g->next)
        if (g->kind == GADGET_FRAME) GadgetDraw(g, 0x100000);
      break;
    default:
      break;
  }
  m->result = 1;
  return 1;
}

int DeviceListDraw(Window* w) {
  Gadget* anchor = GadgetFind(w, GadgetId("CARD"));
  if (!anchor) return 0;
  SoundDeviceNumber();
  Img* img = WindowImg(w);
  int a = anchor->x, n = anchor->y;
  ImgSetPen(img, IMG_PEN_BACK, ImgPal(18));
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(18));
  // The whole width below the anchor: a shorter row leaves nothing of a longer one behind.
  ImgDrawRectFill(img, a, 0, WindowInnerWidth(w) - a, n);
  ImgDrawRectFill(img, a, n, 200, 17);
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(11));
  ImgPrintXY(img, a, n, "Space Bar to toggle enable state");
  ImgDrawRectFill(img, a, n - 3, 600, 1);
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(10));
  ImgDrawRectFill(img, a, n - 4, 600, 1);
  int rows = 0;
  n -= 23;
  for (int i = 0; i < SoundDevices.count && i < SOUNDDEV_TABLE_SIZE && n > 10; i++, rows++, n -= 16) {
    const SoundDevice& d = SoundDevices.entries[i];
    bool present = (d.flags & SOUNDDEV_PRESENT) != 0, enabled = (d.flags & SOUNDDEV_ENABLED) != 0;
    ImgSetPen(img, IMG_PEN_BACK, ImgPal(i == SoundDevices.selected ? 10 : 18));
    ImgSetPen(img, IMG_PEN_FORE, ImgPal(present ? 3 : 5));
    ImgPrintXY(img, a, n, (d.flags & SOUNDDEV_INPUT) ? "RECORD" : "PLAY");
    ImgSetPen(img, IMG_PEN_FORE, ImgPal(enabled ? (d.openCount > 0 ? 4 : 3) : 5));
    char text[96];
    if (present) {
      snprintf(text, sizeof text, "{%.*s}", SOUNDDEV_NAME_SIZE - 1, d.logicalName);
      ImgPrintXY(img, a + 120, n, text);
      snprintf(text, sizeof text, "(%d) %.*s", d.deviceId, SOUNDDEV_NAME_SIZE - 1, DeviceShownName(d));
      int x = a + 180 + ImgPrintXY(img, a + 180, n, text);
      ImgSetPen(img, IMG_PEN_BACK, ImgPal(18));
      ImgPrintXY(img, x, n, enabled ? " = ENABLED " : " = DISABLED ");
    } else {
      snprintf(text, sizeof text, "?? %.*s", SOUNDDEV_NAME_SIZE - 1, DeviceShownName(d));
      ImgPrintXY(img, a + 120, n, text);
    }
    ImgSetPen(img, IMG_PEN_BACK, ImgPal(18));
    snprintf(text, sizeof text, "%d of %d", d.openCount, d.maxOpens);
    ImgPrintXY(img, a + 70, n, text);
  }
  // The loggers' streams below the cards: set in kestrivon.cfg (SRCU), not toggled here.
  SoundDeviceRow row;
  for (int i = 0; i < SOUNDDEV_STREAMS && n > 10; i++) {
    if (SoundDeviceStreamDescribe(i, &row) != 0) continue;
    ImgSetPen(img, IMG_PEN_BACK, ImgPal(18));
    ImgSetPen(img, IMG_PEN_FORE, ImgPal(3));
    ImgPrintXY(img, a, n, "STREAM");
    char text[SOUNDDEV_CARD_LINE_SIZE + 40];
    snprintf(text, sizeof text, "{%s}", row.shortName);
    ImgPrintXY(img, a + 120, n, text);
    char url[SOUNDDEV_URL_SIZE];
    SoundDeviceStreamShown(i, url, sizeof url);
    snprintf(text, sizeof text, "%.60s", url);
    ImgPrintXY(img, a + 180, n, text);
    n -= 16;
  }
  return rows;
}

int FormatListPick(char* format, Gadget* field) {
  ReqList* r = ReqListCreate(OPTIONS_FORMATS);
  if (!r) return 0;
  ReqListAddTitle(r, "Audio Format");
  for (const auto& item : FORMAT_LIST)
    ReqListAddItem(r, item, ItemFlags(item[0] && strcmp(item, format) == 0), 0);
  int chosen = PickUnder(r, field, 200);
  int changed = 0;
  if (chosen >= 0) {
    const char* text = FORMAT_LIST[chosen];
    if (text[0] && strcmp(text, format) != 0) {
      snprintf(format, 31, "%.30s", text);
      changed = 1;
    }
  }
  ReqListDelete(r);
  return changed;
}

int RatePick(int32_t* rate, Gadget* field) {
  ReqList* r = ReqListCreate(OPTIONS_FORMATS);
  if (!r) return 0;
  ReqListAddTitle(r, "Audio Format Rate");
  for (const int32_t* p = RATE_LIST; *p; p++) {
    char text[16];
    snprintf(text, sizeof text, "%d", *p);
    ReqListAddItem(r, text, ItemFlags(*p == *rate), *p);
  }
  int chosen = PickUnder(r, field, 100);
  int changed = 0;
  if (chosen >= 0 && r->items[chosen].value != 0 && r->items[chosen].value != *rate) {
    *rate = r->items[chosen].value;
    changed = 1;
  }
  ReqListDelete(r);
  return changed;
}

int TitledFieldDraw(Gadget* g, int x, int y, int w, int h) {
  Img* img = WindowImg(g->window);
  uint32_t p0 = img->pen[0], p1 = img->pen[1];
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(18));
  ImgDrawRectFill(img, x, y, w, h);
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(11));
  ImgDrawRectFill(img, x, y, 1, h);          // left
  ImgDrawRectFill(img, x, y + h - 1, w, 1);  // top
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(10));
  ImgDrawRectFill(img, x + w - 1, y, 1, h);  // right
  ImgDrawRectFill(img, x, y, w, 1);          // bottom
  static const char TITLE[] = "Log File";
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(11));
  ImgSetPen(img, IMG_PEN_BACK, ImgPal(18));
  int tw = ImgTextWidth(img, TITLE);
  if (g->flags & GADGET_TITLE_ABOVE)
    ImgPrintXY(img, x + w / 2 - tw / 2, y + h + 3, TITLE);
  else
    ImgPrintXY(img, x - tw - 6, y + 3, TITLE);
  GadImgEditText(g);
  ImgSetPen(img, IMG_PEN_BACK, p0);
  ImgSetPen(img, IMG_PEN_FORE, p1);
  return 0;
}
