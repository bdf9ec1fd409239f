// Deletions handed to the file layer's deleting thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/msgqueue.h"

TEST(FileDeleteQueued, DeletesAfterTheCallerHasMovedOn) {
  char tmpl[] = "/tmp/kv_delq_XXXXXX";
  std::string dir = std::string(mkdtemp(tmpl)) + "/";
  for (int i = 0; i < 50; i++) std::ofstream(dir + "f" + std::to_string(i) + ".PCM") << "x";
  for (int i = 0; i < 50; i++) {
    EXPECT_EQ(FileDeleteQueued(dir.c_str(), ("f" + std::to_string(i) + ".PCM").c_str()), 0);
  }
  EXPECT_EQ(FileDeleteQueued(dir.c_str(), "missing.PCM"), 0);  // fails quietly on the thread
  EXPECT_EQ(FileDeleteQueued(dir.c_str(), ""), 1);
  EXPECT_EQ(FileDeleteQueued(dir.c_str(), nullptr), 1);
  FileDeleteFlush();
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  FileDeleteFlush();  // nothing pending: returns at once
  std::filesystem::remove_all(dir);
}

// Under the virtual clock a deletion is due 2 s of the program's time after the request, not
// of wall time: identical simulated runs then see the same files at the same moments.
TEST(FileDeleteQueued, UnderTheVirtualClockTheProgramsTimeCounts) {
  char tmpl[] = "/tmp/kv_delq_XXXXXX";
  std::string dir = std::string(mkdtemp(tmpl)) + "/";
  std::ofstream(dir + "a.PCM") << "x";
  ASSERT_EQ(ClockSetVirtual(ClockLocal{2026, 7, 3, 14, 0, 0, 0}), 0);
  MsgQueueReset();
  int64_t t0 = ClockMonoMs();
  ASSERT_EQ(FileDeleteQueued(dir.c_str(), "a.PCM"), 0);
  usleep(2300 * 1000);  // wall time passes, the program's does not
  EXPECT_TRUE(std::filesystem::exists(dir + "a.PCM")) << "deleted by wall time";
  while (Msg* m = MsgWait(1900)) MsgDelete(m);  // 1.9 s of program time
  EXPECT_EQ(ClockMonoMs(), t0 + 1900);
  EXPECT_TRUE(std::filesystem::exists(dir + "a.PCM")) << "deleted early";
  while (Msg* m = MsgWait(200)) MsgDelete(m);
  EXPECT_FALSE(std::filesystem::exists(dir + "a.PCM")) << "not deleted when due";
  FileDeleteFlush();
  MsgQueueReset();
  ClockSetReal();
  std::filesystem::remove_all(dir);
}
