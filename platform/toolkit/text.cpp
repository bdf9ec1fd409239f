// Text for the toolkit through fontconfig and FreeType (see text.h).
#include "platform/toolkit/text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/toolkit/gfx.h"

namespace {

// Turns font slots into measured and drawn 8-bit text. Opening a slot asks fontconfig for a font
// file, sizes a FreeType face to the wanted cell height and stores it as a counted Font that
// several slots may share. Measuring and drawing both find their Font through FontFor and take
// glyphs from its cache, filled on first use, so a measured width agrees with the drawn one. The
// slots, the fallback font and the FreeType library are shared state, made on demand and given up
// together by FontCloseAll.
struct Glyph {
  bool loaded = false;
  int width = 0, rows = 0, left = 0, top = 0, advance = 0;
  uint8_t* coverage = nullptr;  // rows x width, top row first
};

struct Font {
  // One count for each slot holding this font, or one for the fallback pointer; FontMake hands it
  // over already at 1.
  int refs = 0;
  FT_Face face = nullptr;
  int ascent = 0, descent = 0;
  char path[512] = "";
  Glyph glyphs[256];
};

FT_Library library = nullptr;
Font* slots[FONT_SLOTS] = {};
Font* fallback = nullptr;  // used for empty slots so text never silently disappears

// Gives up one holder's share; the last one frees the glyph bitmaps and the face. Null is
// accepted, so callers can pass an empty slot. The library must still be open here, because the
// face belongs to it.
void FontRelease(Font* f) {
  if (!f || --f->refs > 0) return;
  for (auto& g : f->glyphs) free(g.coverage);
  if (f->face) FT_Done_Face(f->face);
  delete f;
}

// Faces the screens ask for by their Windows names, with the installed family of the same
// widths to fall back on: fontconfig's own guess for an unknown name is a wider face, which
// cuts the list columns' times and lengths.
struct FontFallback {
  const char* face;
  const char* fallback;
};
const FontFallback FONT_FALLBACKS[] = {{"MS Sans Serif", "Liberation Sans"}};

// Asks fontconfig for the file that serves this family name.
bool FontResolve(const char* family, bool bold, char* path, size_t size, int* index) {
  if (!FcInit()) return false;
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  // The substitute is added after the requested family, so an installed font of the requested name
  // still comes first. The name comparison is exact, including case.
  for (const FontFallback& f : FONT_FALLBACKS)
    if (strcmp(f.face, family) == 0)
      FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(f.fallback));
  FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  // FcFontMatch expects a pattern that has been through both substitutions, the user's
  // configuration first and then the defaults.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult res;
  FcPattern* match = FcFontMatch(nullptr, pat, &res);
  FcPatternDestroy(pat);
  if (!match) return false;
  FcChar8* file = nullptr;
  // The file string belongs to match, so it is copied into path before match is destroyed.
  bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
  if (ok) {
    snprintf(path, size, "%s", reinterpret_cast<const char*>(file));
    // A font collection holds several faces in one file; the index picks one, and 0 serves when
    // fontconfig gives none.
    if (FcPatternGetInteger(match, FC_INDEX, 0, index) != FcResultMatch) *index = 0;
  }
  FcPatternDestroy(match);
  return ok;
}

Font* FontMake(const FontSpec& spec) {
  if (!library && FT_Init_FreeType(&library)) return nullptr;
  char path[512];
  int index = 0;
  if (!FontResolve(spec.face ? spec.face : "sans-serif", spec.bold, path, sizeof path, &index))
    return nullptr;
  FT_Face face;
  if (FT_New_Face(library, path, index, &face)) return nullptr;
  // The height names the whole cell (ascent plus descent), as the screens' fonts do.
  FT_Size_RequestRec req = {FT_SIZE_REQUEST_TYPE_REAL_DIM, 0, spec.height << 6, 0, 0};
  // FreeType sizes are in 64ths of a pixel, so a height of 16 is requested as 1024. No Font owns
  // the face yet, so a failure has to close it here.
  if (FT_Request_Size(face, &req)) {
    FT_Done_Face(face);
    return nullptr;
  }
  auto* f = new Font;
  f->refs = 1;
  f->face = face;
  // Adding 32 before the shift rounds to the nearest pixel. With height 18, an ascender of 928
  // (14.5) gives 15 and a descender of -224 (3.5) gives 4; the sum of 19 is then cut to 18 by
  // lowering the ascent to 14.
  f->ascent = static_cast<int>((face->size->metrics.ascender + 32) >> 6);
  f->descent = static_cast<int>((-face->size->metrics.descender + 32) >> 6);
  // Rounding both up can overfill the cell: the accent room at the top goes before the
  // descenders and the underscore at the bottom, which text needs more.
  if (f->descent > spec.height / 2) f->descent = spec.height / 2;
  if (f->ascent + f->descent > spec.height) f->ascent = spec.height - f->descent;
  snprintf(f->path, sizeof f->path, "%s", path);
  return f;
}

// Tries the slot itself, then slot 1, then the built-in fallback. The result is null only when the
// fallback cannot be made either; it is then tried again at the next call.
Font* FontFor(int slot) {
  if (slot >= 0 && slot < FONT_SLOTS && slots[slot]) return slots[slot];
  if (slot != 1 && slots[1]) return slots[1];
  if (!fallback) {
    FontSpec spec;
    spec.face = "DejaVu Sans";
    spec.height = 14;
    fallback = FontMake(spec);
  }
  return fallback;
}

const Glyph* GlyphGet(Font* f, uint8_t ch) {
  Glyph& g = f->glyphs[ch];
  if (g.loaded) return &g;
  // Set before the load, so a character that fails is not tried again and stays an empty glyph
  // with advance 0.
  g.loaded = true;
  if (FT_Load_Char(f->face, ch, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT)) return &g;
  // The face has a single glyph slot that the next load overwrites, hence the copy of metrics and
  // pixels.
  FT_GlyphSlot s = f->face->glyph;
  g.advance = static_cast<int>((s->advance.x + 32) >> 6);
  g.left = s->bitmap_left;
  g.top = s->bitmap_top;
  g.width = static_cast<int>(s->bitmap.width);
  g.rows = static_cast<int>(s->bitmap.rows);
  if (g.width > 0 && g.rows > 0 && s->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
    // The copy is packed at width bytes per row, while FreeType's rows are pitch bytes apart,
    // which may be more than the width.
    g.coverage = static_cast<uint8_t*>(malloc(static_cast<size_t>(g.width) * g.rows));
    if (g.coverage)
      for (int r = 0; r < g.rows; r++)
        memcpy(g.coverage + r * g.width, s->bitmap.buffer + r * s->bitmap.pitch, g.width);
  }
  // Without a bitmap the size becomes zero, so the drawing loop never touches the null coverage.
  // The advance stays, which is how a space still moves the pen.
  if (!g.coverage) g.width = g.rows = 0;
  return &g;
}

// A terminating zero ends the text even when len is larger: "abc" with len 5 gives 3, with len 2
// gives 2. Null text counts as empty.
int Length(const char* text, int len) {
  if (!text) return 0;
  if (len < 0) return static_cast<int>(strlen(text));
  int n = 0;
  while (n < len && text[n]) n++;
  return n;
}

}  // namespace

int FontOpen(int slot, const FontSpec& spec) {
  if (slot < 1 || slot >= FONT_SLOTS || spec.height < 4 || spec.height > 400) return 1;
  Font* f = FontMake(spec);
  if (!f) return 2;
  // The new font exists before the old one is released, so a failed open leaves the slot as it
  // was. Other slots aliased to the old font keep it.
  FontRelease(slots[slot]);
  slots[slot] = f;
  return 0;
}

int FontAlias(int slot, int fromSlot) {
  if (slot < 1 || slot >= FONT_SLOTS || fromSlot < 1 || fromSlot >= FONT_SLOTS) return 1;
  if (!slots[fromSlot]) return 1;
  if (slot == fromSlot) return 0;
  // If both slots already share this font, the count rises here and falls again in the release,
  // ending unchanged.
  slots[fromSlot]->refs++;
  FontRelease(slots[slot]);
  slots[slot] = slots[fromSlot];
  return 0;
}

const char* FontFilePath(int slot) {
  // Looks at the slot itself and not through FontFor, so a substitute font's path is not reported
  // for an empty slot.
  if (slot < 0 || slot >= FONT_SLOTS || !slots[slot]) return "";
  return slots[slot]->path;
}

int FontCellHeight(int slot) {
  Font* f = FontFor(slot);
  return f ? f->ascent + f->descent : 14;
}

int FontAscent(int slot) {
  Font* f = FontFor(slot);
  return f ? f->ascent : 11;
}

void FontCloseAll() {
  // Aliased slots each give up their own share, so a shared font is deleted once, at its last
  // slot. All faces must be gone before the library closes.
  for (auto& s : slots) {
    FontRelease(s);
    s = nullptr;
  }
  FontRelease(fallback);
  fallback = nullptr;
  if (library) FT_Done_FreeType(library);
  library = nullptr;
  FcFini();
}

int ImgTextWidth(const Img* img, const char* text, int len) {
  Font* f = FontFor(img->font);
  int n = Length(text, len), w = 0;
  if (!f) return 0;
  for (int i = 0; i < n; i++) {
    auto ch = static_cast<uint8_t>(text[i]);
    if (ch >= 0x20) w += GlyphGet(f, ch)->advance;
  }
  return w;
}

int ImgTextFit(const Img* img, const char* text, int len, int maxWidth, int* extent) {
  if (extent) *extent = 0;
  if (maxWidth < 0) return -1;
  Font* f = FontFor(img->font);
  int n = Length(text, len), w = 0, i = 0;
  for (; f && i < n; i++) {
    auto ch = static_cast<uint8_t>(text[i]);
    int a = ch >= 0x20 ? GlyphGet(f, ch)->advance : 0;
    // Stops before the first character that would pass the limit: advances 6, 7, 6 with maxWidth
    // 13 give 2 characters and extent 13. Control characters take no width but are counted.
    if (w + a > maxWidth) break;
    w += a;
  }
  if (extent) *extent = w;
  return i;
}

namespace {

struct Clip {
  int x0, y0, x1, y1;  // y-up, exclusive ends
};

int PrintClipped(Img* img, int x, int y, const char* text, int len, Clip k) {
  Font* f = FontFor(img->font);
  int n = Length(text, len);
  if (!f) return 0;
  int width = ImgTextWidth(img, text, n);
  int cell = f->ascent + f->descent;
  // The background pen goes behind the whole cell, as opaque text does on every screen here.
  uint32_t fore = img->pen[1];
  int mode = img->mode;
  // The fill paints with pen 1, so the background colour is lent to it and copy mode is forced
  // while the cell is filled.
  img->mode = IMG_MODE_COPY;
  ImgSetPen(img, 1, img->pen[0]);
  int fx0 = std::max(x, k.x0), fy0 = std::max(y, k.y0);
  int fx1 = std::min(x + width, k.x1), fy1 = std::min(y + cell, k.y1);
  ImgDrawRectFill(img, fx0, fy0, fx1 - fx0, fy1 - fy0);
  // The text pen must be back before penArgb[1] is read below, or the glyphs would take the
  // background colour.
  ImgSetPen(img, 1, fore);
  img->mode = mode;
  int base = y + f->descent, pen = x;
  int inkX0 = x, inkX1 = x;  // columns the glyphs reached (overhangs included)
  uint32_t argb = img->penArgb[1];
  for (int i = 0; i < n; i++) {
    auto ch = static_cast<uint8_t>(text[i]);
    if (ch < 0x20) continue;
    const Glyph* g = GlyphGet(f, ch);
    for (int r = 0; r < g->rows; r++) {
      // Glyph rows run downwards while y runs up: with y 10, descent 4 and top 9 the baseline is
      // 14 and row 0 lands on y 22.
      int yy = base + g->top - 1 - r;
      if (yy < fy0 || yy >= fy1 || yy < 0 || yy >= img->h) continue;  // inside the cell
      const uint8_t* cov = g->coverage + r * g->width;
      int x0 = pen + g->left;
      int left = std::max(0, k.x0), right = std::min(img->w, k.x1);
      // Only columns c0 to c1 lie inside both clip and image; a glyph 8 wide starting at -2 with
      // left edge 0 draws columns 2 to 7.
      int c0 = x0 < left ? left - x0 : 0, c1 = x0 + g->width > right ? right - x0 : g->width;
      if (c0 >= c1) continue;
      // Memory row 0 is the top of the picture, so y is flipped: in an image 100 high, y 99 is row
      // 0.
      uint32_t* row = img->px + static_cast<size_t>(img->h - 1 - yy) * img->w + x0;
      for (int c = c0; c < c1; c++) {
        int a = cov[c];
        if (a == 0) continue;
        if (a == 255) {
          row[c] = argb;
          continue;
        }
        uint32_t d = row[c], out = 0xFF000000u;
        for (int s = 0; s < 24; s += 8) {
          uint32_t fg = (argb >> s) & 0xFF, bg = (d >> s) & 0xFF;
          // Adding 127 rounds to nearest: coverage 128 of 255 over 0 gives 32767 / 255 = 128. The
          // result is always opaque.
          out |= ((fg * a + bg * (255 - a) + 127) / 255) << s;
        }
        row[c] = out;
      }
      inkX0 = std::min(inkX0, x0 + c0);
      inkX1 = std::max(inkX1, x0 + c1);
    }
    pen += g->advance;
  }
  // The glyph pixels were written straight into px, so their area is reported here, including ink
  // that overhangs the cell sideways.
  if (inkX1 > inkX0) ImgDirtyRect(img, inkX0, fy0, inkX1 - inkX0, fy1 - fy0);
  // Moves by the full width even when clipping hid part of the text, so a following ImgPrintf
  // continues in the right place.
  img->penX = x + width;
  img->penY = y;
  return width;
}

}  // namespace

int ImgPrintXY(Img* img, int x, int y, const char* text, int len) {
  return PrintClipped(img, x, y, text, len, Clip{0, 0, img->w, img->h});
}

int ImgPrintClipXY(Img* img, int x, int y, const char* text, int len, int cx, int cy, int cw,
                   int ch) {
  return PrintClipped(img, x, y, text, len, Clip{cx, cy, cx + cw, cy + ch});
}

int ImgVPrintfXY(Img* img, int x, int y, const char* fmt, va_list ap) {
  char buf[1024];
  // Longer output is cut to 1023 characters and still ends in a zero.
  vsnprintf(buf, sizeof buf, fmt, ap);
  return ImgPrintXY(img, x, y, buf);
}

int ImgPrintf(Img* img, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int w = ImgVPrintfXY(img, img->penX, img->penY, fmt, ap);
  va_end(ap);
  return w;
}

int ImgPrintfXY(Img* img, int x, int y, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int w = ImgVPrintfXY(img, x, y, fmt, ap);
  va_end(ap);
  return w;
}
