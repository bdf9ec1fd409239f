// Starting helper programs detached, and the priority raise that may be refused.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/process.h"

namespace {

TEST(Process, StartsAProgramWithoutAShellAndDoesNotWait) {
  std::filesystem::path mark =
      std::filesystem::temp_directory_path() / ("kv proc; " + std::to_string(getpid()));
  std::string arg = mark.string();  // spaces and ';' are one argument: no shell sees them
  const char* argv[] = {"touch", arg.c_str(), nullptr};
  ASSERT_EQ(ProcessStartDetached(argv), 0);
  for (int i = 0; i < 500 && !std::filesystem::exists(mark); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(mark));
  std::filesystem::remove(mark);
  const char* none[] = {"kestrivon-no-such-program", nullptr};
  EXPECT_EQ(ProcessStartDetached(none), 1);
  const char* empty[] = {nullptr};
  EXPECT_EQ(ProcessStartDetached(empty), 1);
}

TEST(Process, PriorityRaiseNeverLowersIt) {
  errno = 0;
  int before = getpriority(PRIO_PROCESS, 0);
  ProcessRaisePriority();
  EXPECT_LE(getpriority(PRIO_PROCESS, 0), before);
}

}  // namespace
