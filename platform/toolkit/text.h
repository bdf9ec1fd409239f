// Text for the toolkit: font slots opened by face name through fontconfig, antialiased FreeType
// glyphs drawn with the background pen behind them, and the measurements the screens need.
// Text is 8-bit (Latin-1); control characters are not drawn. Main thread only.
#pragma once
#include <cstdarg>
#include <cstdint>

struct Img;

enum { FONT_SLOTS = 16 };

struct FontSpec {
  const char* face = "Arial";  // family name as the screens ask for it ("Arial", "MS Sans Serif")
  int height = 16;             // cell height in pixels (ascent + descent)
  bool bold = false;
};

// Opens a face into slot (1..FONT_SLOTS-1), replacing what was there. 0 on success; 1 for a bad
// slot or height, 2 when no usable face was found (slot unchanged).
int FontOpen(int slot, const FontSpec& spec);
// Makes slot show the same font as fromSlot. 0 on success, 1 when either is bad or fromSlot empty.
int FontAlias(int slot, int fromSlot);
// The file fontconfig chose for slot, or "" when the slot is empty (tests, diagnostics).
const char* FontFilePath(int slot);
// Cell height, ascent of the font in slot (the default font when the slot is empty).
int FontCellHeight(int slot);
int FontAscent(int slot);
// Releases every face (shutdown). Slots become empty. Cannot fail.
void FontCloseAll();

// Draws text (up to len bytes, -1 = to the terminating zero) with its cell's lower-left corner at
// (x, y): the cell is first filled with pen 0, then the glyphs blended in pen 1. The current
// point moves to the end of the text. Returns the width drawn.
int ImgPrintXY(Img* img, int x, int y, const char* text, int len = -1);
// The same, with the cell and the glyphs kept inside the cw x ch rectangle at (cx, cy) (a caption
// on a button smaller than the font's cell). Returns the width the whole text takes.
int ImgPrintClipXY(Img* img, int x, int y, const char* text, int len, int cx, int cy, int cw,
                   int ch);
// Formatted text at the current point (the format is always a program constant).
int ImgPrintf(Img* img, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int ImgPrintfXY(Img* img, int x, int y, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
int ImgVPrintfXY(Img* img, int x, int y, const char* fmt, va_list ap)
    __attribute__((format(printf, 4, 0)));

// Width in pixels of text (len -1 = to the zero) in the Img's current font. Cannot fail.
int ImgTextWidth(const Img* img, const char* text, int len = -1);
// Number of leading characters of text that fit in maxWidth pixels in the current font; their
// width goes to *extent when given. -1 (and extent 0) for a negative maxWidth.
int ImgTextFit(const Img* img, const char* text, int len, int maxWidth, int* extent);
