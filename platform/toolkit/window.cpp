// Toolkit windows, message routing and toolkit start (see window.h).
#include "platform/toolkit/window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/console.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/input.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/png.h"
#include "platform/toolkit/present.h"
#include "platform/toolkit/present_sdl.h"
#include "platform/toolkit/text.h"

namespace {

// Keeps the tree of toolkit windows, routes queued messages to them and brings their pictures to
// the screen. A created window is entered in liveWindows and, when top-level, in tops; deleting it
// removes it from both, which lets a pointer from an old message be checked before use. Each
// window draws into its own Img, and presenting gathers the changed areas of a top-level window
// and its descendants and composes only that region. Without a presenter, drawing, routing and
// snapshots still work but nothing is shown. ToolkitInit has to run before windows are created,
// since the presenter opens a top-level window at its creation.
const Presenter* presenter = nullptr;
bool headless = true;
int scale = 1;
MsgProc taskProc = nullptr;
// May be a child window, not only a top-level one, because WINDOW_MODE_ACTIVATE stores the window
// it was given.
Window* keyWindow = nullptr;
std::vector<Window*> liveWindows;  // every window, for checking queued messages' pointers
std::vector<Window*> tops;         // top-level windows in creation order
std::vector<uint32_t> composeTmp;
int pointerX = 0, pointerY = 0;

// Compares pointer values without following them, so it may be asked about a window that has been
// deleted.
bool IsLive(const Window* w) {
  return w && std::find(liveWindows.begin(), liveWindows.end(), w) != liveWindows.end();
}

// Reads only the window's own list, so g may point to a deleted gadget; w must be live.
bool HasGadget(const Window* w, const Gadget* g) {
  for (Gadget* q = w->firstGadget; q; q = q->next)
    if (q == g) return true;
  return false;
}

// Draws the frame or title band with the title and the frame gadgets.
void BandDraw(Window* w) {
  if (w->band <= 0) return;
  Img* img = &w->img;
  // Pens and font are put back afterwards, because the band shares its Img with whoever draws the
  // window's contents.
  uint32_t p0 = img->pen[0], p1 = img->pen[1];
  int font = img->font;
  ImgSetPen(img, 1, ImgPal((w->flags & WINDOW_FRAME) ? 19 : 12));
  ImgDrawRectFill(img, 0, w->h - w->band, w->w, w->band);
  ImgSetPen(img, 1, ImgPal(0));
  ImgSetPen(img, 0, ImgPal((w->flags & WINDOW_FRAME) ? 19 : 12));
  int cell = FontCellHeight(img->font);
  // Centres the title's cell in the band: in a window 200 high with band 18 and cell 14, the text
  // sits at y 184.
  ImgPrintXY(img, 4, w->h - w->band + (w->band - cell) / 2, w->title);
  ImgSetPen(img, 0, p0);
  ImgSetPen(img, 1, p1);
  ImgSetFont(img, font);
  // The band fill would cover the frame gadgets, so they are drawn after it.
  for (Gadget* g = w->firstGadget; g; g = g->next)
    if (g->kind == GADGET_FRAME) GadgetDraw(g, 0);
}

// Copies w first and then its shown children in list order, so later siblings cover earlier ones.
// The region narrowed to w is passed down, which keeps a child from painting outside its parent.
void ComposeInto(Window* w, uint32_t* out, int outW, int offX, int offRow, int x0, int y0,
                 int x1, int y1) {
  // offX, offRow: where w's memory (0, 0) lies in out; the region is clipped to w.
  x0 = std::max(x0, offX), x1 = std::min(x1, offX + w->w);
  y0 = std::max(y0, offRow), y1 = std::min(y1, offRow + w->h);
  if (x0 >= x1 || y0 >= y1 || !w->img.px) return;
  for (int r = y0; r < y1; r++)
    memcpy(out + static_cast<size_t>(r) * outW + x0,
           w->img.px + static_cast<size_t>(r - offRow) * w->w + (x0 - offX),
           sizeof(uint32_t) * (x1 - x0));
  // A child's y counts up from its parent's bottom and rows count down from the top: a child at y
  // 10, 50 high, in a parent 200 high starts 140 rows down.
  for (Window* c = w->firstChild; c; c = c->nextSibling)
    if (c->shown)
      ComposeInto(c, out, outW, offX + c->x, offRow + (w->h - c->y - c->h), x0, y0, x1, y1);
}

// Grows the changed region of a top-level window by the changed areas of its descendants.
void CollectDirty(Window* w, int offX, int offRow, int* x0, int* y0, int* x1, int* y1,
                  bool* any) {
  int a, b, c, d;
  // The changed area is in w's own pixels with row 0 at the top, so adding the offsets moves it
  // into the top-level window's frame.
  if (ImgDirtyTake(&w->img, &a, &b, &c, &d)) {
    a += offX;
    c += offX;
    b += offRow;
    d += offRow;
    // The first area replaces the caller's zeros; merging with them would stretch the region to
    // the top-left corner.
    if (!*any) {
      *x0 = a, *y0 = b, *x1 = c, *y1 = d;
      *any = true;
    } else {
      *x0 = std::min(*x0, a), *y0 = std::min(*y0, b);
      *x1 = std::max(*x1, c), *y1 = std::max(*y1, d);
    }
  }
  for (Window* ch = w->firstChild; ch; ch = ch->nextSibling)
    CollectDirty(ch, offX + ch->x, offRow + (w->h - ch->y - ch->h), x0, y0, x1, y1, any);
}

// Walks the links themselves instead of the windows, so removing the first child needs no special
// case. A window without a parent is in no list.
void Unlink(Window* w) {
  if (!w->parent) return;
  Window** p = &w->parent->firstChild;
  while (*p && *p != w) p = &(*p)->nextSibling;
  if (*p) *p = w->nextSibling;
  w->nextSibling = nullptr;
}

// A child's pixels reach the screen only as part of its top-level window, so when it appears or
// goes, the area it covers must be composed again. An invisible parent has no picture to renew.
void MarkParentDirty(Window* w) {
  if (w->parent && !(w->parent->flags & WINDOW_INVISIBLE)) ImgDirtyAll(&w->parent->img);
}

}  // namespace

/*=== toolkit ===*/

int ToolkitInit(const ToolkitOptions& opt) {
  scale = std::clamp(opt.scale, 1, 4);
  headless = true;
  presenter = nullptr;
  if (!opt.headless) presenter = PresentSdlStart(scale);
  // A display that could not be opened gives a null presenter, and the toolkit then runs headless
  // as if asked to.
  headless = presenter == nullptr;
  if (headless) ConsoleSetEcho(true);
  ConsoleSetDrawHook(ConsoleWindowDraw);
  return 0;
}

bool ToolkitIsHeadless() { return headless; }
int ToolkitScale() { return scale; }

void ToolkitCloseDown() {
  QHelpWindowGadgetShow(nullptr);
  // Each pass climbs to the root and deletes that whole tree, which shrinks liveWindows; the front
  // is therefore read afresh and no iterator is kept.
  while (!liveWindows.empty()) {
    Window* w = liveWindows.front();
    while (w->parent) w = w->parent;
    WindowDelete(w);
  }
  // Stopped only after the windows are gone, because WindowDelete still calls the presenter to
  // close theirs.
  if (presenter) PresentSdlStop();
  presenter = nullptr;
  headless = true;
  taskProc = nullptr;
  ConsoleSetDrawHook(nullptr);
  FontCloseAll();
}

/*=== windows ===*/

bool WindowIsTopLevel(const Window* w) {
  // An invisible root is not top-level itself; its visible children are.
  return !(w->flags & WINDOW_INVISIBLE) && (!w->parent || (w->parent->flags & WINDOW_INVISIBLE));
}

// Gives null for an invisible root, since the climb runs past it to no parent.
Window* WindowTopLevel(Window* w) {
  while (w && !WindowIsTopLevel(w)) w = w->parent;
  return w;
}

Window* WindowCreate(const WindowSpec& spec) {
  if (spec.w <= 0 || spec.h <= 0 || spec.w > 8192 || spec.h > 8192) return nullptr;
  if (spec.parent && !IsLive(spec.parent)) return nullptr;
  auto* w = new Window;
  w->parent = spec.parent;
  w->x = spec.x;
  w->y = spec.y;
  w->w = spec.w;
  w->h = spec.h;
  w->flags = spec.flags;
  w->handler = spec.handler;
  snprintf(w->title, sizeof w->title, "%s", spec.title ? spec.title : "");
  w->band = (spec.flags & (WINDOW_FRAME | WINDOW_TITLED)) ? WINDOW_BAND : 0;
  // A band that would leave no drawing area is dropped: height 18 gets none, height 19 keeps one
  // row below it.
  if (w->band >= w->h) w->band = 0;
  // An invisible window is never drawn, so it gets a one-pixel image while w and h keep the
  // requested size.
  int iw = (spec.flags & WINDOW_INVISIBLE) ? 1 : w->w, ih = (spec.flags & WINDOW_INVISIBLE) ? 1 : w->h;
  // Nothing refers to the window yet, so on failure deleting it is the whole clean-up.
  if (ImgInit(&w->img, iw, ih)) {
    delete w;
    return nullptr;
  }
  ImgSetFont(&w->img, spec.font);
  if (w->parent) {  // append: later children lie above earlier ones
    Window** p = &w->parent->firstChild;
    while (*p) p = &(*p)->nextSibling;
    *p = w;
  }
  liveWindows.push_back(w);
  if (spec.flags & WINDOW_FRAME) {
    GadgetSpec g;
    g.kind = GADGET_FRAME;
    g.id = GADGET_ID_EXIT;  // the window manager's close: no area of its own
    GadgetCreate(w, g);
    g.id = GADGET_ID_MINIMISE;
    g.symbol = SYMBOL_MINIMISE;
    g.help = "Hide the window to the taskbar";
    // Buttons are placed from the right edge: in a window 300 wide they start at 260 and 280, each
    // 16 wide. The close button below reuses y, w and h from here.
    g.x = w->w - 40, g.y = w->h - w->band + 2, g.w = 16, g.h = 14;
    GadgetCreate(w, g);
    g.id = GADGET_ID_EXIT2;
    g.symbol = SYMBOL_CLOSE;
    g.help = "Shift-click to end the logger";
    g.x = w->w - 20;
    GadgetCreate(w, g);
  }
  BandDraw(w);
  if (WindowIsTopLevel(w)) {
    tops.push_back(w);
    // A window the presenter cannot open stays usable; with a null record, WindowPresentAll passes
    // it by.
    if (presenter && presenter->open(w) != 0) w->presenter = nullptr;
    // The first top-level window that is not a popup receives keys until another is activated.
    if (!keyWindow && !(w->flags & WINDOW_POPUP)) keyWindow = w;
  } else {
    MarkParentDirty(w);
  }
  return w;
}

void WindowDelete(Window* w) {
  if (!IsLive(w)) return;
  if (HelpBubbleWindow() && HelpBubbleWindow() != w) {
    Window* b = HelpBubbleWindow();
    // If the bubble lies somewhere below w, it is taken down through its own call before the loop
    // over the children could delete it.
    for (Window* p = b; p; p = p->parent)
      if (p == w) {
        QHelpWindowGadgetShow(nullptr);
        break;
      }
  }
  while (w->firstChild) WindowDelete(w->firstChild);
  InputForgetWindow(w);
  while (w->firstGadget) GadgetDelete(w->firstGadget);
  if (w->presenter && presenter) presenter->close(w);
  MarkParentDirty(w);
  // This moves the parent's firstChild on, which is what ends the loop when a parent is deleting
  // its children.
  Unlink(w);
  tops.erase(std::remove(tops.begin(), tops.end(), w), tops.end());
  liveWindows.erase(std::remove(liveWindows.begin(), liveWindows.end(), w), liveWindows.end());
  // Keys pass to the oldest remaining top-level window, so keyWindow does not keep pointing at
  // freed memory.
  if (keyWindow == w) keyWindow = tops.empty() ? nullptr : tops.front();
  free(w->composed);
  ImgFree(&w->img);
  delete w;
}

int WindowSetMode(Window* w, uint32_t mode) {
  if (!IsLive(w)) return 1;
  Window* top = WindowTopLevel(w);
  switch (mode) {
    case WINDOW_MODE_ACTIVATE:
      // Keeps w itself as the key target even when it is a child; only its top-level window is
      // shown by the presenter.
      keyWindow = w;
      if (top && top->presenter) presenter->show(top, true);
      return 0;
    case WINDOW_MODE_MINIMISE:
    case WINDOW_MODE_HIDE:
      HelpBubbleHideOver(w);
      // Hiding a top-level window puts it on the taskbar: with no notification area, that is
      // where the operator finds it again.
      if (WindowIsTopLevel(w)) {
        w->minimised = true;
        w->shown = false;
        if (w->presenter) presenter->show(w, false);
      } else {
        w->shown = false;
        MarkParentDirty(w);
      }
      return 0;
    case WINDOW_MODE_RESTORE:
      w->shown = true;
      w->minimised = false;
      if (w->presenter) presenter->show(w, true);
      // WindowPresentAll skips a hidden top-level window, so the whole picture is marked to be
      // shown afresh.
      ImgDirtyAll(&w->img);
      MarkParentDirty(w);
      return 0;
    default:
      return 1;
  }
}

void WindowSetTitle(Window* w, const char* title) {
  snprintf(w->title, sizeof w->title, "%s", title ? title : "");
  BandDraw(w);
  if (w->presenter && presenter) presenter->setTitle(w);
}

int WindowSetIcon(Window* w, const BitMap* icon) {
  // Liveness is tested before the climb, which reads the parent links.
  Window* top = IsLive(w) ? WindowTopLevel(w) : nullptr;
  if (!icon || !icon->px || !top || !top->presenter || !presenter) return 1;
  presenter->setIcon(top, icon->px, icon->w, icon->h);
  return 0;
}

// Draws nothing itself: the message reaches the window's handler, and failing that the task
// procedure, when MsgRoute takes it from the queue.
int WindowSendPaintMsg(Window* w) {
  Msg m{};
  m.type = MSG_REFRESH;
  m.address = MSG_TO_WINDOW;
  m.window = w;
  m.refresh[0] = 0;
  m.refresh[1] = 0;
  m.refresh[2] = WindowInnerWidth(w);
  m.refresh[3] = WindowInnerHeight(w);
  return MsgPost(m);
}

void GadgetWindowDraw(Window* w, uint32_t how) {
  if (!IsLive(w) || (w->flags & WINDOW_INVISIBLE)) return;
  Img* img = &w->img;
  uint32_t p1 = img->pen[1];
  ImgSetPen(img, 1, ImgPal(18));
  ImgDrawRectFill(img, 0, 0, w->w, w->h - w->band);
  ImgSetPen(img, 1, p1);
  BandDraw(w);
  // Frame gadgets are left out because BandDraw has just drawn them.
  for (Gadget* g = w->firstGadget; g; g = g->next)
    if (g->kind != GADGET_FRAME) GadgetDraw(g, how);
  for (Window* c = w->firstChild; c; c = c->nextSibling) GadgetWindowDraw(c, how);
}

int WindowInnerWidth(const Window* w) { return w->w; }
int WindowInnerHeight(const Window* w) { return w->h - w->band; }

Gadget* WindowFrameGadget(Window* w, uint32_t id) {
  for (Gadget* g = w->firstGadget; g; g = g->next)
    if (g->kind == GADGET_FRAME && g->id == id) return g;
  return nullptr;
}

void WindowScreenPos(const Window* w, int* x, int* y) {
  int sx = 0, sy = 0;
  // Each position is relative to the parent's lower-left corner, so they add up: a child at (10,
  // 20) in a top-level window at (100, 50) is at (110, 70). The sum stops at the top-level window,
  // whose position is already in the screen frame.
  for (const Window* p = w; p && !(p->flags & WINDOW_INVISIBLE); p = p->parent) {
    sx += p->x;
    sy += p->y;
    if (WindowIsTopLevel(p)) break;
  }
  *x = sx;
  *y = sy;
}

Window* WindowKeyTarget() { return IsLive(keyWindow) ? keyWindow : nullptr; }

void MousePointerSet(Window* w, int pointer) {
  if (!IsLive(w)) return;
  w->pointer = pointer;
  Window* top = WindowTopLevel(w);
  if (top && top->presenter && presenter) presenter->setPointer(top, pointer);
}

bool ToolkitScreenSize(int* w, int* h) {
  return presenter && presenter->screenSize && presenter->screenSize(w, h);
}

void PointerScreenPos(int* x, int* y) {
  // A presenter without this call, or none at all, leaves the position last given to
  // ToolkitPointerNote.
  if (presenter && presenter->pointerPos) presenter->pointerPos(&pointerX, &pointerY);
  *x = pointerX;
  *y = pointerY;
}

void ToolkitFocusNote(Window* w) {
  if (!IsLive(w)) return;
  Window* kw = IsLive(keyWindow) ? keyWindow : nullptr;
  // If the key window already lies inside w it stays, so a child that was activated does not lose
  // the keys when the system focuses its top-level window.
  if (!kw || WindowTopLevel(kw) != w) keyWindow = w;
}

void ToolkitIdle() {
  static uint64_t drawn = 0;
  uint64_t serial = ConsoleSerial();
  // However many lines were written since the last call, the console is redrawn once.
  if (serial != drawn) {
    drawn = serial;
    PrintfHistory();
  }
}

void ConsoleWindowDraw(Window* w, int fontSlot, int lineSetting) {
  if (!IsLive(w)) return;
  Img* img = &w->img;
  uint32_t p0 = img->pen[0], p1 = img->pen[1];
  int font = img->font, mode = img->mode;
  ImgSetMode(img, IMG_MODE_COPY);
  ImgSetFont(img, fontSlot);
  int cell = FontCellHeight(fontSlot);
  int pitch = lineSetting > 0 ? lineSetting : cell;
  int ih = WindowInnerHeight(w);
  ImgSetPen(img, 1, ImgPal(0));
  ImgDrawRectFill(img, 0, 0, w->w, ih);
  ImgSetPen(img, 0, ImgPal(0));
  ImgSetPen(img, 1, ImgPal(11));
  // Newest line at the bottom, older ones above while they fit.
  int n = ConsoleLineCount();
  // With cell and pitch 14 and an inner height of 48, lines go at y 2, 16 and 30; the next, at 44,
  // would reach 58 and is left out.
  for (int i = n - 1, y = 2; i >= 0 && y + cell <= ih; i--, y += pitch) {
    const char* line = ConsoleLine(i);
    if (!line) break;
    // Three pixels stay free on either side, and a line that is too long is cut after the last
    // whole character.
    int fit = ImgTextFit(img, line, -1, w->w - 6, nullptr);
    ImgPrintXY(img, 3, y, line, fit);
  }
  ImgSetPen(img, 0, p0);
  ImgSetPen(img, 1, p1);
  ImgSetFont(img, font);
  ImgSetMode(img, mode);
}

void ToolkitPointerNote(int x, int y) {
  pointerX = x;
  pointerY = y;
}

/*=== routing ===*/

void MsgProcTaskSet(MsgProc proc) { taskProc = proc; }

int32_t MsgRoute(Msg* m) {
  // Both pointers are cleared before the reply, so whoever receives it does not follow them to a
  // deleted window.
  if (m->window && !IsLive(m->window)) {  // its window went away while the message queued
    m->window = nullptr;
    m->gadget = nullptr;
    m->result = 0;
    m->notHandled = 1;
    MsgReply(m);
    return 0;
  }
  // Only the gadget is dropped; the message itself still goes to the handlers.
  if (m->gadget && (!m->window || !HasGadget(m->window, m->gadget))) m->gadget = nullptr;
  int32_t r = 0;
  if ((m->address & MSG_TO_WINDOW) && m->window && m->window->handler)
    r = m->window->handler(m->window, m);
  // Also runs when the window's handler was called and returned 0, not only when there is no
  // handler.
  if (r == 0 && taskProc) r = taskProc(m->window, m);
  if (r == 0) {
    m->result = 0;
    m->notHandled = 1;
    MsgReply(m);
    return 0;
  }
  // A handler that set the bit has already replied, and a second reply here would answer the same
  // message twice.
  if (!(r & MSG_RESULT_REPLIED)) MsgReply(m);
  return r;
}

/*=== composition and presentation ===*/

void WindowCompose(Window* top, uint32_t* out) {
  ComposeInto(top, out, top->w, 0, 0, 0, 0, top->w, top->h);
}

int WindowSnapshot(Window* w, const char* path) {
  Window* top = WindowTopLevel(w);
  if (!top || !IsLive(top)) return 1;
  // Brings the console window up to date first, so the picture includes its latest lines.
  ToolkitIdle();
  composeTmp.assign(static_cast<size_t>(top->w) * top->h, 0);
  // Composing leaves the changed areas marked, so a snapshot takes nothing away from the next
  // presentation.
  WindowCompose(top, composeTmp.data());
  return PngWrite(path, composeTmp.data(), top->w, top->h);
}

void WindowPresentAll() {
  for (Window* t : tops) {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool any = false;
    // Skipped before CollectDirty, so the marks of a hidden window are kept.
    if (!t->presenter || !presenter || !t->shown) continue;  // changes wait for the restore
    CollectDirty(t, 0, 0, &x0, &y0, &x1, &y1, &any);
    if (!any) continue;
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    // A child may reach beyond its top-level window, so the merged region is cut to the picture.
    x1 = std::min(x1, t->w), y1 = std::min(y1, t->h);
    if (x0 >= x1 || y0 >= y1) continue;
    if (!t->composed) {
      t->composed = static_cast<uint32_t*>(calloc(static_cast<size_t>(t->w) * t->h, 4));
      if (!t->composed) continue;
      // The new buffer is blank, so the first composition covers the whole window; later ones rely
      // on the rest still holding the last picture.
      x0 = 0, y0 = 0, x1 = t->w, y1 = t->h;
    }
    ComposeInto(t, t->composed, t->w, 0, 0, x0, y0, x1, y1);
    presenter->update(t, t->composed, x0, y0, x1, y1);
  }
}

Window* WindowFirstTopLevel() { return tops.empty() ? nullptr : tops.front(); }

Window* WindowNextTopLevel(Window* w) {
  auto it = std::find(tops.begin(), tops.end(), w);
  // Null both after the last window and for a w no longer in the list, so a loop that deletes
  // windows has to fetch the next one first.
  if (it == tops.end() || ++it == tops.end()) return nullptr;
  return *it;
}

bool WindowIsLive(const Window* w) { return IsLive(w); }
