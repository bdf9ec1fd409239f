// End to end: a first start in an empty folder writes its configuration and records at once;
// a logger with nowhere to store the hour says what to change and where.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "platform/serial/serial.h"

using namespace e2e;

namespace {

std::vector<std::string> SimRun(const std::string& work, const std::string& prog, const char* at,
                             int seconds) {
  return {"--headless", "--dir", work, "--sim-clock", std::string("2026-07-03 ") + at,
          "--sim-seconds", std::to_string(seconds), "--sim-input", prog};
}

TEST(E2EFirstRun, EmptyFolderGetsConfigurationAndHourFiles) {
  TempDir dir;
  std::string prog = dir.path + "prog.wav";
  ASSERT_TRUE(ProgrammeWavWrite(prog, 20));
  // --dir names a folder two levels below one that exists.
  std::string work = dir.path + "station/logger/";
  RunResult r = LoggerRun(dir.path, SimRun(work, prog, "10:59:50", 20));
  ASSERT_EQ(r.exitCode, 0) << r.console;

  EXPECT_EQ(CountOf(r.console, "First run: wrote kestrivon.cfg"), 1) << r.console;
  std::string cfg = ReadText(work + "kestrivon.cfg");
  ASSERT_EQ(cfg.rfind("VERSION 2.0\n", 0), 0u) << cfg;
  for (const char* line : {"HSTY 35 0\n", "DAIR 5 -15\n", "FMAT 32000 {MP3 64K}\n",
                           "COMM 9600 {COM1}\n", "PULS 1000 5\n", "HTTP 8750 {127.0.0.1}\n",
                           "LOGR 0\nDATA {kestrivon.dat}\n", "AUDO {audio/}\n"}) {
    EXPECT_NE(cfg.find(line), std::string::npos) << "missing " << line << " in\n" << cfg;
  }
  EXPECT_EQ(CountOf(cfg, "AUDO {audio/}"), 1) << "only logger 0 gets the folder";
  // What the tool prints as the defaults is this very file.
  std::string tool = std::string(KV_TOOL_PATH) + "/kestrivon-tool config --defaults";
  std::string defaults;
  if (FILE* p = popen(tool.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) defaults.append(buf, n);
    pclose(p);
  }
  EXPECT_EQ(defaults, cfg);
  // Both hours of the run reached the new folder, and the event log was kept beside it.
  for (const char* name : {"20260703_10.PCM", "20260703_11.PCM"}) {
    EXPECT_GT(FileBytes(work + "audio/" + name).size(), 1000u) << name << "\n" << r.console;
  }
  EXPECT_TRUE(FileExists(work + "kestrivon.dat"));
  EXPECT_EQ(r.console.find("No storage folder"), std::string::npos) << r.console;

  // The second start reads the file it wrote and leaves it alone.
  RunResult again = LoggerRun(dir.path, SimRun(work, prog, "11:00:10", 5));
  ASSERT_EQ(again.exitCode, 0) << again.console;
  EXPECT_EQ(again.console.find("First run"), std::string::npos) << again.console;
  EXPECT_EQ(ReadText(work + "kestrivon.cfg"), cfg);
}

// The defaults written into the folder before the first start: the storage folder it names is
// made, and the first tick records into it.
TEST(E2EFirstRun, ConfigurationWrittenBeforeTheFirstStartRecordsAtOnce) {
  TempDir dir;
  std::string prog = dir.path + "prog.wav";
  ASSERT_TRUE(ProgrammeWavWrite(prog, 20));
  std::string tool = std::string(KV_TOOL_PATH) + "/kestrivon-tool";
  ASSERT_EQ(system((tool + " config --defaults > " + dir.path + "kestrivon.cfg").c_str()), 0);
  std::vector<std::string> args = SimRun(dir.path, prog, "10:20:00", 5);
  args.insert(args.end(), {"--http", "127.0.0.1:0"});  // the defaults' port may be taken
  RunResult r = LoggerRun(dir.path, args);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_EQ(CountOf(r.console, "Storage folder audio/ of LOGR 0 did not exist: made it"), 1) << r.console;
  EXPECT_EQ(r.console.find("No Free Drive Space"), std::string::npos) << r.console;
  std::vector<LoggedEvent> log = EventLogRead(dir.path + "kestrivon.dat");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().text, "- - NEW Hour - - audio/20260703_10.PCM");
  // "MP3 64K", 8000 bytes a second: the hour up to 10:20:05, the audio from 10:20:00 on.
  std::string hour = dir.path + "audio/20260703_10.PCM";
  EXPECT_NEAR((double)FileBytes(hour).size() / 8000, 1205.0, 0.3) << r.console;
  std::string heard = dir.path + "heard.wav";
  ASSERT_EQ(system((tool + " decode " + hour + " " + heard + " --from 1200000 --to 1200250").c_str()), 0);
  std::vector<int16_t> s = WavSamples(heard);
  ASSERT_FALSE(s.empty());
  double energy = 0;
  for (int16_t v : s) energy += (double)v * v;
  EXPECT_GT(energy / (double)s.size(), 1e6) << "the first syllable of the input is not there";
}

// Where the default COM1 is the kernel's console (played here by its name, never opened), the
// first run leaves the contacts off and says how to name a port, so no start logs an error.
TEST(E2EFirstRun, ADefaultPortThatIsTheSystemConsoleLeavesTheContactsOff) {
  TempDir dir;
  std::string prog = dir.path + "prog.wav";
  ASSERT_TRUE(ProgrammeWavWrite(prog, 5));
  // COM1's device as the code maps it, named only: the seam compares it, nothing opens it.
  char com1[SERIAL_PATH_SIZE];
  ASSERT_EQ(SerialPathOf("COM1", com1, sizeof com1), 0);
  std::vector<std::string> env = {std::string("KESTRIVON_TEST_CONSOLE=") + com1};
  RunResult r = LoggerRun(dir.path, SimRun(dir.path, prog, "10:00:00", 3), env);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_NE(r.console.find("First run: serial port COM1 is the system console here, so the external "
                           "contacts are off; to use them, name their port in the COMM line of "
                           "kestrivon.cfg"),
            std::string::npos) << r.console;
  EXPECT_NE(ReadText(dir.path + "kestrivon.cfg").find("\nCOMM 9600 {}\n"), std::string::npos);
  RunResult again = LoggerRun(dir.path, SimRun(dir.path, prog, "10:00:10", 3), env);
  ASSERT_EQ(again.exitCode, 0) << again.console;
  EXPECT_NE(again.console.find("Serial port: none named in the COMM line: the external contacts are off"),
            std::string::npos) << again.console;
  for (const LoggedEvent& e : EventLogRead(dir.path + "kestrivon.dat"))
    EXPECT_NE(e.text.rfind("E: ", 0), 0u) << e.text;
  // Elsewhere the default stays.
  TempDir other;
  RunResult plain = LoggerRun(other.path, SimRun(other.path, prog, "10:00:00", 1));
  ASSERT_EQ(plain.exitCode, 0) << plain.console;
  EXPECT_NE(ReadText(other.path + "kestrivon.cfg").find("\nCOMM 9600 {COM1}\n"), std::string::npos);
}

TEST(E2EFirstRun, NoUsableStorageFolderSaysWhatToSet) {
  // No folder at all, and a folder that does not exist: the hour is lost either way.
  const std::vector<std::vector<std::string>> cases = {{}, {"/dev/null/kv/"}};
  for (const auto& folders : cases) {
    SCOPED_TRACE(folders.empty() ? "no AUDO line" : folders[0]);
    TempDir dir;
    std::string prog = dir.path + "prog.wav";
    ASSERT_TRUE(ProgrammeWavWrite(prog, 5));
    ConfigWrite(dir.path, folders, "PCM LOG", 35, 0);
    RunResult r = LoggerRun(dir.path, SimRun(dir.path, prog, "10:59:58", 4));
    ASSERT_EQ(r.exitCode, 0) << r.console;
    // One line for each hour that found no folder (10 and 11), naming the setting and the file.
    std::string line = "No storage folder can take the hour file: set the AUDO lines of LOGR 0 in " +
                       dir.path + "kestrivon.cfg";
    EXPECT_EQ(CountOf(r.console, line), 2) << r.console;
    EXPECT_EQ(r.console.find("First run"), std::string::npos);
    // The hour markers say the hours were not stored; they name no file.
    std::vector<LoggedEvent> log = EventLogRead(dir.path + "kestrivon.dat");
    std::vector<std::string> markers;
    for (const LoggedEvent& e : log)
      if (e.type() == 0) markers.push_back(e.text);
    EXPECT_EQ(markers, (std::vector<std::string>{"- - NEW Hour - - 20260703_11.PCM NOT STORED",
                                                 "- - NEW Hour - - 20260703_10.PCM NOT STORED"}));
  }
}

TEST(E2EFirstRun, DirThatCannotBeMadeStopsTheStart) {
  TempDir dir;
  std::ofstream(dir.path + "plain") << "a file, not a folder";
  RunResult r = LoggerRun(dir.path, {"--headless", "--dir", dir.path + "plain/sub", "--sim-seconds", "1"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.console.find("cannot make or enter folder " + dir.path + "plain/sub"), std::string::npos)
      << r.console;
}

}  // namespace
