// Helpers for the headless window tests: routing what is queued as the main loop does, keys
// played 10 ms apart into whatever has the keyboard while a modal requester runs, and telling
// which pen drew an antialiased pixel.
#pragma once
#include <cstdint>
#include <vector>

struct Window;

// Routes every queued message (MsgRoute) until none is left.
void TestDrain();
// Plays keys, the first 10 ms from now; before the first one, the window that has the keyboard
// (the requester just opened) is kept for TestKeysWindow.
void TestKeysPlay(const std::vector<uint16_t>& keys);
// Screen position and height of that window, as it was when the first key was due.
struct TestKeysTarget {
  int x = -1, y = -1, h = -1;
};
TestKeysTarget TestKeysWindow();

// True when pixel p (ARGB) is at least half covered by colour fore over background back: what
// a glyph drawn in that pen leaves (few pixels of antialiased text have the pen's exact colour).
bool TestInkCovered(uint32_t p, uint32_t back, uint32_t fore);

// A fresh model and settings, the headless toolkit and the main window with a handler that
// only replies: 0, or what failed (1 toolkit, 2 window). TestWindowDown undoes it all.
int TestWindowUp();
void TestWindowDown();
