// End to end: a headless simulated run of the built logger ends with the picture of its main
// window, and the display options are checked before anything starts.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "platform/toolkit/png.h"

using namespace e2e;

namespace {

TEST(E2ESnapshot, HeadlessRunEndsWithThePictureOfTheMainWindow) {
  TempDir dir;
  std::string store = dir.path + "store/";
  std::filesystem::create_directory(store);
  ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0);
  std::string png = dir.path + "shot.png";
  RunResult r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock",
                                     "2026-07-03 10:59:55", "--sim-seconds", "10", "--snapshot",
                                     png});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  BitMap* b = PngRead(png.c_str());
  ASSERT_NE(b, nullptr) << r.console;
  EXPECT_EQ(b->w, 640);
  EXPECT_EQ(b->h, 480);
  BitMapFree(b);
  // The picture was written by the orderly shutdown, after the recording closed.
  EXPECT_NE(r.console.find("CloseRecord"), std::string::npos);
}

TEST(E2ESnapshot, BadDisplayOptionsStopTheStart) {
  TempDir dir;
  const std::vector<std::string> bad[] = {{"--scale", "0"}, {"--scale", "5"}, {"--scale", "2x"},
                                          {"--snapshot"}};
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    std::vector<std::string> a = {"--headless", "--dir", dir.path};
    a.insert(a.end(), args.begin(), args.end());
    EXPECT_EQ(LoggerRun(dir.path, a).exitCode, 2);
  }
}

}  // namespace
