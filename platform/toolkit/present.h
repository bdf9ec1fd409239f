// The window presenter: what the toolkit asks of the display system for its top-level windows.
// The SDL backend (present_sdl.h) implements it; headless, there is none and windows stay
// offscreen framebuffers.
#pragma once
#include <cstdint>

struct Window;

struct Presenter {
  // Makes the native window for a top-level window (w->presenter); 0 on success.
  int (*open)(Window* w);
  void (*close)(Window* w);
  // Brings the native window into line with w->shown and w->minimised; raise: to the front.
  void (*show)(Window* w, bool raise);
  void (*setTitle)(Window* w);
  // Shows the composed picture (w->w x w->h ARGB, row 0 at the top) for the changed rows and
  // columns x0..x1, y0..y1 (exclusive ends, memory rows).
  void (*update)(Window* w, const uint32_t* composed, int x0, int y0, int x1, int y1);
  void (*setPointer)(Window* w, int pointer);
  // Shows an ARGB picture (row 0 at the top) as the native window's icon.
  void (*setIcon)(Window* w, const uint32_t* px, int iw, int ih);
  // Current pointer position in the screen frame (y up); false when unknown.
  bool (*pointerPos)(int* x, int* y);
  // Size of the screen in toolkit pixels (the display divided by the scale); false when unknown.
  bool (*screenSize)(int* w, int* h);
};
