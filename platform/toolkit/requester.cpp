// Modal list and file requesters (see requester.h).
#include "platform/toolkit/requester.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/toolkit/gadget.h"
#include "platform/toolkit/gfx.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/operator_sim.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/window.h"

namespace fs = std::filesystem;

namespace {

// REQ_FONT sets the row height of both requesters, so drawing, paging and hit testing change
// together with it.
enum { REQ_FONT = 1, REQ_MARGIN = 2 };

/*=== the modal loop ===*/

// Runs messages until handle() says the requester is done. Messages for other windows are
// routed only when they keep the logger running; a press elsewhere may end the requester.
// canned() ends it with a reply the simulated operator gave while it was open.
template <typename Handle, typename Outside, typename Canned>
void ModalRun(Window* w, Handle handle, Outside pressElsewhere, Canned canned, bool* done) {
  // The window that had the keyboard is remembered here and made active again at the end, but only
  // if it is still live, because messages routed meanwhile may have closed it.
  Window* before = WindowKeyTarget();
  WindowSetMode(w, WINDOW_MODE_ACTIVATE);
  // done is tested first, so a reply the simulated operator still has pending is not used up by a
  // requester that has already finished. The test runs again after each message, so a reply
  // produced by a routed handler is noticed before the next wait.
  while (!*done && !canned()) {
    Msg* m = MsgWait(-1);
    if (!m) {  // a simulated run has nothing left to happen
      pressElsewhere();
      break;
    }
    // handle() must not reply to the message itself; the reply is sent here, once, with result 0.
    if (m->window == w) {
      handle(m);
      m->result = 0;
      MsgReply(m);
      continue;
    }
    switch (m->type) {
      case MSG_DEVICE:
      case MSG_TIMER:
      case MSG_REFRESH:
      case MSG_FRAME:
      case MSG_SYSTEM:
        MsgRoute(m);
        break;
      case MSG_QUIT: {
        // This has to set done before the quit is posted again, as both callers' callbacks do.
        // Otherwise the loop would fetch its own posted message over and over.
        pressElsewhere();
        MsgDelete(m);
        Msg q{};
        q.type = MSG_QUIT;
        MsgPost(q);  // the main loop still has to see it
        break;
      }
      case MSG_POINTER:
      case MSG_GADGET:
        // Only a press ends the requester; plain movement or a release over another window is
        // answered as not handled and has no other effect.
        if (m->inputFlags & (GADGET_IN_PRESS | GADGET_IN_RIGHT)) pressElsewhere();
        m->notHandled = 1;
        MsgReply(m);
        break;
      default:
        m->notHandled = 1;
        MsgReply(m);
    }
  }
  if (before && WindowIsLive(before)) WindowSetMode(before, WINDOW_MODE_ACTIVATE);
}

// Requester windows answer their own late messages (a key or button release after the choice)
// so none of them reaches the program's procedures.
int32_t RequesterSink(Window*, Msg* m) {
  m->notHandled = 1;
  MsgReply(m);
  return MSG_RESULT_REPLIED;
}

// Changes pen 1, so a caller that prints text afterwards must set pen 1 again first.
void Fill(Img* img, int x, int y, int w, int h, int pal) {
  ImgSetPen(img, 1, ImgPal(pal));
  ImgDrawRectFill(img, x, y, w, h);
}

// Drawn last by both requesters, because their background fills would paint over the border.
void Frame(Img* img, int w, int h) {
  Fill(img, 0, 0, w, 1, 11);
  Fill(img, 0, h - 1, w, 1, 11);
  Fill(img, 0, 0, 1, h, 11);
  Fill(img, w - 1, 0, 1, h, 11);
}

/*=== list requester ===*/

int ListTop(const ReqList* r) { return WindowInnerHeight(r->window) - REQ_MARGIN; }

// At least one row, even in a window too low for it, so scrolling always has a page to work with.
// With an inner height of 102 and rows of 10, the top is 100 and (100 - 2) / 10 gives 9 rows.
int ListVisible(const ReqList* r) {
  return std::max(1, (ListTop(r) - REQ_MARGIN) / ReqListRowHeight(r));
}

// The range test comes before the item is read, so callers may pass -1 or count, which are used as
// "no item" and as starting points for a search.
bool Choosable(const ReqList* r, int i) {
  return i >= 0 && i < r->count && (r->items[i].flags & REQLIST_CHOOSABLE);
}

// An item that cannot be chosen and whose text is dashes only: drawn as a line.
bool IsSeparator(const ReqList* r, int i) {
  if (Choosable(r, i)) return false;
  const char* t = r->items[i].text;
  // An empty text is not a separator; it is drawn as a blank row.
  if (!*t) return false;
  while (*t == '-') t++;
  return *t == 0;
}

void ListDraw(ReqList* r) {
  Window* w = r->window;
  Img* img = &w->img;
  int ih = WindowInnerHeight(w), rh = ReqListRowHeight(r);
  ImgSetMode(img, IMG_MODE_COPY);
  ImgSetFont(img, REQ_FONT);
  Fill(img, 0, 0, w->w, ih, 0);
  int top = ListTop(r);
  for (int i = r->first, row = 0; i < r->count && row < ListVisible(r); i++, row++) {
    // y grows upwards, so the first row lies directly under the top edge and each further row is
    // one row height lower.
    int y = top - (row + 1) * rh;
    bool sel = i == r->cursor;
    if (sel) Fill(img, REQ_MARGIN, y, w->w - 2 * REQ_MARGIN, rh, 8);
    if (IsSeparator(r, i)) {  // an etched rule across the row instead of its dashes
      Fill(img, 6, y + rh / 2, w->w - 12, 1, 12);
      Fill(img, 6, y + rh / 2 - 1, w->w - 12, 1, 10);
      continue;
    }
    // Pen 0 takes the colour the row was just filled with, so the text background blends into the
    // selected or plain row.
    ImgSetPen(img, 0, ImgPal(sel ? 8 : 0));
    ImgSetPen(img, 1, ImgPal(Choosable(r, i) ? 11 : 12));
    int x = 6;
    // Marked items reserve the mark's width whether or not they are chosen, and the text starts
    // after whatever width was printed.
    if (r->items[i].flags & REQLIST_MARK) x += ImgPrintXY(img, x, y, (r->items[i].flags & REQLIST_CHOSEN) ? "> " : "  ");
    int n = ImgTextFit(img, r->items[i].text, -1, w->w - x - 4, nullptr);
    ImgPrintXY(img, x, y, r->items[i].text, n);
  }
  Frame(img, w->w, w->h);
}

// Scrolls just far enough to show the cursor. With 9 visible rows and the cursor on item 12, first
// becomes 12 - 9 + 1 = 4. The final clamp also turns a cursor of -1 into first = 0 and avoids
// empty rows after the last item.
void ListReveal(ReqList* r) {
  int vis = ListVisible(r);
  if (r->cursor < r->first) r->first = r->cursor;
  if (r->cursor >= r->first + vis) r->first = r->cursor - vis + 1;
  r->first = std::clamp(r->first, 0, std::max(0, r->count - vis));
}

// Looks for the next choosable item in direction dir (1 or -1), passing over separators. When
// there is none the cursor stays where it was, without wrapping round.
void ListStep(ReqList* r, int dir) {
  for (int i = r->cursor + dir; i >= 0 && i < r->count; i += dir)
    if (Choosable(r, i)) {
      r->cursor = i;
      break;
    }
  ListReveal(r);
}

// The inverse of the row placement in ListDraw; -1 for a position above the list, below the last
// whole row or past the last item. With top 100 and rows of 10, y 99 to 90 give d 0 to 9, the
// first row, and y 89 gives d 10, the second.
int ListRowAt(const ReqList* r, int y) {
  int d = ListTop(r) - 1 - y;
  if (d < 0) return -1;
  int i = r->first + d / ReqListRowHeight(r);
  return i < r->count && d / ReqListRowHeight(r) < ListVisible(r) ? i : -1;
}

void ListHandle(ReqList* r, Msg* m) {
  if (m->type == MSG_KEY && m->inputFlags == 1) {
    switch (m->key) {
      case VK_UP: ListStep(r, -1); break;
      case VK_DOWN: ListStep(r, 1); break;
      // Starting one place outside the list lets ListStep examine the first item as well; End does
      // the same from the other side.
      case VK_HOME: r->cursor = -1, ListStep(r, 1); break;
      case VK_END: r->cursor = r->count, ListStep(r, -1); break;
      case VK_RETURN:
      case VK_SPACE:
        if (Choosable(r, r->cursor)) r->chosen = r->cursor, r->done = true;
        break;
      // chosen is still -1 from ReqListReq, so ending here reports a dismissal.
      case VK_ESCAPE: r->done = true; break;
      default: break;
    }
  } else if (m->type == MSG_POINTER) {
    if (m->flags2 == 4) {  // wheel
      // The wheel distance is in the upper 16 bits, 120 to a notch: 7864320 / 65536 / 120 = 1. A
      // positive notch lowers first and so scrolls towards the start; the cursor stays on its
      // item, even if that leaves the view.
      int notches = m->wheel / 65536 / 120;
      r->first = std::clamp(r->first - notches, 0, std::max(0, r->count - ListVisible(r)));
    } else {
      int i = ListRowAt(r, m->y);
      // A pointer over a choosable row moves the cursor there; the flags below decide whether it
      // also chooses the row and ends the list.
      if (Choosable(r, i)) {
        r->cursor = i;
        if (m->inputFlags & (1 | 4)) r->chosen = i, r->done = true;
      }
    }
  }
  if (!r->done) ListDraw(r);
}

/*=== file requester ===*/

struct FileReq {
  Window* window = nullptr;
  Gadget* field = nullptr;  // the name, always being edited
  uint32_t mode = 0;
  // The folder on show. Going up works on its text through parent_path(), so the start folder is
  // made absolute and loses trailing slashes before the requester runs.
  std::string folder;
  std::vector<std::string> entries;  // "../", "sub/", "file"; folder mode starts with "./"
  int cursor = 0, first = 0;
  // While the requester runs this is the name in the edit field; once ok is set it holds the full
  // result path.
  char name[REQFILE_PATH_MAX] = "";
  char pattern[64] = "";
  // done ends the modal loop; ok is set only by a confirmation, so every other ending counts as
  // cancelled.
  bool done = false, ok = false;
};

// A slot is free while key[0] is 0. The key is stored with its colon and compared with case.
struct FolderMemory {
  char key[16];
  char folder[REQFILE_PATH_MAX];
};
FolderMemory memory[8];

const char* Remembered(const char* key) {
  for (auto& m : memory)
    if (m.key[0] && strcmp(m.key, key) == 0) return m.folder;
  return nullptr;
}

// A slot already holding the key wins over a free one, even a free one earlier in the table, so a
// key never occupies two slots. When all eight are taken by other keys, the first slot is
// overwritten.
void Remember(const char* key, const std::string& folder) {
  FolderMemory* slot = nullptr;
  for (auto& m : memory)
    if ((m.key[0] && strcmp(m.key, key) == 0) || (!slot && !m.key[0])) slot = &m;
  if (!slot) slot = &memory[0];
  snprintf(slot->key, sizeof slot->key, "%s", key);
  snprintf(slot->folder, sizeof slot->folder, "%s", folder.c_str());
}

// A leading "Key:" of letters only (a remembered-folder key), or 0.
size_t KeyLength(const char* path) {
  size_t i = 0;
  while ((path[i] >= 'A' && path[i] <= 'Z') || (path[i] >= 'a' && path[i] <= 'z')) i++;
  // The length includes the colon: "SLog:x.log" gives 5, so path + 5 is the name. A path such as
  // "/a:b" gives 0 because it does not begin with a letter.
  return (i > 0 && i < 16 && path[i] == ':') ? i + 1 : 0;
}

bool Matches(const char* pattern, const std::string& name) {
  // An empty pattern is handled here because fnmatch would match it only against an empty name.
  if (!pattern[0] || strcmp(pattern, "*") == 0) return true;
  // Letter case is ignored, so "*.wav" also shows "A.WAV".
  return fnmatch(pattern, name.c_str(), FNM_CASEFOLD) == 0;
}

void FileScan(FileReq* f) {
  f->entries.clear();
  std::vector<std::string> dirs, files;
  std::error_code ec;
  // Errors are collected in ec instead of thrown; a folder that cannot be read just yields no
  // entries, and the way up is still offered.
  for (fs::directory_iterator it(f->folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (n.empty() || n[0] == '.') continue;
    // A separate error code, so one entry that cannot be examined does not stop the scan; it is
    // then treated as a file.
    std::error_code e2;
    if (it->is_directory(e2))
      dirs.push_back(n + "/");
    else if (!(f->mode & REQFILE_FOLDER) && Matches(f->pattern, n))
      files.push_back(n);
  }
  std::sort(dirs.begin(), dirs.end());
  std::sort(files.begin(), files.end());
  // The order is "./", "../", folders, files. The trailing slash is what the other functions use
  // to tell folders from files, so each folder entry must keep it.
  if (f->mode & REQFILE_FOLDER) f->entries.push_back("./");
  if (f->folder != "/") f->entries.push_back("../");
  f->entries.insert(f->entries.end(), dirs.begin(), dirs.end());
  f->entries.insert(f->entries.end(), files.begin(), files.end());
  // The old positions referred to the previous listing and may lie beyond the end of the new one.
  f->cursor = 0;
  f->first = 0;
}

int FileRowH() { return FontCellHeight(REQ_FONT); }
int FileListTop(const FileReq* f) { return WindowInnerHeight(f->window) - 22; }
// The 28 pixels at the bottom keep the rows clear of the name field, which covers y 4 to 24. With
// a list top of 278 and rows of 10, (278 - 28) / 10 gives 25 rows.
int FileVisible(const FileReq* f) { return std::max(1, (FileListTop(f) - 28) / FileRowH()); }

void FileDraw(FileReq* f) {
  Window* w = f->window;
  Img* img = &w->img;
  int ih = WindowInnerHeight(w), rh = FileRowH();
  ImgSetMode(img, IMG_MODE_COPY);
  ImgSetFont(img, REQ_FONT);
  Fill(img, 0, 0, w->w, ih, 18);
  ImgSetPen(img, 0, ImgPal(18));
  ImgSetPen(img, 1, ImgPal(11));
  int n = ImgTextFit(img, f->folder.c_str(), -1, w->w - 10, nullptr);
  ImgPrintXY(img, 5, ih - 20, f->folder.c_str(), n);
  int top = FileListTop(f), bottom = 28;
  Fill(img, 4, bottom, w->w - 8, top - bottom, 0);
  for (int i = f->first, row = 0; i < static_cast<int>(f->entries.size()) && row < FileVisible(f);
       i++, row++) {
    int y = top - (row + 1) * rh;
    bool sel = i == f->cursor;
    if (sel) Fill(img, 5, y, w->w - 10, rh, 8);
    ImgSetPen(img, 0, ImgPal(sel ? 8 : 0));
    const std::string& e = f->entries[i];
    ImgSetPen(img, 1, ImgPal(e.back() == '/' ? 3 : 11));
    const char* shown = e == "./" ? "[ use this folder ]" : e.c_str();
    ImgPrintXY(img, 8, y, shown, ImgTextFit(img, shown, -1, w->w - 20, nullptr));
  }
  // The background fill above has erased the field, so it is drawn again on every pass.
  GadgetDraw(f->field, 0);
  Frame(img, w->w, w->h);
}

// dir may refer to a string inside f->entries, which FileScan clears, so it must not be read after
// the scan.
void FileEnter(FileReq* f, const std::string& dir) {
  fs::path p = dir == "../" ? fs::path(f->folder).parent_path() : fs::path(f->folder) / dir;
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  f->folder = ec ? p.string() : c.string();
  if (f->folder.empty()) f->folder.assign(1, '/');
  // A name left over from the old folder would take precedence over the list in FileActivate.
  f->name[0] = 0;
  FileScan(f);
}

void FileConfirm(FileReq* f, const std::string& target) {
  f->ok = true;
  f->done = true;
  snprintf(f->name, sizeof f->name, "%s", target.c_str());
}

// A name in the field takes precedence; the row under the cursor counts only when the field is
// empty. A relative name is joined to the folder, so "a.wav" in "/rec" becomes "/rec/a.wav", while
// one starting with "/" is used alone.
void FileActivate(FileReq* f) {
  if (f->name[0]) {
    std::string n = f->name;
    std::string full = n[0] == '/' ? n : (fs::path(f->folder) / n).string();
    std::error_code ec;
    bool isDir = fs::is_directory(full, ec);
    if (f->mode & REQFILE_FOLDER) {
      // In folder mode a name that is not an existing folder does nothing and the requester stays
      // open.
      if (isDir) FileConfirm(f, full);
    } else if (isDir) {
      f->folder = full;
      f->name[0] = 0;
      FileScan(f);
    } else {
      // The file need not exist, so a new name can be confirmed.
      FileConfirm(f, full);
    }
    return;
  }
  if (f->cursor < 0 || f->cursor >= static_cast<int>(f->entries.size())) return;
  const std::string& e = f->entries[f->cursor];
  if (e == "./")
    FileConfirm(f, f->folder);
  else if (e.back() == '/')
    FileEnter(f, e);
}

// Any c is allowed and is clamped to the list, so callers can add or subtract a whole page. Moving
// onto a file copies its name into the field; moving onto a folder leaves the field alone.
void FileCursor(FileReq* f, int c) {
  int n = static_cast<int>(f->entries.size());
  if (n == 0) return;
  f->cursor = std::clamp(c, 0, n - 1);
  const std::string& e = f->entries[f->cursor];
  if (e.back() != '/') snprintf(f->name, sizeof f->name, "%s", e.c_str());
  int vis = FileVisible(f);
  if (f->cursor < f->first) f->first = f->cursor;
  if (f->cursor >= f->first + vis) f->first = f->cursor - vis + 1;
}

void FileHandle(FileReq* f, Msg* m) {
  if (m->type == MSG_GADGET && m->gadget == f->field) {
    int32_t r = GadgetDefProcText(f->field, m);
    if (r & TEXT_CANCELLED) {
      f->done = true;
    } else if (r & TEXT_BY_ARROW) {
      // Arrow keys typed in the name field move the list cursor, so the list can be used while the
      // field has the keyboard.
      FileCursor(f, f->cursor + (m->key == VK_UP ? -1 : 1));
    } else if ((r & TEXT_COMMITTED) && !(m->inputFlags & GADGET_IN_BLUR)) {
      FileActivate(f);
    }
  } else if (m->type == MSG_KEY && m->inputFlags == 1) {
    switch (m->key) {
      case VK_UP: FileCursor(f, f->cursor - 1); break;
      case VK_DOWN: FileCursor(f, f->cursor + 1); break;
      case VK_PRIOR: FileCursor(f, f->cursor - FileVisible(f)); break;
      case VK_NEXT: FileCursor(f, f->cursor + FileVisible(f)); break;
      case VK_RETURN: FileActivate(f); break;
      case VK_ESCAPE: f->done = true; break;
      default: break;
    }
  } else if (m->type == MSG_POINTER && m->flags2 == 4) {
    FileCursor(f, f->cursor - m->wheel / 65536 / 120);
  } else if (m->type == MSG_POINTER && (m->inputFlags & 1)) {
    int d = FileListTop(f) - 1 - m->y;
    int i = d >= 0 && m->y >= 28 ? f->first + d / FileRowH() : -1;
    if (i >= 0 && i < static_cast<int>(f->entries.size())) {
      FileCursor(f, i);
      if (m->qualifier & QUAL_DOUBLE) {
        // Emptied so that FileActivate acts on the folder row just clicked and not on a name still
        // in the field.
        if (f->entries[i].back() == '/') f->name[0] = 0;
        FileActivate(f);
      }
    }
  }
  if (f->done) return;
  GadgetLock(f->field);  // the name keeps the keyboard while the requester is open
  FileDraw(f);
}

}  // namespace

/*=== list requester ===*/

ReqList* ReqListCreate(int maxItems) {
  if (maxItems < 1 || maxItems > 4096) return nullptr;
  auto* r = new ReqList;
  // The trailing parentheses zero the items, so unused ones have empty text and no flags.
  r->items = new ReqListItem[maxItems]();
  r->max = maxItems;
  return r;
}

void ReqListAddTitle(ReqList* r, const char* title) {
  snprintf(r->title, sizeof r->title, "%s", title ? title : "");
  if (r->window) WindowSetTitle(r->window, r->title);
}

int ReqListAddItem(ReqList* r, const char* text, uint32_t flags, int32_t value) {
  // The items are never reallocated; the room given to ReqListCreate is final.
  if (r->count >= r->max) return 1;
  ReqListItem& it = r->items[r->count++];
  snprintf(it.text, sizeof it.text, "%s", text ? text : "");
  it.flags = flags;
  it.value = value;
  return 0;
}

int ReqListRowHeight(const ReqList*) { return FontCellHeight(REQ_FONT); }

Window* ReqListCreateWindow(ReqList* r, Window* parent, int x, int y, int w, int h) {
  // A second call replaces the earlier window, so a list owns at most one.
  if (r->window) WindowDelete(r->window);
  WindowSpec s;
  s.x = x, s.y = y, s.w = w, s.h = h;
  s.title = r->title;
  // The title band depends on the title at this moment, so ReqListAddTitle has to come first for
  // the list to have one.
  s.flags = WINDOW_POPUP | (r->title[0] ? uint32_t(WINDOW_TITLED) : 0u);
  s.font = REQ_FONT;
  s.handler = RequesterSink;
  r->window = WindowCreate(s);
  return r->window;
}

// Takes the simulated operator's pending choice, if any: the item with exactly that text (a
// separator never), or none. True when there was one; the list is then done.
static bool ListCanned(ReqList* r) {
  // The same size as an item's text, so any text an item can hold fits for the exact comparison
  // below.
  char text[sizeof r->items[0].text];
  int c = OperatorSimTakeChoice(text, sizeof text);
  if (c < 0) return false;
  r->chosen = -1;
  // Only an answer of 1 names an item; any other non-negative answer leaves chosen at -1 and so
  // dismisses the list. The first matching choosable item is taken.
  for (int i = 0; c == 1 && i < r->count && r->chosen < 0; i++)
    if (Choosable(r, i) && strcmp(r->items[i].text, text) == 0) r->chosen = i;
  if (c == 1 && r->chosen < 0) Printf("Simulated operator: no item \"%s\" in the list\n", text);
  r->done = true;
  return true;
}

// Shows the list and runs it until chosen or dismissed; hidden again afterwards.
static void ListRun(ReqList* r) {
  // The cursor starts on the first item that is both chosen and choosable, otherwise on the first
  // choosable one, which ListStep finds from -1.
  r->cursor = -1;
  for (int i = 0; i < r->count; i++)
    if ((r->items[i].flags & REQLIST_CHOSEN) && Choosable(r, i) && r->cursor < 0) r->cursor = i;
  if (r->cursor < 0) ListStep(r, 1);
  ListReveal(r);
  WindowSetMode(r->window, WINDOW_MODE_RESTORE);  // shown again when a list is run twice
  ListDraw(r);
  ModalRun(
      r->window, [r](Msg* m) { ListHandle(r, m); }, [r] { r->done = true; },
      [r] { return ListCanned(r); }, &r->done);
  if (r->window) WindowSetMode(r->window, WINDOW_MODE_HIDE);
}

int ReqListReq(ReqList* r) {
  if (!r || !r->window) return -1;
  r->done = false;
  r->chosen = -1;
  // Asked before the window is shown, so a choice already waiting answers the list without
  // displaying it.
  if (!ListCanned(r)) ListRun(r);
  // Cleared only after the run, because ListRun uses the old flag to place the cursor.
  for (int i = 0; i < r->count; i++) r->items[i].flags &= ~REQLIST_CHOSEN;
  if (r->chosen >= 0) r->items[r->chosen].flags |= REQLIST_CHOSEN;
  return r->chosen;
}

void ReqListDelete(ReqList* r) {
  if (!r) return;
  WindowDelete(r->window);
  delete[] r->items;
  delete r;
}

/*=== file requester ===*/

// Takes the simulated operator's pending answer, if any: it replaces the whole dialogue, or
// ends it while it is open. True when there was one; the requester is then done.
static bool FileCanned(FileReq* f) {
  int a = OperatorSimTakeAnswer(f->name, sizeof f->name);
  if (a < 0) return false;
  // Any non-negative answer other than 1 is a cancellation.
  f->ok = a == 1;
  f->done = true;
  return true;
}

// Shows the file requester's window and runs it until confirmed or cancelled.
static void FileRun(FileReq* f, Window* parent, const char* title) {
  FileScan(f);
  WindowSpec s;
  int px = 40, py = 40;
  // Placed 40 pixels right of and above the corner of the parent's top-level window, or at (40,
  // 40) without a live parent.
  if (parent && WindowIsLive(parent)) WindowScreenPos(WindowTopLevel(parent), &px, &py), px += 40, py += 40;
  s.x = px, s.y = py, s.w = 440, s.h = 320;
  s.title = title ? title : "";
  s.flags = WINDOW_POPUP | WINDOW_TITLED;
  s.font = REQ_FONT;
  s.handler = RequesterSink;
  f->window = WindowCreate(s);
  // ok is still false here, so a window that cannot be made counts as a cancelled requester.
  if (!f->window) return;
  GadgetSpec gs;
  gs.kind = GADGET_TEXT;
  gs.x = 4, gs.y = 4, gs.w = s.w - 8, gs.h = 20;
  gs.text = f->name;
  gs.textSize = sizeof f->name;
  f->field = GadgetCreate(f->window, gs);
  if (!f->field) {
    WindowDelete(f->window);
    f->window = nullptr;
    return;
  }
  GadgetLock(f->field);
  FileDraw(f);
  ModalRun(
      f->window, [f](Msg* m) { FileHandle(f, m); }, [f] { f->done = true; },
      [f] { return FileCanned(f); }, &f->done);
  WindowDelete(f->window);
}

int ReqFileSimple(Window* parent, char* path, int size, uint32_t mode, const char* title,
                  const char* pattern) {
  if (!path || size < 2) return 0;
  size = std::min(size, static_cast<int>(REQFILE_PATH_MAX));
  // Ends the text inside the buffer before it is read as a string below.
  path[size - 1] = 0;
  FileReq f;
  f.mode = mode;
  snprintf(f.pattern, sizeof f.pattern, "%s", pattern ? pattern : "");
  char key[16] = "";
  size_t k = KeyLength(path);
  std::error_code ec;
  std::string cwd = fs::current_path(ec).string();
  if (k > 0) {
    snprintf(key, sizeof key, "%.*s", static_cast<int>(k), path);
    // A key not used before, or forgotten since, starts in the working directory.
    const char* last = Remembered(key);
    f.folder = last ? last : cwd;
    snprintf(f.name, sizeof f.name, "%s", path + k);
  } else {
    fs::path p(path);
    if (p.empty()) {
      f.folder = cwd;
    } else if (fs::is_directory(p, ec)) {
      f.folder = p.string();
    } else {
      f.folder = p.has_parent_path() ? p.parent_path().string() : cwd;
      // In folder mode the last part of a path that is not a folder is dropped, and only its
      // parent is used as the start.
      if (!(mode & REQFILE_FOLDER)) snprintf(f.name, sizeof f.name, "%s", p.filename().string().c_str());
    }
    // With a working directory of "/w", "sub" becomes "/w/sub". Left relative, "sub" would have an
    // empty parent and "../" would jump to the root.
    if (fs::path(f.folder).is_relative()) f.folder = (fs::path(cwd) / f.folder).lexically_normal().string();
  }
  while (f.folder.size() > 1 && f.folder.back() == '/') f.folder.pop_back();
  if (!FileCanned(&f)) FileRun(&f, parent, title);
  if (!f.ok) return 0;
  std::string out = f.name;
  if (mode & REQFILE_FOLDER) {
    if (out.back() != '/') out += '/';
    if (key[0]) Remember(key, f.name);
  } else if (key[0]) {
    // For a file the containing folder is remembered: "/rec/a.wav" stores "/rec".
    Remember(key, fs::path(out).parent_path().string());
  }
  // The terminator needs a byte too: with size 10, nine characters fit and ten are refused.
  if (static_cast<int>(out.size()) >= size) return 0;  // would not fit: nothing chosen
  snprintf(path, size, "%s", out.c_str());
  return 1;
}

void ReqFileForget() {
  // An empty key marks a slot as free, so Remembered finds nothing afterwards.
  for (auto& m : memory) m = FolderMemory{};
}
