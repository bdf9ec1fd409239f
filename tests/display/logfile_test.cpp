// The logger in window mode on a virtual X display: its console lines go to kestrivon.log in
// the working folder, time-stamped, and not to standard error. Skips without xvfb-run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(DisplayLogger, WindowModeWritesTheConsoleToKestrivonLog) {
  if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  char tmpl[] = "/tmp/kv_winlog_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  // Leak checking is off: the X client libraries keep allocations of their own. The display
  // number is searched from one of our own, so that a display test started at the same moment
  // (which searches from 99) does not race us for the same server.
  std::string server = std::to_string(200 + getpid() % 20000);
  // No real serial device is opened, and the console's port counts as any other here.
  std::string cmd = "cd '" + dir + "' && KESTRIVON_TEST_SERIAL_ONLY=/dev/pts/ KESTRIVON_TEST_CONSOLE= "
                    "ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -n " + server + " '" +
                    KV_TOOL_PATH + "/kestrivon' --sim-clock '2026-12-18 10:59:58' --sim-seconds 4" +
                    " 2>stderr.txt";
  ASSERT_EQ(system(cmd.c_str()), 0);
  auto read = [&](const char* name) {
    std::ifstream f(dir + "/" + name);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  std::string log = read("kestrivon.log");
  EXPECT_EQ(log.rfind("2026-12-18 10:59:58 First run: wrote kestrivon.cfg", 0), 0u) << log;
  EXPECT_NE(log.find(" - - NEW Hour - - audio/20261218_11.PCM\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" CloseRecord\n"), std::string::npos) << log;
  // Every line carries its stamp.
  std::istringstream lines(log);
  for (std::string l; std::getline(lines, l);) {
    ASSERT_GE(l.size(), 20u) << l;
    EXPECT_EQ(l.substr(0, 5), "2026-") << l;
  }
  EXPECT_EQ(read("stderr.txt").find("CloseRecord"), std::string::npos) << "with a window the console stays off stderr";
  std::filesystem::remove_all(dir);
}

}  // namespace
