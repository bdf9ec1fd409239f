// The SDL2 window presenter (see present_sdl.h).
#include "platform/toolkit/present_sdl.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/clock.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/input.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/present.h"
#include "platform/toolkit/window.h"
#include "platform/toolkit/xerrors.h"

namespace {

// Shows the toolkit's top-level windows through SDL2 and feeds SDL's events back into the
// toolkit's input layer. PresentSdlStart hands out a table of functions that the toolkit calls to
// open, show and update windows, and installs a wait hook on the message queue. That hook presents
// changed windows, sleeps in SDL and passes each event to Handle, which finds the window by its
// SDL id. Toolkit coordinates run y up and in toolkit pixels, SDL's run y down and in screen
// pixels, so positions are flipped and scaled on the way through. Start must run on the thread
// that waits on the queue.
struct SdlWin {
  SDL_Window* win = nullptr;
  Uint32 id = 0;
};

// Screen pixels per toolkit pixel. It is used as a divisor throughout, so it must stay at least 1.
int sdlScale = 1;
bool sdlOpen = false;
Uint32 wakeEvent = 0;
std::thread::id mainThread;
SDL_Cursor* cursors[2] = {};


// A drag on a frame window's band moves it (the window has no decorations of the desktop's).
struct SdlDrag {
  Uint32 id = 0;          // the window being moved, 0 when none
  int grabX = 0, grabY = 0;  // pointer (screen pixels) at the press
  int winX = 0, winY = 0;    // window position then
  int curX = 0, curY = 0;    // where the drag has put it since
} drag;

// Only valid while the window is open here: w->presenter is null before Open and after Close.
SdlWin* Rec(Window* w) { return static_cast<SdlWin*>(w->presenter); }

// An event may still be queued for a window that has been closed, so callers must expect null.
Window* WindowOfId(Uint32 id) {
  for (Window* w = WindowFirstTopLevel(); w; w = WindowNextTopLevel(w))
    if (w->presenter && Rec(w)->id == id) return w;
  return nullptr;
}

SDL_Rect Screen() {
  SDL_Rect r;
  // Without display bounds a 1024 x 768 screen is assumed, so the y flips still have a height to
  // work with.
  if (SDL_GetDisplayBounds(0, &r) != 0) r = {0, 0, 1024, 768};
  return r;
}

int ScreenHeight() { return Screen().h; }

void Blit(Window* w, const uint32_t* px, int x0, int y0, int x1, int y1) {
  // Fetched anew for each blit, because SDL makes a window surface invalid when the window is
  // resized.
  SDL_Surface* dst = SDL_GetWindowSurface(Rec(w)->win);
  if (!dst || !px) return;
  // The surface only wraps px without copying it, so freeing it below leaves the caller's pixels
  // alone.
  SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(px), w->w, w->h, 32,
                                                         w->w * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!src) return;
  SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);  // the framebuffer is opaque: a plain copy
  SDL_Rect s = {x0, y0, x1 - x0, y1 - y0};
  // At scale 2, toolkit columns 10 to 20 cover screen columns 20 to 40.
  SDL_Rect d = {x0 * sdlScale, y0 * sdlScale, s.w * sdlScale, s.h * sdlScale};
  if (sdlScale == 1)
    SDL_BlitSurface(src, &s, dst, &d);
  else
    SDL_BlitScaled(src, &s, dst, &d);
  SDL_FreeSurface(src);
  SDL_UpdateWindowSurfaceRects(Rec(w)->win, &d, 1);
}

/*=== presenter ===*/

int Open(Window* w) {
  auto* r = new SdlWin;
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if (w->flags & WINDOW_POPUP)
    flags |= SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR;
  // A frame window draws its own title band with its buttons: one title bar, not two.
  if (w->flags & WINDOW_FRAME) flags |= SDL_WINDOW_BORDERLESS;
  // The toolkit's screen frame is y up; keep the whole window on the screen.
  SDL_Rect scr = Screen();
  // The inner max keeps the upper bound from falling below 0 for a window larger than the screen;
  // std::clamp requires ordered bounds, and such a window then starts at 0.
  int sx = std::clamp(w->x * sdlScale, 0, std::max(0, scr.w - w->w * sdlScale));
  // SDL wants the top edge counted from above. With a 768 pixel screen, scale 2, y 100 and height
  // 200, the top is 768 - 300 * 2 = 168.
  int sy = std::clamp(scr.h - (w->y + w->h) * sdlScale, 0, std::max(0, scr.h - w->h * sdlScale));
  r->win = SDL_CreateWindow(w->title, sx, sy, w->w * sdlScale, w->h * sdlScale, flags);
  if (!r->win) {
    delete r;
    return 1;
  }
  r->id = SDL_GetWindowID(r->win);
  // Set only once the native window exists, so a failed open leaves the toolkit window without a
  // record.
  w->presenter = r;
  if (w->shown) {
    SDL_ShowWindow(r->win);
    if (w->flags & WINDOW_POPUP) SDL_RaiseWindow(r->win);
  }
  // The native window starts without a picture, so the whole image counts as changed.
  ImgDirtyAll(&w->img);
  return 0;
}

void Close(Window* w) {
  if (!w->presenter) return;
  SDL_DestroyWindow(Rec(w)->win);
  delete Rec(w);
  // Cleared so that WindowOfId passes over this window and a second Close does nothing.
  w->presenter = nullptr;
}

void Show(Window* w, bool raise) {
  SDL_Window* win = Rec(w)->win;
  // Tested before shown, because Handle clears shown when it sets minimised; the other way round a
  // minimised window would be hidden instead.
  if (w->minimised) {
    SDL_MinimizeWindow(win);
  } else if (!w->shown) {
    SDL_HideWindow(win);
  } else {
    SDL_ShowWindow(win);
    if (SDL_GetWindowFlags(win) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(win);
    if (raise) SDL_RaiseWindow(win);
    ImgDirtyAll(&w->img);
  }
}

void SetTitle(Window* w) { SDL_SetWindowTitle(Rec(w)->win, w->title); }

void Update(Window* w, const uint32_t* px, int x0, int y0, int x1, int y1) {
  Blit(w, px, x0, y0, x1, y1);
}

void SetPointer(Window* w, int pointer) {
  int i = pointer == POINTER_BUSY ? 1 : 0;
  // Each cursor is created on first use and kept until PresentSdlStop. Slot 1 is the busy pointer;
  // any other pointer value gets the arrow in slot 0.
  if (!cursors[i])
    cursors[i] = SDL_CreateSystemCursor(i ? SDL_SYSTEM_CURSOR_WAIT : SDL_SYSTEM_CURSOR_ARROW);
  if (cursors[i]) SDL_SetCursor(cursors[i]);
}

bool ScreenSize(int* w, int* h) {
  SDL_Rect r = Screen();
  *w = r.w / sdlScale;
  *h = r.h / sdlScale;
  return true;
}

bool PointerPos(int* x, int* y) {
  int gx, gy;
  // The flip uses height - 1 because this is a pixel, not an edge: on a 768 pixel screen at scale
  // 1, the top row 0 becomes 767.
  SDL_GetGlobalMouseState(&gx, &gy);
  *x = gx / sdlScale;
  *y = (ScreenHeight() - 1 - gy) / sdlScale;
  return true;
}

void SetIcon(Window* w, const uint32_t* px, int iw, int ih) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(px), iw, ih, 32, iw * 4,
                                                       SDL_PIXELFORMAT_ARGB8888);
  if (!s) return;
  SDL_SetWindowIcon(Rec(w)->win, s);
  // SDL keeps its own copy of the icon, so neither the surface nor px has to outlive this call.
  SDL_FreeSurface(s);
}

// Filled by position: the order must match the fields of Presenter.
const Presenter SDL_PRESENTER = {Open,   Close,      Show,    SetTitle,  Update,
                                 SetPointer, SetIcon, PointerPos, ScreenSize};

/*=== input ===*/

void ToFrame(Window* w, int sx, int sy, int* x, int* y) {
  *x = sx / sdlScale;
  *y = w->h - 1 - sy / sdlScale;
}

// The toolkit keeps a top-level window's place in its own y-up screen frame.
void PlaceNote(Window* w, int sx, int sy) {
  w->x = sx / sdlScale;
  // Undoes the conversion in Open: a top edge at 168 on a 768 pixel screen, scale 2, height 200,
  // gives (768 - 168) / 2 - 200 = 100.
  w->y = (ScreenHeight() - sy) / sdlScale - w->h;
}

// The pointer's screen place is taken from the event (window-relative) plus where this drag has
// put the window: asking the server instead can answer from a stale cache while the pointer is
// moved by other means than the mouse (a warp, a remote desktop).
void DragStart(Window* w, int ex, int ey) {
  SDL_GetWindowPosition(Rec(w)->win, &drag.winX, &drag.winY);
  drag.curX = drag.winX, drag.curY = drag.winY;
  // The event is relative to the window, so adding the window's position gives the pointer's place
  // on the screen.
  drag.grabX = drag.winX + ex, drag.grabY = drag.winY + ey;
  drag.id = Rec(w)->id;
}

void DragMove(Window* w, int ex, int ey) {
  // The window's start plus how far the pointer has moved since the press. Window at 100, pressed
  // at 10: grabX is 110. Motion at 15 gives 100 + 100 + 15 - 110 = 105. Once the window is there,
  // the same pointer reads 10 and gives 105 again, so nothing moves.
  int nx = drag.winX + drag.curX + ex - drag.grabX, ny = drag.winY + drag.curY + ey - drag.grabY;
  if (nx == drag.curX && ny == drag.curY) return;
  drag.curX = nx, drag.curY = ny;
  SDL_SetWindowPosition(Rec(w)->win, nx, ny);
  // Noted at once, so the toolkit's position does not wait for SDL's moved event.
  PlaceNote(w, nx, ny);
}

void Handle(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT: {
      Window* w = WindowOfId(e.window.windowID);
      if (!w) return;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          InputCloseRequest(w, SdlModToQualifier(SDL_GetModState()));
          break;
        case SDL_WINDOWEVENT_EXPOSED:
          // Repaints from the last composed picture; nothing has to be drawn again by the toolkit.
          if (w->composed) Blit(w, w->composed, 0, 0, w->w, w->h);
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST: {
          // Only a gain is noted, but gain and loss alike post a frame message to the window.
          if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) ToolkitFocusNote(w);
          Msg m{};
          m.type = MSG_FRAME;
          m.address = MSG_TO_WINDOW;
          m.window = w;
          MsgPost(m);
          break;
        }
        case SDL_WINDOWEVENT_LEAVE: InputLeave(w); break;
        case SDL_WINDOWEVENT_MOVED: PlaceNote(w, e.window.data1, e.window.data2); break;
        case SDL_WINDOWEVENT_MINIMIZED:
          HelpBubbleHideOver(w);
          w->minimised = true;
          w->shown = false;
          break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
          // Both events can follow one restore. The first clears minimised, so the second does
          // nothing, and neither does a plain first showing of the window.
          if (w->minimised) {
            w->minimised = false;
            w->shown = true;
            ImgDirtyAll(&w->img);
            // Restoring from the taskbar stands in for the click on the notification icon.
            if (w->flags & WINDOW_FRAME) {
              Msg m{};
              m.type = MSG_SYSTEM;
              m.sysMsg = 1290;
              m.param2 = 513;
              MsgPost(m);
            }
          }
          break;
        default: break;
      }
      return;
    }
    case SDL_MOUSEMOTION: {
      Window* w = WindowOfId(e.motion.windowID);
      if (!w) return;
      // While a drag runs, motion moves the window and is not passed on as pointer movement.
      if (drag.id && drag.id == e.motion.windowID) {
        if (e.motion.state & SDL_BUTTON_LMASK) {
          DragMove(w, e.motion.x, e.motion.y);
          return;
        }
        drag.id = 0;  // the release went elsewhere
      }
      int x, y;
      ToFrame(w, e.motion.x, e.motion.y, &x, &y);
      InputMove(w, x, y, SdlModToQualifier(SDL_GetModState()), ClockMonoMs());
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      Window* w = WindowOfId(e.button.windowID);
      if (!w || (e.button.button != SDL_BUTTON_LEFT && e.button.button != SDL_BUTTON_RIGHT)) return;
      int x, y;
      ToFrame(w, e.button.x, e.button.y, &x, &y);
      uint16_t q = SdlModToQualifier(SDL_GetModState());
      // SDL counts clicks in a row, so a third quick press is marked double as well. Releases
      // never carry the mark.
      if (e.type == SDL_MOUSEBUTTONDOWN && e.button.clicks >= 2) q |= QUAL_DOUBLE;
      bool left = e.button.button == SDL_BUTTON_LEFT;
      // The press that starts a drag still goes on to InputButton below, and so does the release
      // that ends it.
      if (left && e.type == SDL_MOUSEBUTTONDOWN && InputOnDragBand(w, x, y)) DragStart(w, e.button.x, e.button.y);
      if (left && e.type == SDL_MOUSEBUTTONUP) drag.id = 0;
      InputButton(w, x, y, e.button.button == SDL_BUTTON_LEFT ? 1 : 3,
                  e.type == SDL_MOUSEBUTTONDOWN, q);
      return;
    }
    case SDL_MOUSEWHEEL: {
      Window* w = WindowOfId(e.wheel.windowID);
      if (!w) return;
      int notches = e.wheel.y;
      // With a flipped ("natural") wheel SDL reports the opposite sign; turning it back keeps one
      // direction for the toolkit.
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
      int x, y;
      ToFrame(w, e.wheel.mouseX, e.wheel.mouseY, &x, &y);
      InputWheel(w, x, y, notches, SdlModToQualifier(SDL_GetModState()));
      return;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      uint16_t vk = SdlKeyToVk(e.key.keysym.sym);
      // Keys without a code are dropped here, but a character they type still arrives as a text
      // event.
      if (!vk) return;
      // Taken from the event rather than the current state, so it matches the moment of the key
      // stroke.
      uint16_t q = SdlModToQualifier(e.key.keysym.mod);
      if (e.key.repeat) q |= QUAL_REPEAT;
      InputKey(WindowOfId(e.key.windowID), vk, e.type == SDL_KEYDOWN, q);
      return;
    }
    case SDL_TEXTINPUT: {
      InputText(e.text.text, SdlModToQualifier(SDL_GetModState()));
      return;
    }
    default: return;
  }
}

// The message queue's idle wait: present what changed, then sleep in SDL until input, a wake
// or the timeout.
void Wait(int timeoutMs) {
  // Runs before presenting, so that anything it changes is in the picture before the sleep.
  ToolkitIdle();
  WindowPresentAll();
  int help = InputIdle(ClockMonoMs());
  int t = timeoutMs;
  // A negative timeout means no limit, and a negative help means nothing is due. So -1 with help
  // 300 sleeps at most 300 ms, and 100 with help 300 sleeps 100.
  if (help >= 0 && (t < 0 || help < t)) t = help;
  SDL_Event e;
  int got = t < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, t);
  if (got) {
    // After the first event the rest of the queue is drained too, so a burst of input is handled
    // before the next present.
    Handle(e);
    while (SDL_PollEvent(&e)) Handle(e);
  }
  // Handles what fell due during the sleep. The result is not needed, as the next Wait asks again.
  InputIdle(ClockMonoMs());
}

void Wake() {
  if (std::this_thread::get_id() == mainThread) return;  // the main thread is not waiting
  SDL_Event e{};
  // Handle ignores this type; its only effect is to end the wait in SDL. SDL_PushEvent may be
  // called from other threads.
  e.type = wakeEvent;
  SDL_PushEvent(&e);
}

const MsgWaitHook SDL_WAIT = {Wait, Wake};

}  // namespace

const Presenter* PresentSdlStart(int scale) {
  // With no display to connect to, null tells the caller to run without a presenter.
  if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) return nullptr;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the logger handles SIGINT and SIGTERM
  // The click that brings a window to the front is also delivered to it, not swallowed.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // Plain shared-memory window surfaces: a GPU renderer (or its software stand-in with a pool of
  // threads) costs more at idle than copying the few changed rows does.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return nullptr;
  // Set after SDL's start, which puts back the handler it found after each of its own checks.
  if (const char* driver = SDL_GetCurrentVideoDriver(); driver && strcmp(driver, "x11") == 0) XErrorSieveInstall();
  sdlScale = scale < 1 ? 1 : scale;
  wakeEvent = SDL_RegisterEvents(1);
  mainThread = std::this_thread::get_id();
  // Without this SDL may send no text events, and typed characters reach the toolkit only through
  // them.
  SDL_StartTextInput();
  sdlOpen = true;
  // Installed last: Wait and Wake rely on the scale, the wake event type and the thread id set
  // above.
  MsgSetWaitHook(&SDL_WAIT);
  return &SDL_PRESENTER;
}

void PresentSdlStop() {
  if (!sdlOpen) return;
  // Taken off first, so the queue no longer calls into SDL while it shuts down.
  MsgSetWaitHook(nullptr);
  for (auto& c : cursors) {
    if (c) SDL_FreeCursor(c);
    // Cleared so that a later start creates new cursors instead of using freed ones.
    c = nullptr;
  }
  SDL_Quit();
  sdlOpen = false;
}

uint32_t PresentSdlWindowId(Window* w) {
  return (w && w->presenter && sdlOpen) ? Rec(w)->id : 0;
}

// Left and right keys stay distinct. Lock keys such as Caps Lock and Num Lock have no qualifier
// and are left out.
uint16_t SdlModToQualifier(uint32_t mod) {
  uint16_t q = 0;
  if (mod & KMOD_LSHIFT) q |= QUAL_LSHIFT;
  if (mod & KMOD_RSHIFT) q |= QUAL_RSHIFT;
  if (mod & KMOD_LCTRL) q |= QUAL_LCTRL;
  if (mod & KMOD_RCTRL) q |= QUAL_RCTRL;
  if (mod & KMOD_LALT) q |= QUAL_LALT;
  // Some layouts report AltGr as KMOD_MODE, so it counts as the right Alt key.
  if (mod & (KMOD_RALT | KMOD_MODE)) q |= QUAL_RALT;
  return q;
}

uint16_t SdlKeyToVk(int32_t k) {
  // These ranges rely on both sides numbering the keys in a row: SDLK_F1 + 4 gives VK_F1 + 4.
  if (k >= SDLK_a && k <= SDLK_z) return static_cast<uint16_t>('A' + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) return static_cast<uint16_t>('0' + (k - SDLK_0));
  if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<uint16_t>(VK_F1 + (k - SDLK_F1));
  // SDL places keypad 0 after keypad 9, so 0 cannot join this range and has its own row in the
  // table.
  if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return static_cast<uint16_t>(0x61 + (k - SDLK_KP_1));
  static const struct {
    int32_t sdl;
    uint16_t vk;
  } TABLE[] = {
      {SDLK_SPACE, VK_SPACE},     {SDLK_RETURN, VK_RETURN},     {SDLK_KP_ENTER, VK_RETURN},
      {SDLK_TAB, VK_TAB},         {SDLK_ESCAPE, VK_ESCAPE},     {SDLK_BACKSPACE, VK_BACK},
      {SDLK_DELETE, VK_DELETE},   {SDLK_INSERT, 0x2D},          {SDLK_HOME, VK_HOME},
      {SDLK_END, VK_END},         {SDLK_PAGEUP, VK_PRIOR},      {SDLK_PAGEDOWN, VK_NEXT},
      {SDLK_LEFT, VK_LEFT},       {SDLK_UP, VK_UP},             {SDLK_RIGHT, VK_RIGHT},
      {SDLK_DOWN, VK_DOWN},       {SDLK_KP_0, 0x60},            {SDLK_KP_MULTIPLY, 106},
      {SDLK_KP_PLUS, VK_ADD},     {SDLK_KP_MINUS, VK_SUBTRACT}, {SDLK_KP_PERIOD, 110},
      {SDLK_KP_DIVIDE, 111},      {SDLK_EQUALS, VK_OEM_PLUS},   {SDLK_PLUS, VK_OEM_PLUS},
      {SDLK_MINUS, VK_OEM_MINUS}, {SDLK_SEMICOLON, 186},        {SDLK_COMMA, 188},
      {SDLK_PERIOD, 190},         {SDLK_SLASH, 191},            {SDLK_BACKQUOTE, 192},
      {SDLK_LEFTBRACKET, 219},    {SDLK_BACKSLASH, 220},        {SDLK_RIGHTBRACKET, 221},
      {SDLK_QUOTE, 222},
  };
  for (const auto& row : TABLE)
    if (row.sdl == k) return row.vk;
  // 0 means the key has no code here; Handle then drops the event.
  return 0;
}
