// Toolkit gadgets: creation, drawing, text editing, scrolling and help bubbles (see gadget.h).
#include "platform/toolkit/gadget.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/toolkit/gfx.h"
#include "platform/toolkit/input.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/png.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/window.h"

namespace {

// Palette roles of a selected button: the accent of an active title band, white ink on it.
enum { GADGET_PAL_ON_FACE = 19, GADGET_PAL_ON_INK = 0 };

Gadget* editing = nullptr;  // the text field the keyboard goes to
// At most one bubble exists at a time. QHelpWindowGadgetShow deletes the old one before it makes
// another, and null means none is showing.
Window* bubble = nullptr;

void Fill(Img* img, int x, int y, int w, int h, int pal) {
  ImgSetPen(img, 1, ImgPal(pal));
  ImgDrawRectFill(img, x, y, w, h);
}

// A one-pixel bevel: light top and left, dark bottom and right when raised.
void Bevel(Img* img, int x, int y, int w, int h, bool raised) {
  if (w < 2 || h < 2) return;
  // Rows count upward in this toolkit, so y + h - 1 is the top edge and y the bottom one. The
  // edges overlap at the corners and the later fill wins, so changing the order of the four
  // changes the corner pixels.
  Fill(img, x, y + h - 1, w, 1, raised ? 16 : 14);
  Fill(img, x, y, 1, h, raised ? 16 : 14);
  Fill(img, x, y, w, 1, raised ? 14 : 16);
  Fill(img, x + w - 1, y, 1, h, raised ? 14 : 16);
}

// A filled triangle pointing right (dir 1) or left (dir -1) of height 2r+1 at column x0.
void Triangle(Img* img, int x0, int cy, int r, int dir) {
  for (int i = 0; i <= r; i++) {
    int half = r - i;
    ImgDrawRectFill(img, x0 + dir * i, cy - half, 1, 2 * half + 1);
  }
}

void SymbolDraw(Img* img, GadgetSymbol s, int x, int y, int w, int h, int ink) {
  int cx = x + w / 2, cy = y + h / 2;
  // The radius is a quarter of the shorter side but at least 2, so tiny buttons still show a mark.
  // A 24 by 24 button gives r = 6: the play triangle is 13 rows high at its base and runs from cx
  // - 3 to cx + 3.
  int r = std::max(2, std::min(w, h) / 4);
  ImgSetPen(img, 1, ImgPal(ink));
  switch (s) {
    case SYMBOL_PLAY: Triangle(img, cx - r / 2, cy, r, 1); break;
    case SYMBOL_STOP: ImgDrawRectFill(img, cx - r + 1, cy - r + 1, 2 * r - 1, 2 * r - 1); break;
    case SYMBOL_PAUSE:
      ImgDrawRectFill(img, cx - r + 1, cy - r, r - 1, 2 * r + 1);
      ImgDrawRectFill(img, cx + 1, cy - r, r - 1, 2 * r + 1);
      break;
    case SYMBOL_FORWARD:
      Triangle(img, cx - r, cy, r, 1);
      Triangle(img, cx, cy, r, 1);
      break;
    case SYMBOL_BACK:
      Triangle(img, cx + r, cy, r, -1);
      Triangle(img, cx, cy, r, -1);
      break;
    case SYMBOL_CLOSE:
      for (int d = -3; d <= 3; d++) {
        ImgDrawRectFill(img, cx + d, cy + d, 2, 1);
        ImgDrawRectFill(img, cx + d, cy - d, 2, 1);
      }
      break;
    case SYMBOL_MINIMISE: ImgDrawRectFill(img, cx - 4, y + 3, 8, 2); break;
    case SYMBOL_NONE: break;
  }
}

// Scroller geometry in the window frame: arrow box size, the track and the knob.
struct ScrollGeom {
  int arrow, trackY, trackH, knobY, knobH, maxTop;
};

ScrollGeom ScrollGeomOf(const Gadget* g) {
  ScrollGeom s;
  // Limiting the arrow box to a third of the height leaves at least a third for the track, even in
  // a short scroller.
  s.arrow = std::min(g->w, g->h / 3);
  s.trackY = g->y + s.arrow;
  s.trackH = std::max(0, g->h - 2 * s.arrow);
  s.maxTop = std::max(0, g->scrollTotal - g->scrollPage);
  int top = std::clamp(g->scrollTop, 0, s.maxTop);
  // With everything on one page the knob fills the whole track. Returning here also keeps the
  // division by maxTop below from dividing by zero.
  if (s.maxTop == 0) {
    s.knobH = s.trackH;
    s.knobY = s.trackY;
    return s;
  }
  s.knobH = std::clamp(s.trackH * g->scrollPage / std::max(1, g->scrollTotal), 6, s.trackH);
  int range = s.trackH - s.knobH;
  // Scales the position to the knob's free travel, in 64 bits because the product can outgrow an
  // int. With trackH 88, knobH 22, maxTop 75 and top 30, range is 66 and off is 26.
  int off = static_cast<int>(static_cast<int64_t>(range) * top / s.maxTop);
  // scrollTop counts downward from the top while y grows upward, so the offset is taken from the
  // track's upper end. In the example above, knobY is trackY + 88 - 26 - 22, or trackY + 40.
  s.knobY = s.trackY + s.trackH - off - s.knobH;
  return s;
}

void ScrollDraw(Gadget* g) {
  Img* img = &g->window->img;
  ScrollGeom s = ScrollGeomOf(g);
  Fill(img, g->x, g->y, g->w, g->h, 10);
  Fill(img, g->x, g->y + g->h - s.arrow, g->w, s.arrow, 18);
  Bevel(img, g->x, g->y + g->h - s.arrow, g->w, s.arrow, true);
  Fill(img, g->x, g->y, g->w, s.arrow, 18);
  Bevel(img, g->x, g->y, g->w, s.arrow, true);
  ImgSetPen(img, 1, ImgPal(11));
  int cx = g->x + g->w / 2;
  int ua = g->y + g->h - s.arrow / 2, da = g->y + s.arrow / 2;
  for (int i = 0; i < 3 && 2 * i + 1 <= g->w - 2; i++) {  // small up and down marks
    ImgDrawRectFill(img, cx - i, ua + 1 - i, 2 * i + 1, 1);
    ImgDrawRectFill(img, cx - i, da - 1 + i, 2 * i + 1, 1);
  }
  Fill(img, g->x + 1, s.knobY, std::max(1, g->w - 2), s.knobH, 12);
  Bevel(img, g->x + 1, s.knobY, std::max(2, g->w - 2), s.knobH, true);
}

// The visible part of a text field: the first shown character keeps the caret in view.
int TextFirstShown(const Gadget* g, const Img* img, int room) {
  // The start is worked out afresh on each draw and stored nowhere. With characters 8 pixels wide,
  // a room of 50 and the caret at 10, the loop stops at first = 4, where the 48 pixels before the
  // caret fit.
  int first = 0;
  while (first < g->caret && ImgTextWidth(img, g->text + first, g->caret - first) > room) first++;
  return first;
}

void TextDraw(Gadget* g) {
  Img* img = &g->window->img;
  int room = g->w - 5;
  int cell = FontCellHeight(img->font);
  int ty = g->y + (g->h - cell) / 2;
  // The flag and the pointer must agree before a caret is drawn, so clearing either one is enough
  // to make it vanish on the next draw.
  bool edit = (g->flags & GADGET_EDITING) && editing == g;
  int first = edit ? TextFirstShown(g, img, room) : 0;
  int n = ImgTextFit(img, g->text + first, -1, room, nullptr);
  ImgSetPen(img, 0, ImgPal(0));
  ImgSetPen(img, 1, ImgPal(11));
  ImgPrintXY(img, g->x + 3, ty, g->text + first, n);
  if (edit) {
    int cx = g->x + 3 + ImgTextWidth(img, g->text + first, g->caret - first);
    // The min keeps the caret off the right bevel column at x + w - 1.
    Fill(img, std::min(cx, g->x + g->w - 2), ty + 1, 1, cell - 2, 11);
  }
}

void LookDraw(Gadget* g) {
  Img* img = &g->window->img;
  int x = g->x, y = g->y, w = g->w, h = g->h;
  bool sel = g->flags & GADGET_SELECTED, pressed = g->flags & GADGET_PRESSED;
  switch (g->kind) {
    case GADGET_BUTTON:
    case GADGET_TOGGLE:
    case GADGET_RADIO:
    case GADGET_FRAME:
      if (w <= 0 || h <= 0) return;
      {
        // Selected reads at a glance: pressed in twice over, the accent face, light ink. A
        // button only held down keeps the grey face.
        bool on = sel && g->kind != GADGET_FRAME;
        int face = on ? GADGET_PAL_ON_FACE : pressed ? 17 : 18;
        int ink = on ? GADGET_PAL_ON_INK : 11;
        Fill(img, x, y, w, h, face);
        Bevel(img, x, y, w, h, !(sel || pressed));
        if (on) Bevel(img, x + 1, y + 1, w - 2, h - 2, false);
        SymbolDraw(img, g->symbol, x, y, w, h, ink);
        if (!g->caption[0]) return;
        int cw = ImgTextWidth(img, g->caption);
        ImgSetPen(img, 0, ImgPal(face));
        ImgSetPen(img, 1, ImgPal(ink));
        // Kept inside the bevel: the small filter and logger buttons are lower than a cell.
        ImgPrintClipXY(img, x + (w - cw) / 2, y + (h - FontCellHeight(img->font)) / 2, g->caption,
                       -1, x + 1, y + 1, w - 2, h - 2);
      }
      return;
    case GADGET_CHECKBOX: {
      // The box takes at most 15 pixels of the width, and the caption starts 4 pixels to its
      // right.
      int bw = std::min(w, 15);
      Fill(img, x, y, bw, h, 0);
      if (sel) {
        Fill(img, x, y, bw, h, 11);
        Fill(img, x + 2, y + 2, bw - 4, h - 4, 8);
      } else {
        Bevel(img, x, y, bw, h, false);
      }
      if (g->caption[0]) {
        ImgSetPen(img, 0, ImgPal(18));
        ImgSetPen(img, 1, ImgPal(11));
        ImgPrintXY(img, x + bw + 4, y + (h - FontCellHeight(img->font)) / 2, g->caption);
      }
      return;
    }
    case GADGET_TEXT:
      Fill(img, x, y, w, h, 0);
      Bevel(img, x, y, w, h, false);
      TextDraw(g);
      return;
    case GADGET_LIST: {
      Fill(img, x, y, w, h, 0);
      // The caption band sits above the list, outside the gadget's own rectangle, and shrinks to
      // the room left below the top of the window. With 2 rows or fewer it is left out.
      int band = std::min(static_cast<int>(WINDOW_BAND), WindowInnerHeight(g->window) - (y + h));
      if (band > 2) {
        Fill(img, x, y + h, w, band, 10);
        Bevel(img, x, y + h, w, band, true);
        ImgSetPen(img, 0, ImgPal(10));
        ImgSetPen(img, 1, ImgPal(11));
        int n = ImgTextFit(img, g->caption, -1, w - 4, nullptr);
        ImgPrintXY(img, x + 2, y + h + (band - FontCellHeight(img->font)) / 2, g->caption, n);
      }
      return;
    }
    case GADGET_SCROLL: ScrollDraw(g); return;
    case GADGET_BACKGROUND:
    case GADGET_CUSTOM: Fill(img, x, y, w, h, 18); return;
  }
}

void StartEdit(Gadget* g) {
  // Only one field is edited at a time. The previous one keeps its text but loses its flags, and
  // the pointer is cleared before the redraw so that it is drawn without a caret. Its owner gets
  // no TEXT_COMMITTED from this path.
  if (editing && editing != g) {
    editing->flags &= ~(GADGET_EDITING | GADGET_LOCKED);
    Gadget* old = editing;
    editing = nullptr;
    GadgetDraw(old, 0);
  }
  editing = g;
  g->flags |= GADGET_EDITING;
  // This copy is what VK_ESCAPE puts back. Limit keeps typed text short enough to fit in it whole.
  snprintf(g->undo, sizeof g->undo, "%s", g->text);
  g->caret = static_cast<int>(strlen(g->text));
}

// Leaves the text as it stands and does not redraw, so a caller that wants the caret gone from the
// screen must call GadgetDraw afterwards.
void EndEdit(Gadget* g) {
  g->flags &= ~(GADGET_EDITING | GADGET_LOCKED);
  if (editing == g) editing = nullptr;
}

// Characters a field holds: its limit, its buffer, and what Escape can give back.
int Limit(const Gadget* g) {
  return std::min({g->maxChars, g->textSize - 1, static_cast<int>(sizeof g->undo) - 1});
}

void OffsetInTop(Window* w, int* ox, int* oy) {
  int x = 0, y = 0;
  // Adds up the offsets of the nested windows and stops before the top-level one, whose own
  // position is not part of its inner frame. For a top-level window the result is 0, 0.
  for (Window* p = w; p && !WindowIsTopLevel(p); p = p->parent) {
    x += p->x;
    y += p->y;
  }
  *ox = x;
  *oy = y;
}

}  // namespace

/*=== creation ===*/

Gadget* GadgetCreate(Window* w, const GadgetSpec& spec) {
  if (!w || !WindowIsLive(w)) return nullptr;
  // A negative size is measured back from the window's inner size: with an inner width of 200, a w
  // of -10 gives 190. The gadget's x is not taken off as well.
  int gw = spec.w < 0 ? WindowInnerWidth(w) + spec.w : spec.w;
  int gh = spec.h < 0 ? WindowInnerHeight(w) + spec.h : spec.h;
  if (gw < 0 || gh < 0) return nullptr;
  // An editable buffer needs room for at least one character and the terminator.
  if (spec.kind == GADGET_TEXT && spec.text && spec.textSize < 2) return nullptr;
  auto* g = new Gadget;
  g->window = w;
  g->id = spec.id;
  g->kind = spec.kind;
  g->x = spec.x;
  g->y = spec.y;
  g->w = gw;
  g->h = gh;
  snprintf(g->help, sizeof g->help, "%s", spec.help ? spec.help : "");
  snprintf(g->caption, sizeof g->caption, "%s", spec.caption ? spec.caption : "");
  g->value = spec.value;
  g->flags = spec.selected ? uint32_t(GADGET_SELECTED) : 0u;
  g->symbol = spec.symbol;
  g->render = spec.render;
  g->face = spec.face;
  g->user = spec.user;
  g->scrollTotal = spec.scrollTotal;
  g->scrollPage = spec.scrollPage;
  g->scrollTop = spec.scrollTop;
  // A supplied buffer is not copied: edits write straight into it, so it must live as long as the
  // gadget. Without one the gadget uses its own storage.
  if (spec.text) {
    g->text = spec.text;
    g->textSize = spec.textSize;
    g->text[g->textSize - 1] = 0;
  } else {
    g->text = g->ownText;
    g->textSize = sizeof g->ownText;
  }
  g->maxChars = spec.maxChars > 0 ? spec.maxChars : g->textSize - 1;
  // Appending keeps the list in creation order, which GadgetAt relies on to let later gadgets lie
  // over earlier ones.
  if (w->lastGadget)
    w->lastGadget->next = g;
  else
    w->firstGadget = g;
  w->lastGadget = g;
  return g;
}

Gadget* GadgetScrollCreate(Window* w, uint32_t id, int x, int y, int wd, int ht, int total,
                           int page, const char* help) {
  GadgetSpec s;
  s.id = id;
  s.kind = GADGET_SCROLL;
  s.x = x, s.y = y, s.w = wd, s.h = ht;
  s.scrollTotal = total;
  s.scrollPage = page;
  s.help = help;
  return GadgetCreate(w, s);
}

void GadgetDelete(Gadget* g) {
  if (!g) return;
  Window* w = g->window;
  // Every outside reference has to go before the memory does: the edit pointer, the input code's
  // reference and the window's list link. A pointer left in editing would be followed by the next
  // StartEdit.
  if (editing == g) editing = nullptr;
  InputForgetGadget(g);
  Gadget* prev = nullptr;
  for (Gadget* q = w->firstGadget; q; prev = q, q = q->next) {
    if (q != g) continue;
    if (prev)
      prev->next = g->next;
    else
      w->firstGadget = g->next;
    // Deleting the last gadget moves the tail back to its predecessor, or to null if it was the
    // only one, so that GadgetCreate appends in the right place.
    if (w->lastGadget == g) w->lastGadget = prev;
    break;
  }
  delete g;
}

Gadget* GadgetFind(Window* w, uint32_t id) {
  for (Gadget* g = w ? w->firstGadget : nullptr; g; g = g->next)
    if (g->id == id) return g;
  return nullptr;
}

// The whole list is walked and the last match kept, so of two overlapping gadgets the one created
// later gets the hit. Unlike GadgetFind, this needs a non-null window.
Gadget* GadgetAt(Window* w, int x, int y) {
  Gadget* hit = nullptr;
  for (Gadget* g = w->firstGadget; g; g = g->next)
    if (x >= g->x && x < g->x + g->w && y >= g->y && y < g->y + g->h) hit = g;
  return hit;
}

/*=== drawing ===*/

void GadgetDraw(Gadget* g, uint32_t how) {
  if (!g || !WindowIsLive(g->window)) return;
  Img* img = &g->window->img;
  // With REDRAW_PARTIAL set, the standard look and the face are skipped and only the render
  // callback paints.
  if (!(g->flags & REDRAW_PARTIAL)) {
    // Pens and mode belong to the window's image and are shared by everything that draws on it, so
    // they are put back before render runs.
    uint32_t p0 = img->pen[0], p1 = img->pen[1];
    int mode = img->mode;
    ImgSetMode(img, IMG_MODE_COPY);
    LookDraw(g);
    if (g->face) ImgBlit(img, g->face->px, g->face->w, g->face->h, g->x, g->y);
    ImgSetPen(img, 0, p0);
    ImgSetPen(img, 1, p1);
    ImgSetMode(img, mode);
  }
  // Runs last, so whatever the callback paints lies over the standard look, such as rows on the
  // blank area of a list.
  if (g->render) g->render(g, g->x, g->y, g->w, g->h);
}

// Repaints the text and caret alone, without the field's background or bevel.
void GadImgEditText(Gadget* g) {
  if (!g || g->kind != GADGET_TEXT) return;
  Img* img = &g->window->img;
  uint32_t p0 = img->pen[0], p1 = img->pen[1];
  TextDraw(g);
  ImgSetPen(img, 0, p0);
  ImgSetPen(img, 1, p1);
}

// Only brings page and total into range; it neither draws nor touches scrollTop, which
// ScrollGeomOf clamps whenever it is used.
void GadgetScrollSetup(Gadget* g, uint32_t how) {
  if (!g || g->kind != GADGET_SCROLL) return;
  if (g->scrollPage < 1) g->scrollPage = 1;
  if (g->scrollTotal < 0) g->scrollTotal = 0;
}

void GadgetSetText(Gadget* g, const char* text) {
  if (!g || !g->text) return;
  // Text beyond the field's limit is cut off, and null counts as empty. The undo copy stays as it
  // was, so Escape during an edit still returns to the text from StartEdit.
  int n = std::min(static_cast<int>(strlen(text ? text : "")), Limit(g));
  memmove(g->text, text ? text : "", n);  // the text may be the buffer itself
  g->text[n] = 0;
  g->caret = std::min(g->caret, n);
  if (editing == g) g->caret = n;
}

// Changes the flag only. The caller redraws, and clears the other members of a radio group itself.
void GadgetSelect(Gadget* g, bool on) {
  if (!g) return;
  if (on)
    g->flags |= GADGET_SELECTED;
  else
    g->flags &= ~GADGET_SELECTED;
}

/*=== editing ===*/

void GadgetLock(Gadget* g) {
  if (!g || g->kind != GADGET_TEXT) return;
  StartEdit(g);
  g->flags |= GADGET_LOCKED;
}

void GadgetUnLock(Gadget* g) {
  if (!g) return;
  if (g->flags & GADGET_EDITING) EndEdit(g);
  g->flags &= ~GADGET_LOCKED;
}

Gadget* GadgetEditing() { return editing; }

// Drops the pointer without touching the field's flags, its text or the screen.
void GadgetEditingRelease() { editing = nullptr; }

int GadgetCoords(Gadget* g, int which) {
  switch (which) {
    case GADGET_COORD_X: return g->x;
    case GADGET_COORD_Y: return g->y;
    case GADGET_COORD_POINTER_X: return g->clickX;
    case GADGET_COORD_POINTER_ROW: return g->clickRow;
    default: return 0;
  }
}

int32_t GadgetDefProcText(Gadget* g, Msg* m) {
  if (!g || !m || g->kind != GADGET_TEXT || m->type != MSG_GADGET) return 0;
  uint8_t in = m->inputFlags;
  // Losing the focus counts as a commit, but only if an edit was under way, so a field that
  // already ended through a key does not report twice.
  if (in & GADGET_IN_BLUR) {
    if (!(g->flags & GADGET_EDITING)) return 0;
    EndEdit(g);
    GadgetDraw(g, 0);
    return TEXT_COMMITTED;
  }
  if (in & (GADGET_IN_PRESS | GADGET_IN_RIGHT)) {
    StartEdit(g);
    GadgetDraw(g, 0);
    return 0;
  }
  if (!(in & GADGET_IN_KEY) || !(g->flags & GADGET_EDITING)) return 0;
  int len = static_cast<int>(strlen(g->text));
  // The buffer may belong to the caller and have become shorter since the last key, so the caret
  // is brought back inside the text before it is used as an index.
  g->caret = std::clamp(g->caret, 0, len);
  int32_t result = 0;
  switch (m->key) {
    case VK_RETURN:
    case VK_TAB: result = TEXT_COMMITTED; break;
    case VK_UP:
    // The extra bit lets the caller tell an arrow key from Return or Tab, for instance to move to
    // a neighbouring field.
    case VK_DOWN: result = TEXT_COMMITTED | TEXT_BY_ARROW; break;
    case VK_ESCAPE:
      snprintf(g->text, g->textSize, "%s", g->undo);
      result = TEXT_CANCELLED;
      break;
    case VK_BACK:
      if (g->caret > 0) {
        // The count includes the terminator. In "abcd" with the caret at 2, three bytes move down
        // by one, which leaves "acd" and the caret at 1.
        memmove(g->text + g->caret - 1, g->text + g->caret, len - g->caret + 1);
        g->caret--;
      }
      break;
    case VK_DELETE:
      if (g->caret < len) memmove(g->text + g->caret, g->text + g->caret + 1, len - g->caret);
      break;
    case VK_LEFT: g->caret = std::max(0, g->caret - 1); break;
    case VK_RIGHT: g->caret = std::min(len, g->caret + 1); break;
    case VK_HOME: g->caret = 0; break;
    case VK_END: g->caret = len; break;
    default: {
      // The unsigned type keeps characters from 0x80 up above the 0x20 test; as a signed char they
      // would be negative and be dropped.
      auto ch = static_cast<uint8_t>(m->param1);
      // Since len is below Limit, which is at most textSize - 1, the terminator still has a place
      // after moving up by one.
      if (ch >= 0x20 && ch != 0x7F && len < Limit(g)) {
        memmove(g->text + g->caret + 1, g->text + g->caret, len - g->caret + 1);
        g->text[g->caret++] = static_cast<char>(ch);
      }
    }
  }
  // The edit ends before the redraw, so a committed or cancelled field is painted without its
  // caret and from its first character.
  if (result) EndEdit(g);
  GadgetDraw(g, 0);
  return result;
}

/*=== scrolling ===*/

int32_t GadgetDefProcScroll(Gadget* g, Msg* m) {
  if (!g || !m || g->kind != GADGET_SCROLL || m->type != MSG_GADGET) return 0;
  ScrollGeom s = ScrollGeomOf(g);
  int old = g->scrollTop, top = std::clamp(g->scrollTop, 0, s.maxTop);
  int py = m->y;
  if (m->inputFlags & GADGET_IN_PRESS) {
    // A dragGrab of -1 means the knob is not held, so a drag that began on an arrow or the track
    // moves nothing.
    g->dragGrab = -1;
    // The upper arrow is at the high end of y and lowers scrollTop. Presses on the track beside
    // the knob move by a whole page.
    if (py >= g->y + g->h - s.arrow)
      top--;
    else if (py < g->y + s.arrow)
      top++;
    else if (py >= s.knobY + s.knobH)
      top -= g->scrollPage;
    else if (py < s.knobY)
      top += g->scrollPage;
    else
      g->dragGrab = s.knobY + s.knobH - py;  // rows between the pointer and the knob's top
  } else if ((m->inputFlags & GADGET_IN_DRAG) && g->dragGrab >= 0) {
    int range = s.trackH - s.knobH;
    int off = s.trackY + s.trackH - (py + g->dragGrab);
    // Inverts the mapping in ScrollGeomOf, and adding range / 2 rounds to the nearest position.
    // With range 66 and maxTop 75, an off of 26 gives (1950 + 33) / 66 = 30, the value that put
    // the knob there.
    if (range > 0) top = static_cast<int>((static_cast<int64_t>(off) * s.maxTop + range / 2) / range);
  } else if (m->inputFlags & GADGET_IN_RELEASE) {
    g->dragGrab = -1;
  }
  top = std::clamp(top, 0, s.maxTop);
  // The comparison is with the stored value, not the clamped one. If the content shrank so that
  // scrollTop is 90 and maxTop 75, the next event stores 75, redraws and reports SCROLL_MOVED.
  if (top == old) return 0;
  g->scrollTop = top;
  GadgetDraw(g, 0);
  return SCROLL_MOVED;
}

int32_t GadgetDefaultProc(Gadget* g, Msg* m) {
  if (!g || !m || m->type != MSG_GADGET) return 0;
  if (m->inputFlags == 0) return 0;  // help request
  switch (g->kind) {
    case GADGET_TEXT: return GadgetDefProcText(g, m);
    case GADGET_SCROLL: return GadgetDefProcScroll(g, m);
    case GADGET_BUTTON:
    // Buttons and frames act on release, while the kinds in the default case answer as soon as
    // they are pressed, with either button.
    case GADGET_FRAME: return (m->inputFlags & GADGET_IN_RELEASE) ? 1 : 0;
    default: return (m->inputFlags & (GADGET_IN_PRESS | GADGET_IN_RIGHT)) ? 1 : 0;
  }
}

/*=== help bubbles ===*/

void QHelpWindowGadgetShow(Gadget* g) {
  // The pointer is cleared before the delete, so that a call to HelpBubbleHideOver during it would
  // find no bubble to delete again. Passing null for g just hides the bubble.
  if (bubble) {
    Window* b = bubble;
    bubble = nullptr;
    WindowDelete(b);
  }
  if (!g || !g->help[0] || !WindowIsLive(g->window)) return;
  Window* top = WindowTopLevel(g->window);
  if (!top) return;
  int ox, oy;
  OffsetInTop(g->window, &ox, &oy);
  // The text is measured on a scratch image, because the window's size must be known before the
  // window exists.
  Img probe;
  probe.font = 1;
  int tw = ImgTextWidth(&probe, g->help), th = FontCellHeight(1);
  // Where the window shows on the screen: a window wider or taller than the screen, or
  // pushed past its edge, must not hide the bubble beyond it.
  int vx0 = 0, vy0 = 0, vx1 = top->w, vy1 = top->h;
  int sw, sh, sx, sy;
  if (ToolkitScreenSize(&sw, &sh)) {
    WindowScreenPos(top, &sx, &sy);
    // Converts the screen's edges into the window's frame. A window 800 wide at sx = -100 on a
    // screen 640 wide shows columns 100 to 740. Using vx0 as the lower bound for vx1 keeps the
    // range from turning inside out.
    vx0 = std::clamp(-sx, 0, top->w), vx1 = std::clamp(sw - sx, vx0, top->w);
    vy0 = std::clamp(-sy, 0, top->h), vy1 = std::clamp(sh - sy, vy0, top->h);
  }
  // The additions leave 4 pixels on each side of the text and 2 above and below, matching the
  // print position 4, 2.
  int bw = std::min(tw + 8, vx1 - vx0), bh = th + 4;
  // The max keeps the upper bound from falling under the lower one, which std::clamp does not
  // allow.
  int bx = std::clamp(ox + g->x, vx0, std::max(vx0, vx1 - bw));
  // The bubble goes 2 pixels below the gadget, or above it when there is no room. With the
  // gadget's bottom at 10, a height of 16 and vy0 at 0, by would be -8, so it flips.
  int by = oy + g->y - bh - 2;
  if (by < vy0) by = oy + g->y + g->h + 2;
  by = std::clamp(by, vy0, std::max(vy0, vy1 - bh));
  WindowSpec spec;
  spec.parent = top;
  spec.x = bx, spec.y = by, spec.w = bw, spec.h = bh;
  spec.flags = WINDOW_POPUP;
  Window* w = WindowCreate(spec);
  if (!w) return;
  Img* img = &w->img;
  Fill(img, 0, 0, bw, bh, 11);
  Fill(img, 1, 1, bw - 2, bh - 2, 20);
  ImgSetPen(img, 0, ImgPal(20));
  ImgSetPen(img, 1, ImgPal(11));
  ImgPrintXY(img, 4, 2, g->help);
  bubble = w;
}

void HelpBubbleHideOver(Window* w) {
  if (!bubble || !w) return;
  Window* top = WindowTopLevel(w);
  // The bubble is a child of its top-level window, so this matches when w is the bubble, or any
  // window under the same top-level one, even if the bubble belongs to a gadget elsewhere in it.
  for (Window* p = bubble; p; p = p->parent)
    if (p == top || p == w) {
      QHelpWindowGadgetShow(nullptr);
      return;
    }
}

Window* HelpBubbleWindow() { return bubble; }
