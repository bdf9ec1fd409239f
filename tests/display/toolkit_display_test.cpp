// The SDL presenter on a real (virtual) X display: the outer test runs this program again under
// xvfb-run with KV_DISPLAY_INNER set; the inner tests drive SDL events through the toolkit.
// Skips when xvfb-run is not installed.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/toolkit/gadget.h"
#include "platform/toolkit/input.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/present_sdl.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/window.h"
#include "platform/toolkit/xerrors.h"
#include "support/xsend_util.h"

namespace {

bool Inner() { return getenv("KV_DISPLAY_INNER") != nullptr; }

TEST(Display, SdlPresenterUnderXvfb) {
  if (Inner()) GTEST_SKIP() << "running inside the display";
  if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  // Leak checking is off inside: the X client libraries keep allocations that are unloaded with
  // their modules and cannot be told apart; the headless tests check the toolkit's own memory.
  // The display number is searched from one of our own: display tests started at the same
  // moment (here or by another build on the machine) then do not race for one server.
  std::string server = std::to_string(200 + getpid() % 20000);
  std::string cmd = std::string("KV_DISPLAY_INNER=1 ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -n ") + server +
                    " -s '-screen 0 1024x768x24' '" + exe + "' --gtest_filter='DisplayInner.*' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (size_t got = fread(buf, 1, sizeof buf, p)) out.append(buf, got);
  int rc = pclose(p);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 6 tests"), std::string::npos) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

std::vector<Msg> got;

// Queues a mouse button event for SDL window id at (x, y) of the window (y down).
void PushButton(Uint32 id, bool down, int x, int y) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = id;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y;
  SDL_PushEvent(&e);
}

int32_t Keep(Window*, Msg* m) {
  got.push_back(*m);
  MsgReply(m);
  return MSG_RESULT_REPLIED;
}

class DisplayInner : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Inner()) GTEST_SKIP() << "needs the display run";
    MsgQueueReset();
    got.clear();
  }
  void Open(int scale, int w, int h) {
    ToolkitOptions opt;
    opt.scale = scale;
    ASSERT_EQ(ToolkitInit(opt), 0);
    ASSERT_FALSE(ToolkitIsHeadless()) << SDL_GetError();
    FontOpen(1, FontSpec{});
    WindowSpec s;
    s.x = 0, s.y = 25, s.w = w, s.h = h;
    s.title = "Kestrivon display test";
    s.flags = WINDOW_FRAME;
    s.handler = Keep;
    win = WindowCreate(s);
    ASSERT_NE(win, nullptr);
    sdlId = PresentSdlWindowId(win);
    ASSERT_NE(sdlId, 0u);
  }
  void TearDown() override {
    if (!Inner()) return;
    ToolkitCloseDown();
    MsgQueueReset();
    FontCloseAll();
  }
  // Lets the presenter take SDL's events and turn them into messages.
  void Drain() {
    for (int i = 0; i < 5; i++)
      while (Msg* m = MsgWait(20)) MsgRoute(m);
  }
  // Routes messages at least once, then until the condition holds or about five seconds passed.
  template <class F>
  bool DrainUntil(F done) {
    Drain();
    for (int i = 0; i < 50 && !done(); i++) Drain();
    return done();
  }
  Window* win = nullptr;
  uint32_t sdlId = 0;
};

TEST_F(DisplayInner, KeysButtonsAndCloseBecomeToolkitMessages) {
  Open(1, 320, 200);
  GadgetSpec g;
  g.id = GadgetId("PLAY");
  g.kind = GADGET_BUTTON;
  g.x = 20, g.y = 30, g.w = 40, g.h = 34;
  Gadget* play = GadgetCreate(win, g);
  Drain();
  got.clear();

  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = sdlId;
  e.key.keysym.sym = SDLK_F5;
  e.key.keysym.mod = KMOD_LSHIFT;
  e.key.repeat = 1;
  SDL_PushEvent(&e);
  e = SDL_Event{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.windowID = sdlId;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.clicks = 2;
  e.button.x = 30;
  e.button.y = 200 - 1 - 40;  // y 40 in the toolkit frame
  SDL_PushEvent(&e);
  SDL_SetModState(KMOD_RSHIFT);
  e = SDL_Event{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = sdlId;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&e);
  Drain();
  SDL_SetModState(KMOD_NONE);

  std::vector<Msg> mine;
  for (const Msg& m : got)
    if (m.type == MSG_KEY || m.type == MSG_GADGET) mine.push_back(m);
  ASSERT_EQ(mine.size(), 3u);
  EXPECT_EQ(mine[0].type, MSG_KEY);
  EXPECT_EQ(mine[0].key, VK_F5);
  EXPECT_EQ(mine[0].qualifier, QUAL_LSHIFT | QUAL_REPEAT);
  EXPECT_EQ(mine[1].gadget, play);
  EXPECT_EQ(mine[1].inputFlags, GADGET_IN_PRESS);
  EXPECT_EQ(mine[1].y, 40);
  EXPECT_NE(mine[1].qualifier & QUAL_DOUBLE, 0);
  EXPECT_EQ(mine[2].gadget, WindowFrameGadget(win, GADGET_ID_EXIT));
  EXPECT_EQ(mine[2].qualifier & QUAL_SHIFT, QUAL_RSHIFT);
}

TEST_F(DisplayInner, TheWindowShowsItsFramebuffer) {
  Open(1, 200, 120);
  Img* img = WindowImg(win);
  ImgSetPen(img, 1, ImgPal(6));
  ImgDrawRectFill(img, 10, 10, 20, 20);
  Drain();  // presents while idle
  SDL_Window* sw = SDL_GetWindowFromID(sdlId);
  ASSERT_NE(sw, nullptr);
  SDL_Surface* s = SDL_GetWindowSurface(sw);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(SDL_LockSurface(s), 0);
  Uint32 raw = static_cast<Uint32*>(s->pixels)[(120 - 1 - 15) * (s->pitch / 4) + 15];
  SDL_UnlockSurface(s);
  Uint8 r, gr, b;
  SDL_GetRGB(raw, s->format, &r, &gr, &b);
  uint32_t want = ImgColourToArgb(ImgPal(6));
  EXPECT_EQ(r, (want >> 16) & 0xFF);
  EXPECT_EQ(gr, (want >> 8) & 0xFF);
  EXPECT_EQ(b, want & 0xFF);
}

TEST_F(DisplayInner, ScaleEnlargesTheWindowAndMapsThePointerBack) {
  Open(2, 100, 80);
  int w = 0, h = 0;
  SDL_GetWindowSize(SDL_GetWindowFromID(sdlId), &w, &h);
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 160);
  Drain();
  got.clear();
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.windowID = sdlId;
  e.button.button = SDL_BUTTON_RIGHT;
  e.button.clicks = 1;
  e.button.x = 20;
  e.button.y = 20;
  SDL_PushEvent(&e);
  // A message from another thread wakes SDL's wait.
  std::thread t([] {
    Msg m{};
    m.type = MSG_DEVICE;
    m.sysMsg = 960;
    MsgPost(m);
  });
  t.join();
  Drain();
  bool pointer = false, device = false;
  for (const Msg& m : got) {
    if (m.type == MSG_POINTER && m.inputFlags == 0x84) {
      pointer = true;
      EXPECT_EQ(m.x, 10);
      EXPECT_EQ(m.y, 80 - 1 - 10);
    }
  }
  (void)device;
  EXPECT_TRUE(pointer);
}

TEST_F(DisplayInner, ADragOnTheBandMovesTheUndecoratedWindow) {
  Open(1, 320, 200);
  SDL_Window* sw = SDL_GetWindowFromID(sdlId);
  ASSERT_NE(sw, nullptr);
  EXPECT_NE(SDL_GetWindowFlags(sw) & SDL_WINDOW_BORDERLESS, 0u) << "one title bar: our band";
  Drain();
  int x0, y0;
  SDL_GetWindowPosition(sw, &x0, &y0);
  // Press on the band's free part, move, release.
  PushButton(sdlId, true, 100, 5);
  Drain();
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = sdlId;
  e.motion.state = SDL_BUTTON_LMASK;
  e.motion.x = 140;
  e.motion.y = 35;
  SDL_PushEvent(&e);
  Drain();
  PushButton(sdlId, false, 140, 35);
  int x1, y1;
  DrainUntil([&] {
    SDL_GetWindowPosition(sw, &x1, &y1);
    return x1 != x0 || y1 != y0;
  });
  EXPECT_EQ(x1 - x0, 40);
  EXPECT_EQ(y1 - y0, 30);
  int sx, sy;
  WindowScreenPos(win, &sx, &sy);
  EXPECT_EQ(sx, x1) << "the toolkit knows the new place";
  EXPECT_EQ(sy, 768 - y1 - 200);
  // A press on a gadget of the band does not drag.
  Gadget* exit = WindowFrameGadget(win, GADGET_ID_EXIT2);
  ASSERT_NE(exit, nullptr);
  EXPECT_FALSE(InputOnDragBand(win, exit->x + 2, exit->y + 2));
}

TEST_F(DisplayInner, HelpBubblesStayOnTheScreen) {
  // At scale 2 a 640-pixel window is wider than the 1024-pixel screen: the right part of the
  // window is off the screen, and a bubble near the window's right edge must come left.
  Open(2, 640, 200);
  GadgetSpec g;
  g.id = GadgetId("SDAY");
  g.kind = GADGET_TEXT;
  g.x = 592, g.y = 100, g.w = 24, g.h = 17;
  g.help = "Kestrivon Storage Time - click on to open options";
  Gadget* f = GadgetCreate(win, g);
  QHelpWindowGadgetShow(f);
  Window* b = HelpBubbleWindow();
  ASSERT_NE(b, nullptr);
  int sx, sy;
  WindowScreenPos(win, &sx, &sy);
  EXPECT_LE(sx + b->x + b->w, 1024 / 2);
  EXPECT_GE(sx + b->x, 0);
  EXPECT_GE(b->w, ImgTextWidth(WindowImg(b), g.help) + 8);
  QHelpWindowGadgetShow(nullptr);
}

// An event sent to a window already gone (what SDL's wake from another thread does when the
// window that had the keyboard, the "Mixer32" box, has just been closed) is answered BadWindow:
// the program goes on instead of Xlib ending it.
TEST_F(DisplayInner, AnEventSentToAWindowAlreadyGoneDoesNotEndTheProgram) {
  Open(1, 200, 100);
  unsigned before = XErrorStaleSends();
  ASSERT_EQ(TestXSendToGoneWindow(), 0);
  EXPECT_EQ(XErrorStaleSends(), before + 1);
}

}  // namespace
