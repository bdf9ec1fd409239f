// Tests of the serial adapter: the termios backend on names that are no real port and on a
// pseudo-terminal (never a real serial device), and the simulated line source.
#include "platform/serial/serial.h"

#include "platform/serial/serial_port.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Checks the serial adapter without touching a real port: names that must not open, the mapping of
// COM names to paths, console detection, a pseudo-terminal, and a scripted line source. The
// fixture gives each of its tests a fresh folder and limits what may be opened through an
// environment variable, then undoes both and unloads the script. For the simulation, a script is
// loaded first, then the port is opened, and line states follow the virtual clock from that
// moment. The path and console tests need none of this and stand outside the fixture.
class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/kv_serial_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // Never a real serial device: only the test's folder, pseudo-terminals and /dev/null.
    setenv("KESTRIVON_TEST_SERIAL_ONLY", (dir + ":/dev/pts/:/dev/null").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KESTRIVON_TEST_SERIAL_ONLY");
    SerialSimUnload();
    ClockSetReal();
    fs::remove_all(dir);
  }
  std::string Script(const std::string& text) {
    std::string p = dir + "/lines.txt";
    // Binary mode passes carriage returns and NUL bytes through unchanged. The temporary stream is
    // closed at the end of the statement, so the file is complete before its path is returned;
    // each call replaces the previous script.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  std::string dir;
};

TEST_F(SerialTest, NamesThatAreNoPortOpenNothingAndSayWhy) {
  std::ofstream(dir + "/plain") << "x";
  struct Case {
    std::string name, why;
  } cases[] = {
      {"/dev/zero", "not allowed in a test run"},  // a device outside the test's list
      {"kv-no-such-port", "not allowed in a test run"},  // bare name, looked up in /dev
      {dir + "/missing", "No such file or directory"},
      {dir + "/plain", "not a serial device"},  // an ordinary file
      {dir, "not a serial device"},             // a folder
      {"/dev/null", "not a serial port"},       // a character device that is no terminal
      {"", "no port named"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled beforehand so that a refusal that writes no reason shows up as "unchanged".
    char why[SERIAL_REASON_SIZE] = "unchanged";
    EXPECT_EQ(SerialOpen(c.name.c_str(), 9600, why, sizeof why), nullptr);
    EXPECT_EQ(std::string(why), c.why);
  }
  // Without a reason buffer the call must still fail cleanly on a null name.
  EXPECT_EQ(SerialOpen(nullptr, 9600), nullptr);
  EXPECT_EQ(fs::file_size(dir + "/plain"), 1u) << "the ordinary file was left alone";
  uint32_t lines = 0x55;
  // Calls on a null port report 1, and the caller's value must stay as it was.
  EXPECT_EQ(SerialReadLines(nullptr, &lines), 1);
  EXPECT_EQ(lines, 0x55u);
  EXPECT_EQ(SerialSetDtr(nullptr, true), 1);
  SerialClose(nullptr);
}

// Names only: nothing is opened. COMn is the kernel's n-th UART, counted from 0.
TEST(SerialPath, NamesMapToDevices) {
  const std::string uart = SERIAL_UART_PREFIX;
  // COM12 shows that all digits are read, giving 11, and com3 that case does not matter. COM0 has
  // no UART before it and COM2x is not just a number, so both are taken as bare names under /dev.
  // Names that start with a slash stay as they are.
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"COM2", uart + "1"},      {"COM4", uart + "3"},    {"com3", uart + "2"},
      {"COM12", uart + "11"},    {"COM0", "/dev/COM0"},   {"COM2x", "/dev/COM2x"},
      {"COM", "/dev/COM"},       {"kv-port", "/dev/kv-port"}, {"/tmp/kv-line", "/tmp/kv-line"},
      {"/dev/serial/by-id/usb-x", "/dev/serial/by-id/usb-x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char out[SERIAL_PATH_SIZE];
    ASSERT_EQ(SerialPathOf(c.name, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), c.path);
  }
  // "/dev/kv-port" needs 13 bytes with its terminator. The result must be an empty string rather
  // than a cut-off path, which could name another device.
  char tiny[8];
  EXPECT_EQ(SerialPathOf("kv-port", tiny, sizeof tiny), 1);
  EXPECT_STREQ(tiny, "");
}

// The console is found by looking the devices up, never by opening one.
TEST(SerialConsole, TheKernelsConsoleIsRecognised) {
  std::ifstream active("/sys/class/tty/console/active");
  std::string first;
  if (!(active >> first)) GTEST_SKIP() << "no console list here";
  struct stat st {};
  if (stat(("/dev/" + first).c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
    GTEST_SKIP() << "no device node for " << first;
  // st_rdev is the number of the device the node stands for; st_dev would be that of the file
  // system holding it.
  EXPECT_TRUE(SerialTermiosIsConsole(st.st_rdev)) << first;
  struct stat null {};
  ASSERT_EQ(stat("/dev/null", &null), 0);
  EXPECT_FALSE(SerialTermiosIsConsole(null.st_rdev));
}

TEST_F(SerialTest, PseudoTerminalOpensButHasNoModemLines) {
  // O_NOCTTY keeps the terminal from becoming this process's controlling one. The slave side can
  // be opened only after grantpt and unlockpt.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const char* slave = ptsname(master);
  ASSERT_NE(slave, nullptr);
  SerialPort* p = SerialOpen(slave, 19200);
  ASSERT_NE(p, nullptr) << "a terminal opens";
  uint32_t lines = 0xA5;
  EXPECT_EQ(SerialReadLines(p, &lines), 1) << "a pseudo-terminal has no modem-status lines";
  EXPECT_EQ(lines, 0xA5u) << "a failed read leaves the lines as they were";
  EXPECT_EQ(SerialSetDtr(p, true), 1);
  SerialClose(p);
  // The master stays open until the port is closed, as closing it earlier would hang up the slave.
  close(master);
}

TEST_F(SerialTest, ScriptErrorsNameTheLine) {
  struct Case {
    const char* script;
    const char* expect;  // part of the message
  } cases[] = {
      {"1 CTS HIGH\n2 CTS\n", "line 2: expected SECONDS LINE STATE"},
      {"1 CTS HIGH extra\n", "line 1: expected"},
      {"# c\n\nx CTS HIGH\n", "line 3: bad time \"x\""},
      {"-1 CTS HIGH\n", "line 1: bad time"},
      {"1.2345 CTS HIGH\n", "line 1: bad time"},
      {"1. CTS HIGH\n", "line 1: bad time"},
      {"1e3 CTS HIGH\n", "line 1: bad time"},
      {"99999999999 CTS HIGH\n", "line 1: bad time"},
      {"1 RTS HIGH\n", "line 1: unknown line \"RTS\""},
      {"1 CTS ON\n", "line 1: unknown state \"ON\""},
      {"1 CTS HI%sGH\n", "unknown state \"HI%sGH\""},
      {"1 CTS HIGH\n2 DSR LOW\n3 DSR", "line 3: expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    char err[256] = "";
    EXPECT_EQ(SerialSimLoad(Script(c.script).c_str(), err, sizeof err), 1);
    EXPECT_NE(std::string(err).find(c.expect), std::string::npos) << "message: " << err;
    EXPECT_NE(std::string(err).find("lines.txt"), std::string::npos) << "names the file";
    EXPECT_FALSE(SerialSimActive()) << "a bad script does not start";
  }
  // A thousand digits would also be a bad time, but the length must be reported first.
  std::string longLine(1000, '1');
  char err[256] = "";
  EXPECT_EQ(SerialSimLoad(Script("1 CTS HIGH\n" + longLine + " CTS HIGH\n").c_str(), err, sizeof err), 1);
  EXPECT_NE(std::string(err).find("line 2: line too long"), std::string::npos) << err;
  // The explicit length of 12 keeps the NUL inside the string; without it the text would end after
  // "1 CTS".
  EXPECT_EQ(SerialSimLoad(Script(std::string("1 CTS\0 HIGH\n", 12)).c_str(), err, sizeof err), 1);
  EXPECT_NE(std::string(err).find("line 1: NUL"), std::string::npos) << err;
  EXPECT_EQ(SerialSimLoad((dir + "/none").c_str(), err, sizeof err), 1);
  EXPECT_NE(std::string(err).find("cannot open"), std::string::npos) << err;
}

TEST_F(SerialTest, SimulatedLinesFollowTheScriptInVirtualTime) {
  char err[256] = "";
  // Deliberately untidy: times out of order, lower case, leading spaces, a tab and a CRLF ending
  // must all load.
  ASSERT_EQ(SerialSimLoad(Script("# a silence sensor and a tally\n"
                                 "  2.5 dsr high\r\n"
                                 "1 CTS HIGH\n"
                                 "3\tRI HIGH\n"
                                 "3 DCD HIGH\n"
                                 "4.25 CTS LOW\n"
                                 "4.25 CTS HIGH\n")
                              .c_str(),
                          err, sizeof err),
            0)
      << err;
  EXPECT_TRUE(SerialSimActive());
  ASSERT_EQ(ClockSetVirtual({2008, 12, 12, 10, 0, 0, 0}), 0);
  // Virtual time stands still between here and the open, so script second 0 falls exactly on t0.
  int64_t t0 = ClockMonoMs();
  SerialPort* p = SerialOpen("COM1", 9600);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(SerialOpen("COM1", 9600), nullptr) << "one simulated port at a time";
  struct Case {
    int64_t atMs;
    uint32_t lines;
  } cases[] = {
      {0, 0},
      {999, 0},
      {1000, SERIAL_CTS},
      {2500, SERIAL_CTS | SERIAL_DSR},
      {3000, SERIAL_CTS | SERIAL_DSR | SERIAL_RING | SERIAL_CARRIER},
      {4250, SERIAL_CTS | SERIAL_DSR | SERIAL_RING | SERIAL_CARRIER},  // last of a moment wins
      {99000, SERIAL_CTS | SERIAL_DSR | SERIAL_RING | SERIAL_CARRIER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.atMs);
    // Each row moves the clock forward, so the rows must stay in rising order. 999 and 1000 show
    // that a change takes effect on its exact millisecond. At 4250 CTS goes low and high again,
    // and the later line of the script decides.
    ClockAdvanceTo(t0 + c.atMs);
    uint32_t lines = 0xFFFF;
    ASSERT_EQ(SerialReadLines(p, &lines), 0);
    EXPECT_EQ(lines, c.lines);
  }
  EXPECT_EQ(SerialSimDtrCount(), 0);
  // The clock still stands at the last row, 99000, which is the time the log must show for this
  // change. Log times count from the open, like the script's.
  EXPECT_EQ(SerialSetDtr(p, true), 0);
  ClockAdvanceTo(t0 + 100000);
  EXPECT_EQ(SerialSetDtr(p, false), 0);
  ASSERT_EQ(SerialSimDtrCount(), 2);
  int64_t at = -1;
  bool on = false;
  ASSERT_EQ(SerialSimDtrGet(0, &at, &on), 0);
  EXPECT_EQ(at, 99000);
  EXPECT_TRUE(on);
  ASSERT_EQ(SerialSimDtrGet(1, &at, &on), 0);
  EXPECT_EQ(at, 100000);
  EXPECT_FALSE(on);
  EXPECT_EQ(SerialSimDtrGet(2, &at, &on), 1);
  SerialClose(p);
  // The clock is 100 seconds past the first open. All lines reading 0 shows that script time
  // starts again with each open.
  p = SerialOpen("COM1", 9600);
  ASSERT_NE(p, nullptr) << "opens again after a close, from the start of the script";
  uint32_t lines = 0xFFFF;
  ASSERT_EQ(SerialReadLines(p, &lines), 0);
  EXPECT_EQ(lines, 0u);
  SerialClose(p);
}
