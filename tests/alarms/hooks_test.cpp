// The hook runner on real child processes: the environment, the order, the limit of four at
// once, a hook that hangs, one that fails, one that does not exist.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alarms/hooks.h"
#include "platform/console.h"
#include "support/console_util.h"

namespace fs = std::filesystem;

namespace {

class HooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv_hooks_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = std::string(tmpl) + "/";
    ConsoleClear();
  }
  void TearDown() override {
    HooksStop(0);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // A script that appends its event as one line to out.txt, after sleeping `nap` seconds.
  std::string Script(const std::string& nap) {
    std::string path = dir + "hook.sh";
    std::ofstream(path) << "sleep " << nap << "\n"
                        << "printf '%s|%s|%s|%s|%s|%s|%s|%s\\n' \"$1\" \"$KESTRIVON_LOGGER\" "
                           "\"$KESTRIVON_TIME\" \"$KESTRIVON_TYPE\" \"$KESTRIVON_KIND\" "
                           "\"$KESTRIVON_CHANNELS\" \"$KESTRIVON_TEXT\" \"${NOTIFY_SOCKET-none}\" >> "
                        << dir << "out.txt\n";
    return path;
  }
  // A script file holding body, for "/bin/sh FILE".
  std::string Shell(const std::string& body) {
    std::string path = dir + "s" + std::to_string(scripts++) + ".sh";
    std::ofstream(path) << body << "\n";
    return path;
  }
  int scripts = 0;
  std::vector<std::string> Lines() {
    std::ifstream f(dir + "out.txt");
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
  }
  static AlarmEvent Event(int n, uint8_t type, const char* kind) {
    AlarmEvent e{};
    e.logger = n % 8;
    e.type = type;
    e.channels = 15;
    snprintf(e.time, sizeof e.time, "2026-12-18 14:00:%02d.000", n);
    snprintf(e.kind, sizeof e.kind, "%s", kind);
    snprintf(e.text, sizeof e.text, "event $HOME %d; `x`", n);
    return e;
  }
  int CountIn(const std::vector<std::string>& lines, const std::string& what) {
    int n = 0;
    for (const std::string& l : lines) n += l.find(what) != std::string::npos;
    return n;
  }
  bool WaitFor(size_t lines) {
    for (int i = 0; i < 1000 && Lines().size() < lines; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Lines().size() >= lines;
  }
  std::string dir;
};

TEST_F(HooksTest, RunsWithoutAShellWithTheEventInItsEnvironment) {
  setenv("NOTIFY_SOCKET", "/run/systemd/notify", 1);
  ASSERT_EQ(HooksStart(("/bin/sh " + Script("0") + "  one*  ").c_str(), ALARM_KINDS_DEFAULT), 0);
  unsetenv("NOTIFY_SOCKET");
  HooksQueue(Event(7, 8, "error"));
  ASSERT_TRUE(WaitFor(1));
  // "one*" reaches the script as it stands: no glob, no variable, no command expansion.
  EXPECT_EQ(Lines()[0], "one*|7|2026-12-18 14:00:07.000|8|error|15|event $HOME 7; `x`|none");
}

TEST_F(HooksTest, OnlyTheKindsItIsGiven) {
  struct Case {
    uint32_t kinds;
    std::vector<std::string> ran;  // kinds of the runs, in order
  } cases[] = {
      {ALARM_KINDS_DEFAULT, {"restored", "error"}},
      {ALARM_KINDS_ALL, {"voice", "music", "restored", "error"}},
      {ALARM_KIND_DEAD_AIR | ALARM_KIND_ERROR, {"error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kinds);
    fs::remove(dir + "out.txt");
    ASSERT_EQ(HooksStart(("/bin/sh " + Script("0") + " x").c_str(), c.kinds), 0);
    HooksQueue(Event(1, 9, "voice"));
    HooksQueue(Event(2, 9, "music"));
    HooksQueue(Event(3, 5, "restored"));
    HooksQueue(Event(4, 8, "error"));
    HooksStop(5000);
    std::vector<std::string> ran;
    for (const std::string& l : Lines()) {
      size_t at = 0;
      for (int i = 0; i < 4; i++) at = l.find('|', at) + 1;
      ran.push_back(l.substr(at, l.find('|', at) - at));
    }
    std::sort(ran.begin(), ran.end());
    std::vector<std::string> want = c.ran;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ran, want);
  }
}

TEST_F(HooksTest, ACommandThatCannotBeStartedSaysWhyOnceAndAgainWhenThatChanges) {
  std::string hook = dir + "page.sh";
  ASSERT_EQ(HooksStart((hook + " --now").c_str(), ALARM_KINDS_DEFAULT), 0);
  char why[EVENT_TEXT_SIZE];
  // Not there: one reason for any number of events.
  for (int i = 0; i < 3; i++) HooksQueue(Event(i, 8, "error"));
  bool said = false;
  for (int i = 0; i < 500 && !(said = HooksProblemTake(why, sizeof why)); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(said);
  EXPECT_EQ(std::string(why).rfind("HOOK ", 0), 0u) << why;
  EXPECT_NE(std::string(why).find(": not found"), std::string::npos) << why;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(HooksProblemTake(why, sizeof why), 0) << "said once: " << why;
  // There but not executable: a new reason.
  std::ofstream(hook) << "#!/bin/sh\necho ran >> " << dir << "out.txt\n";
  HooksQueue(Event(4, 8, "error"));
  said = false;
  for (int i = 0; i < 500 && !(said = HooksProblemTake(why, sizeof why)); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(said);
  EXPECT_NE(std::string(why).find(": not executable"), std::string::npos) << why;
  // Mended: it runs, and a later failure would be told again.
  fs::permissions(hook, fs::perms::owner_all);
  HooksQueue(Event(5, 8, "error"));
  EXPECT_TRUE(WaitFor(1));
  HooksStop(5000);
  EXPECT_EQ(HooksProblemTake(why, sizeof why), 0);
  EXPECT_TRUE(ConsoleHas("starts again"));
  int lines = 0;
  for (int i = 0; i < ConsoleLineCount(); i++)
    lines += std::string(ConsoleLine(i)).find("cannot be started") != std::string::npos;
  EXPECT_EQ(lines, 2) << "one line a reason, not one an event";
}

TEST_F(HooksTest, AtMostFourAtOnceAndStartedInOrder) {
  // Each run notes its start in a file of its own name and its end in out.txt; the order of
  // the starts is read from the sequence of live runs each saw. A run lasts a second, so a
  // shell slowed by a loaded machine still writes its line before later runs can overtake it.
  std::string path = dir + "count.sh";
  std::ofstream(path) << "d=" << dir << "\n"
                      // Counted after its own mark: runs started at one moment see each other.
                      << "touch \"$d/live/$KESTRIVON_TIME\"; n=$(ls $d/live | wc -l)\n"
                      << "echo \"$KESTRIVON_TIME $n\" >> $d/starts.txt\n"
                      << "sleep 1\nrm \"$d/live/$KESTRIVON_TIME\"\n";
  fs::create_directory(dir + "live");
  ASSERT_EQ(HooksStart(("/bin/sh " + path).c_str(), ALARM_KINDS_DEFAULT), 0);
  const int runs = 12;
  for (int i = 0; i < runs; i++) HooksQueue(Event(10 + i, 3, "dead-air"));
  HooksStop(20000);
  std::ifstream f(dir + "starts.txt");
  std::vector<int> order;
  int maxLive = 0;
  for (std::string t, d, n; f >> d >> t >> n;) {
    order.push_back(std::stoi(t.substr(6, 2)));
    maxLive = std::max(maxLive, std::stoi(n));
  }
  ASSERT_EQ(order.size(), (size_t)runs);
  EXPECT_LE(maxLive, HOOK_RUNNING_MAX);
  EXPECT_GE(maxLive, 2) << "runs overlap";
  // A run starts only after every earlier one has; at most three started ones may still be
  // writing when it does, so no run's line comes more than three places early.
  for (int i = 0; i < runs; i++) {
    int earlierAfter = 0;
    for (int j = i + 1; j < runs; j++) earlierAfter += order[j] < order[i];
    EXPECT_LE(earlierAfter, HOOK_RUNNING_MAX - 1) << "run " << order[i];
  }
}

TEST_F(HooksTest, FailuresGiveOneConsoleLineEach) {
  struct Case {
    std::string command;
    int64_t limitMs;
    const char* line;
  } cases[] = {
      {"/bin/false", 30000, "HOOK /bin/false failed with exit status 1 (error event $HOME 1; `x`)"},
      {"/bin/sh " + Shell("exit 3"), 30000, "HOOK /bin/sh failed with exit status 3 (error"},
      {"/bin/sh " + Shell("kill -TERM $$"), 30000, "HOOK /bin/sh ended by signal 15 (error"},
      {"/bin/sleep 60", 1000, "HOOK /bin/sleep killed after 1 s (error event $HOME 1; `x`)"},
      {dir + "no-such-hook --now", 30000, "cannot be started: not found; no alarm runs it until that changes"},
      {"kv-no-such-hook", 30000, "HOOK kv-no-such-hook cannot be started: not found on PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ConsoleClear();
    ASSERT_EQ(HooksStart(c.command.c_str(), ALARM_KINDS_DEFAULT, c.limitMs), 0);
    HooksQueue(Event(1, 8, "error"));
    HooksStop(20000);
    EXPECT_TRUE(ConsoleHas(c.line));
    EXPECT_EQ(ConsoleLineCount(), 1);
  }
  // A clean exit says nothing.
  ConsoleClear();
  ASSERT_EQ(HooksStart("/bin/true", ALARM_KINDS_DEFAULT), 0);
  HooksQueue(Event(1, 8, "error"));
  HooksStop(20000);
  EXPECT_EQ(ConsoleLineCount(), 0);
}

TEST_F(HooksTest, ShutdownKillsWhatStillRunsAndDropsWhatWaits) {
  ASSERT_EQ(HooksStart("/bin/sleep 60", ALARM_KINDS_DEFAULT), 0);
  for (int i = 0; i < 6; i++) HooksQueue(Event(i, 3, "dead-air"));
  HooksStop(200);
  EXPECT_TRUE(ConsoleHas("HOOK: 2 runs not started at shutdown"));
  int killed = 0;
  for (int i = 0; i < ConsoleLineCount(); i++)
    killed += std::string(ConsoleLine(i)).find("HOOK /bin/sleep killed at shutdown") != std::string::npos;
  EXPECT_EQ(killed, HOOK_RUNNING_MAX);
}

TEST_F(HooksTest, NoCommandNoHook) {
  for (const char* command : {"", "   ", "\t"}) {
    EXPECT_EQ(HooksStart(command, ALARM_KINDS_ALL), 1) << "[" << command << "]";
    HooksQueue(Event(1, 8, "error"));  // ignored, nothing to run
  }
  ASSERT_EQ(HooksStart("/bin/true", ALARM_KINDS_DEFAULT), 0);
  EXPECT_EQ(HooksStart("/bin/true", ALARM_KINDS_DEFAULT), 2) << "one hook thread at a time";
}

}  // namespace
