// Raw window input turned into queued messages (see input.h).
#include "platform/toolkit/input.h"

#include "platform/toolkit/gadget.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/window.h"

namespace {

// A left press on a gadget sets this and the left release clears it. While it is set, InputMove
// leaves the hover state alone, so a held button starts no help delay.
Gadget* capture = nullptr;  // the gadget that got the left press, until the release
Gadget* hover = nullptr;    // the gadget under the pointer
Window* hoverWindow = nullptr;
int64_t hoverSince = 0;
// Starts true so that InputIdle has nothing due; HoverSet arms it by clearing it.
bool hoverPosted = true;

// The deepest shown child window (bubbles excluded) holding the point; x, y become its frame.
Window* HitWindow(Window* w, int* x, int* y) {
  Window* found = nullptr;
  for (Window* c = w->firstChild; c; c = c->nextSibling)
    if (c->shown && !(c->flags & WINDOW_POPUP) && *x >= c->x && *x < c->x + c->w &&
        *y >= c->y && *y < c->y + c->h)
      found = c;  // later children lie above
  if (!found) return w;
  *x -= found->x;
  *y -= found->y;
  // Each level shifts the point by the child's origin: (50, 40) over a child at (30, 10) becomes
  // (20, 30). The recursion ends at the window with no eligible child under the point.
  return HitWindow(found, x, y);
}

// Where w's frame origin lies in its top-level window's frame.
void OffsetInTop(Window* w, int* ox, int* oy) {
  *ox = *oy = 0;
  for (Window* p = w; p && !WindowIsTopLevel(p); p = p->parent) {
    *ox += p->x;
    *oy += p->y;
  }
}

// The topmost gadget under the point that takes pointer input (background gadgets do not).
Gadget* PointerGadget(Window* w, int x, int y) {
  Gadget* hit = nullptr;
  // The scan runs to the end because later gadgets lie above earlier ones, so the last match wins.
  for (Gadget* g = w->firstGadget; g; g = g->next)
    if (g->kind != GADGET_BACKGROUND && x >= g->x && x < g->x + g->w && y >= g->y &&
        y < g->y + g->h)
      hit = g;
  return hit;
}

void PostTo(Window* w, Gadget* g, uint32_t type, uint8_t in, int x, int y, uint16_t qual) {
  Msg m{};
  m.type = type;
  m.address = MSG_TO_WINDOW;
  m.window = w;
  m.gadget = g;
  m.inputFlags = in;
  m.qualifier = qual;
  m.x = x;
  m.y = y;
  MsgPost(m);
}

// Must run before the message is posted, since the handler reads these fields from the gadget.
// Rows count down from the top edge: with y = 10 and h = 20, a point at y 29 gives row 0 and y 10
// gives row 19.
void NoteClick(Gadget* g, int x, int y) {
  g->clickX = x - g->x;
  g->clickRow = g->y + g->h - 1 - y;
}

void ScreenNote(Window* top, int x, int y) {
  int sx, sy;
  WindowScreenPos(top, &sx, &sy);
  ToolkitPointerNote(sx + x, sy + y);
}

void HoverSet(Gadget* g, Window* w, int64_t now) {
  // Moves within the same gadget stop here, so they neither restart the help delay nor hide a
  // bubble already shown.
  if (g == hover) return;
  if (HelpBubbleWindow()) QHelpWindowGadgetShow(nullptr);
  hover = g;
  hoverWindow = w;
  hoverSince = now;
  hoverPosted = false;
}

bool EditingKey(uint16_t vk) {
  switch (vk) {
    case VK_BACK: case VK_TAB: case VK_RETURN: case VK_ESCAPE: case VK_END: case VK_HOME:
    case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN: case VK_DELETE:
      return true;
    default:
      return false;
  }
}

// Keys that type a character: the character comes separately through InputChar.
bool TypingKey(uint16_t vk) {
  return vk == VK_SPACE || (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z') ||
         (vk >= 0x60 && vk <= 0x6F) || (vk >= 0xBA && vk <= 0xE2);
}

}  // namespace

void InputButton(Window* top, int x, int y, int button, bool pressed, uint16_t qualifier) {
  if (!WindowIsLive(top)) return;
  ScreenNote(top, x, y);
  int lx = x, ly = y;
  Window* w = HitWindow(top, &lx, &ly);
  Gadget* g = PointerGadget(w, lx, ly);
  if (pressed) {
    hoverPosted = true;  // no help bubble right after a click
    Gadget* ed = GadgetEditing();
    // The blur is queued ahead of the press, so the old field can commit its text before the newly
    // pressed gadget reacts. A press inside the field being edited does not end the edit.
    if (ed && ed != g) {
      GadgetEditingRelease();
      PostTo(ed->window, ed, MSG_GADGET, GADGET_IN_BLUR, 0, 0, qualifier);
    }
    if (!g) {
      PostTo(w, nullptr, MSG_POINTER, button == 1 ? 1 : 0x84, lx, ly, qualifier);
      return;
    }
    NoteClick(g, lx, ly);
    if (button != 1) {
      PostTo(w, g, MSG_GADGET, GADGET_IN_RIGHT, lx, ly, qualifier);
      return;
    }
    // The flags change before the message is queued, so the handler already sees the new state. A
    // radio press only ever sets its flag; clearing the others is left to the program.
    switch (g->kind) {
      case GADGET_TOGGLE:
      case GADGET_CHECKBOX: g->flags ^= GADGET_SELECTED; break;
      case GADGET_RADIO: g->flags |= GADGET_SELECTED; break;
      case GADGET_BUTTON:
      case GADGET_FRAME: g->flags |= GADGET_PRESSED; break;
      default: break;
    }
    // Relies on the enum order: BUTTON, TOGGLE, RADIO and CHECKBOX must stay contiguous.
    if (g->kind >= GADGET_BUTTON && g->kind <= GADGET_CHECKBOX) GadgetDraw(g, 0);
    if (g->kind == GADGET_FRAME) GadgetDraw(g, 0);
    capture = g;
    PostTo(w, g, MSG_GADGET, GADGET_IN_PRESS, lx, ly, qualifier);
    return;
  }
  if (button == 1 && capture) {
    Gadget* c = capture;
    capture = nullptr;
    int ox, oy;
    OffsetInTop(c->window, &ox, &oy);
    int cx = x - ox, cy = y - oy;
    // The release point was hit-tested afresh above, so this holds only if the pointer is still
    // over the captured gadget and nothing covers it there.
    bool inside = w == c->window && g == c;
    if (c->flags & GADGET_PRESSED) {
      c->flags &= ~GADGET_PRESSED;
      GadgetDraw(c, 0);
    }
    // A release off the gadget cancels the press; a scroller still hears it to end a drag.
    if (inside || c->kind == GADGET_SCROLL) {
      NoteClick(c, cx, cy);
      PostTo(c->window, c, MSG_GADGET, GADGET_IN_RELEASE, cx, cy, qualifier);
    }
    return;
  }
  // Reached by right releases and by left releases without a capture; over a gadget these post
  // nothing.
  if (!g) PostTo(w, nullptr, MSG_POINTER, 8, lx, ly, qualifier);
}

void InputMove(Window* top, int x, int y, uint16_t qualifier, int64_t nowMs) {
  if (!WindowIsLive(top)) return;
  ScreenNote(top, x, y);
  if (capture) {
    if (capture->kind == GADGET_SCROLL) {
      int ox, oy;
      OffsetInTop(capture->window, &ox, &oy);
      PostTo(capture->window, capture, MSG_GADGET, GADGET_IN_DRAG, x - ox, y - oy, qualifier);
    }
    return;
  }
  int lx = x, ly = y;
  Window* w = HitWindow(top, &lx, &ly);
  Gadget* g = PointerGadget(w, lx, ly);
  // Both old values are read before HoverSet overwrites them.
  bool wasOnGadget = hover != nullptr;
  Window* before = hoverWindow;
  HoverSet(g, w, nowMs);
  if (!g && (wasOnGadget || before != w)) {
    // HoverSet returns early when no gadget was or is hovered, so the window is recorded here.
    // Otherwise every move over the bare window would look like a change of window and post again.
    hoverWindow = w;
    PostTo(w, nullptr, MSG_POINTER, 0, lx, ly, qualifier);
  }
}

void InputLeave(Window* top) {
  // Leaving one top-level window must not drop a hover that belongs to another.
  if (hover && WindowTopLevel(hover->window) == top) {
    hover = nullptr;
    hoverPosted = true;
  }
}

void InputWheel(Window* top, int x, int y, int notches, uint16_t qualifier) {
  if (!WindowIsLive(top) || notches == 0) return;
  int lx = x, ly = y;
  Window* w = HitWindow(top, &lx, &ly);
  Msg m{};
  m.type = MSG_POINTER;
  m.address = MSG_TO_WINDOW;
  m.window = w;
  m.flags2 = 4;
  m.qualifier = qualifier;
  m.x = lx;
  m.y = ly;
  // The signed delta sits in the high 16 bits: one notch away gives 120 << 16, one towards the
  // user gives 0xFF880000. The shift is done unsigned because the delta may be negative.
  m.wheel = static_cast<int32_t>(static_cast<uint32_t>(notches * 120) << 16);
  MsgPost(m);
}

// A key or typed character for the text field being edited (key 0 with the character in param1).
static void PostEditKey(Gadget* ed, uint16_t qualifier, uint16_t key, uintptr_t ch) {
  Msg m{};
  m.type = MSG_GADGET;
  m.address = MSG_TO_WINDOW;
  m.window = ed->window;
  m.gadget = ed;
  m.inputFlags = GADGET_IN_KEY;
  m.qualifier = qualifier;
  m.key = key;
  m.param1 = ch;
  MsgPost(m);
}

void InputKey(Window* top, uint16_t vk, bool down, uint16_t qualifier) {
  Gadget* ed = GadgetEditing();
  if (ed && !WindowIsLive(ed->window)) ed = nullptr;
  if (ed) {
    if (down && EditingKey(vk)) {
      PostEditKey(ed, qualifier, vk, 0);
      return;
    }
    // Swallows both down and up, so typing in a field does not also trigger the window's key
    // handling. Other keys, such as F1, carry on to the window.
    if (TypingKey(vk)) return;
  }
  Window* kw = WindowKeyTarget();
  Window* target = top;
  // The key window wins if no top was given, if it lies within top, or if it is a pop-up;
  // otherwise top itself gets the key.
  if (kw && (!top || WindowTopLevel(kw) == top || (kw->flags & WINDOW_POPUP))) target = kw;
  if (!target || !WindowIsLive(target)) return;
  Msg m{};
  m.type = MSG_KEY;
  m.address = MSG_TO_WINDOW;
  m.window = target;
  m.inputFlags = down ? 1 : 8;
  m.qualifier = qualifier;
  m.key = vk;
  MsgPost(m);
}

void InputChar(Window* top, uint8_t ch, uint16_t qualifier) {
  Gadget* ed = GadgetEditing();
  // Control characters are dropped because keys such as Backspace and Enter already arrive through
  // InputKey and would act twice.
  if (!ed || !WindowIsLive(ed->window) || ch < 0x20) return;
  PostEditKey(ed, qualifier, 0, ch);
}

void InputText(const char* utf8, uint16_t qualifier) {
  const auto* s = reinterpret_cast<const unsigned char*>(utf8);
  for (int i = 0; s[i];) {
    unsigned c = s[i];
    if (c < 0x80) {
      InputChar(nullptr, static_cast<uint8_t>(c), qualifier);
      i++;
    } else if ((c & 0xE0) == 0xC0 && s[i + 1]) {
      // For example, the bytes C3 A9 give (3 << 6) | 0x29 = 0xE9. Code points from 0x100 up are
      // skipped whole.
      unsigned cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      if (cp < 0x100) InputChar(nullptr, static_cast<uint8_t>(cp), qualifier);
      i += 2;
    } else {
      i++;
      while (s[i] && (s[i] & 0xC0) == 0x80) i++;
    }
  }
}

bool InputOnDragBand(Window* top, int x, int y) {
  if (!WindowIsLive(top) || !(top->flags & WINDOW_FRAME)) return false;
  // The band is the top rows of the y-up frame: height 200 and band 20 cover y 180 to 199.
  if (x < 0 || x >= top->w || y < top->h - top->band || y >= top->h) return false;
  int lx = x, ly = y;
  return HitWindow(top, &lx, &ly) == top && !PointerGadget(top, lx, ly);
}

void InputCloseRequest(Window* top, uint16_t qualifier) {
  if (!WindowIsLive(top)) return;
  Gadget* g = WindowFrameGadget(top, GADGET_ID_EXIT);
  // Only a release is posted, with no press before it and no change to the gadget's flags or
  // capture.
  if (g) PostTo(top, g, MSG_GADGET, GADGET_IN_RELEASE, 0, 0, qualifier);
}

int InputIdle(int64_t nowMs) {
  if (!hover || hoverPosted || !hover->help[0]) return -1;
  int64_t due = hoverSince + INPUT_HELP_DELAY_MS;
  // A hover begun at 1000 is due at 1500, so a call at 1200 returns 300.
  if (nowMs < due) return static_cast<int>(due - nowMs);
  // Allows one request per hover; the pointer must reach a different gadget, or leave and return,
  // to arm another.
  hoverPosted = true;
  Msg m{};
  m.type = MSG_GADGET;
  m.address = MSG_TO_WINDOW;
  m.window = hover->window;
  m.gadget = hover;
  m.flags2 = GADGET_HELP_REQUEST;
  MsgPost(m);
  return -1;
}

// Reads the gadgets' window pointers, so call it while they still exist. It matches w exactly;
// child windows need calls of their own.
void InputForgetWindow(Window* w) {
  if (capture && capture->window == w) capture = nullptr;
  if (hover && hover->window == w) hover = nullptr;
  if (hoverWindow == w) hoverWindow = nullptr;
}

void InputForgetGadget(Gadget* g) {
  if (capture == g) capture = nullptr;
  if (hover == g) hover = nullptr;
}
