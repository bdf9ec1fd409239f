// The SDL key and modifier mapping to virtual-key codes and qualifier bits (no display needed).
#include <gtest/gtest.h>

#include <SDL2/SDL_keycode.h>

#include "platform/toolkit/input.h"
#include "platform/toolkit/present_sdl.h"

namespace {

// Both tests run tables of SDL values through pure mapping functions, one for keys and one for
// modifiers. Letters map to their upper-case code, both Enter keys share one code, keypad plus and
// minus differ from those of the main row, and a key without a mapping, such as Shift alone, gives
// 0.
TEST(Keys, SdlKeysMapToTheVirtualKeysTheLoggerUses) {
  struct Case { SDL_Keycode sdl; uint16_t vk; };
  static const Case CASES[] = {
      {SDLK_SPACE, 0x20}, {SDLK_LEFT, 0x25}, {SDLK_UP, 0x26}, {SDLK_RIGHT, 0x27},
      {SDLK_DOWN, 0x28}, {SDLK_F1, 0x70}, {SDLK_F2, 0x71}, {SDLK_F5, 0x74}, {SDLK_F7, 0x76},
      {SDLK_F10, 0x79}, {SDLK_F12, 0x7B}, {SDLK_KP_PLUS, 107}, {SDLK_KP_MINUS, 109},
      {SDLK_EQUALS, 187}, {SDLK_MINUS, 189}, {SDLK_RETURN, 0x0D}, {SDLK_KP_ENTER, 0x0D},
      {SDLK_TAB, 0x09}, {SDLK_ESCAPE, 0x1B}, {SDLK_BACKSPACE, 0x08}, {SDLK_DELETE, 0x2E},
      {SDLK_HOME, 0x24}, {SDLK_END, 0x23}, {SDLK_a, 'A'}, {SDLK_z, 'Z'}, {SDLK_0, '0'},
      {SDLK_9, '9'}, {SDLK_KP_1, 0x61}, {SDLK_LSHIFT, 0}, {SDLK_CAPSLOCK, 0},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.sdl);
    EXPECT_EQ(SdlKeyToVk(c.sdl), c.vk);
  }
}

TEST(Keys, ModifiersGiveTheQualifierBits) {
  struct Case { uint32_t mod; uint16_t qual; };
  // Bits of held modifiers add up: 0x01, 0x10 and 0x20 give 0x31. Mode shares the right Alt bit,
  // and the lock keys contribute nothing.
  static const Case CASES[] = {
      {KMOD_NONE, 0}, {KMOD_LSHIFT, 0x01}, {KMOD_RSHIFT, 0x02}, {KMOD_LCTRL, 0x08},
      {KMOD_RCTRL, 0x10}, {KMOD_LALT, 0x20}, {KMOD_RALT, 0x40}, {KMOD_MODE, 0x40},
      {KMOD_LSHIFT | KMOD_RCTRL | KMOD_LALT, 0x31}, {KMOD_NUM | KMOD_CAPS, 0},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.mod);
    EXPECT_EQ(SdlModToQualifier(c.mod), c.qual);
  }
  // Each mask joins the left and right bit of its modifier, such as 0x08 and 0x10 for Ctrl.
  EXPECT_EQ(QUAL_SHIFT, 0x03);
  EXPECT_EQ(QUAL_CTRL, 0x18);
  EXPECT_EQ(QUAL_ALT, 0x60);
}

}  // namespace
