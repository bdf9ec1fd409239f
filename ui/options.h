// The options window: every setting of the configuration, each change saved at once.
#pragma once
#include <cstdint>

struct Window;
struct Msg;
struct Gadget;

// Opens the window unless it is already open (then nothing). Cannot fail.
void OptionsWindowOpen();
// Deletes the window if it is open; nothing is undone or saved. Cannot fail.
void OptionsWindowClose();
// The open window, or null.
Window* OptionsWindowGet();
// The window's message procedure: answers every message it handles.
int32_t OptionsWindowProc(Window* w, Msg* m);
// Draws the device list under the "CARD" anchor; the number of rows drawn.
int DeviceListDraw(Window* w);
// The format and rate drop-down lists under their field; 1 when the setting was changed.
int FormatListPick(char* format, Gadget* field);
int RatePick(int32_t* rate, Gadget* field);
// Render hook of the log-file field: sunken frame, the title "Log File", the text. Returns 0.
int TitledFieldDraw(Gadget* g, int x, int y, int w, int h);
