// The toolkit's drawing surface, text and PNG pictures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/toolkit/gfx.h"
#include "platform/toolkit/png.h"
#include "platform/toolkit/text.h"

namespace {

// These tests draw into a small in-memory picture and read single pixels back, so each drawing
// rule is checked as an exact colour at an exact place. Drawing calls count y upward from the
// lower-left corner, while the pixel array starts at the top row, so y and row are related by row
// = h - 1 - y. The surface carries the pens, mode, pen position and changed area from call to
// call, which makes the order of calls matter. Fonts live in numbered slots outside the surface,
// and the PNG tests work in a temporary folder of their own.
class Surface : public ::testing::Test {
 protected:
  // The sides are unequal so that a swap of width and height shows up.
  void SetUp() override { ASSERT_EQ(ImgInit(&img, 64, 48), 0); }
  void TearDown() override { ImgFree(&img); }
  // Returns a copy, so a picture taken before drawing stays as it was for a later comparison. It
  // relies on rows lying back to back, w pixels each, with no padding.
  std::vector<uint32_t> Pixels() const { return std::vector<uint32_t>(img.px, img.px + img.w * img.h); }
  Img img;
};

TEST_F(Surface, ColoursResolveFromPaletteAndPlatformOrder) {
  EXPECT_EQ(ImgColourToArgb(0xFFF0DC), 0xFFDCF0FFu) << "0x00BBGGRR: red DC, green F0, blue FF";
  EXPECT_EQ(ImgColourToArgb(0x0000FF), 0xFFFF0000u);
  EXPECT_EQ(ImgColourToArgb(ImgPal(0)), 0xFFFFFFFFu);
  EXPECT_EQ(ImgColourToArgb(12), 0xFF0000FFu) << "direct colours 1-15 are the standard set";
  EXPECT_NE(ImgColourToArgb(ImgPal(18)), ImgColourToArgb(ImgPal(11)));
  // An unknown mode is refused with 1 and the mode in force stays as it was.
  EXPECT_EQ(ImgSetMode(&img, 5), 1);
  EXPECT_EQ(img.mode, IMG_MODE_COPY);
}

TEST_F(Surface, OriginIsLowerLeftAndYGoesUp) {
  ImgSetPen(&img, 1, 0x0000FF);
  // Covers columns 6 to 8 and y 22 to 23, which are memory rows 25 and 24. The checks below also
  // look one row beyond each side, rows 23 and 26, to catch a rectangle that is too tall or
  // shifted.
  ImgDrawRectFill(&img, 6, 22, 3, 2);
  // Memory row 0 is the top: y 22 and 23 are rows h-23 and h-24.
  EXPECT_EQ(img.px[(48 - 1 - 22) * 64 + 6], 0xFFFF0000u);
  EXPECT_EQ(img.px[(48 - 1 - 23) * 64 + 8], 0xFFFF0000u);
  EXPECT_NE(img.px[(48 - 1 - 24) * 64 + 6], 0xFFFF0000u);
  EXPECT_NE(img.px[(48 - 1 - 21) * 64 + 6], 0xFFFF0000u);
  EXPECT_EQ(ImgGetPixel(&img, 6, 22), 0xFFFF0000u);
}

TEST_F(Surface, LinesIncludeBothEndPointsAndDrawEachPixelOnce) {
  struct Case { int x0, y0, x1, y1, pixels; };
  // The expected count is the longer of the two distances plus one: (30,2) to (10,9) spans 20
  // columns and 7 rows, so 21 pixels. The last case asks for columns 60 to 70, but only 60 to 63
  // exist, which leaves 4.
  static const Case CASES[] = {
      {5, 5, 5, 5, 1}, {2, 3, 12, 3, 11}, {4, 1, 4, 30, 30}, {0, 0, 20, 20, 21},
      {30, 2, 10, 9, 21}, {60, 47, 50, 0, 48}, {60, 10, 70, 10, 4},  // clipped at the edge
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1);
    ImgSetPen(&img, 1, ImgPal(18));
    // Repaints the whole surface so that the line of the previous case is not counted again. Fill
    // and line both use pen 1, so its colour has to be changed between them.
    ImgDrawRectFill(&img, 0, 0, 64, 48);
    ImgSetPen(&img, 1, ImgPal(6));
    ImgDrawMove(&img, c.x0, c.y0);
    ImgDrawLine(&img, c.x1, c.y1);
    int n = 0;
    for (uint32_t p : Pixels()) n += p == ImgColourToArgb(ImgPal(6));
    EXPECT_EQ(n, c.pixels);
    if (c.x0 < 64) {
      EXPECT_EQ(ImgGetPixel(&img, c.x0, c.y0), ImgColourToArgb(ImgPal(6)));
    }
    if (c.x1 < 64) {
      EXPECT_EQ(ImgGetPixel(&img, c.x1, c.y1), ImgColourToArgb(ImgPal(6)));
    }
    // The pen moves to the requested end point even when that lies off the surface, here x 70, so
    // a following line continues from the true position.
    EXPECT_EQ(img.penX, c.x1);
    EXPECT_EQ(img.penY, c.y1);
  }
}

TEST_F(Surface, ExclusiveOrLineDrawnTwiceVanishesExactly) {
  // A picture with structure under the line, so a wrong pixel shows.
  for (int i = 0; i < 48; i++) {
    ImgSetPen(&img, 1, ImgPal(i % 19));
    ImgDrawRectFill(&img, 0, i, 64, 1);
  }
  std::vector<uint32_t> before = Pixels();
  // A second exclusive-or with the same colour undoes the first, also where lines cross. The
  // one-point line matters because a pixel drawn twice within one call would cancel itself.
  static const int LINES[][4] = {{3, 15, 60, 45}, {64 - 1, 0, 0, 47}, {10, 10, 10, 40}, {7, 7, 7, 7}};
  ImgSetPen(&img, 1, ImgPal(18));
  ASSERT_EQ(ImgSetMode(&img, IMG_MODE_XOR), 0);
  for (const auto& l : LINES) {
    ImgDrawMove(&img, l[0], l[1]);
    ImgDrawLine(&img, l[2], l[3]);
  }
  // Without this check, a line call that drew nothing would pass the comparison after the second
  // pass.
  EXPECT_NE(Pixels(), before) << "the first pass must change the picture";
  for (const auto& l : LINES) {
    ImgDrawMove(&img, l[0], l[1]);
    ImgDrawLine(&img, l[2], l[3]);
  }
  EXPECT_EQ(Pixels(), before);
  ImgDrawRectFill(&img, 5, 5, 20, 20);
  ImgDrawRectFill(&img, 5, 5, 20, 20);
  EXPECT_EQ(Pixels(), before);
}

TEST_F(Surface, RectFillClipsAndTracksTheChangedArea) {
  int x0, y0, x1, y1;
  // A new surface counts as changed. Taking the area also clears it, so the second call finds
  // nothing.
  ASSERT_TRUE(ImgDirtyTake(&img, &x0, &y0, &x1, &y1));
  EXPECT_FALSE(ImgDirtyTake(&img, &x0, &y0, &x1, &y1));
  ImgSetPen(&img, 1, ImgPal(3));
  // The request spans x -5 to 4 and y -5 to 2; clipping leaves x 0 to 4 and y 0 to 2. The reported
  // upper bounds are exclusive, hence 5 and 48.
  ImgDrawRectFill(&img, -5, -5, 10, 8);  // lower-left corner off the surface
  ASSERT_TRUE(ImgDirtyTake(&img, &x0, &y0, &x1, &y1));
  EXPECT_EQ(x0, 0);
  EXPECT_EQ(x1, 5);
  EXPECT_EQ(y0, 48 - 3);  // rows 45-47 in memory are y 0-2
  EXPECT_EQ(y1, 48);
  // A rectangle of zero width draws nothing and must not mark an area as changed.
  ImgDrawRectFill(&img, 10, 10, 0, 5);
  EXPECT_FALSE(ImgDirtyTake(&img, &x0, &y0, &x1, &y1));
}

TEST(Text, FacesResolveByTheNamesTheScreensUse) {
  struct Case { const char* face; const char* file; };
  static const Case CASES[] = {{"Arial", "LiberationSans"}, {"MS Sans Serif", "LiberationSans"}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.face);
    FontSpec spec;
    spec.face = c.face;
    spec.height = 16;
    // Slot 3 is opened again for each face without being closed in between.
    ASSERT_EQ(FontOpen(3, spec), 0);
    EXPECT_NE(std::string(FontFilePath(3)).find(c.file), std::string::npos) << FontFilePath(3);
    EXPECT_EQ(FontCellHeight(3), 16);
  }
  FontSpec bad;
  bad.height = 0;
  EXPECT_EQ(FontOpen(3, bad), 1);
  EXPECT_EQ(FontOpen(0, FontSpec{}), 1);
  EXPECT_EQ(FontAlias(1, 3), 0);
  EXPECT_STREQ(FontFilePath(1), FontFilePath(3));
  FontCloseAll();
}

TEST_F(Surface, TextFitsAndDrawsInsideItsCell) {
  FontSpec spec;
  spec.face = "Arial";
  spec.height = 16;
  ASSERT_EQ(FontOpen(1, spec), 0);
  ImgSetFont(&img, 1);
  int wAll = ImgTextWidth(&img, "MMMM");
  int wOne = ImgTextWidth(&img, "M");
  EXPECT_EQ(wAll, 4 * wOne);
  int extent = -1;
  // The limit is two and a half letters, so only two whole ones fit and the extent is their width,
  // not the limit. A count of -1 puts no limit on the characters; a count of 3 below stops the fit
  // although the width has room.
  EXPECT_EQ(ImgTextFit(&img, "MMMM", -1, 2 * wOne + wOne / 2, &extent), 2);
  EXPECT_EQ(extent, 2 * wOne);
  EXPECT_EQ(ImgTextFit(&img, "MMMM", 3, 1000, &extent), 3);
  EXPECT_EQ(ImgTextFit(&img, "MMMM", -1, -1, &extent), -1);
  EXPECT_EQ(extent, 0);

  ImgSetPen(&img, 0, ImgPal(0));
  ImgSetPen(&img, 1, ImgPal(11));
  int dx0, dy0, dx1, dy1;
  // Drops the area changed so far, so that the next take reports the text alone.
  ImgDirtyTake(&img, &dx0, &dy0, &dx1, &dy1);
  int w = ImgPrintXY(&img, 4, 10, "Hg");
  ASSERT_TRUE(ImgDirtyTake(&img, &dx0, &dy0, &dx1, &dy1)) << "text must be presented";
  EXPECT_LE(dx0, 4);
  EXPECT_GE(dx1, 4 + w);
  // The cell is 16 high from y 10, so it covers y 10 to 25, which are memory rows 22 to 37.
  EXPECT_EQ(dy0, 48 - 26);
  EXPECT_EQ(dy1, 48 - 10);
  EXPECT_EQ(w, ImgTextWidth(&img, "Hg"));
  int fore = 0, back = 0, outside = 0;
  for (int y = 0; y < 48; y++)
    for (int x = 0; x < 64; x++) {
      uint32_t p = ImgGetPixel(&img, x, y);
      bool in = x >= 4 && x < 4 + w && y >= 10 && y < 26;
      // Colour 18 is what the untouched surface holds, so another colour outside the cell means
      // the text spilled over.
      if (!in && p != ImgColourToArgb(ImgPal(18))) outside++;
      if (in && p == ImgColourToArgb(ImgPal(0))) back++;
      if (in && p == ImgColourToArgb(ImgPal(11))) fore++;
    }
  EXPECT_EQ(outside, 0) << "text stays in its cell";
  EXPECT_GT(back, 0) << "the background pen is behind the text";
  EXPECT_GT(fore, 0);
  EXPECT_EQ(img.penX, 4 + w);
  // Printing left the pen at the end of "Hg", and this call continues from there. Its result is
  // the width printed, not the number of characters.
  int before = ImgPrintf(&img, "%d", 42);
  EXPECT_EQ(before, ImgTextWidth(&img, "42"));
  FontCloseAll();
}

class PngFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test programs running at the same time out of each other's folder.
    dir = std::filesystem::temp_directory_path() / ("kv_png_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // The resource folder is a global setting. Left in place, it would send a later test's
    // resource lookup to the folder deleted on the next line.
    ResourceSetDir(nullptr);
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
};

TEST_F(PngFiles, WrittenPictureReadsBackExactly) {
  std::vector<uint32_t> px(31 * 17);
  // Scatters the colours so that neighbours differ and a shifted row or swapped channel shows:
  // pixel 1 becomes 0xFF3779B1. The top byte makes each pixel opaque.
  for (size_t i = 0; i < px.size(); i++) px[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u & 0xFFFFFF);
  std::string path = (dir / "p.png").string();
  ASSERT_EQ(PngWrite(path.c_str(), px.data(), 31, 17), 0);
  BitMap* bm = PngRead(path.c_str());
  ASSERT_NE(bm, nullptr);
  EXPECT_EQ(bm->w, 31);
  EXPECT_EQ(bm->h, 17);
  EXPECT_EQ(std::vector<uint32_t>(bm->px, bm->px + 31 * 17), px);
  BitMapFree(bm);
  // The folder "no" does not exist, so the write fails with 1 instead of creating it.
  EXPECT_EQ(PngWrite((dir / "no" / "p.png").string().c_str(), px.data(), 31, 17), 1);
}

TEST_F(PngFiles, MalformedAndMissingFilesGiveNothing) {
  std::string path = (dir / "bad.png").string();
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // The eight signature bytes are right and only what follows is garbage, so the reader has to
  // fail after its first check.
  fputs("\x89PNG\r\n\x1a\nnot really", f);
  fclose(f);
  EXPECT_EQ(PngRead(path.c_str()), nullptr);
  EXPECT_EQ(PngRead((dir / "none.png").string().c_str()), nullptr);
  ResourceSetDir(dir.string().c_str());
  EXPECT_EQ(BitMapLoad("METER_FACE"), nullptr) << "an explicit folder is the only place looked in";
  EXPECT_EQ(BitMapLoad("../bad"), nullptr);
}

TEST_F(PngFiles, MeterFaceResourceHasItsGeometry) {
  BitMap* bm = BitMapLoad("METER_FACE");
  ASSERT_NE(bm, nullptr);
  ASSERT_EQ(bm->w, 128);
  ASSERT_EQ(bm->h, 64);
  // Indexes the picture by memory row, counted from the top, unlike the y of the drawing calls.
  auto at = [bm](int x, int row) { return bm->px[row * 128 + x]; };
  EXPECT_EQ(at(2, 2), 0xFFC0C0C0u) << "light grey background";
  EXPECT_EQ(at(64, 56), 0xFF000000u) << "pivot mark";
  EXPECT_EQ(at(18, 30), 0xFFFFFF00u) << "cell 0 yellow";
  // Cells are 7 pixels apart, so cell 12 is sampled at x 102.
  EXPECT_EQ(at(18 + 7 * 12, 30), 0xFFFF00FFu) << "cell 12 magenta";
  EXPECT_EQ(at(50, 27), 0xFF808080u) << "cell frame";
  BitMapFree(bm);
}

}  // namespace

namespace {

TEST_F(PngFiles, IconKeepsItsTransparencyAndBlitsOnlyWhatIsThere) {
  BitMap* icon = BitMapLoad("ICON");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->px[0] >> 24, 0u) << "transparent corner";
  EXPECT_EQ(icon->px[16 * icon->w + 16] >> 24, 0xFFu);
  Img img;
  ASSERT_EQ(ImgInit(&img, 40, 40), 0);
  uint32_t bg = ImgGetPixel(&img, 0, 39);
  // The lower-left corner goes to y 8, so a 32-row icon has memory row 0 at y 39 and row 16 at y
  // 23. The corner pixel is transparent and must leave the background visible.
  ImgBlit(&img, icon->px, icon->w, icon->h, 0, 8);  // top row of the icon at y 39
  EXPECT_EQ(ImgGetPixel(&img, 0, 39), bg);
  EXPECT_EQ(ImgGetPixel(&img, 16, 39 - 16), icon->px[16 * icon->w + 16]);
  ImgFree(&img);
  BitMapFree(icon);
}

}  // namespace
