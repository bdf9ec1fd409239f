// The SDL2 window presenter: one native window per top-level toolkit window showing its
// composed framebuffer (only changed areas are copied and shown), SDL input turned into toolkit
// input, and SDL's event wait as the message queue's idle wait.
#pragma once
#include <cstdint>

struct Presenter;

// Opens the video subsystem and installs the wait hook. Null when no display can be opened.
const Presenter* PresentSdlStart(int scale);
// Removes the wait hook and closes SDL. Cannot fail.
void PresentSdlStop();

// The Windows virtual-key code for an SDL key code, 0 for keys the program has no use for.
uint16_t SdlKeyToVk(int32_t sdlKey);
// Qualifier bits (input.h) for an SDL modifier state: Shift 0x01/0x02, Ctrl 0x08/0x10,
// Alt 0x20/0x40 (left/right).
uint16_t SdlModToQualifier(uint32_t sdlMod);

// The SDL window id showing top-level window w, 0 when none (tests).
struct Window;
uint32_t PresentSdlWindowId(Window* w);
