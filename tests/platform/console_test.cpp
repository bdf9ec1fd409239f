// Tests of the debug console ring.
#include "platform/console.h"

#include "platform/clock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Checks the debug console: printed lines go into a ring in memory and, when switched on, also to
// stderr and to a log file. Tests print through Printf or PrintfAt and read the result back from
// the ring, the redirected stderr or the log. The ring, the echo switch, the draw hook and the
// bound window are shared by the process. The fixture therefore starts each test with an empty
// ring and no echo, and unbinds the hook and window afterwards.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConsoleSetEcho(false);
    ConsoleClear();
  }
  void TearDown() override {
    ConsoleSetDrawHook(nullptr);
    PrintfSetUp(nullptr, 0, 0);
    ConsoleClear();
  }
  // Copies the lines from oldest to newest into strings, so that comparisons look at the text and
  // not at pointers.
  static std::vector<std::string> Lines() {
    std::vector<std::string> v;
    for (int i = 0; i < ConsoleLineCount(); i++) v.emplace_back(ConsoleLine(i));
    return v;
  }
};

TEST_F(ConsoleTest, OneCallOneLine) {
  // One call usually makes one line: a final line feed is dropped, an inner one splits the text,
  // and an empty text still counts as a line.
  struct Case {
    const char* what;
    const char* fmt;
    const char* arg;
    std::vector<std::string> lines;
  } cases[] = {
      {"line feed removed", "Opening <%s>\n", "a.PCM", {"Opening <a.PCM>"}},
      {"no line feed", "CloseRecord%s", "", {"CloseRecord"}},
      {"percent in argument printed literally", "Opening <%s>\n", "100%d%s%n.PCM",
       {"Opening <100%d%s%n.PCM>"}},
      {"inner line feeds split", "%s\n", "a\nb", {"a", "b"}},
      {"empty", "%s", "", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleClear();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    Printf(c.fmt, c.arg);  // the formats are this table's constants
#pragma GCC diagnostic pop
    EXPECT_EQ(Lines(), c.lines);
  }
}

TEST_F(ConsoleTest, RingKeepsNewestAndCutsLongLines) {
  // More lines than the ring holds, so the oldest must have been dropped.
  for (int i = 0; i < 1000; i++) Printf("line %d\n", i);
  int n = ConsoleLineCount();
  ASSERT_GE(n, 200) << "a few hundred lines are kept";
  ASSERT_LT(n, 1000);
  EXPECT_EQ(std::string(ConsoleLine(n - 1)), "line 999");
  EXPECT_EQ(std::string(ConsoleLine(0)), "line " + std::to_string(1000 - n));
  EXPECT_EQ(ConsoleLine(n), nullptr);
  EXPECT_EQ(ConsoleLine(-1), nullptr);

  std::string huge(5000, 'q');
  Printf("%s\n", huge.c_str());
  std::string last = ConsoleLine(ConsoleLineCount() - 1);
  EXPECT_GT(last.size(), 100u);
  EXPECT_LT(last.size(), huge.size());
  // The cut line must be a plain beginning of the text, with no mark added at its end.
  EXPECT_EQ(last, huge.substr(0, last.size()));
}

TEST_F(ConsoleTest, ThreadsKeepLinesWhole) {
  const int kThreads = 4, kLines = 50;
  std::vector<std::thread> ts;
  // Taking a difference makes the test independent of where the counter stands.
  uint64_t before = ConsoleSerial();
  for (int t = 0; t < kThreads; t++)
    ts.emplace_back([t] {
      for (int i = 0; i < kLines; i++) Printf("thread %d line %d\n", t, i);
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ConsoleSerial() - before, uint64_t{kThreads * kLines});
  // 4 threads with 50 lines make 200, which is no more than the ring is required to keep, so none
  // may be missing.
  ASSERT_EQ(ConsoleLineCount(), kThreads * kLines);
  // The next line number expected from each thread. Threads may interleave freely, but within one
  // thread no line may be lost, repeated or moved.
  std::vector<int> next(kThreads, 0);
  for (const std::string& l : Lines()) {
    int t = -1, i = -1;
    ASSERT_EQ(sscanf(l.c_str(), "thread %d line %d", &t, &i), 2) << l;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[static_cast<size_t>(t)]++) << "each thread's lines stay in order";
  }
}

namespace {
// The hook receives no context argument, so what it was called with is kept in these variables.
int drawCalls;
Window* drawWindow;
int drawFont, drawLines;
void RecordDraw(Window* w, int font, int lines) {
  drawCalls++;
  drawWindow = w;
  drawFont = font;
  drawLines = lines;
}
}  // namespace

TEST_F(ConsoleTest, HistoryCallsDrawHookOnlyWhenBound) {
  drawCalls = 0;
  ConsoleSetDrawHook(RecordDraw);
  PrintfHistory();
  EXPECT_EQ(drawCalls, 0) << "no window bound yet";
  // A made-up address: RecordDraw stores it for comparison and does not look behind it.
  Window* fake = reinterpret_cast<Window*>(0x1000);
  PrintfSetUp(fake, 4, 13);
  PrintfHistory();
  EXPECT_EQ(drawCalls, 1);
  EXPECT_EQ(drawWindow, fake);
  EXPECT_EQ(drawFont, 4);
  EXPECT_EQ(drawLines, 13);
  ConsoleSetDrawHook(nullptr);
  // The window is still bound here, so a count that stays at 1 is due to the missing hook.
  PrintfHistory();
  EXPECT_EQ(drawCalls, 1);
}

TEST_F(ConsoleTest, EchoEndsEveryLineEvenWhenCut) {
  char path[] = "/tmp/kv_console_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Empties the buffer while the descriptor still leads to the old place, so earlier output does
  // not land in the test's file.
  fflush(stderr);
  // Keeps the real stderr open under another number; dup2 below closes the original one.
  int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(fd, STDERR_FILENO), 0);
  ConsoleSetEcho(true);
  std::string longText(3000, 'x');
  Printf("Opening <%s>\n", longText.c_str());
  Printf("CloseRecord\n");
  // The echo is off before stderr is restored, so later lines do not reach the terminal.
  ConsoleSetEcho(false);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fd);
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  unlink(path);
  std::string text = all.str();
  // "CloseRecord" and its line feed are 12 bytes; the thirteenth from the end must be the line
  // feed of the cut line.
  ASSERT_GE(text.size(), 13u);
  EXPECT_EQ(text.substr(text.size() - 12), "CloseRecord\n");
  EXPECT_EQ(text[text.size() - 13], '\n') << "the cut line runs into the next one";
}

TEST_F(ConsoleTest, LogFileStampsLinesAndKeepsOneOlderCopy) {
  char tmpl[] = "/tmp/kv_console_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl, log = dir + "/kestrivon.log";
  // A fixed time makes the stamps in the file predictable.
  ASSERT_EQ(ClockSetVirtual(ClockLocal{2026, 12, 18, 23, 59, 58, 0}), 0);
  // Each line is 20 bytes of stamp and 80 of text with its line feed: ten fit in 1000 bytes.
  const int64_t max = 1000;
  ASSERT_EQ(ConsoleSetLogFile(log.c_str(), max), 0);
  std::string body(70, 'x');
  // The eleventh line would pass 1000 bytes, so the file becomes the older copy and a new one
  // starts. The twenty-first does the same and replaces that copy.
  for (int i = 0; i < 25; i++) Printf("line %03d %s\n", i, body.c_str());
  // A null path closes the log; the line printed next must not add to the five counted below.
  ConsoleSetLogFile(nullptr, 0);
  Printf("after the log was closed\n");
  ClockSetReal();

  auto lines = [](const std::string& path) {
    std::vector<std::string> v;
    std::ifstream f(path);
    for (std::string l; std::getline(f, l);) v.push_back(l);
    return v;
  };
  std::vector<std::string> now = lines(log), older = lines(log + ".1");
  // Lines 20-24 in the file, 10-19 in the older copy; the first ten are gone.
  ASSERT_EQ(now.size(), 5u);
  ASSERT_EQ(older.size(), 10u);
  EXPECT_EQ(now[0], "2026-12-18 23:59:58 line 020 " + body);
  // The stamp takes the first 20 characters, so the text starts at index 20.
  EXPECT_EQ(now[4].substr(20, 8), "line 024");
  EXPECT_EQ(older[0].substr(20, 8), "line 010");
  EXPECT_EQ(older[9].substr(20, 8), "line 019");
  for (const char* p : {"", ".1"}) {
    // Opened at the end, so the position is the file's size.
    std::ifstream f(log + p, std::ios::ate);
    EXPECT_LE((int64_t)f.tellg(), max) << p;
  }
  // A second start appends to what is there. A line with its own time (an event, back-dated)
  // gets the date only: one time stamp a line, the line's own.
  ASSERT_EQ(ClockSetVirtual(ClockLocal{2026, 12, 18, 23, 59, 58, 0}), 0);
  ASSERT_EQ(ConsoleSetLogFile(log.c_str(), max), 0);
  Printf("again\n");
  PrintfAt(23, 59, 55, "S: Dead-Air Detected Stereo");
  ConsoleSetLogFile(nullptr, 0);
  ClockSetReal();
  // Five lines from before and two new ones, still below the size limit, so the file is not
  // changed over.
  ASSERT_EQ(lines(log).size(), 7u);
  EXPECT_EQ(lines(log)[6], "2026-12-18 23:59:55  S: Dead-Air Detected Stereo");
  EXPECT_STREQ(ConsoleLine(ConsoleLineCount() - 1), "23:59:55  S: Dead-Air Detected Stereo");

  EXPECT_EQ(ConsoleSetLogFile((dir + "/missing/kestrivon.log").c_str(), max), 1);
  // Printing has to go on working after the log could not be opened.
  Printf("goes nowhere\n");
  ConsoleSetLogFile(nullptr, 0);
  // A link in the log's place is not written through.
  std::ofstream(dir + "/victim") << "precious";
  ASSERT_EQ(symlink((dir + "/victim").c_str(), (dir + "/linked.log").c_str()), 0);
  EXPECT_EQ(ConsoleSetLogFile((dir + "/linked.log").c_str(), max), 1);
  Printf("must not reach the victim\n");
  ConsoleSetLogFile(nullptr, 0);
  std::ifstream victim(dir + "/victim");
  // Neither opening the log nor printing afterwards may have emptied or extended the file behind
  // the link.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "precious");
  std::filesystem::remove_all(dir);
}
