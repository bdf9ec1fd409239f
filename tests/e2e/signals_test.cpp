// End to end: signals on a running logger under the real clock. The stop signals close the hour
// file and save the events logged since the last save; a console read by a reader that goes
// away (| head) never stops the recording.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

class E2ESignals : public ::testing::Test {
 protected:
  void SetUp() override {
    wav = dir.path + "prog.wav";
    ASSERT_TRUE(ProgrammeWavWrite(wav, 10));
    store = dir.path + "store/";
    std::filesystem::create_directory(store);
    ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0);
  }
  // A contact at `contactAt` seconds after the start, long after the start-up save.
  pid_t Start(const std::string& contactAt, int errFd = -1) {
    std::ofstream(dir.path + "lines.txt") << contactAt << " CTS HIGH\n";
    return LoggerSpawn(dir.path,
                       {"--headless", "--dir", dir.path, "--sim-input", wav, "--sim-lines",
                        dir.path + "lines.txt"},
                       {}, errFd);
  }
  bool ContactSaved() {
    for (const LoggedEvent& e : EventLogRead(dir.path + "kestrivon.dat"))
      if (e.text.find("CTS line HIGH") != std::string::npos) return true;
    return false;
  }
  int64_t StoredBytes() {
    int64_t total = 0;
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(store, ec)) total += (int64_t)f.file_size();
    return total;
  }
  TempDir dir;
  std::string wav, store;
};

}  // namespace

TEST_F(E2ESignals, StopSignalsCloseTheHourAndSaveTheNewEvents) {
  for (int sig : {SIGHUP, SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    std::filesystem::remove(dir.path + "kestrivon.dat");
    std::filesystem::remove(dir.path + "console.txt");  // the last round's would be read at once
    pid_t pid = Start("0.5");
    ASSERT_GT(pid, 0);
    std::string console;
    bool logged = WaitUntil([&] {
      console = ReadText(dir.path + "console.txt");
      return console.find("CTS line HIGH") != std::string::npos;
    });
    kill(pid, sig);
    int signal = 0;
    int code = LoggerWait(pid, &signal);
    console = ReadText(dir.path + "console.txt");
    ASSERT_TRUE(logged) << console;
    EXPECT_EQ(code, 0) << "ended by signal " << signal << "\n" << console;
    EXPECT_NE(console.find("CloseRecord"), std::string::npos) << console;
    EXPECT_TRUE(ContactSaved()) << console;
  }
}

TEST_F(E2ESignals, ConsoleReaderGoingAwayNeverStopsTheRecording) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // the logger keeps no read end of its own
  // The contact comes after the reader has gone, so its console line meets a closed pipe.
  pid_t pid = Start("2.0", fds[1]);
  ASSERT_GT(pid, 0);
  // What `| head -3` does: read three lines, then close.
  std::string read;
  char c;
  while (CountOf(read, "\n") < 3 && ::read(fds[0], &c, 1) == 1) read += c;
  close(fds[0]);
  ASSERT_EQ(CountOf(read, "\n"), 3) << read;
  // The hour file begins padded to the moment; what comes after is the recording.
  WaitUntil([&] { return StoredBytes() > 0; });
  usleep(1000000);
  int64_t before = StoredBytes();
  // Four seconds more of audio (PCM LOG stores 64000 bytes a second): past the contact too.
  bool grew = WaitUntil([&] { return StoredBytes() > before + 4 * 64000; });
  kill(pid, SIGTERM);
  int signal = 0;
  int code = LoggerWait(pid, &signal);
  EXPECT_TRUE(grew) << "recording stopped after the console closed";
  EXPECT_EQ(code, 0) << "ended by signal " << signal;
  EXPECT_TRUE(ContactSaved());
}
