// The toolkit's software drawing surface (see gfx.h).
#include "platform/toolkit/gfx.h"

#include <cstdlib>
#include <cstring>

namespace {

// A calm palette: light grey window, white lists, dark text; the roles the screens give each
// index are in the comments.
uint32_t palette[IMG_PALETTE_SIZE] = {
    0xFFFFFF,  // 0  list rows, captions: white
    0x000000,  // 1
    0x404040,  // 2
    0x1F3F8F,  // 3  date text, external events, strip trace: dark blue
    0x1E6B55,  // 4  hour-graph maximum, play tick, clock background: deep teal
    0xD2691E,  // 5  hour-graph minimum, end mark, strip top band: burnt orange
    0xC8281E,  // 6  hour-file errors, play cursor, meter peak cell: red
    0xF0D878,  // 7  hour-graph stripes, strip middle band, meter cells 8-11: pale amber
    0xB4DCB4,  // 8  highlighted row, strip bottom band, meter cells 0-7: soft green
    0x7F7F7F,  // 9
    0xEEF1F5,  // 10 Length column, groove lower line, sunken frame light edge: near white
    0x23272D,  // 11 labels, default event text, groove upper line: near black
    0x9098A4,  // 12 scroller knob, frames: mid grey
    0x9C1C8C,  // 13 dead air: plum
    0x5A6270,  // 14 button shadow
    0x1E8C3C,  // 15 program restored, start mark: green
    0xF8F8F8,  // 16 button highlight
    0xC4CAD2,  // 17 pressed button face
    0xD6DAE0,  // 18 window background: light grey
    0x3C6EB4,  // 19 title band of an active window
    0xFFFFE1,  // 20 help bubble
    0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000,
    0x000000, 0x000000, 0x000000, 0x000000,
};

// The standard 16-colour set for direct colours 0-15 (event colour overrides).
const uint32_t STANDARD16[16] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

inline void Touch(Img* img, int col, int row) {
  if (img->dirtyX1 <= img->dirtyX0 || img->dirtyY1 <= img->dirtyY0) {
    img->dirtyX0 = col;
    img->dirtyY0 = row;
    img->dirtyX1 = col + 1;
    img->dirtyY1 = row + 1;
    return;
  }
  if (col < img->dirtyX0) img->dirtyX0 = col;
  if (row < img->dirtyY0) img->dirtyY0 = row;
  if (col >= img->dirtyX1) img->dirtyX1 = col + 1;
  if (row >= img->dirtyY1) img->dirtyY1 = row + 1;
}

void TouchRect(Img* img, int c0, int r0, int c1, int r1) {  // exclusive ends, non-empty
  Touch(img, c0, r0);
  Touch(img, c1 - 1, r1 - 1);
}

inline void PutPixel(Img* img, int x, int y) {
  if (x < 0 || y < 0 || x >= img->w || y >= img->h) return;
  int row = img->h - 1 - y;
  uint32_t* p = img->px + static_cast<size_t>(row) * img->w + x;
  if (img->mode == IMG_MODE_XOR)
    *p ^= img->penArgb[1] & 0x00FFFFFFu;
  else
    *p = img->penArgb[1];
  Touch(img, x, row);
}

}  // namespace

int ImgInit(Img* img, int w, int h) {
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return 1;
  auto* px = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * static_cast<size_t>(w) * h));
  if (!px) return 1;
  ImgFree(img);
  *img = Img{};
  img->px = px;
  img->w = w;
  img->h = h;
  img->penArgb[0] = ImgColourToArgb(img->pen[0]);
  img->penArgb[1] = ImgColourToArgb(img->pen[1]);
  uint32_t bg = ImgColourToArgb(ImgPal(18));
  for (size_t i = 0; i < static_cast<size_t>(w) * h; i++) px[i] = bg;
  ImgDirtyAll(img);
  return 0;
}

void ImgFree(Img* img) {
  if (!img) return;
  free(img->px);
  img->px = nullptr;
  img->w = img->h = 0;
  img->dirtyX0 = img->dirtyY0 = img->dirtyX1 = img->dirtyY1 = 0;
}

uint32_t ImgColourToArgb(uint32_t colour) {
  uint32_t rgb;
  if (colour & IMG_PALETTE) {
    uint32_t n = colour & 0x7FFFFFFFu;
    rgb = n < IMG_PALETTE_SIZE ? palette[n] : 0x000000;
  } else if (colour < 16) {
    rgb = STANDARD16[colour];
  } else {  // 0x00BBGGRR
    rgb = ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
  }
  return 0xFF000000u | rgb;
}

int ImgPaletteSet(int n, uint32_t rgb) {
  if (n < 0 || n >= IMG_PALETTE_SIZE) return 1;
  palette[n] = rgb & 0xFFFFFF;
  return 0;
}

void ImgSetPen(Img* img, int pen, uint32_t colour) {
  if (pen != 0 && pen != 1) return;
  img->pen[pen] = colour;
  img->penArgb[pen] = ImgColourToArgb(colour);
}

int ImgSetMode(Img* img, int mode) {
  if (mode != IMG_MODE_COPY && mode != IMG_MODE_XOR) return 1;
  img->mode = mode;
  return 0;
}

void ImgSetFont(Img* img, int slot) { img->font = slot; }

void ImgDrawMove(Img* img, int x, int y) {
  img->penX = x;
  img->penY = y;
}

void ImgDrawPoint(Img* img, int x, int y) { PutPixel(img, x, y); }

void ImgDrawLine(Img* img, int x1, int y1) {
  int x0 = img->penX, y0 = img->penY;
  img->penX = x1;
  img->penY = y1;
  if (!img->px) return;
  // Bresenham: every pixel exactly once, so an exclusive-or line drawn twice leaves no trace.
  int dx = abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  int dy = -abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    PutPixel(img, x0, y0);
    if (x0 == x1 && y0 == y1) break;
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

void ImgDrawRectFill(Img* img, int x, int y, int w, int h) {
  if (!img->px || w <= 0 || h <= 0) return;
  int x0 = x < 0 ? 0 : x, x1 = x + w > img->w ? img->w : x + w;
  int y0 = y < 0 ? 0 : y, y1 = y + h > img->h ? img->h : y + h;
  if (x0 >= x1 || y0 >= y1) return;
  uint32_t c = img->penArgb[1];
  int r0 = img->h - y1, r1 = img->h - y0;
  for (int r = r0; r < r1; r++) {
    uint32_t* p = img->px + static_cast<size_t>(r) * img->w;
    if (img->mode == IMG_MODE_XOR)
      for (int i = x0; i < x1; i++) p[i] ^= c & 0x00FFFFFFu;
    else
      for (int i = x0; i < x1; i++) p[i] = c;
  }
  TouchRect(img, x0, r0, x1, r1);
}

void ImgBlit(Img* img, const uint32_t* src, int sw, int sh, int x, int y) {
  if (!img->px || !src || sw <= 0 || sh <= 0) return;
  int top = y + sh - 1;  // y-up row of the picture's first line
  int c0 = x < 0 ? 0 : x, c1 = x + sw > img->w ? img->w : x + sw;
  if (c0 >= c1) return;
  for (int sr = 0; sr < sh; sr++) {
    int yy = top - sr;
    if (yy < 0 || yy >= img->h) continue;
    int row = img->h - 1 - yy;
    uint32_t* d = img->px + static_cast<size_t>(row) * img->w;
    const uint32_t* s = src + static_cast<size_t>(sr) * sw - x;
    for (int c = c0; c < c1; c++)
      if (s[c] >> 24) d[c] = s[c] | 0xFF000000u;
    Touch(img, c0, row);
    Touch(img, c1 - 1, row);
  }
}

void ImgBlendPixel(Img* img, int x, int y, uint32_t argb, int coverage) {
  if (coverage <= 0 || x < 0 || y < 0 || x >= img->w || y >= img->h) return;
  int row = img->h - 1 - y;
  uint32_t* p = img->px + static_cast<size_t>(row) * img->w + x;
  if (coverage >= 255) {
    *p = argb | 0xFF000000u;
  } else {
    uint32_t d = *p, out = 0xFF000000u;
    for (int s = 0; s < 24; s += 8) {
      uint32_t a = (argb >> s) & 0xFF, b = (d >> s) & 0xFF;
      out |= ((a * coverage + b * (255 - coverage) + 127) / 255) << s;
    }
    *p = out;
  }
  Touch(img, x, row);
}

uint32_t ImgGetPixel(const Img* img, int x, int y) {
  if (!img->px || x < 0 || y < 0 || x >= img->w || y >= img->h) return 0;
  return img->px[static_cast<size_t>(img->h - 1 - y) * img->w + x];
}

bool ImgDirtyTake(Img* img, int* x0, int* y0, int* x1, int* y1) {
  if (img->dirtyX1 <= img->dirtyX0 || img->dirtyY1 <= img->dirtyY0) return false;
  *x0 = img->dirtyX0;
  *y0 = img->dirtyY0;
  *x1 = img->dirtyX1;
  *y1 = img->dirtyY1;
  img->dirtyX0 = img->dirtyY0 = img->dirtyX1 = img->dirtyY1 = 0;
  return true;
}

void ImgDirtyRect(Img* img, int x, int y, int w, int h) {
  int x0 = x < 0 ? 0 : x, x1 = x + w > img->w ? img->w : x + w;
  int y0 = y < 0 ? 0 : y, y1 = y + h > img->h ? img->h : y + h;
  if (x0 >= x1 || y0 >= y1) return;
  TouchRect(img, x0, img->h - y1, x1, img->h - y0);
}

void ImgDirtyAll(Img* img) {
  img->dirtyX0 = 0;
  img->dirtyY0 = 0;
  img->dirtyX1 = img->w;
  img->dirtyY1 = img->h;
}
