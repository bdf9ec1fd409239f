// Modal requesters: the list requester (pop-up menus, format and rate lists) and the file and
// folder requester. While one is open the logger keeps running: audio-device, timer, refresh
// and system messages still go to their handlers (MsgRoute); other windows' input is dropped,
// and a press on another window dismisses a list. Main thread only.
#pragma once
#include <cstdint>

struct Window;

// Item flags.
enum : uint32_t {
  REQLIST_CHOSEN = 0x1,           // in: the current item; out: the item chosen (only that one)
  REQLIST_MARK = 0x10,            // shown with a mark before its text
  REQLIST_CHOOSABLE = 0x10000000, // items without it (separators) cannot be chosen
};

struct ReqListItem {
  char text[64];
  uint32_t flags;
  int32_t value;
};

struct ReqList {
  int max = 0, count = 0;
  ReqListItem* items = nullptr;
  char title[64] = "";
  Window* window = nullptr;
  int cursor = -1;    // item under the keyboard cursor
  int first = 0;      // first item shown
  int chosen = -1;
  bool done = false;
};

// A list with room for maxItems items; null for maxItems < 1 or no memory.
ReqList* ReqListCreate(int maxItems);
// Sets the title shown in the list's band (bounded copy). Cannot fail.
void ReqListAddTitle(ReqList* r, const char* title);
// Appends an item; 0 on success, 1 when the list is full (list unchanged).
int ReqListAddItem(ReqList* r, const char* text, uint32_t flags, int32_t value);
// Height of one row in pixels. Cannot fail.
int ReqListRowHeight(const ReqList* r);
// Makes the list's window at (x, y) (its lower-left corner, screen frame, y up), w x h pixels.
// parent only names the window it belongs to. Null on failure.
Window* ReqListCreateWindow(ReqList* r, Window* parent, int x, int y, int w, int h);
// Runs the list modally until an item is chosen (Enter, Space, a click) or it is dismissed
// (Escape, a press elsewhere, the end of a simulated run). Every item loses REQLIST_CHOSEN and
// the chosen one gets it. Returns the chosen index, or -1 when dismissed or without a window.
int ReqListReq(ReqList* r);
// Frees the list and its window. Null is ignored.
void ReqListDelete(ReqList* r);

// File requester modes.
enum : uint32_t {
  REQFILE_FILE = 0x1,         // choose or name a file
  REQFILE_SAVE = 0x10,        // the name may be a new file
  REQFILE_FOLDER = 0x20000,   // choose a folder (with REQFILE_FILE: 0x20001)
};
enum { REQFILE_PATH_MAX = 256 };

// Modal file or folder chooser. path (size bytes, at most REQFILE_PATH_MAX) gives the start: a
// text that begins with a key such as "SLog:" or "SAudio:" starts in the folder last used with
// that key (the working directory at first) and the rest of the text is the name; otherwise the
// path's folder and name. On confirmation path holds the chosen file, or the chosen folder
// ending in '/', and the result is 1; 0 when cancelled (path unchanged). pattern "" or "*" shows
// every file.
int ReqFileSimple(Window* parent, char* path, int size, uint32_t mode, const char* title,
                  const char* pattern);
// Forgets the folders remembered for the keys (tests). Cannot fail.
void ReqFileForget();
