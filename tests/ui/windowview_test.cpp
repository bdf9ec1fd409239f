// The window as a view: each notice the engine sends redraws its part from the model, and
// nothing is drawn once the view is detached.
#include "ui/windowview.h"

#include <gtest/gtest.h>

#include "model/logger.h"
#include "model/notify.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/gfx.h"
#include "platform/toolkit/window.h"
#include "store/hourstore.h"
#include "store/playback.h"
#include "support/ui_util.h"
#include "ui/mainwindow.h"

namespace {

class WindowViewTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TestWindowUp(), 0); }
  void TearDown() override { TestWindowDown(); }
};

TEST_F(WindowViewTest, FormFieldShowsTheFormatTheEngineSet) {
  Gadget* form = MainGadgetGet(MAIN_FORM);
  ASSERT_NE(form, nullptr);
  for (const char* name : {"PCM LOG", "MP3 128K", "PCM 16Bit"}) {
    SCOPED_TRACE(name);
    FormatShownSet(0, name);
    EXPECT_STREQ(form->text, name);
  }
  WindowViewDetach();
  FormatShownSet(0, "MP3 64K");
  EXPECT_STREQ(form->text, "PCM 16Bit") << "a detached window hears nothing";
  ASSERT_EQ(WindowViewAttach(), 0);
  ASSERT_EQ(WindowViewAttach(), 0);  // twice: still one view
  FormatShownSet(0, "MP3 64K");
  EXPECT_STREQ(form->text, "MP3 64K");
}

TEST_F(WindowViewTest, PlayStopReleasesThePlayButton) {
  Gadget* play = MainGadgetGet(MAIN_PLAY);
  ASSERT_NE(play, nullptr);
  GadgetSelect(play, true);
  PlayStop();
  EXPECT_FALSE(play->flags & GADGET_SELECTED);
  EXPECT_FALSE(PlayButtonGet().down);
  EXPECT_TRUE(PlayButtonGet().redraw);
}

TEST_F(WindowViewTest, PurgeStartClearsTheTopOfTheProgressWindow) {
  Window* w = MainProgressWindow();
  ASSERT_NE(w, nullptr);
  Img* img = WindowImg(w);
  ImgSetPen(img, IMG_PEN_FORE, ImgPal(3));
  ImgDrawRectFill(img, 0, 0, WindowInnerWidth(w), 30);
  uint32_t before = ImgGetPixel(img, 8, 8);
  char folder[] = "/tmp/kv-windowview-none/";  // need not exist: the line is cleared first
  PurgeFolder(TimeMake(0, 0), folder);
  EXPECT_NE(ImgGetPixel(img, 8, 8), before);
  EXPECT_EQ(ImgGetPixel(img, 8, 8), ImgGetPixel(img, 8, 18)) << "one fill over the line";
}

}  // namespace
