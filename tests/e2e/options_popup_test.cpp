// End to end: the options window and the pop-up menu driven by an operator script (--sim-ui)
// on the built logger, with the configuration file read back after each change, and the log
// export reached through the pop-up menu.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e/e2e_support.h"
#include "platform/toolkit/png.h"
#include "store/audioexport.h"

using namespace e2e;

namespace {

// Picture points (y down) of the main window's "SDAY" field and of the options window's fields
// (in its own picture: the clicks say "front").
const char OPEN_OPTIONS[] = "1 click 604 311\n";
const char AIRT_FIELD[] = "136 39 front";
const char FORM_FIELD[] = "248 169 front";

class E2EOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    wav = dir.path + "prog.wav";
    ASSERT_TRUE(ProgrammeWavWrite(wav, 10));
    std::filesystem::create_directory(dir.path + "store/");
    ConfigWrite(dir.path, {dir.path + "store/"}, "PCM LOG", 35, 0);
  }
  RunResult Run(const std::string& script, bool virtualClock = true,
                const std::vector<std::string>& env = {}) {
    std::ofstream(dir.path + "ops.txt") << script;
    // An output device: playback without one does not run.
    std::vector<std::string> args = {"--headless", "--dir", dir.path, "--sim-seconds", "6", "--sim-input", wav,
                                     "--sim-output", dir.path + "heard.wav", "--sim-ui", "ops.txt"};
    if (virtualClock) args.insert(args.end(), {"--sim-clock", "2026-07-03 10:00:00"});
    return LoggerRun(dir.path, args, env);
  }
  // The configuration file's lines that begin with key.
  std::vector<std::string> Saved(const std::string& key) {
    std::istringstream in(ReadText(dir.path + "kestrivon.cfg"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (line.rfind(key, 0) == 0) lines.push_back(line);
    return lines;
  }
  TempDir dir;
  std::string wav;
};

TEST_F(E2EOptions, EachChangeIsInTheConfigurationFileAtOnce) {
  // A field typed and committed.
  RunResult r = Run(std::string(OPEN_OPTIONS) + "2 click " + AIRT_FIELD + "\n2.1 key backspace\n"
                    "2.2 key backspace\n2.3 key backspace\n2.4 type 12\n3 key return\n");
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_EQ(Saved("DAIR"), std::vector<std::string>{"DAIR 12 -15"});

  // The format picked from its list.
  r = Run(std::string(OPEN_OPTIONS) + "2 choose MP3 128K\n2.5 click " + FORM_FIELD + "\n");
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_EQ(Saved("FMAT"), std::vector<std::string>{"FMAT 32000 {MP3 128K}"});
  EXPECT_EQ(Saved("DAIR"), std::vector<std::string>{"DAIR 12 -15"}) << "the earlier change stays";

  // The first device moved down with Shift: the file lists it second.
  std::vector<std::string> before = Saved("CARD");
  ASSERT_GE(before.size(), 2u) << ReadText(dir.path + "kestrivon.cfg");
  r = Run(std::string(OPEN_OPTIONS) + "2 key down shift\n");
  ASSERT_EQ(r.exitCode, 0) << r.console;
  std::vector<std::string> after = Saved("CARD");
  ASSERT_EQ(after.size(), before.size());
  auto name = [](const std::string& line) { return line.substr(line.find('{')); };
  EXPECT_EQ(name(after[1]).substr(0, name(after[1]).find('}')), name(before[0]).substr(0, name(before[0]).find('}')));
  EXPECT_EQ(name(after[0]).substr(0, name(after[0]).find('}')), name(before[1]).substr(0, name(before[1]).find('}')));
}

TEST_F(E2EOptions, PopUpMenuItemsRunTheirCommands) {
  // The event view (picture 194-635 x 29-279) gets the right click.
  RunResult r = Run("1 choose Save Log Data\n1 answer log.tsv\n2 click 400 150 right\n"
                    "3 choose Options (F10)\n3.5 click 400 150 right\n4 click " + std::string(AIRT_FIELD) +
                    "\n4.1 key backspace\n4.2 type 9\n4.5 key return\n");
  ASSERT_EQ(r.exitCode, 0) << r.console;
  std::string tsv = ReadText(dir.path + "log.tsv");
  EXPECT_EQ(tsv.rfind("L=\nR=\nS=\nE=\nLRSE\tType\tChan\tDate\tDay\tTime\tLength\tText\n", 0), 0u) << tsv;
  EXPECT_NE(tsv.find("\nA\t0000\t000F\t2026-07-03\tFri\t10:00:00\t00:00:00.0\t- - NEW Hour - - "),
            std::string::npos) << tsv;
  EXPECT_EQ(Saved("DAIR"), std::vector<std::string>{"DAIR 9 -15"}) << "the options window opened from the menu";
}

// The options window's close button (picture 627 8) and Escape close it: the window in front is
// the main window again (480 rows, the options window has 410); with Shift the close button ends
// the logger in order, so no later step runs. Under the sanitizers a read of the freed message
// fails the run.
TEST_F(E2EOptions, TheCloseButtonAndEscapeCloseOrQuitWithoutTouchingTheFreedMessage) {
  const struct {
    const char* close;
    bool quits;
  } cases[] = {{"2 click 627 8 front\n", false},
               {"2 click 300 300 front\n2.1 key escape\n", false},
               {"2 click 627 8 front shift\n", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.close);
    std::filesystem::remove(dir.path + "open.png");
    std::filesystem::remove(dir.path + "after.png");
    RunResult r = Run(std::string("1 key f10\n1.5 snapshot open.png front\n") + c.close +
                      "3 snapshot after.png front\n");
    ASSERT_EQ(r.exitCode, 0) << r.console;
    EXPECT_EQ(r.console.find("AddressSanitizer"), std::string::npos) << r.console;
    BitMap* open = PngRead((dir.path + "open.png").c_str());
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->h, 410) << "the options window was in front";
    BitMapFree(open);
    BitMap* after = PngRead((dir.path + "after.png").c_str());
    if (c.quits) {
      EXPECT_EQ(after, nullptr) << "the logger ran on after Shift on close";
    } else {
      ASSERT_NE(after, nullptr);
      EXPECT_EQ(after->h, 480) << "the options window is still open";
    }
    BitMapFree(after);
  }
}

// The log-file field ("DPTH", picture 120-376 x 61-77 of the options window) takes a name the next save writes the event log
// to. Names of the logger's own files, of a folder or of a special file are refused with a
// console line and the old name stays; a new name is taken. A DATA line naming the hour file
// being recorded is refused at start-up the same way.
TEST_F(E2EOptions, TheLogFileFieldRefusesNamesTheSaveWouldWriteOver) {
  const std::string hour = dir.path + "store/20260703_10.PCM";
  const struct {
    const char* typed;
    const char* said;  // the console's reason, or "" when the name is taken
  } cases[] = {
      {"store/20260703_10.PCM", "is the name of an hour file"},
      {"kestrivon.cfg", "is the configuration file"},
      {"store", "is a folder"},
      {"/dev/null", "is not a regular file"},
      {"other.dat", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ConfigWrite(dir.path, {dir.path + "store/"}, "PCM LOG", 35, 0);
    std::string ops = std::string(OPEN_OPTIONS) + "2 click 370 69 front\n";
    for (int i = 0; i < 16; i++) ops += "2.1 key backspace\n";
    ops += std::string("2.2 type ") + c.typed + "\n2.5 key return\n";
    RunResult r = Run(ops);
    ASSERT_EQ(r.exitCode, 0) << r.console;
    std::string saved = c.said[0] ? "kestrivon.dat" : c.typed;
    EXPECT_EQ(Saved("DATA").at(0), "DATA {" + saved + "}");
    if (c.said[0]) {
      EXPECT_NE(r.console.find(std::string("<") + c.typed + "> " + c.said), std::string::npos) << r.console;
    }
    EXPECT_EQ(ReadText(dir.path + saved).rfind("VERSION 2.0\nEVNT", 0), 0u) << "the events saved there";
    EXPECT_EQ(ReadText(hour).rfind("VERSION", 0), std::string::npos) << "the hour file was replaced";
    EXPECT_NE(ReadText(dir.path + "kestrivon.cfg").find("FMAT 32000 {PCM LOG}"), std::string::npos);
  }

  ConfigWrite(dir.path, {dir.path + "store/"}, "PCM LOG", 35, 0,
              "DATA {" + hour + "}\n");
  std::string cfg = ReadText(dir.path + "kestrivon.cfg");
  cfg.replace(cfg.find("DATA {kestrivon.dat}\n"), 21, "");  // the line above stands in for it
  std::ofstream(dir.path + "kestrivon.cfg") << cfg;
  RunResult r = Run("");
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_NE(r.console.find("DATA {" + hour + "} is the name of an hour file"), std::string::npos) << r.console;
  EXPECT_EQ(ReadText(hour).rfind("VERSION", 0), std::string::npos) << "the hour file was replaced";
  EXPECT_EQ(ReadText(dir.path + "kestrivon.dat").rfind("VERSION 2.0\nEVNT", 0), 0u);
}

// The dead-air time and level typed in the main window (picture 380 310 and 480 310) are in
// the configuration file at once, arrow steps included, as the options window's are.
TEST_F(E2EOptions, DeadAirFieldsOfTheMainWindowAreSavedAtOnce) {
  const struct {
    const char* script;
    const char* saved;
  } cases[] = {
      {"1 click 380 310\n1.1 key backspace\n1.2 key backspace\n1.3 type 12\n1.5 key return\n", "DAIR 12 -15"},
      {"1 click 480 310\n1.1 key backspace\n1.2 key backspace\n1.3 key backspace\n1.4 type -9\n"
       "1.5 key return\n", "DAIR 5 -9"},
      {"1 click 380 310\n1.5 key up\n", "DAIR 6 -15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ConfigWrite(dir.path, {dir.path + "store/"}, "PCM LOG", 35, 0);
    RunResult r = Run(c.script);
    ASSERT_EQ(r.exitCode, 0) << r.console;
    EXPECT_EQ(Saved("DAIR"), std::vector<std::string>{c.saved});
  }
}

// Milliseconds of the day of a state file's time ("YYYY-MM-DD HH:MM:SS.mmm").
int64_t MsOf(const std::string& t) {
  int h = 0, m = 0, sec = 0, ms = 0;
  sscanf(t.c_str() + 11, "%d:%d:%d.%d", &h, &m, &sec, &ms);
  return ((h * 60 + m) * 60 + sec) * 1000LL + ms;
}

TEST_F(E2EOptions, TheMarkKeysAndF7SaveTheBlockAsTheRecordingHoldsIt) {
  // On the real clock: the copy thread works in real time beside the main loop. The start is the
  // highlighted event; the end is the play position two seconds into playback from it (the
  // events of the first tick share one moment, so the next newer event would make an empty
  // block; two seconds leave room for a loaded machine running late steps back to back).
  RunResult r = Run("2 key f5\n2.5 key space\n4.5 key f6\n4.7 key space\n4.8 answer clip\n"
                    "5 key f7\n5.5 state s.txt\n", false);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  UiState state = UiStateRead(dir.path + "s.txt");
  ASSERT_NE(state["blockstart"], "none");
  int64_t lengthMs = MsOf(state["blockend"]) - MsOf(state["blockstart"]);
  ASSERT_GT(lengthMs, 0) << state["blockstart"] << " " << state["blockend"];
  // PCM LOG at 32 kHz stereo decodes to 128 bytes of 16-bit samples a millisecond.
  EXPECT_EQ(FileBytes(dir.path + "clip.wav").size(), size_t(EXPORT_WAV_HEADER + lengthMs * 128)) << r.console;
}

// F7 without a block and F1 without a browser each say so on the console (the "Logging
// Progress" panel); with a block the save requester suggests the block's start as the name,
// which Return takes as it stands.
TEST_F(E2EOptions, KeysThatCannotActSayWhyAndTheSaveSuggestsAName) {
  RunResult r = Run("1 key f7\n2 key f1\n", true, {"PATH=/nonexistent"});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_EQ(CountOf(r.console, "Save Audio: no block marked"), 1) << r.console;
  EXPECT_EQ(CountOf(r.console, "Help: no browser could be started (xdg-open); the manual is /"), 1) << r.console;

  // On the real clock, as the copy thread works in real time.
  r = Run("2 key f5\n2.5 key space\n4.5 key f6\n4.6 state s.txt\n4.7 key space\n5 key f7\n"
          "5.5 key return\n", false);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  std::string start = UiStateRead(dir.path + "s.txt")["blockstart"];
  ASSERT_EQ(start.size(), 23u) << start;
  std::string name = start.substr(0, 4) + start.substr(5, 2) + start.substr(8, 2) + "_" +
                     start.substr(11, 2) + start.substr(14, 2) + start.substr(17, 2) + ".wav";
  EXPECT_GT(FileBytes(dir.path + name).size(), 44u) << name << "\n" << r.console;
}

// "FORM" names the hour file being recorded, not the format an options save puts in the file;
// "D32K" follows folder 0 as the options window changes it; the free-space figure beside it is
// that of the logger shown (picture 522-635 x 322-337): logger 1's folder cannot be measured,
// so with logger 1 shown no figure stands there.
TEST_F(E2EOptions, FormatAndDriveFieldsShowWhatTheyName) {
  std::string ops = std::string(OPEN_OPTIONS) + "2 choose MP3 128K\n2.5 click " + FORM_FIELD + "\n3 click 370 89 front\n";
  for (int i = 0; i < 60; i++) ops += "3.1 key backspace\n";
  ops += "3.2 type other/\n3.5 key return\n4 state s.txt\n";
  RunResult r = Run(ops);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  UiState st = UiStateRead(dir.path + "s.txt");
  EXPECT_EQ(st["format"], "PCM LOG") << "the format of the file being recorded";
  EXPECT_EQ(st["drive"], "other/");
  EXPECT_EQ(Saved("FMAT"), std::vector<std::string>{"FMAT 32000 {MP3 128K}"});

  const std::string store = dir.path + "store/", other = dir.path + "other/";
  std::filesystem::create_directory(other);
  ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0);
  std::ofstream(dir.path + "kestrivon.cfg", std::ios::app) << "LOGR 1\nAUDO {" << other << "}\n";
  const std::vector<std::string> env = {"KESTRIVON_TEST_FREE_SPACE=" + store + "=200000;" + other + "=fail"};
  auto ink = [&](const std::string& png) {
    BitMap* b = PngRead((dir.path + png).c_str());
    if (!b) return -1;
    int n = 0;
    uint32_t back = b->px[322 * b->w + 522];
    for (int y = 322; y < 338; y++)
      for (int x = 522; x < 636; x++) n += b->px[y * b->w + x] != back;
    BitMapFree(b);
    return n;
  };
  r = Run("1 snapshot zero.png\n1.5 click 456 291\n2 snapshot one.png\n2 state s1.txt\n", true, env);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_EQ(UiStateRead(dir.path + "s1.txt")["logger"], "1");
  EXPECT_EQ(UiStateRead(dir.path + "s1.txt")["drive"], other);
  EXPECT_GT(ink("zero.png"), 50) << "logger 0's figure";
  EXPECT_EQ(ink("one.png"), 0) << "a figure beside logger 1's folder, which has none";
}

}  // namespace
