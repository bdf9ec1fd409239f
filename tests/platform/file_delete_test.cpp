// Deletions handed to the file layer's deleting thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file.h"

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
