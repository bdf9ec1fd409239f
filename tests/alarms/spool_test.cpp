// The webhook spool on real files: what a restart finds after acknowledgements, a torn line,
// compaction and a spool that cannot be written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "alarms/spool.h"
#include "platform/console.h"
#include "support/console_util.h"

namespace fs = std::filesystem;

namespace {

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv_spool_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = std::string(tmpl) + "/";
    path = dir + "kestrivon.spool";
    ConsoleClear();
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, ec);
    fs::remove_all(dir, ec);
  }
  static std::vector<std::string> Bodies(const Spool& s) {
    std::vector<std::string> out;
    for (const SpoolEntry& e : s.waiting) out.push_back(e.body);
    return out;
  }
  std::string Text() {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string dir, path;
};

TEST_F(SpoolTest, ARestartFindsWhatWasNotAcknowledgedInOrder) {
  Spool s;
  ASSERT_EQ(SpoolOpen(&s, path.c_str()), 0);
  for (const char* b : {"{\"a\": 1}", "{\"b\": 2}", "{\"c\": 3}", "{\"d\": 4}"}) EXPECT_EQ(SpoolAdd(&s, b), 0);
  SpoolAckOldest(&s);
  SpoolAckOldest(&s);
  // No close: what a kill -9 leaves is what is on disk now.
  Spool again;
  ASSERT_EQ(SpoolOpen(&again, path.c_str()), 0);
  EXPECT_EQ(Bodies(again), (std::vector<std::string>{"{\"c\": 3}", "{\"d\": 4}"}));
  // New bodies never reuse a number, so an old acknowledgement cannot hide them.
  EXPECT_GT(again.nextSeq, 4u);
  SpoolAdd(&again, "{\"e\": 5}");
  SpoolAckOldest(&again);
  Spool third;
  ASSERT_EQ(SpoolOpen(&third, path.c_str()), 0);
  EXPECT_EQ(Bodies(third), (std::vector<std::string>{"{\"d\": 4}", "{\"e\": 5}"}));
  SpoolClose(&s);
  SpoolClose(&again);
  SpoolClose(&third);
}

TEST_F(SpoolTest, ATornLastLineIsDroppedAndNothingJoinsIt) {
  std::ofstream(path) << "E 1 {\"a\": 1}\nE 2 {\"b\": 2}\nA 1\nE 3 {\"c\"";
  Spool s;
  ASSERT_EQ(SpoolOpen(&s, path.c_str()), 0);
  EXPECT_EQ(Bodies(s), std::vector<std::string>{"{\"b\": 2}"});
  SpoolAdd(&s, "{\"d\": 4}");
  SpoolClose(&s);
  Spool again;
  ASSERT_EQ(SpoolOpen(&again, path.c_str()), 0);
  EXPECT_EQ(Bodies(again), (std::vector<std::string>{"{\"b\": 2}", "{\"d\": 4}"}));
  SpoolClose(&again);
}

TEST_F(SpoolTest, AnEmptiedSpoolShrinksToOneLine) {
  Spool s;
  ASSERT_EQ(SpoolOpen(&s, path.c_str()), 0);
  for (int i = 0; i < 50; i++) SpoolAdd(&s, "{\"n\": " + std::to_string(i) + "}");
  for (int i = 0; i < 50; i++) SpoolAckOldest(&s);
  EXPECT_EQ(Text(), "A 50\n");
  SpoolAckOldest(&s);  // nothing waits: nothing happens
  EXPECT_EQ(Text(), "A 50\n");
  SpoolClose(&s);
}

TEST_F(SpoolTest, AnUnwritableFolderKeepsTheBodiesInMemory) {
  if (geteuid() == 0) {
    // Root writes anywhere: a folder in the way of the file stands in for a read-only one.
    fs::create_directory(path);
  } else {
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  }
  Spool s;
  EXPECT_EQ(SpoolOpen(&s, path.c_str()), 1);
  EXPECT_TRUE(ConsoleHas("events wait in memory only"));
  EXPECT_EQ(SpoolAdd(&s, "{\"a\": 1}"), 1);
  SpoolAdd(&s, "{\"b\": 2}");
  SpoolAckOldest(&s);
  EXPECT_EQ(Bodies(s), std::vector<std::string>{"{\"b\": 2}"});
  SpoolClose(&s);
}

}  // namespace
