// Tests of the line monitor under the virtual clock, fed by the simulated line source: the
// 10 ms poll runs as a scheduled event and a test timer calls LineMonitorTick every 100 ms.
#include "extevents/linemonitor.h"

#include "analysis/deadair.h"
#include "analysis/levels.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/serial/serial.h"
#include "store/config.h"
#include "support/console_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

using Texts = std::vector<std::string>;

class LineMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv_linemon_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // Never a real serial device: only this folder and pseudo-terminals.
    setenv("KESTRIVON_TEST_SERIAL_ONLY", (dir + ":/dev/pts/").c_str(), 1);
    ConsoleSetEcho(false);
    ASSERT_EQ(ClockSetVirtual({2008, 12, 12, 10, 0, 0, 0}), 0);
    MsgQueueReset();
    LineMonitorReset();
    EventListInit(&Loggers[0].events);
    CurrentHourMarker = nullptr;
    SelectedDayEvent = HighlightedEvent = nullptr;
    snprintf(ComPortName, sizeof ComPortName, "%s", "COM1");
    ComPortBaud = 9600;
    PulseTimeout = 1000;
    ErrorCount = 5;
  }
  void TearDown() override {
    LineMonitorReset();
    unsetenv("KESTRIVON_TEST_SERIAL_ONLY");
    SerialSimUnload();
    MsgQueueReset();
    ClockSetReal();
    while (EventRecord* r = EventListHead(&Loggers[0].events)) {
      EventRemove(r);
      EventRecordFree(r);
    }
    fs::remove_all(dir);
  }

  void LoadScript(const std::string& text) {
    std::string p = dir + "/lines.txt";
    std::ofstream(p, std::ios::binary) << text;
    char err[256] = "";
    ASSERT_EQ(SerialSimLoad(p.c_str(), err, sizeof err), 0) << err;
  }

  // New events since the last call, oldest first, each as "SECONDS TEXT" with the virtual time
  // (from the start) of the tick that logged it.
  void Collect(int64_t atMs, Texts* out) {
    std::vector<EventRecord*> fresh;
    for (EventRecord* e = EventListHead(&Loggers[0].events); e; e = EventNext(e))
      if (seen.insert(e).second) fresh.insert(fresh.begin(), e);
    char t[32];
    snprintf(t, sizeof t, "%.1f ", static_cast<double>(atMs) / 1000.0);
    for (EventRecord* e : fresh) out->push_back(t + std::string(e->text));
  }

  // Starts the monitor and runs `seconds` of simulated time with a 100 ms tick; `perTick` runs
  // before each LineMonitorTick with the time from the start.
  template <typename F>
  Texts Run(double seconds, F perTick) {
    LineMonitorStart();
    t0 = ClockMonoMs();
    MsgTimerStart(1, 100);
    Texts events;
    int64_t until = static_cast<int64_t>(seconds * 1000);
    while (Msg* m = MsgWait()) {
      int64_t at = ClockMonoMs() - t0;
      bool tick = m->type == MSG_TIMER;
      MsgDelete(m);
      if (at > until) break;
      if (!tick) continue;
      perTick(at);
      LineMonitorTick();
      Collect(at, &events);
    }
    return events;
  }
  Texts Run(double seconds) {
    return Run(seconds, [](int64_t) {});
  }
  // An external event's text as the monitor makes it for the port name and what happened.
  static std::string EventText(const std::string& port, const std::string& what) {
    char text[EVENT_TEXT_SIZE];
    EventTextCompose(text, "E: ", port.c_str(), what.c_str());
    return text;
  }
  // A pseudo-terminal standing in for a serial adapter; its slave's path.
  std::string Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    return ptsname(master);
  }
  int master = -1;

  std::string dir;
  std::set<EventRecord*> seen;
  int64_t t0 = 0;
};

TEST_F(LineMonitorTest, ChatteringLineIsReportedUnstableThenStable) {
  // Seven toggles within three seconds; the line ends HIGH.
  LoadScript("1.05 CTS HIGH\n1.55 CTS LOW\n2.05 CTS HIGH\n2.55 CTS LOW\n"
             "3.05 CTS HIGH\n3.55 CTS LOW\n4.05 CTS HIGH\n");
  Texts expect = {
      "0.1 E: COM1 External Active",
      "1.1 E: COM1 CTS line HIGH",
      "1.6 E: COM1 CTS line LOW",
      "2.1 E: COM1 CTS line HIGH",
      "2.6 E: COM1 CTS line LOW",
      "3.1 E: COM1 CTS line UNSTABLE",
      // last change at the 4.1 tick; 1000 quiet ticks later the settled test reports it
      "104.2 E: COM1 CTS line STABLE HIGH",
  };
  EXPECT_EQ(Run(300), expect);
}

TEST_F(LineMonitorTest, DebounceCases) {
  struct Case {
    const char* what;
    int errorCount;
    const char* script;
    Texts expect;
  } cases[] = {
      {"a single change", 5, "1.05 DSR HIGH\n",
       {"0.1 E: COM1 External Active", "1.1 E: COM1 DSR line HIGH"}},
      {"two changes within one poll cancel out", 5, "1.051 CTS HIGH\n1.055 CTS LOW\n",
       {"0.1 E: COM1 External Active"}},
      {"two changes within one tick are one, with the latest state", 5,
       "1.02 RING HIGH\n1.05 RING LOW\n",
       {"0.1 E: COM1 External Active", "1.1 E: COM1 RING line LOW"}},
      {"error count 3", 3, "1.05 DCD HIGH\n1.55 DCD LOW\n2.05 DCD HIGH\n2.55 DCD LOW\n",
       {"0.1 E: COM1 External Active", "1.1 E: COM1 CARRIER line HIGH",
        "1.6 E: COM1 CARRIER line LOW", "2.1 E: COM1 CARRIER line UNSTABLE",
        "102.7 E: COM1 CARRIER line STABLE LOW"}},
      {"lines are passed in the order CTS, DSR, RING, CARRIER", 5,
       "1.05 DCD HIGH\n1.05 RI HIGH\n1.05 DSR HIGH\n1.05 CTS HIGH\n",
       {"0.1 E: COM1 External Active", "1.1 E: COM1 CTS line HIGH", "1.1 E: COM1 DSR line HIGH",
        "1.1 E: COM1 RING line HIGH", "1.1 E: COM1 CARRIER line HIGH"}},
      {"a quiet gap starts the count afresh", 3,
       "1.05 CTS HIGH\n1.55 CTS LOW\n150.05 CTS HIGH\n150.55 CTS LOW\n",
       {"0.1 E: COM1 External Active", "1.1 E: COM1 CTS line HIGH", "1.6 E: COM1 CTS line LOW",
        "150.1 E: COM1 CTS line HIGH", "150.6 E: COM1 CTS line LOW"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    seen.clear();
    ErrorCount = c.errorCount;
    LoadScript(c.script);
    EXPECT_EQ(Run(250), c.expect);
  }
}

// The poll thread runs on while the tick logs; a change it makes meanwhile must be logged
// with the state that change brought. The view hook of the first event stands in for the
// poll's interleaving.
TEST_F(LineMonitorTest, ChangeDuringTheTickIsLoggedWithItsOwnState) {
  LineMonitorBlock* b = LineMonitorGet();
  snprintf(b->portName, sizeof b->portName, "%s", "COM1");
  b->state.store(LINEMON_RUNNING | LINEMON_ANNOUNCED);
  // DSR was unstable and has now been quiet long enough: the settling pass logs it first.
  b->settle[1] = 0;
  b->changes[1] = ErrorCount;
  b->settle[0] = -1;
  static LineMonitorBlock* block;
  static bool polled;
  block = b;
  polled = false;
  EventViewHooks hooks = {nullptr, [] {
                            if (polled) return;
                            polled = true;
                            block->current.fetch_or(SERIAL_CTS);  // the poll: lines first,
                            block->changed.fetch_or(SERIAL_CTS);  // then the change mark
                          }};
  EventViewSetHooks(&hooks);
  LineMonitorTick();
  EventViewSetHooks(nullptr);
  Texts got;
  Collect(0, &got);
  EXPECT_EQ(got, (Texts{"0.0 E: COM1 DSR line STABLE LOW", "0.0 E: COM1 CTS line HIGH"}));
}

TEST_F(LineMonitorTest, LineHighAtStartCountsAsOneChange) {
  LoadScript("0 DSR HIGH\n");
  Texts expect = {"0.1 E: COM1 External Active", "0.1 E: COM1 DSR line HIGH"};
  EXPECT_EQ(Run(5), expect);
}

// A port that is not there is logged once with the reason, tried again every few seconds, and
// announced when it opens (an adapter plugged in later, here a link to a pseudo-terminal).
TEST_F(LineMonitorTest, APortThatCannotBeOpenedSaysWhyAndIsTriedAgain) {
  std::string port = dir + "/adapter";
  snprintf(ComPortName, sizeof ComPortName, "%s", port.c_str());
  std::string pty = Pty();
  bool alarmBound = true;
  Texts got = Run(12, [&](int64_t at) {
    if (at == 6000) {
      alarmBound = DeadAirAlarm(1, 1) != -1;
      ASSERT_EQ(symlink(pty.c_str(), port.c_str()), 0);
    }
  });
  Texts expect = {"0.1 " + EventText(port, " cannot be opened: No such file or directory"),
                  "10.0 " + EventText(port, " External Active")};
  EXPECT_EQ(got, expect);
  EXPECT_FALSE(alarmBound) << "no port, no alarm";
  EXPECT_NE(LineMonitorGet()->port, nullptr);
  LineMonitorReset();
  close(master);
}

// A port that cannot be used is an error event (the error colour, filter and alarm), whatever
// the reason; the kernel's console is played by /dev/zero here and never opened.
TEST_F(LineMonitorTest, APortThatCannotBeUsedIsAnErrorEvent) {
  setenv("KESTRIVON_TEST_SERIAL_ONLY", (dir + ":/dev/pts/:/dev/zero").c_str(), 1);
  setenv("KESTRIVON_TEST_CONSOLE", "/dev/zero", 1);
  struct Case {
    std::string port, says;
  } cases[] = {
      {"/dev/zero", " cannot be opened: it is the system console"},
      {dir + "/missing", " cannot be opened: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    LineMonitorReset();
    snprintf(ComPortName, sizeof ComPortName, "%s", c.port.c_str());
    Texts got = Run(0.3);
    ASSERT_EQ(got, (Texts{"0.1 " + EventText(c.port, c.says)}));
    EventRecord* e = EventListHead(&Loggers[0].events);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, EVENT_HOURFILE_ERROR);
    EXPECT_EQ(e->channels, CHANNEL_ALL);
  }
  unsetenv("KESTRIVON_TEST_CONSOLE");
}

// No port named: no poll, no event, and the console says the contacts are off.
TEST_F(LineMonitorTest, NoPortNamedMeansNoMonitor) {
  ComPortName[0] = '\0';
  ConsoleClear();
  Texts got = Run(6);
  EXPECT_TRUE(got.empty()) << ::testing::PrintToString(got);
  EXPECT_EQ(LineMonitorGet()->state.load(), 0u);
  EXPECT_TRUE(ConsoleHas("Serial port: none named in the COMM line: the external contacts are off"));
}

// A port named by a long stable path (a link to a pseudo-terminal standing in for the
// adapter) opens: the monitor keeps the whole name.
TEST_F(LineMonitorTest, PortWithALongStableNameOpens) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string link = dir + "/usb-FTDI_FT232R_USB_UART_A9GZ3XQ1-if00-port0";
  ASSERT_EQ(symlink(ptsname(master), link.c_str()), 0);
  ASSERT_GT(link.size(), 60u);
  snprintf(ComPortName, sizeof ComPortName, "%s", link.c_str());
  Texts got = Run(0.2);
  EXPECT_EQ(std::string(LineMonitorGet()->portName), link);
  EXPECT_NE(LineMonitorGet()->port, nullptr) << "the port did not open";
  // The event text keeps what happened; the name gives way in its middle.
  ASSERT_EQ(got.size(), 1u);
  std::string text = got[0].substr(4);  // after "0.1 "
  EXPECT_EQ(text.rfind("E: /tmp/", 0), 0u) << text;
  EXPECT_NE(text.find("..."), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 21), "port0 External Active") << text;
  LineMonitorReset();
  close(master);
}

TEST_F(LineMonitorTest, RealClockThreadWithoutPort) {
  ClockSetReal();
  MsgQueueReset();
  std::string port = dir + "/missing";
  snprintf(ComPortName, sizeof ComPortName, "%s", port.c_str());
  LineMonitorStart();
  LineMonitorBlock* b = LineMonitorGet();
  for (int i = 0; i < 5000 && !(b->state.load() & LINEMON_RUNNING); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(b->state.load(), uint32_t{LINEMON_RUNNING | LINEMON_FAILED}) << "no try yet";
  LineMonitorTick();
  LineMonitorTick();
  Texts got;
  Collect(0, &got);
  EXPECT_EQ(got, (Texts{"0.0 " + EventText(port, " cannot be opened: No such file or directory")}))
      << "logged once";
  EXPECT_EQ(b->state.load(), uint32_t{LINEMON_RUNNING | LINEMON_FAILED | LINEMON_FAILURE_LOGGED});
  LineMonitorReset();
  EXPECT_EQ(b->state.load(), 0u);
}

TEST_F(LineMonitorTest, DtrFollowsStereoDeadAirWithinOnePoll) {
  LoadScript("# no line changes\n");
  LevelHistoryReset();
  DeadAirReset();
  DeadAirTime = 50;
  DeadAirLevel = -15;
  // Programme, then 20 s of silence on both channels, then programme again.
  std::vector<int64_t> stereoTicks;
  Texts events = Run(40, [](int64_t at) {
    int level = at > 5000 && at <= 25000 ? -128 : 3;
    DeadAirTick(level, level);
  });
  Texts stereo;
  for (const std::string& e : events)
    if (e.find("S: Dead-Air") != std::string::npos || e.find("S: Program") != std::string::npos)
      stereo.push_back(e);
  ASSERT_EQ(stereo.size(), 3u) << "restored at start, dead air, restored";
  EXPECT_NE(stereo[0].find("S: Program Restored Stereo"), std::string::npos);
  EXPECT_NE(stereo[1].find("S: Dead-Air Detected Stereo"), std::string::npos);
  EXPECT_NE(stereo[2].find("S: Program Restored Stereo"), std::string::npos);
  ASSERT_EQ(SerialSimDtrCount(), 3) << "one DTR setting per stereo transition";
  bool wantOn[3] = {false, true, false};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(stereo[static_cast<size_t>(i)]);
    int64_t at = 0;
    bool on = !wantOn[i];
    ASSERT_EQ(SerialSimDtrGet(i, &at, &on), 0);
    EXPECT_EQ(on, wantOn[i]);
    double tickSeconds = std::stod(stereo[static_cast<size_t>(i)]);
    int64_t tickMs = static_cast<int64_t>(tickSeconds * 1000 + 0.5);
    EXPECT_GT(at, tickMs - 1);
    EXPECT_LE(at, tickMs + LINEMON_POLL_MS) << "applied within one poll";
  }
  // Dead air on one channel alone leaves DTR alone.
  EXPECT_EQ(DeadAirAlarm(2, 1), 0);
  EXPECT_EQ(LineMonitorGet()->dtrRequest.load() & LINEMON_DTR_CHANGE, 0u);
}
