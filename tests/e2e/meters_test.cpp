// End to end: the meters, strips and hour graph of a simulated run, read from snapshots an
// operator script takes during the run and from the picture written at shutdown. The programme
// has speech, a silent gap (30-65 s), then music whose left channel falls silent at 100 s.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "platform/toolkit/gfx.h"
#include "platform/toolkit/png.h"
#include "ui/palette.h"

using namespace e2e;

namespace {

struct Picture {
  explicit Picture(const std::string& path) : b(PngRead(path.c_str())) {}
  ~Picture() { BitMapFree(b); }
  BitMap* b;
  // The pixel at (x, y) of the main window's drawing frame (y up from the bottom edge).
  uint32_t At(int x, int y) const { return b->px[(b->h - 1 - y) * b->w + x]; }
  int Count(int x, int y, int w, int h, uint32_t colour) const {
    int n = 0;
    for (int r = y; r < y + h; r++)
      for (int c = x; c < x + w; c++) n += At(c, r) == colour;
    return n;
  }
};

// The colours the logger's window uses (its palette, installed here as the logger does).
uint32_t Pal(int n) {
  PaletteInstall();
  return ImgColourToArgb(ImgPal(n));
}

TEST(E2EMeters, SilenceAndMusicShowInTheMetersStripsAndHourGraph) {
  TempDir dir;
  std::string store = dir.path + "store/";
  std::filesystem::create_directory(store);
  ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0);
  ASSERT_TRUE(ProgrammeWavWrite(dir.path + "prog.wav", CYCLE_SECONDS));
  std::string png = dir.path + "shot.png";
  std::ofstream(dir.path + "ops.txt") << "20 snapshot s20.png\n50 snapshot s50.png\n"
                                         "52.2 snapshot s52.png\n";
  RunResult r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock",
                                     "2026-07-03 10:20:00", "--sim-seconds", "110", "--sim-input",
                                     dir.path + "prog.wav", "--sim-ui", "ops.txt", "--snapshot",
                                     png});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  Picture p(png), s20(dir.path + "s20.png"), s50(dir.path + "s50.png"), s52(dir.path + "s52.png");
  ASSERT_TRUE(p.b && s20.b && s50.b && s52.b) << r.console;

  // Meters (origins 6,22 and 134,22): both light their low cells during speech, none after
  // 20 s of silence; at the end the silent left one is dark and the right one with music lit.
  const int meterX[2] = {6, 134}, meterY = 22;
  auto lit = [&](const Picture& at, int m, int j) {
    uint32_t on = Pal(j < 8 ? 8 : j < 12 ? 7 : 6);
    return at.Count(meterX[m] + 18 + 7 * j, meterY + 32, 6, 4, on) >= 18;
  };
  for (int j = 0; j < 13; j++) {
    SCOPED_TRACE(j);
    bool low = j < 6;
    EXPECT_TRUE(!low || (lit(s20, 0, j) && lit(s20, 1, j))) << "speech";
    EXPECT_FALSE(lit(s50, 0, j) || lit(s50, 1, j)) << "silence";
    EXPECT_FALSE(lit(p, 0, j)) << "left at the end";
    EXPECT_TRUE(!low || lit(p, 1, j)) << "right at the end";
  }

  // Strips (9,8 and 137,8, 120 x 24), a column per 2.2 s: 2.2 s after the 50 s picture every
  // column stands one to the left of where it was.
  const int stripX[2] = {9, 137}, stripY = 8, col = 118;
  for (int m = 0; m < 2; m++)
    for (int c = 0; c < 117; c++)
      for (int row = 0; row < 24; row++)
        ASSERT_EQ(s52.At(stripX[m] + c, stripY + row), s50.At(stripX[m] + c + 1, stripY + row))
            << "strip " << m << " column " << c << " row " << row;
  // Speech with pauses stays low (a silent tick pulls the smoothed level far down), but above
  // the bottom row where silence is.
  EXPECT_GT(s50.Count(stripX[0], stripY + 2, 120, 22, Pal(3)), 0) << "speech still in the strip";
  // At the end the column before the live one traces only the bottom row on the left and a
  // music level on the right.
  EXPECT_EQ(p.At(stripX[0] + col, stripY), Pal(3));
  EXPECT_EQ(p.Count(stripX[0] + col, stripY + 1, 1, 23, Pal(3)), 0);
  EXPECT_EQ(p.At(stripX[1] + col, stripY), Pal(8)) << "right strip's bottom band untouched";
  EXPECT_GT(p.Count(stripX[1] + col, stripY + 10, 1, 14, Pal(3)), 0);

  // Hour graph (12,99, 240 x 36), right channel in the lower band. The run began at 10:20:00,
  // slot 80; a slot holds what the 15 s before it was written gathered: the silent gap (30-65 s)
  // puts slots 83 and 84 on the bottom row, music puts slot 86 higher up (a column also holds
  // part of the line from its neighbour, so only those ends are checked).
  const int gx = 12, gy = 99;
  auto traced = [&](int slot, int row0, int rows) {
    return p.Count(gx + slot, gy + row0, 1, rows, Pal(4)) +
           p.Count(gx + slot, gy + row0, 1, rows, Pal(5));
  };
  EXPECT_GT(traced(83, 0, 1), 0);
  EXPECT_GT(traced(84, 0, 1), 0);
  EXPECT_EQ(traced(86, 0, 1), 0);
  EXPECT_GT(traced(86, 10, 8), 0);
  EXPECT_EQ(traced(120, 0, 36), 0) << "no data after the run";
}

}  // namespace
