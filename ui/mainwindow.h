// The main window: the root, main, date, event and progress windows with the fonts, the window
// icon, every gadget of the layout and the labels beside them; the references other modules
// redraw or read; the title, the help viewer and the banner. The contents of the lists, meters
// and hour display are drawn elsewhere. Main thread only.
#pragma once
#include <cstdint>

#include "platform/toolkit/window.h"

struct BitMap;
struct Gadget;

enum {
  MAINWINDOW_W = 640,
  MAINWINDOW_H = 480,
  MAINWINDOW_ROWS_PAGE = 15,  // rows a list scroller pages by
};

#define MAINWINDOW_TITLE "Kestrivon Vesmar"
#define MAINWINDOW_VERSION_TITLE "Kestrivon Vesmar " KV_VERSION
#define MAINWINDOW_HELP_FILE "docs/help.html"

// The gadgets other modules redraw or read (beside the logger buttons, MainLoggerButton).
enum MainGadget {
  MAIN_METER_LEFT, MAIN_STRIP_LEFT, MAIN_METER_RIGHT, MAIN_STRIP_RIGHT,
  MAIN_PLAY, MAIN_PPOS, MAIN_D32K, MAIN_FORM, MAIN_AIRT, MAIN_AIRL, MAIN_SDAY,
  MAIN_HL_0, MAIN_IL_0, MAIN_IL_1, MAIN_IL_2, MAIN_GSW1, MAIN_GSW3,
  MAIN_GADGET_COUNT
};

// Creates the windows and gadgets in their fixed order, with handler as the message procedure
// of the main window and its children, then draws the main window whole. The fonts, the console
// binding, the scroller hooks of the lists and the title hook of the configuration are set up
// here too. 0 on success; 1 when a window could not be made (everything made is deleted again,
// the references stay null); 2 when the windows already exist (nothing changed).
int MainWindowCreate(MsgProc handler);
// Deletes the windows (the toolkit's close-down does the same) and forgets every reference.
// Cannot fail.
void MainWindowDelete();

// The windows, or null before MainWindowCreate.
Window* MainRootWindow();
Window* MainWindowGet();
Window* MainDateWindow();
Window* MainEventWindow();
Window* MainProgressWindow();
// One of the gadget references, or null before MainWindowCreate or for a bad index.
Gadget* MainGadgetGet(MainGadget which);
// The button of a logger (0-7), or null before MainWindowCreate or for a bad index.
Gadget* MainLoggerButton(int logger);
// The meter face bitmap, or null when it did not load.
const BitMap* MainMeterFace();

// Writes the main window as it looks now to a PNG file. 0 on success, 1 without a main window
// or when the file cannot be written.
int MainWindowSnapshot(const char* path);

// Sets the main window's title: the product name and the names of the sources shown. Does
// nothing without a main window.
void TitleUpdate();
// The title TitleUpdate would set (for the configuration's hook and tests); out gets at most
// size - 1 characters. Cannot fail.
void TitleCompose(char* out, int size);

// Opens the operator's manual in the desktop's viewer (xdg-open) as a separate process, not
// waited for. 0 when the viewer started; 1 when the manual or the viewer is missing (ignored by
// every caller: nothing else happens).
int ShowHelp();
// Writes the product banner to the console. Cannot fail.
void ShowAbout();

// The render hook of every gadget the program makes: the lists, the labels and the free-space
// figure beside the toolkit's look, by gadget ID (the options window uses it too). Returns 0.
int GadgetRender(Gadget* g, int x, int y, int w, int h);
