// The "Save Progress" window: open while a save shows progress, with the busy pointer over the
// main window; its bar is redrawn by its own timer, and closing it asks the save to stop.
// Part of the window's view (ui/windowview). Main thread only.
#pragma once
#include <cstdint>

struct Window;

enum { PROGRESS_TIMER = 3 };  // the window's repaint timer

// Opens, reopens or closes the window to match what the save shows (SaveProgressGet). Cannot
// fail (without a window the save runs all the same).
void ProgressViewUpdate();
// Redraws the bar when timerId is the window's own timer. Cannot fail.
void ProgressTimer(uint32_t timerId);
// The window, or null when none is open.
Window* ProgressWindow();
