// The toolkit's software drawing surface: an ARGB framebuffer with two pens, a palette, copy and
// exclusive-or modes, pixel-exact lines and filled rectangles, in a y-up frame (origin lower left).
// Text drawing is in text.h; windows own one Img each (window.h).
#pragma once
#include <cstdint>

// Colour arguments: 0x80000000 + n is palette index n; anything else is a direct colour in the
// platform's byte order 0x00BBGGRR. Direct colours 1-15 show the standard 16-colour set.
enum : uint32_t { IMG_PALETTE = 0x80000000u };
constexpr uint32_t ImgPal(int n) { return IMG_PALETTE + static_cast<uint32_t>(n); }
enum { IMG_PALETTE_SIZE = 32 };

// Raster operations for ImgSetMode.
enum { IMG_MODE_XOR = 102, IMG_MODE_COPY = 204 };

// Pen numbers for ImgSetPen.
enum { IMG_PEN_BACK = 0, IMG_PEN_FORE = 1 };

struct Img {
  uint32_t* px = nullptr;  // 0xAARRGGBB, row 0 is the top row in memory
  int w = 0, h = 0;
  uint32_t pen[2] = {ImgPal(0), ImgPal(11)};  // colour arguments as given
  uint32_t penArgb[2] = {0xFFFFFFFFu, 0xFF000000u};
  int mode = IMG_MODE_COPY;
  int font = 1;         // font slot used by the text functions
  int penX = 0, penY = 0;  // current point (y up)
  // Changed area since the last ImgDirtyTake, in memory rows (x0,y0 inclusive, x1,y1 exclusive).
  int dirtyX0 = 0, dirtyY0 = 0, dirtyX1 = 0, dirtyY1 = 0;
};

// Allocates a w x h surface filled with palette colour 18. 0 on success, 1 on a bad size or no
// memory (img unchanged).
int ImgInit(Img* img, int w, int h);
// Frees the pixels; the Img becomes empty. Null or empty is ignored.
void ImgFree(Img* img);

// The ARGB value a colour argument shows (alpha always 0xFF). Cannot fail.
uint32_t ImgColourToArgb(uint32_t colour);
// Replaces palette entry n (0 <= n < IMG_PALETTE_SIZE) with an 0x00RRGGBB value; 1 if out of range.
int ImgPaletteSet(int n, uint32_t rgb);

// Sets pen 0 (background) or pen 1 (foreground). Other pen numbers are ignored.
void ImgSetPen(Img* img, int pen, uint32_t colour);
// IMG_MODE_COPY or IMG_MODE_XOR; 0 on success, 1 for any other value (mode unchanged).
int ImgSetMode(Img* img, int mode);
// Selects the font slot used by ImgPrint* and the measurements (see text.h). Cannot fail.
void ImgSetFont(Img* img, int slot);

// Moves the current point. Cannot fail.
void ImgDrawMove(Img* img, int x, int y);
// Draws a line in pen 1 from the current point to (x, y), both end points included, each pixel
// once; the current point moves to (x, y). Clipped to the surface.
void ImgDrawLine(Img* img, int x, int y);
// Fills w x h pixels with pen 1, lower-left corner at (x, y). Clipped; nothing for w or h <= 0.
void ImgDrawRectFill(Img* img, int x, int y, int w, int h);
// One pixel in pen 1 under the current mode. Clipped.
void ImgDrawPoint(Img* img, int x, int y);

// Copies an ARGB picture (row 0 at the top, sw x sh) with its lower-left corner at (x, y):
// pixels with alpha 0 are left out, the others are drawn opaque. Clipped.
void ImgBlit(Img* img, const uint32_t* src, int sw, int sh, int x, int y);
// Blends one pixel of colour argb over the surface with coverage 0-255 (text). Clipped.
void ImgBlendPixel(Img* img, int x, int y, uint32_t argb, int coverage);

// ARGB at (x, y) in the y-up frame; 0 outside the surface.
uint32_t ImgGetPixel(const Img* img, int x, int y);

// Hands out the changed area (memory rows) and clears it. Returns false when nothing changed.
bool ImgDirtyTake(Img* img, int* x0, int* y0, int* x1, int* y1);
// Marks w x h pixels from (x, y) changed (clipped), for writers of img->px. Cannot fail.
void ImgDirtyRect(Img* img, int x, int y, int w, int h);
// Marks the whole surface changed. Cannot fail.
void ImgDirtyAll(Img* img);
