// The main window's two readouts the program paints itself: the clock in the window's band and
// the free-space figure beside a drive field. Main thread only.
#pragma once

struct Gadget;

// Draws the clock when the second of the day has changed since it was last drawn (every tick
// calls this). Does nothing without a main window.
void ClockDraw();
// Draws the clock now, whatever second it last showed (after the band was repainted).
void ClockRedraw();
// Where the clock stands in the main window's frame (y up) and how wide its box is; false
// without a main window. Cannot fail.
bool ClockPlace(int* x, int* y, int* w, int* h);

// The free space of storage folder v (the gadget's value) of logger 0 beside the field at
// (x + w + 5, y + 3): "G GB, H Hours". The place is cleared first, so a failed volume query
// leaves it empty. Cannot fail.
void FreeSpaceDraw(Gadget* g, int x, int y, int w, int h);
