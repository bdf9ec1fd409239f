// The palette table (see palette.h). Text colours were chosen for a contrast of at least 4.5:1
// on white, on the highlight and on the block tint; the four event kinds differ in hue.
#include "ui/palette.h"

#include <iterator>

#include "platform/toolkit/gfx.h"

namespace {

const PaletteRow PALETTE[] = {
    {0, 0xFFFFFF, "list rows, captions, row-count background"},
    {1, 0x000000, "-"},
    {2, 0x404040, "-"},
    {3, 0x1446B8, "date-list text, external events, level-strip trace"},
    {4, 0x17324D, "clock background, hour-graph maximum line, play tick and time"},
    {5, 0xD9681A, "hour-graph minimum line, end mark, strip top band"},
    {6, 0xA3199E, "hour-file errors, play cursor, meter cell 12"},
    {7, 0xF2C230, "hour-graph stripes, strip middle band, meter cells 8-11"},
    {8, 0xB8E6A0, "highlighted row, selected day, strip bottom band, meter cells 0-7"},
    {9, 0x7F7F7F, "-"},
    {10, 0xECE9E2, "Length column, list title bands, groove lower line"},
    {11, 0x1C1F24, "labels, captions, ordinary events, groove upper line"},
    {12, 0x8D96A3, "scroller knob, console title band"},
    {13, 0xB00010, "dead air"},
    {14, 0x5A6270, "bevel shadow"},
    {15, 0x006428, "programme restored, start mark"},
    {16, 0xF8F8F8, "bevel light"},
    {17, 0xC4CAD2, "pressed or selected button face"},
    {18, 0xD6DAE0, "window background, cleared bands, unlit meter cells, clock text"},
    {19, 0x2F5E9E, "frame band"},
    {20, 0xFFFFE1, "help bubble"},
};

}  // namespace

const PaletteRow* PaletteRows(int* count) {
  if (count) *count = static_cast<int>(std::size(PALETTE));
  return PALETTE;
}

void PaletteInstall() {
  for (const PaletteRow& r : PALETTE) ImgPaletteSet(r.index, r.rgb);
}
