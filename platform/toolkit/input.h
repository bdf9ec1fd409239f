// Raw window input turned into queued messages: the presenter (or a test) reports buttons, wheel,
// keys, characters and close requests on a top-level window in its y-up frame; this finds the
// child window and gadget under the pointer and posts MSG_POINTER, MSG_KEY or MSG_GADGET.
// Keys go to the text field being edited, else to the key window. Main thread only.
//
// Messages posted:
// - press / release on a gadget: MSG_GADGET, inputFlags 1 (left press), 4 (right press),
//   8 (left release); while a scroller holds the pointer, moves come as inputFlags 2.
// - press elsewhere: MSG_POINTER to the window, inputFlags 1, or 4 | 0x80 for the right button
//   (a pop-up request); releases 8; moves 0 (only over no gadget).
// - wheel: MSG_POINTER with flags2 4 and wheel = delta << 16 (120 a notch, + away from the user).
// - keys: MSG_KEY (inputFlags 1 down, 8 up) with the virtual-key code; while a text field is
//   edited, key-downs go to it as MSG_GADGET inputFlags 0x20 with param1 = the character.
// - a pointer resting 500 ms on a gadget with help text: MSG_GADGET, inputFlags 0, flags2 4.
// - the window manager's close: the exit gadget, inputFlags 8, with the qualifier held then.
#pragma once
#include <cstdint>

struct Window;

// Qualifier bits (Msg::qualifier).
enum : uint16_t {
  QUAL_LSHIFT = 0x01, QUAL_RSHIFT = 0x02, QUAL_SHIFT = 0x03,
  QUAL_LCTRL = 0x08, QUAL_RCTRL = 0x10, QUAL_CTRL = 0x18,
  QUAL_LALT = 0x20, QUAL_RALT = 0x40, QUAL_ALT = 0x60,
  QUAL_REPEAT = 0x0400,  // key auto-repeat
  QUAL_DOUBLE = 0x8000,  // double click
};

// Virtual-key codes the logger uses.
enum : uint16_t {
  VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
  VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26,
  VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_DELETE = 0x2E, VK_F1 = 0x70, VK_F2 = 0x71, VK_F5 = 0x74, VK_F6 = 0x75, VK_F7 = 0x76,
  VK_F10 = 0x79, VK_F12 = 0x7B,
  VK_ADD = 107, VK_SUBTRACT = 109, VK_OEM_PLUS = 187, VK_OEM_MINUS = 189,
};

enum { INPUT_HELP_DELAY_MS = 500 };

// Pointer button (1 left, 3 right) at (x, y) of top-level window top. Cannot fail.
void InputButton(Window* top, int x, int y, int button, bool pressed, uint16_t qualifier);
// Pointer moved to (x, y) at time nowMs (for the help delay). Cannot fail.
void InputMove(Window* top, int x, int y, uint16_t qualifier, int64_t nowMs);
// Pointer left the window. Cannot fail.
void InputLeave(Window* top);
// Wheel turned by notches (+ away from the user) with the pointer at (x, y). Cannot fail.
void InputWheel(Window* top, int x, int y, int notches, uint16_t qualifier);
// A key (virtual-key code) went down or up on top (null: the key window). Cannot fail.
void InputKey(Window* top, uint16_t vk, bool down, uint16_t qualifier);
// A typed character (Latin-1) for the text field being edited; ignored when none. Cannot fail.
void InputChar(Window* top, uint8_t ch, uint16_t qualifier);
// Typed text in UTF-8: each Latin-1 character goes to InputChar, others are dropped (the
// program's texts are 8-bit). Cannot fail.
void InputText(const char* utf8, uint16_t qualifier);
// The window manager asked to close top. Cannot fail.
void InputCloseRequest(Window* top, uint16_t qualifier);
// True when (x, y) of top-level window top lies on the free part of its frame band (no gadget,
// no child window): a drag there moves the window. Cannot fail.
bool InputOnDragBand(Window* top, int x, int y);
// Posts a due help request; returns milliseconds until the next one is due, or -1. nowMs is on
// the clock InputMove was given (ClockMonoMs). Cannot fail.
int InputIdle(int64_t nowMs);
// Forgets pointer captures and hover state that refer to w (it is being deleted).
void InputForgetWindow(Window* w);
// The same for a gadget being deleted.
struct Gadget;
void InputForgetGadget(Gadget* g);
