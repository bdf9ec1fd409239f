// kestrivon-tool, run as the built program: config and eventlog print byte for byte what the
// save functions write, missing files fail with a message, --help lists the commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "model/logger.h"
#include "audio/devices.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "store/config.h"
#include "store/eventlog.h"
#include "store/export.h"
#include "store/store_fixture.h"
#include "store/textfile.h"
#include "support/sound_util.h"

namespace {

// The status is the tool's exit code, or -1 when it could not be started or was ended by a signal.
struct RunResult {
  int status;
  std::string out, err;
};

// The store's fixture: a fresh logger state and a temporary folder.
class ToolTest : public StoreTest {
 protected:
  // Runs the tool through the shell, so args is shell text and callers put paths in single quotes.
  // Standard output comes through the pipe while standard error goes to a file, read only after
  // pclose; one pipe is enough and neither stream can block the other. Each run overwrites
  // stderr.txt.
  RunResult Run(const std::string& args) const {
    std::string errPath = Path("stderr.txt");
    std::string cmd = std::string("'") + KV_TOOL_PATH + "/kestrivon-tool' " + args + " 2>'" +
                      errPath + "'";
    RunResult r{-1, "", ""};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = Read("stderr.txt");
    return r;
  }
};

// A FIFO given for any file the tool reads is refused at once, never waited on.
TEST_F(ToolTest, FifoInputIsRefusedWithoutWaiting) {
  std::string fifo = Path("k.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  for (const char* command : {"config", "eventlog", "info", "decode"}) {
    SCOPED_TRACE(command);
    std::string args = std::string(command) + " '" + fifo + "'";
    // decode also takes an output name; it is given one so that the refusal concerns the FIFO and
    // not a missing argument.
    if (std::string(command) == "decode") args += " '" + Path("out.wav") + "'";
    // Opening a FIFO that has no writer can block for ever. timeout ends such a run with status
    // 124, which the checks below tell apart from the tool's own refusal, status 1.
    std::string cmd = "timeout 10 '" + std::string(KV_TOOL_PATH) + "/kestrivon-tool' " + args +
                      " >/dev/null 2>&1";
    int status = system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 124) << "the tool waited on the FIFO";
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
}

// decode X X (or OUT a link to X) would truncate the hour file being read: refused, X whole.
// A run that fails part way leaves no half file under OUT, and an OUT that was there before
// stays as it was.
TEST_F(ToolTest, DecodeNeverHarmsItsInputNorLeavesAHalfOutput) {
  // Four seconds of stereo at 32000 Hz: 256000 samples, or 512000 bytes at 16 bits, which is why
  // sizes are checked against 500000 below.
  std::vector<int16_t> tone(2 * 32000 * 4);
  // A sawtooth from -10000 to 9999. The subtraction is done in size_t and wraps below zero; the
  // cast to int16_t brings the negative value back, so i = 0 gives -10000.
  for (size_t i = 0; i < tone.size(); i++) tone[i] = int16_t((i * 37) % 20000 - 10000);
  ASSERT_TRUE(TestWavWrite(Path("in.wav"), 2, 32000, tone));
  std::string hour = Path("20260703_10.PCM");
  ASSERT_EQ(Run("encode --format 'PCM 16Bit' '" + Path("in.wav") + "' '" + hour + "'").status, 0);
  std::string before = Read("20260703_10.PCM");
  ASSERT_GT(before.size(), 500000u);
  // Reaches the same hour file under another name, so comparing the two path strings would not be
  // enough to notice it.
  ASSERT_EQ(symlink(hour.c_str(), Path("link.wav").c_str()), 0);
  for (const std::string& out : {hour, Path("link.wav")}) {
    SCOPED_TRACE(out);
    RunResult r = Run("decode '" + hour + "' '" + out + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both half-megabyte strings on a
    // mismatch.
    EXPECT_TRUE(Read("20260703_10.PCM") == before) << "the input was harmed";
  }
  Write("old.wav", "an earlier decode");
  // bash counts ulimit -f in units of 1024 bytes, so writes fail past 102400 bytes, well short of
  // the 512000 or so the decode needs. The empty trap has SIGXFSZ ignored, and an ignored signal
  // stays ignored in the started program: the tool gets a write error it can handle instead of
  // being killed.
  std::string cmd = "trap '' XFSZ; ulimit -f 100; '" + std::string(KV_TOOL_PATH) + "/kestrivon-tool' decode '" +
                    hour + "' '" + Path("old.wav") + "' 2>/dev/null";
  int status = system(("bash -c \"" + cmd + "\"").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0) << "a write past the limit must fail";
  EXPECT_EQ(Read("old.wav"), "an earlier decode") << "a failed run replaced the output";
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path() << " left behind";
  // The same decode without the limit succeeds and does replace old.wav, which shows that the
  // failure above came from the limit and not from the paths.
  EXPECT_EQ(Run("decode '" + hour + "' '" + Path("old.wav") + "'").status, 0);
  EXPECT_GT(Read("old.wav").size(), 500000u);
}

// No command that writes a file replaces a FIFO, device or folder named as its output, nor
// writes through a link planted at a temporary name beside it.
TEST_F(ToolTest, OutputsThatAreNotRegularFilesAreRefusedAndLeftAsTheyWere) {
  std::vector<int16_t> tone(2 * 8000);
  ASSERT_TRUE(TestWavWrite(Path("in.wav"), 2, 8000, tone));
  std::string hour = Path("20260304_10.PCM");
  ASSERT_EQ(Run("encode --format 'PCM 16Bit' '" + Path("in.wav") + "' '" + hour + "'").status, 0);
  std::ofstream(Path("kestrivon.cfg")) << "VERSION 2.0\nLOGR 0\nAUDO {" << dir.string() << "/}\n";
  ASSERT_EQ(mkfifo(Path("f.wav").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(Path("f.tsv").c_str(), 0644), 0);
  std::filesystem::create_directories(Path("d.wav"));
  Write("victim", "kept");
  ASSERT_EQ(symlink(Path("victim").c_str(), Path("x.wav.tmp").c_str()), 0);
  Write("k.dat", "VERSION 2.0\n");
  const std::string block = "export-audio --config '" + Path("kestrivon.cfg") + "' '2026-03-04 10:00:00' '2026-03-04 10:00:01' ";
  struct Case { std::string args; std::string out; int status; };
  const Case CASES[] = {
      {"decode '" + hour + "' '" + Path("f.wav") + "'", "f.wav", 1},
      {"decode '" + hour + "' '" + Path("d.wav") + "'", "d.wav", 1},
      {"encode --format 'PCM LOG' '" + Path("in.wav") + "' '" + Path("f.wav") + "'", "f.wav", 1},
      {block + "'" + Path("f.wav") + "'", "f.wav", 1},
      {block + "'" + Path("d.wav") + "'", "d.wav", 1},
      {"export-log '" + Path("k.dat") + "' '" + Path("f.tsv") + "'", "f.tsv", 1},
      {"decode '" + hour + "' '" + Path("x.wav") + "'", "x.wav", 0},
      // Named without the suffix: refused as it stands, never made into a file beside it.
      {block + "'" + Path("pipe") + "'", "pipe", 1},
      {block + "'" + Path("folder") + "'", "folder", 1},
      {block + "/dev/full", "/dev/full", 1},
      {block + "'" + Path("k.dat") + "/o'", "k.dat/o", 1},  // a file in place of the folder
  };
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
  std::filesystem::create_directories(Path("folder"));
  ASSERT_FALSE(FileExists("/dev/full.wav"));
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.args);
    std::string cmd = "timeout 20 " + std::string("'") + KV_TOOL_PATH + "/kestrivon-tool' " + c.args + " >/dev/null 2>&1";
    int status = system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
  }
  struct stat st;
  ASSERT_EQ(lstat(Path("f.wav").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
  ASSERT_EQ(lstat(Path("f.tsv").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(std::filesystem::is_directory(Path("d.wav")));
  EXPECT_EQ(Read("victim"), "kept") << "written through the planted link";
  EXPECT_EQ(Read("x.wav").substr(0, 4), "RIFF");
  for (const char* made : {"pipe.wav", "folder.wav", "k.dat/o.wav"}) EXPECT_FALSE(FileExists(Path(made).c_str())) << made;
  if (FileExists("/dev/full.wav")) {
    unlink("/dev/full.wav");
    ADD_FAILURE() << "a file was made beside the device";
  }
}

TEST_F(ToolTest, HelpListsTheCommands) {
  RunResult r = Run("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("config FILE"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("eventlog FILE"), std::string::npos) << r.out;
  // A command line the tool cannot make sense of ends with 2, while a file it cannot use ends with
  // 1; the tests below rely on the difference.
  RunResult bad = Run("frobnicate");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("unknown command"), std::string::npos);
  RunResult missingArg = Run("config");
  EXPECT_EQ(missingArg.status, 2);
  EXPECT_NE(missingArg.err.find("usage"), std::string::npos);
}

TEST_F(ToolTest, MissingOrUnreadableFilesFail) {
  for (const char* command : {"config", "eventlog"}) {
    SCOPED_TRACE(command);
    RunResult r = Run(std::string(command) + " '" + Path("missing") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(Path("missing")), std::string::npos) << r.err;
    // A folder exists and may even open for reading, with the error coming only at the first read,
    // so it is tried apart from the missing name. Just the status and the presence of some message
    // are checked, not its wording.
    RunResult folder = Run(std::string(command) + " '" + dir.string() + "'");
    EXPECT_EQ(folder.status, 1);
    EXPECT_FALSE(folder.err.empty());
  }
}

// Sets the globals in this process, saves them, and expects the tool, which starts from the file
// alone, to print the same bytes. Values must lie within the ranges the loader keeps: an hour
// count of 30, say, would come back as 23 and the outputs would differ.
TEST_F(ToolTest, ConfigRoundTripsByteForByte) {
  SoundDevices.count = 2;
  SoundDevices.entries[0].flags = SOUNDDEV_INPUT | SOUNDDEV_ENABLED;
  SoundDevices.entries[0].maxOpens = 2;
  // The braces inside the name also delimit the field in the file, so the reader has to match them
  // in pairs to get the whole name back.
  TextCopy(SoundDevices.entries[0].caps.name, SOUNDDEV_NAME_SIZE, "USB Audio {rear}");
  TextCopy(SoundDevices.entries[0].logicalName, SOUNDDEV_NAME_SIZE, "REC0");
  SoundDevices.entries[1].flags = SOUNDDEV_ENABLED;
  SoundDevices.entries[1].maxOpens = 1;
  TextCopy(SoundDevices.entries[1].caps.name, SOUNDDEV_NAME_SIZE, "HDA Intel PCH");
  StorageTime = TimeMake(0, 5 * TIME_MS_PER_HOUR);
  DeadAirTime = 120;
  DeadAirLevel = -22;
  RecordSampleRate = 44100;
  TextCopy(RecordFormatName, CONFIG_TEXT_SIZE, "MP3 128K");
  ComPortBaud = 19200;
  TextCopy(ComPortName, CONFIG_PORT_NAME_SIZE, "/dev/ttyUSB0");
  PulseTimeout = 250;
  ErrorCount = 9;
  // A path of 245 characters, to show that a long line passes through the save and the load uncut.
  std::string longPath = "/srv/" + std::string(240, 'a');
  TextCopy(Loggers[0].logFileName, LOGGER_PATH_SIZE, "events.dat");
  TextCopy(Loggers[0].storagePaths[0], LOGGER_PATH_SIZE, longPath.c_str());
  TextCopy(Loggers[5].channelNames[CHANNEL_NAME_EXTERNAL], LOGGER_NAME_SIZE, "Studio door");
  std::string file = Path("k.cfg");
  ASSERT_EQ(ConfigSaveTo(file.c_str()), 0);
  std::string saved = Read("k.cfg");
  RunResult r = Run("config '" + file + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, saved);
  // And the tool's own output is a fixed point.
  std::ofstream(Path("again.cfg"), std::ios::binary) << r.out;
  RunResult again = Run("config '" + Path("again.cfg") + "'");
  EXPECT_EQ(again.out, saved);
}

TEST_F(ToolTest, ConfigAppliesTheDefaultLogNameAndRanges) {
  std::ofstream(Path("k.cfg"), std::ios::binary) << "VERSION 2.0\nCARD 0x31 2 {Dev}{REC0}\n"
                                                    "HSTY 450 30\nPULS 5 1\n";
  RunResult r = Run("config '" + Path("k.cfg") + "'");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\nCARD 0x21 2 {Dev}{REC0}\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nHSTY 400 23\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nPULS 10 3\n"), std::string::npos);
  EXPECT_NE(r.out.find("LOGR 0\nDATA {kestrivon.dat}\n"), std::string::npos);
}

TEST_F(ToolTest, EventLogRoundTripsByteForByte) {
  // Events take their time from the clock, so it is set before each one; with the real clock the
  // expected text could not be fixed.
  ASSERT_EQ(ClockSetVirtual(ClockLocal{2008, 7, 4, 23, 0, 0, 0}), 0);
  EventLog(CHANNEL_ALL, "- - NEW Hour - - /rec/20080704_23.PCM", EVENT_NEW_HOUR);
  // The levels hang on the hour marker, so they are filled in after the first hour event and
  // before the second one begins a new hour.
  LevelHistory* h = EventLevels(CurrentHourMarker);
  // Past 127 the cast wraps, 19 * 7 = 133 becoming -123, so negative levels go through the file as
  // well.
  for (int i = 0; i < LEVEL_SLOTS; i++) h->leftMax[i] = static_cast<int8_t>(i * 7);
  ASSERT_EQ(ClockSetVirtual(ClockLocal{2008, 7, 4, 23, 40, 10, 0}), 0);
  EventLog(CHANNEL_STEREO, "S: Music", EVENT_VOICE_MUSIC);
  ASSERT_EQ(ClockSetVirtual(ClockLocal{2008, 7, 5, 0, 0, 0, 0}), 0);
  EventLog(CHANNEL_ALL, "- - NEW Hour - - /rec/20080705_00.PCM", EVENT_NEW_HOUR);
  ASSERT_EQ(ClockSetVirtual(ClockLocal{2008, 7, 5, 0, 0, 1, 0}), 0);
  EventLog(CHANNEL_LEFT, "L: Dead-Air Detected Left Channel", EVENT_DEAD_AIR_LEFT);
  // The list's head is the event logged last, so the colour goes to the dead-air entry, which the
  // check at the end looks for.
  EventListHead(&Loggers[0].events)->colour = 3;
  std::string file = Path("k.dat");
  ASSERT_EQ(EventLogSaveTo(file.c_str()), 0);
  std::string saved = Read("k.dat");
  RunResult r = Run("eventlog '" + file + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, saved);
  // rfind with position 0 tests only the start of the text. The event logged last comes first; the
  // leading 3 of 3010 is the colour set above, and the time written is 00:00:00 although the clock
  // stood at 00:00:01.
  EXPECT_EQ(r.out.rfind("VERSION 2.0\nEVNT 3010 0002 2008-07-05 00:00:00 L: Dead-Air", 0), 0u)
      << r.out.substr(0, 80);
}

// The old line has one hex field before the date where the current layout has two. The rewrite
// fills in the second, 0001 for this stereo event, and puts the current version line in place of
// the unversioned first one.
TEST_F(ToolTest, EventLogRewritesOlderLayoutsAsTheCurrentOne) {
  std::ofstream(Path("old.dat"), std::ios::binary)
      << "no version\nEVNT 0030 2008-07-04 10:15:00 S: Dead-Air Detected Stereo\n";
  RunResult r = Run("eventlog '" + Path("old.dat") + "'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "VERSION 2.0\nEVNT 0030 0001 2008-07-04 10:15:00 S: Dead-Air Detected Stereo\n");
}

// Builds the expected text in this process from the state SetUp has just reset, then asks the tool
// for its own; the explicit block below also pins the logger lines, so a mistake shared by both
// sides would still show.
TEST_F(ToolTest, ConfigDefaultsIsWhatAFirstRunWrites) {
  ConfigFirstRunDefaults();
  std::string expected;
  ConfigFormat(&expected);
  RunResult r = Run("config --defaults");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  EXPECT_NE(r.out.find("LOGR 0\nDATA {kestrivon.dat}\nCHNL {}\nCHNR {}\nCHNS {}\nCHNE {}\n"
                       "AUDO {audio/}\n"),
            std::string::npos)
      << r.out;
  // Loading it changes nothing.
  std::ofstream(Path("d.cfg"), std::ios::binary) << r.out;
  EXPECT_EQ(Run("config '" + Path("d.cfg") + "'").out, r.out);
}

TEST_F(ToolTest, BothProgramsTellTheirVersion) {
  // KV_VERSION has to be a string literal: it is joined to its neighbours at compile time.
  EXPECT_EQ(Run("--version").out, "kestrivon-tool " KV_VERSION "\n");
  std::string cmd = std::string("'") + KV_TOOL_PATH + "/kestrivon' --version";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  EXPECT_EQ(WEXITSTATUS(pclose(p)), 0);
  std::string out(buf, n);
  // Only the first line is compared whole, because the resource paths after it depend on where the
  // tree was built.
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "kestrivon " KV_VERSION "\n");
  // The build tree's program finds the tree's own files.
  EXPECT_NE(out.find("\nresources: /"), std::string::npos) << out;
  EXPECT_NE(out.find("/docs/help.html\n"), std::string::npos) << out;
  EXPECT_NE(std::string(KV_VERSION).find('.'), std::string::npos) << "the project's version";
}

TEST_F(ToolTest, DevicesListsTheCatalogueAndTheLinesThatEnable) {
  RunResult r = Run("devices");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("#   kind", 0), 0u) << r.out;
  // The text stops at {REC, leaving the number open; the full line, number included, is cut out of
  // the output below.
  const char* mapperLine = "CARD 0x31 1 {WINDOWS_RECORD_WAVE_MAPPER}{REC";
  size_t at = r.out.find(mapperLine);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("input (default PCM)   off"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("output (default PCM)  off"), std::string::npos) << r.out;
  // The printed line, put first in a configuration, enables the default input as REC0.
  std::string card = r.out.substr(at, r.out.find('\n', at) - at);
  std::ofstream(Path("k.cfg"), std::ios::binary) << "VERSION 2.0\n" << card << "\n";
  RunResult on = Run("devices '" + Path("k.cfg") + "'");
  ASSERT_EQ(on.status, 0) << on.err;
  // The row is number 0 because the CARD line is the first in the configuration, and it now reads
  // enabled where the plain listing said off.
  EXPECT_NE(on.out.find("\n0   input (default PCM)   enabled  REC0   WINDOWS_RECORD_WAVE_MAPPER"),
            std::string::npos)
      << on.out;
  // A device the configuration names but the machine lacks shows as absent.
  std::ofstream(Path("gone.cfg"), std::ios::binary) << "VERSION 2.0\nCARD 0x31 1 {Gone USB}{REC0}\n";
  // The absent device keeps its row, so the numbering still follows the configuration, but a dash
  // stands where REC0 was asked for.
  RunResult gone = Run("devices '" + Path("gone.cfg") + "'");
  EXPECT_NE(gone.out.find("\n0   input                 absent   -      Gone USB"), std::string::npos)
      << gone.out;

  RunResult missing = Run("devices '" + Path("missing.cfg") + "'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot read configuration file " + Path("missing.cfg")),
            std::string::npos)
      << missing.err;
  // The configuration is optional, as the first run showed, but a second argument is a usage
  // error.
  RunResult extra = Run("devices a b");
  EXPECT_EQ(extra.status, 2);
  EXPECT_NE(extra.err.find("usage: kestrivon-tool devices [CONFIG]"), std::string::npos);
}

}  // namespace

namespace {

// export-log writes what the window's export writes; export-audio names its output.
TEST_F(ToolTest, ExportsWriteWhatTheWindowWritesAndFailClearly) {
  ASSERT_EQ(ClockSetVirtual(ClockLocal{2026, 3, 4, 10, 0, 0, 0}), 0);
  EventLog(CHANNEL_ALL, "- - NEW Hour - - a", EVENT_NEW_HOUR);
  ASSERT_EQ(ClockSetVirtual(ClockLocal{2026, 3, 4, 10, 20, 0, 0}), 0);
  EventLog(CHANNEL_EXTERNAL, "E: door", EVENT_EXTERNAL);
  ASSERT_EQ(ClockSetVirtual(ClockLocal{2026, 3, 4, 10, 30, 0, 0}), 0);
  EventLog(CHANNEL_STEREO, "S: Music", EVENT_VOICE_MUSIC);
  TextCopy(Loggers[0].channelNames[CHANNEL_NAME_EXTERNAL], LOGGER_NAME_SIZE, "Studio door");
  TextCopy(Loggers[0].logFileName, LOGGER_PATH_SIZE, "k.dat");
  // Logger 1's log (here the same events) and names; the events of another file are nobody's.
  TextCopy(Loggers[1].logFileName, LOGGER_PATH_SIZE, "k1.dat");
  TextCopy(Loggers[1].channelNames[CHANNEL_NAME_EXTERNAL], LOGGER_NAME_SIZE, "Door two");
  ASSERT_EQ(ConfigSaveTo(Path("kestrivon.cfg").c_str()), 0);
  ASSERT_EQ(EventLogSaveTo(Path("k.dat").c_str()), 0);
  std::filesystem::copy_file(Path("k.dat"), Path("k1.dat"));
  std::filesystem::copy_file(Path("k.dat"), Path("other.dat"));
  ASSERT_EQ(ExportLogWrite(0, CHANNEL_EXTERNAL | CHANNEL_LEFT, Path("window.tsv").c_str()), 0);
  RunResult r = Run("export-log --filter el '" + Path("k.dat") + "' '" + Path("tool.tsv") + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("tool.tsv"), Read("window.tsv"));
  EXPECT_NE(Read("tool.tsv").find("E=Studio door\n"), std::string::npos) << "names from beside the log";
  // The same events with their own logger's names: named by --logger, or found in the configuration.
  std::string rows = Read("window.tsv").substr(Read("window.tsv").find("LRSE\t"));
  for (const char* args : {"--filter el --logger 1", "--filter el", "--filter el --logger 3"}) {
    SCOPED_TRACE(args);
    const bool own = strstr(args, "3") == nullptr;
    RunResult one = Run(std::string("export-log ") + args + " '" + Path(own ? "k1.dat" : "other.dat") + "' '" +
                        Path("l.tsv") + "'");
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(Read("l.tsv"), std::string(own ? "L=\nE=Door two\n" : "L=\nE=\n") + rows);
  }

  struct Case { std::string args; int status; const char* err; };
  const Case CASES[] = {
      {"export-log --logger 0 '" + Path("k1.dat") + "' '" + Path("o.tsv") + "'", 1,
       "is the event log of logger 1 in "},
      {"export-log --logger 3 '" + Path("k.dat") + "' '" + Path("o.tsv") + "'", 1, "(--logger 0 exports it)"},
      {"export-log '" + Path("missing.dat") + "' '" + Path("o.tsv") + "'", 1, "cannot read event log"},
      {"export-log --config '" + Path("no.cfg") + "' '" + Path("k.dat") + "' '" + Path("o.tsv") + "'", 1,
       "cannot read configuration"},
      {"export-log '" + Path("k.dat") + "' '" + Path("no/dir/o.tsv") + "'", 1, "cannot write"},
      {"export-log --filter X '" + Path("k.dat") + "' '" + Path("o.tsv") + "'", 2, "usage"},
      {"export-log --logger 8 '" + Path("k.dat") + "' '" + Path("o.tsv") + "'", 2, "usage"},
      {"export-log '" + Path("k.dat") + "'", 2, "usage"},
      {"export-audio --config '" + Path("kestrivon.cfg") + "' '2026-03-04 10:00:00' '2026-03-04 10:00:00' '" +
           Path("o") + "'", 1, "not later than its start"},
      {"export-audio --config '" + Path("kestrivon.cfg") + "' '2026-03-04 10:00:00' '2026-03-04 10:01:00' '" +
           Path("o") + "'", 1, "no hour file"},
      {"export-audio --config '" + Path("no.cfg") + "' '2026-03-04 10:00:00' '2026-03-04 10:01:00' o", 1,
       "cannot read configuration"},
      {"export-audio '2026-03-04 25:00:00' '2026-03-04 10:01:00' o", 2, "the hour is out of range"},
      {"export-audio '2026-02-30 10:00:00' '2026-03-04 10:01:00' o", 2, "the day is out of range"},
      {"export-audio '2026-03-04 10:00:00' '2027-02-29 10:01:00' o", 2, "the day is out of range"},
      {"export-audio '2026-03-04 10:-5:00' '2026-03-04 10:01:00' o", 2, "usage"},
      {"export-audio '2026-03-04 10:00:+5' '2026-03-04 10:01:00' o", 2, "usage"},
      {"export-audio '2026-13-04 10:00:00' '2026-03-04 10:01:00' o", 2, "the month is out of range"},
      {"export-audio --config '" + Path("kestrivon.cfg") + "' '2028-02-29 10:00:00' '2028-02-29 10:01:00' '" +
           Path("o") + "'", 1, "no hour file"},
      {"export-audio '2026-03-04 10:00:00' o", 2, "usage"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.args);
    RunResult e = Run(c.args);
    EXPECT_EQ(e.status, c.status);
    EXPECT_NE(e.err.find(c.err), std::string::npos) << e.err;
  }
  EXPECT_FALSE(FileExists(Path("o.mp3").c_str()));
  EXPECT_FALSE(FileExists(Path("o.wav").c_str()));
}

}  // namespace
