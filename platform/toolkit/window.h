// Toolkit windows: top-level and child windows, each with its own framebuffer (an Img) in the
// y-up frame, a title, a message handler and its gadgets; the routing of queued messages to
// window handlers and the task procedure; toolkit start and close-down. Main thread only.
// A top-level window (no parent, or an invisible parent) is shown by the presenter (an SDL
// window, or nothing when headless); a child window is composed over its parent.
#pragma once
#include <cstdint>

#include "platform/toolkit/gfx.h"

struct Msg;
struct Gadget;

// A window's or the task's message procedure. Returns 0 when it did not take the message;
// non-zero otherwise (bit 0x40000000: it has replied itself; negative: leave the main loop).
using MsgProc = int32_t (*)(struct Window* w, Msg* m);

enum : int32_t { MSG_RESULT_REPLIED = 0x40000000 };

enum : uint32_t {
  WINDOW_INVISIBLE = 0x1,  // never shown: a root that parents top-level windows
  WINDOW_FRAME = 0x2,      // toolkit frame band with title and frame gadgets (exit, minimise)
  WINDOW_TITLED = 0x4,     // a title band (child windows such as the console)
  WINDOW_POPUP = 0x8,      // borderless, above the others (requesters, help bubble)
};

// WindowSetMode values.
enum : uint32_t {
  WINDOW_MODE_ACTIVATE = 0x100000,
  WINDOW_MODE_MINIMISE = 0x1000000,
  WINDOW_MODE_HIDE = 0x2000000,
  WINDOW_MODE_RESTORE = 0x8000000,
};

// Frame gadget IDs of a WINDOW_FRAME window (first byte lowest).
enum : uint32_t {
  GADGET_ID_EXIT = 0xD4495845u,      // 'E' 'X' 'I' 0xD4: the window manager's close
  GADGET_ID_EXIT2 = 0xB2544958u,     // 'X' 'I' 'T' 0xB2: the band's close button
  GADGET_ID_MINIMISE = 0xCE494D57u,  // 'W' 'M' 'I' 0xCE
};

enum { WINDOW_BAND = 18 };  // height of a frame or title band

// Pointer shapes for MousePointerSet.
enum { POINTER_NORMAL = 0, POINTER_BUSY = 7 };

struct WindowSpec {
  struct Window* parent = nullptr;
  int x = 0, y = 0;  // lower-left corner: in the screen (y up) for top-level, else in the parent
  int w = 0, h = 0;  // outer size, band included
  const char* title = "";
  MsgProc handler = nullptr;
  uint32_t flags = 0;
  int font = 1;
};

struct Window {
  Window* parent = nullptr;
  Window* firstChild = nullptr;
  Window* nextSibling = nullptr;
  int x = 0, y = 0, w = 0, h = 0;
  int band = 0;  // rows of frame or title band at the top, above the drawing area
  char title[128] = "";
  MsgProc handler = nullptr;
  uint32_t flags = 0;
  bool shown = true;      // false while hidden or minimised
  bool minimised = false;
  int pointer = POINTER_NORMAL;
  Img img;
  Gadget* firstGadget = nullptr;
  Gadget* lastGadget = nullptr;
  void* presenter = nullptr;   // the presenter's own record for a top-level window
  uint32_t* composed = nullptr;  // top-level: the picture last presented
};

struct ToolkitOptions {
  bool headless = false;  // offscreen framebuffers only
  int scale = 1;          // integer display scale (1-4)
};

// Starts the toolkit: the SDL presenter unless headless or no display is available. Returns 0;
// the toolkit then runs headless when the display could not be opened (ToolkitIsHeadless).
int ToolkitInit(const ToolkitOptions& opt);
bool ToolkitIsHeadless();
int ToolkitScale();
// Deletes every window, closes the presenter and the fonts. Cannot fail.
void ToolkitCloseDown();

// Creates a window; null for a bad size. Frame windows get their three frame gadgets.
Window* WindowCreate(const WindowSpec& spec);
// Deletes a window with its children and gadgets. Null is ignored.
void WindowDelete(Window* w);
// Minimise, hide, restore or activate (WINDOW_MODE_*); hiding or minimising also takes down a
// help bubble over the window. 0 on success, 1 for an unknown mode.
int WindowSetMode(Window* w, uint32_t mode);
// Sets the title (bounded copy) and redraws the band. Cannot fail.
void WindowSetTitle(Window* w, const char* title);
// Shows the picture as the icon of w's native window (the taskbar's and the title bar's): where
// the notification-area icon was, this is what the desktop shows. 0 when set, 1 when there is no
// native window (headless) or no picture.
struct BitMap;
int WindowSetIcon(Window* w, const BitMap* icon);
// Posts MSG_REFRESH for the whole drawing area. 0 on success, 1 when the queue is full.
int WindowSendPaintMsg(Window* w);
// Fills the drawing area with colour 18, draws the band and every gadget, then the child
// windows the same way. `how` is the caller's draw style (0x1f0000 for everything).
void GadgetWindowDraw(Window* w, uint32_t how);
// Drawing area size (band excluded). Cannot fail.
int WindowInnerWidth(const Window* w);
int WindowInnerHeight(const Window* w);
// The window's drawing context. Cannot fail.
inline Img* WindowImg(Window* w) { return &w->img; }
// The top-level window holding w (w itself for a top-level window).
Window* WindowTopLevel(Window* w);
bool WindowIsTopLevel(const Window* w);
// The frame gadget with one of the GADGET_ID_* IDs, or null.
Gadget* WindowFrameGadget(Window* w, uint32_t id);
// Lower-left corner of w in the screen frame (y up). Cannot fail.
void WindowScreenPos(const Window* w, int* x, int* y);
// The window that receives keys (the last activated one), or null.
Window* WindowKeyTarget();
// Sets the pointer shape shown over w (POINTER_NORMAL, POINTER_BUSY). Cannot fail.
void MousePointerSet(Window* w, int pointer);
// The screen's size in toolkit pixels; false when there is no display (headless).
bool ToolkitScreenSize(int* w, int* h);
// Last known pointer position in the screen frame (y up). Cannot fail.
void PointerScreenPos(int* x, int* y);

// The task-level message procedure: gets every message that no window handler took.
void MsgProcTaskSet(MsgProc proc);
// Routes one message as the main loop does: the addressed window's handler first, then the task
// procedure. A non-zero result without MSG_RESULT_REPLIED is replied here; a message nobody took
// is replied with notHandled = 1. Returns the result of the handler that took it (0 if none).
int32_t MsgRoute(Msg* m);

// Composes a top-level window with its children into out (w x h ARGB, row 0 at the top; the
// caller gives room for w->w * w->h pixels). Cannot fail.
void WindowCompose(Window* top, uint32_t* out);
// Writes the composed picture of w's top-level window to a PNG file. 0 on success, 1 on failure.
int WindowSnapshot(Window* w, const char* path);
// Shows every changed area of every top-level window (nothing when headless). Cannot fail.
void WindowPresentAll();
// True while w is a window that exists (queued messages may outlive theirs).
bool WindowIsLive(const Window* w);
// The presenter reports the pointer's screen position (y up) here. Cannot fail.
void ToolkitPointerNote(int x, int y);
// The presenter reports that the system gave w the keyboard. Cannot fail.
void ToolkitFocusNote(Window* w);
// Idle work before presenting: the console window shows lines written since it was drawn.
void ToolkitIdle();
// Draws the console's newest lines into w (the hook the console calls from PrintfHistory):
// lineSetting is the line pitch in pixels (0: the font's cell height).
void ConsoleWindowDraw(Window* w, int fontSlot, int lineSetting);
// First top-level window in creation order (iteration: WindowNextTopLevel), or null.
Window* WindowFirstTopLevel();
Window* WindowNextTopLevel(Window* w);
