// End to end: the built logger runs headless under the virtual clock on a generated programme,
// and what it leaves on disk is checked: hour files, padding, continuity across hour changes,
// events, level histories, restart, purge, folder choice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <set>

#include "audio/codec.h"
#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

const char* const DAY = "2026-07-03";
const int YEAR = 2026, MONTH = 7, MDAY = 3;

// The programme WAV (one cycle; the simulated input loops it) and its "PCM LOG" encoding,
// made once for the whole suite.
struct Programme {
  std::string wav;
  std::vector<uint8_t> logBytes;  // one cycle, 2 bytes a frame
};
TempDir* SuiteDir = nullptr;
Programme* Prog = nullptr;

class E2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SuiteDir = new TempDir;
    Prog = new Programme;
    Prog->wav = SuiteDir->path + "prog.wav";
    ASSERT_TRUE(ProgrammeWavWrite(Prog->wav, CYCLE_SECONDS));
    // The codec of the library itself: what the logger must have stored for this input.
    std::vector<int16_t> pcm((size_t)CYCLE_SECONDS * RATE * 2);
    for (size_t i = 0; i < pcm.size() / 2; i++) ProgrammeFrame((int64_t)i, &pcm[2 * i], &pcm[2 * i + 1]);
    Prog->logBytes.resize(pcm.size());
    ASSERT_EQ(LogEncode(Prog->logBytes.data(), pcm.data(), (int)pcm.size()), 0);
  }
  static void TearDownTestSuite() {
    delete Prog;
    delete SuiteDir;
  }

  std::vector<std::string> SimArgs(const std::string& clock, int seconds) {
    return {"--headless", "--dir", dir.path, "--sim-clock", std::string(DAY) + " " + clock,
            "--sim-seconds", std::to_string(seconds), "--sim-input", Prog->wav};
  }
  std::string HourPath(const std::string& folder, int hour) {
    char name[32];
    snprintf(name, sizeof name, "%04d%02d%02d_%02d.PCM", YEAR, MONTH, MDAY, hour);
    return folder + name;
  }
  // Whether n bytes of data from `from` on continue the encoded programme at byte index at.
  bool SameAs(const std::vector<uint8_t>& data, size_t from, int64_t at, size_t n) {
    const std::vector<uint8_t>& p = Prog->logBytes;
    while (n > 0) {
      size_t in = (size_t)(at % (int64_t)p.size());
      size_t k = std::min(n, p.size() - in);
      if (memcmp(data.data() + from, p.data() + in, k) != 0) return false;
      from += k;
      at += (int64_t)k;
      n -= k;
    }
    return true;
  }
  // Index into the encoded programme where data (from byte `from` on) continues it, searched
  // over whole input buffers from firstFrame; -1 when it matches nowhere.
  int64_t FindInProgramme(const std::vector<uint8_t>& data, size_t from, int64_t firstFrame,
                          int buffers) {
    size_t n = std::min<size_t>(data.size() - from, 65536);
    for (int b = 0; b < buffers; b++) {
      int64_t start = (firstFrame + (int64_t)b * BUFFER_FRAMES) * 2;
      if (SameAs(data, from, start, n)) return start;
    }
    return -1;
  }
  // Number of bytes from `from` on that continue the encoded programme at byte index `at`.
  size_t Continues(const std::vector<uint8_t>& data, size_t from, int64_t at) {
    size_t total = data.size() - from, done = 0;
    const size_t block = 1 << 20;
    while (done < total) {
      size_t k = std::min(block, total - done);
      if (!SameAs(data, from + done, at + (int64_t)done, k)) break;
      done += k;
    }
    // Within the first differing block, find the exact byte.
    const std::vector<uint8_t>& p = Prog->logBytes;
    while (done < total && data[from + done] == p[(size_t)((at + (int64_t)done) % (int64_t)p.size())]) {
      done++;
    }
    return done;
  }

  // Starts the logger on the real clock in dir with the programme and more args, console to
  // errPath, and waits for its first hour marker. The child's pid.
  pid_t StartRealClock(const std::string& errPath, const std::vector<std::string>& more) {
    std::vector<std::string> args = {"--headless", "--dir", dir.path, "--sim-input", Prog->wav};
    args.insert(args.end(), more.begin(), more.end());
    std::string program = std::string(KV_TOOL_PATH) + "/kestrivon";
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(errPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
      dup2(fd, 2);
      setenv("KESTRIVON_TEST_SERIAL_ONLY", "/dev/pts/", 0);  // the default COM1 is a real port
      std::vector<char*> argv = {program.data()};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    for (int i = 0; i < 200 && ReadText(errPath).find("NEW Hour") == std::string::npos; i++) {
      usleep(50000);
    }
    return pid;
  }

  void SecondLoggerRefused(bool cleared);
  void Touch(const std::string& path, size_t bytes = 100) {
    std::ofstream f(path, std::ios::binary);
    f << std::string(bytes, 'x');
  }

  TempDir dir;
};

// Seconds since 10:20:00 of a logged event.
int64_t Since1020(const LoggedEvent& e) {
  return e.seconds - SecondsOf(YEAR, MONTH, MDAY, 10, 20, 0);
}

std::vector<const LoggedEvent*> WithText(const std::vector<LoggedEvent>& log,
                                         const std::string& text) {
  std::vector<const LoggedEvent*> out;
  for (const LoggedEvent& e : log) {
    if (e.text == text) out.push_back(&e);
  }
  return out;
}

// Whether an event with that text lies within tolerance of the moment (seconds since 10:20).
bool LoggedNear(const std::vector<LoggedEvent>& log, const std::string& text, double at,
                double tolerance) {
  for (const LoggedEvent* e : WithText(log, text)) {
    if (std::abs((double)Since1020(*e) - at) <= tolerance) return true;
  }
  return false;
}

}  // namespace

// Start at 10:20:00 and record 2 h 10 min in "PCM LOG"; then a restart at 12:40.
TEST_F(E2E, TwoHoursTenFromMidHourThenRestart) {
  std::string store = dir.path + "store/";
  std::filesystem::create_directory(store);
  ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0);
  RunResult r = LoggerRun(dir.path, SimArgs("10:20:00", 7800));
  ASSERT_EQ(r.exitCode, 0) << r.console;

  // Exactly the three hour files with their sidecars and loudness files, the day's manifest of
  // them, and the folder's lock.
  std::vector<std::string> names;
  for (const auto& f : std::filesystem::directory_iterator(store)) {
    names.push_back(f.path().filename());
  }
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names, (std::vector<std::string>{".kestrivon.lock", "20260703.sha256", "20260703_10.PCM",
                                             "20260703_10.PCM.json", "20260703_10.PCM.loud", "20260703_11.PCM",
                                             "20260703_11.PCM.json", "20260703_11.PCM.loud", "20260703_12.PCM",
                                             "20260703_12.PCM.json", "20260703_12.PCM.loud"}));

  // The 10 file: 20 minutes of zero bytes after its header, then the programme.
  std::vector<uint8_t> f10 = FileBytes(HourPath(store, 10));
  const size_t pad20 = (size_t)20 * 60 * RATE * 2;
  ASSERT_GT(f10.size(), 44 + pad20);
  EXPECT_TRUE(AllZero(f10, 44, 44 + pad20));
  // The programme's first frame, recorded as the run started (10:20:00.000), is there to the
  // byte, though the file opened on the first tick.
  size_t audio10 = 44 + pad20;
  int64_t at = FindInProgramme(f10, audio10, 0, 8);
  ASSERT_EQ(at, 0) << "the 10 file's audio does not start at its moment";
  size_t run10 = Continues(f10, audio10, at);
  EXPECT_EQ(run10, f10.size() - audio10) << "gap or overlap inside the 10 file";

  // 11 and 12 continue the stream sample for sample: no gap, no overlap at the hour changes.
  at += (int64_t)run10;
  std::vector<uint8_t>().swap(f10);
  std::vector<uint8_t> f11 = FileBytes(HourPath(store, 11));
  size_t run11 = Continues(f11, 44, at);
  EXPECT_EQ(run11, f11.size() - 44) << "gap or overlap at 11:00";
  EXPECT_NEAR((double)run11 / (RATE * 2), 3600.0, 0.2);
  at += (int64_t)run11;
  std::vector<uint8_t>().swap(f11);
  std::vector<uint8_t> f12 = FileBytes(HourPath(store, 12));
  size_t run12 = Continues(f12, 44, at);
  EXPECT_EQ(run12, f12.size() - 44) << "gap or overlap at 12:00";
  EXPECT_NEAR((double)run12 / (RATE * 2), 1800.0, 0.3);

  // Events.
  std::vector<LoggedEvent> log = EventLogRead(dir.path + "kestrivon.dat");
  ASSERT_FALSE(log.empty());
  std::vector<const LoggedEvent*> markers;
  for (const LoggedEvent& e : log) {
    if (e.type() == 0) markers.push_back(&e);
  }
  ASSERT_EQ(markers.size(), 3u);
  const int hours[] = {12, 11, 10};
  const int64_t markerAt[] = {6000, 2400, 0};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(hours[i]);
    EXPECT_EQ(markers[i]->text, ("- - NEW Hour - - " + HourPath(store, hours[i])).substr(0, 63));
    EXPECT_EQ(markers[i]->mask, 15);
    EXPECT_EQ(Since1020(*markers[i]), markerAt[i]);
    EXPECT_EQ(markers[i]->lmax.size(), 240u);
    EXPECT_EQ(markers[i]->rmin.size(), 240u);
  }
  // Restored at start, on the first tick.
  for (const char* t : {"L: Program Restored Left Channel", "R: Program Restored Right Channel",
                        "S: Program Restored Stereo"}) {
    EXPECT_TRUE(LoggedNear(log, t, 0, 0.5)) << t;
  }
  // Every cycle: both channels silent from SPEECH_END, detected after the hold decays (about 1 s)
  // and 5 s more, stamped 2.5 s back; restored 2.6 s after the music starts; the left channel
  // alone silent from LEFT_GAP_START, restored 2.6 s into the next cycle's speech.
  const int cycles = 7800 / CYCLE_SECONDS;
  for (int c = 0; c < cycles; c++) {
    SCOPED_TRACE(testing::Message() << "cycle " << c);
    double tc = (double)c * CYCLE_SECONDS;
    double dead = tc + SPEECH_END + 5.9 - 2.5;
    EXPECT_TRUE(LoggedNear(log, "L: Dead-Air Detected Left Channel", dead, 1.5));
    EXPECT_TRUE(LoggedNear(log, "R: Dead-Air Detected Right Channel", dead, 1.5));
    EXPECT_TRUE(LoggedNear(log, "S: Dead-Air Detected Stereo", dead, 1.5));
    double back = tc + MUSIC_START + 2.6;
    EXPECT_TRUE(LoggedNear(log, "L: Program Restored Left Channel", back, 1.5));
    EXPECT_TRUE(LoggedNear(log, "R: Program Restored Right Channel", back, 1.5));
    EXPECT_TRUE(LoggedNear(log, "S: Program Restored Stereo", back, 1.5));
    EXPECT_TRUE(LoggedNear(log, "L: Dead-Air Detected Left Channel",
                           tc + LEFT_GAP_START + 5.8 - 2.5, 1.5));
    if (c + 1 < cycles) {
      EXPECT_TRUE(LoggedNear(log, "L: Program Restored Left Channel", tc + CYCLE_SECONDS + 2.6,
                             1.5));
    }
  }
  EXPECT_EQ(WithText(log, "L: Dead-Air Detected Left Channel").size(), 2u * cycles);
  EXPECT_EQ(WithText(log, "R: Dead-Air Detected Right Channel").size(), 1u * cycles);
  EXPECT_EQ(WithText(log, "S: Dead-Air Detected Stereo").size(), 1u * cycles);
  EXPECT_FALSE(WithText(log, "L: Voice").empty());
  EXPECT_FALSE(WithText(log, "L: Music").empty());
  EXPECT_FALSE(WithText(log, "S: Voice").empty());
  EXPECT_FALSE(WithText(log, "S: Music").empty());

  // The 11 hour's history: slot k holds the levels of the 15 s before it. Slots wholly in the
  // silence have no level at all (80), those wholly in music a steady one, and those wholly in
  // the left gap silence only on the left.
  const LoggedEvent& h11 = *markers[1];
  int checked = 0;
  for (int k = 1; k < 240; k++) {
    double from = 2400.0 + (k - 1) * 15.0, to = from + 15.0;  // seconds since 10:20
    double a = std::fmod(from, CYCLE_SECONDS), b = a + 15.0;
    SCOPED_TRACE(testing::Message() << "slot " << k);
    if (a >= 30.0 && b <= MUSIC_START) {
      EXPECT_EQ(h11.lmax[k], 0x80);
      EXPECT_EQ(h11.rmax[k], 0x80);
      checked++;
    } else if (a >= MUSIC_START && b <= LEFT_GAP_START) {
      EXPECT_NE(h11.lmin[k], 0x80);
      EXPECT_NE(h11.rmin[k], 0x80);
      EXPECT_GE((int8_t)h11.lmax[k], -3);
      checked++;
    } else if (a >= LEFT_GAP_START && b <= CYCLE_SECONDS) {
      EXPECT_EQ(h11.lmax[k], 0x80);
      EXPECT_NE(h11.rmin[k], 0x80);
      checked++;
    }
    (void)to;
  }
  EXPECT_GT(checked, 100);

  // A second run in the same folder at 12:40 continues the 12 file, padded to 12:40.
  size_t end12 = f12.size();
  std::vector<uint8_t>().swap(f12);
  RunResult r2 = LoggerRun(dir.path, SimArgs("12:40:00", 30));
  ASSERT_EQ(r2.exitCode, 0) << r2.console;
  std::vector<uint8_t> g12 = FileBytes(HourPath(store, 12));
  size_t pad40 = (size_t)2400 * RATE * 2;
  ASSERT_GT(g12.size(), 44 + pad40);
  EXPECT_TRUE(AllZero(g12, end12, 44 + pad40));
  size_t audio2 = 44 + pad40;
  int64_t at2 = FindInProgramme(g12, audio2, 0, 8);
  ASSERT_EQ(at2, 0) << "the restarted recording is not at 12:40 in the 12 file";
  EXPECT_EQ(Continues(g12, audio2, at2), g12.size() - audio2);
  std::vector<LoggedEvent> log2 = EventLogRead(dir.path + "kestrivon.dat");
  int markers2 = 0;
  for (const LoggedEvent& e : log2) markers2 += e.type() == 0;
  EXPECT_EQ(markers2, 3);
  std::vector<const LoggedEvent*> restarts = WithText(log2, " - - Restart - -");
  ASSERT_EQ(restarts.size(), 1u);
  EXPECT_EQ(restarts[0]->type(), 10);
  EXPECT_EQ(restarts[0]->mask, 15);
  EXPECT_EQ(Since1020(*restarts[0]), 8400);
  // No hour-file error (the serial port a test run may not open is an error event of its own).
  EXPECT_EQ(std::count_if(log2.begin(), log2.end(),
                          [](const LoggedEvent& e) { return e.type() == 8 && e.text.rfind("E: ", 0) != 0; }),
            0);
}

// Storage time 0 days 2 hours over a 5-hour run: at each hour change the files of the hour two
// hours back and older go, and so do the events not later than two hours ago. The input device
// is disabled (a CARD line), so the five hours pass without audio and take seconds.
// A stop during dead air, a start 1 h 12 min later and one within the same hour: each stop and
// start is an event, and no length in the exported log runs across the time the logger was off.
TEST_F(E2E, StopAndStartAreEventsAndNoLengthRunsAcrossAStop) {
  std::string store = dir.path + "store/";
  std::filesystem::create_directory(store);
  ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0);
  // Stereo dead air from about 10:20:33; stopped at 10:20:45.
  ASSERT_EQ(LoggerRun(dir.path, SimArgs("10:20:00", 45)).exitCode, 0);
  RunResult r = LoggerRun(dir.path, SimArgs("11:32:45", 10));
  ASSERT_EQ(r.exitCode, 0) << r.console;
  r = LoggerRun(dir.path, SimArgs("11:33:00", 5));  // the same hour: the restart event as well
  ASSERT_EQ(r.exitCode, 0) << r.console;
  std::string out = dir.path + "log.tsv";
  std::string cmd = std::string(KV_TOOL_PATH) + "/kestrivon-tool export-log " + dir.path + "kestrivon.dat " + out;
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  // Rows newest first: time, length and text.
  struct Row {
    std::string time, length, text;
  };
  std::vector<Row> rows;
  std::istringstream in(ReadText(out));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    for (size_t at = 0, tab; f.size() < 7 && (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
      f.push_back(line.substr(at, tab - at));
    if (f.size() == 7 && f[0] != "LRSE") rows.push_back({f[5], f[6], line.substr(line.rfind('\t') + 1)});
  }
  auto find = [&](const std::string& text, const std::string& time) -> const Row* {
    for (const Row& row : rows)
      if (row.text == text && row.time == time) return &row;
    return nullptr;
  };
  struct Want {
    const char* text;
    const char* time;
    const char* length;  // null: not checked here
  } wants[] = {
      {"Logger started after 5 s", "11:33:00", nullptr},
      {" - - Restart - -", "11:33:00", nullptr},
      {"Logger stopped", "11:32:55", "00:00:05.0"},
      {"Logger started after 1 h 12 min", "11:32:45", nullptr},
      {"- - NEW Hour - - ", "11:32:45", nullptr},
      {"Logger stopped", "10:20:45", "01:12:00.0"},  // the stop's row holds the time off
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(std::string(w.text) + " at " + w.time);
    const Row* row = nullptr;
    for (const Row& each : rows)
      if (each.time == w.time && each.text.rfind(w.text, 0) == 0) row = row ? row : &each;
    ASSERT_NE(row, nullptr) << ReadText(out);
    if (w.length) {
      EXPECT_EQ(row->length, w.length);
    }
  }
  // The dead air ends at the stop, and so does the 10:00 hour's marker: no other row spans the hour
  // and more the logger was off.
  const Row* dead = find("S: Dead-Air Detected Stereo", "10:20:33");
  if (!dead) dead = find("S: Dead-Air Detected Stereo", "10:20:32");
  ASSERT_NE(dead, nullptr) << ReadText(out);
  EXPECT_EQ(dead->length.rfind("00:00:1", 0), 0u) << dead->length;
  for (const Row& row : rows) {
    if (row.text == "Logger stopped") continue;
    EXPECT_EQ(row.length.rfind("00:", 0), 0u) << row.time << " " << row.text << " lasts " << row.length;
  }
}

// Killed (no stop logged), then started again: the stop is dated from the moment the hour file
// was last written, so the events before it do not run their lengths across the time off.
TEST_F(E2E, AStopThatWasNotLoggedIsDatedFromTheLastAudio) {
  std::string store = dir.path + "store/";
  std::filesystem::create_directory(store);
  ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0);
  const std::vector<std::string> args = {"--headless", "--dir", dir.path, "--sim-input", Prog->wav};
  pid_t pid = LoggerSpawn(dir.path, args);
  ASSERT_GT(pid, 0);
  // Recording for a while after its first events: the event log saved with the hour's marker.
  bool running = WaitUntil([&] {
    for (const LoggedEvent& e : EventLogRead(dir.path + "kestrivon.dat"))
      if (e.type() == 0) return true;
    return false;
  }, 60000);
  sleep(2);
  kill(pid, SIGKILL);
  LoggerWait(pid);
  ASSERT_TRUE(running) << ReadText(dir.path + "console.txt");
  sleep(2);  // the time off
  std::vector<std::string> again = args;
  again.insert(again.end(), {"--sim-seconds", "2"});
  RunResult r = LoggerRun(dir.path, again);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  std::vector<LoggedEvent> log = EventLogRead(dir.path + "kestrivon.dat");
  // Newest first: the second run's own stop, its events, its start, then the stop put back.
  size_t started = 0;
  while (started < log.size() && log[started].text.rfind("Logger started after ", 0) != 0) started++;
  ASSERT_LT(started + 1, log.size()) << r.console;
  EXPECT_NE(log[started].text.find(" (not stopped in order)"), std::string::npos) << log[started].text;
  const LoggedEvent& stop = log[started + 1];
  EXPECT_EQ(stop.text, "Logger stopped");
  EXPECT_EQ(stop.type(), 10);
  EXPECT_GE(log[started].seconds - stop.seconds, 2) << "the stop is the kill's moment, not the start's";
  ASSERT_LT(started + 2, log.size());
  EXPECT_LE(log[started + 2].seconds, stop.seconds) << "the run before ends at the stop";
}

// A killed export's temporary (its writer gone) is removed at the next start; one whose writer
// still runs stays, as does anything else named alike.
TEST_F(E2E, AStartRemovesStaleTemporariesOfExports) {
  std::string store = dir.path + "store/";
  std::filesystem::create_directory(store);
  ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0);
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string stale = dir.path + "20260703_101500.wav.tmp-" + std::to_string(gone) + "-0";
  const std::string running = dir.path + "20260703_101600.wav.tmp-" + std::to_string(getpid()) + "-0";
  const std::string other = dir.path + "notes.tmp-" + std::to_string(gone);
  for (const std::string& p : {stale, running, other}) std::ofstream(p) << "partial";
  RunResult r = LoggerRun(dir.path, SimArgs("10:20:00", 2));
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_FALSE(FileExists(stale));
  EXPECT_NE(r.console.find("Removed <./20260703_101500.wav.tmp-" + std::to_string(gone) + "-0>: left by process "),
            std::string::npos) << r.console;
  EXPECT_TRUE(FileExists(running));
  EXPECT_TRUE(FileExists(other));
}

TEST_F(E2E, StoragePurgeOverFiveHours) {
  std::string store = dir.path + "store/";
  std::filesystem::create_directory(store);
  Touch(store + "20260703_08.PCM");
  Touch(store + "20260702_23.PCM");
  Touch(store + "Backup.PCM");
  ConfigWrite(dir.path, {store}, "PCM LOG", 0, 2, "CARD 0x1 1 {Simulated Input 1}{}\n");
  RunResult r = LoggerRun(dir.path, SimArgs("10:20:00", 5 * 3600));
  ASSERT_EQ(r.exitCode, 0) << r.console;
  std::vector<std::string> names;
  for (const auto& f : std::filesystem::directory_iterator(store)) {
    names.push_back(f.path().filename());
  }
  std::sort(names.begin(), names.end());
  // The last rotation (15:00) deleted every file up to the hour of 13:00; the day's manifest
  // stays while hours of its day do.
  EXPECT_EQ(names, (std::vector<std::string>{".kestrivon.lock", "20260703.sha256", "20260703_14.PCM",
                                             "20260703_14.PCM.json", "20260703_15.PCM", "20260703_15.PCM.json",
                                             "Backup.PCM"}));
  // Every hour change deleted what had just expired: the 10 file at 12:00, and so on.
  EXPECT_EQ(CountOf(r.console, "NewFile 32K <"), 6);
  // Events: the trim at 15:00:00.1 dropped everything up to 13:00:00.1, the 13:00 marker too.
  // Without an input there is no programme to judge: no dead air in five hours. The run's stop
  // comes last.
  std::vector<LoggedEvent> log = EventLogRead(dir.path + "kestrivon.dat");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].text, "Logger stopped");
  EXPECT_EQ(log[1].text, "- - NEW Hour - - " + store + "20260703_15.PCM");
  EXPECT_EQ(log[2].text, "- - NEW Hour - - " + store + "20260703_14.PCM");
  EXPECT_EQ(r.console.find("Dead-Air Detected"), std::string::npos);
}

// Folder choice by free space (faked through the test hook of the volume query), the lock test
// for a file already there, and no usable folder at all.
TEST_F(E2E, FolderChoiceAndNoUsableFolder) {
  std::string a = dir.path + "a/", b = dir.path + "b/";
  std::filesystem::create_directory(a);
  std::filesystem::create_directory(b);
  ConfigWrite(dir.path, {a, b}, "PCM LOG", 35, 0);
  std::string fake = "KESTRIVON_TEST_FREE_SPACE=" + a + "=1000;" + b + "=2000";
  RunResult r = LoggerRun(dir.path, SimArgs("10:20:00", 5), {fake});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_TRUE(FileExists(b + "20260703_10.PCM")) << r.console;
  EXPECT_FALSE(FileExists(a + "20260703_10.PCM"));
  EXPECT_NE(r.console.find("Free <" + a + "> 1000MB, 36 Hours"), std::string::npos) << r.console;

  // The next hour's file already lies in the folder with less space: it is continued there.
  Touch(a + "20260703_11.PCM", 0);
  r = LoggerRun(dir.path, SimArgs("11:30:00", 5), {fake});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_GT(std::filesystem::file_size(a + "20260703_11.PCM"), 44u + 30 * 60 * 64000);
  EXPECT_FALSE(FileExists(b + "20260703_11.PCM"));

  // Both folders full: the error event, the console line, and the recording goes on (levels
  // and dead air still judged) without a file; each hour has its own marker all the same.
  fake = "KESTRIVON_TEST_FREE_SPACE=" + a + "=0;" + b + "=0";
  std::filesystem::remove(dir.path + "kestrivon.dat");
  r = LoggerRun(dir.path, SimArgs("12:59:20", 60), {fake});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_EQ(CountOf(r.console, "NewFile No Free Drive Space"), 2) << r.console;
  std::vector<LoggedEvent> log = EventLogRead(dir.path + "kestrivon.dat");
  std::vector<const LoggedEvent*> errors = WithText(log, " --- NEW Hour FILE ERROR---");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0]->type(), 8);
  EXPECT_EQ(errors[0]->mask, 15);
  EXPECT_EQ(WithText(log, " - - Restart - -").size(), 0u);
  EXPECT_EQ(WithText(log, "- - NEW Hour - - 20260703_12.PCM NOT STORED").size(), 1u);
  EXPECT_EQ(WithText(log, "- - NEW Hour - - 20260703_13.PCM NOT STORED").size(), 1u);
  EXPECT_FALSE(WithText(log, "S: Dead-Air Detected Stereo").empty());
  EXPECT_FALSE(FileExists(a + "20260703_12.PCM") || FileExists(b + "20260703_12.PCM"));
  EXPECT_FALSE(FileExists(a + "20260703_13.PCM") || FileExists(b + "20260703_13.PCM"));
}

namespace {

// Samples of one channel of a 16-bit stereo WAV (the data chunk found by its name).
std::vector<int16_t> WavLeft(const std::string& path) {
  std::vector<int16_t> both = WavSamples(path), out;
  for (size_t i = 0; i + 1 < both.size(); i += 2) out.push_back(both[i]);
  return out;
}

// The input frame that decoded[at] lines up with, searched over [lo, hi]: least squared
// difference over 4000 frames of the left channel.
int64_t AlignTo(const std::vector<int16_t>& decoded, size_t at, int64_t lo, int64_t hi) {
  const int n = 4000;
  std::vector<int16_t> in((size_t)(hi - lo) + n + 1);
  for (size_t i = 0; i < in.size(); i++) {
    int16_t l, r;
    ProgrammeFrame(lo + (int64_t)i, &l, &r);
    in[i] = l;
  }
  int64_t best = 0;
  double bestErr = 0;
  bool found = false;
  for (int64_t lag = lo; lag <= hi; lag++) {
    double err = 0;
    const int16_t* x = &in[(size_t)(lag - lo)];
    for (int j = 0; j < n && (!found || err < bestErr); j++) {
      double d = (double)decoded[at + j] - x[j];
      err += d * d;
    }
    if (!found || err < bestErr) {
      best = lag - (int64_t)at;
      bestErr = err;
      found = true;
    }
  }
  return best;
}

}  // namespace

// One run in "MP3 64K" across 11:00. The 10 file is padded with silent frames to 59:40, so
// every byte of it is a frame; decoded, each file keeps time (the sample at moment t of the
// hour is what came in at t, silence before the start), and the two continue the input within
// one MP3 frame (1152 samples).
TEST_F(E2E, Mp3AcrossTheHourKeepsTime) {
  std::string store = dir.path + "store/";
  std::filesystem::create_directory(store);
  ConfigWrite(dir.path, {store}, "MP3 64K", 35, 0);
  RunResult r = LoggerRun(dir.path, SimArgs("10:59:40", 40));
  ASSERT_EQ(r.exitCode, 0) << r.console;
  // No library banner, and the format line once per hour file made, not once per logger.
  EXPECT_EQ(CountOf(r.console, "LAME"), 0) << r.console;
  EXPECT_EQ(CountOf(r.console, "Format MP3 64K"), 2) << r.console;
  std::vector<uint8_t> f10 = FileBytes(HourPath(store, 10));
  std::vector<uint8_t> f11 = FileBytes(HourPath(store, 11));
  const uint8_t header[] = {0xFF, 0xFA, 0x58, 0x80};
  ASSERT_GT(f10.size(), 4u);
  ASSERT_GT(f11.size(), 4u);
  EXPECT_EQ(memcmp(f10.data(), header, 4), 0);
  EXPECT_EQ(memcmp(f11.data(), header, 4), 0);
  // Frames from byte 4 on, 288 bytes each (289 with the padding byte), none of them zero bytes.
  size_t p = 4, frames = 0;
  while (p + 4 <= f10.size() && f10[p] == 0xFF && (f10[p + 1] & 0xF0) == 0xF0) {
    p += 288 + ((f10[p + 2] >> 1) & 1);
    frames++;
  }
  EXPECT_GE(p, (size_t)(3580.1 * 8000)) << "the padding is not a chain of frames";
  EXPECT_GT(frames, 99000u);

  // The last 30 s of the 10 hour, the first 20 s of the 11 hour, and a second in the padding.
  std::string tool = std::string(KV_TOOL_PATH) + "/kestrivon-tool decode ";
  std::string cmd10 = tool + HourPath(store, 10) + " " + dir.path + "10.wav --from 3570000";
  std::string cmd11 = tool + HourPath(store, 11) + " " + dir.path + "11.wav";
  std::string cmdPad = tool + HourPath(store, 10) + " " + dir.path + "pad.wav --from 1000000 --to 1001000";
  for (const std::string& cmd : {cmd10, cmd11, cmdPad}) ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  std::vector<int16_t> d10 = WavLeft(dir.path + "10.wav"), d11 = WavLeft(dir.path + "11.wav");
  std::vector<int16_t> pad = WavLeft(dir.path + "pad.wav");
  ASSERT_EQ(pad.size(), (size_t)RATE);
  EXPECT_TRUE(std::all_of(pad.begin(), pad.end(), [](int16_t v) { return v == 0; }));
  // 59:30 to 60:00: 10 s of silence (less the frame the first sound spreads into), then the
  // input that began at 59:40.
  EXPECT_NEAR((double)d10.size() / RATE, 30.0, 0.04);  // to 11:00, the encoder flushed into it
  ASSERT_GT(d10.size(), (size_t)25 * RATE);
  EXPECT_TRUE(std::all_of(d10.begin(), d10.begin() + 10 * RATE - 1152, [](int16_t v) { return v == 0; }));
  // Input frame 0 came at 10:59:40.000, which is 10 s into the decoded part.
  int64_t a10 = AlignTo(d10, 15 * RATE, 5 * RATE - 4000, 5 * RATE + 4000);
  EXPECT_LE(std::abs(a10 + 10 * RATE), 1152) << "a10 " << a10;
  int64_t a11 = AlignTo(d11, 2 * RATE, 22 * RATE - 4000, 22 * RATE + 4000);
  EXPECT_LE(std::abs(a11 - 20 * RATE), 1152) << "a11 " << a11;
  // The 11 file begins with the input frame after the 10 file's last: no gap, no repeat.
  EXPECT_LE(std::abs(a11 - (a10 + 30 * RATE)), 8) << "a10 " << a10 << " a11 " << a11;
  EXPECT_NEAR((double)d11.size() / RATE, 20.0, 0.1);
}

// A restart in an hour recorded as "MP3 64K" after the configuration changed to "PCM LOG": the
// rest of the hour is recorded into the MP3 file as MP3, and "PCM LOG" begins at 11:00.
TEST_F(E2E, RestartWithAnotherFormatKeepsTheHoursOwnFormatToItsEnd) {
  std::string store = dir.path + "store/";
  std::filesystem::create_directory(store);
  ConfigWrite(dir.path, {store}, "MP3 64K", 35, 0);
  ASSERT_EQ(LoggerRun(dir.path, SimArgs("10:20:00", 5)).exitCode, 0);
  ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0);
  RunResult r = LoggerRun(dir.path, SimArgs("10:59:30", 40));
  ASSERT_EQ(r.exitCode, 0) << r.console;
  std::vector<uint8_t> f10 = FileBytes(HourPath(store, 10));
  const uint8_t header[] = {0xFF, 0xFA, 0x58, 0x80};
  ASSERT_GT(f10.size(), (size_t)3599 * 8000) << "the rest of the hour was not stored";
  EXPECT_EQ(memcmp(f10.data(), header, 4), 0);
  std::string cmd = std::string(KV_TOOL_PATH) + "/kestrivon-tool decode " + HourPath(store, 10) + " " +
                    dir.path + "10.wav --from 3570000";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  std::vector<int16_t> d10 = WavLeft(dir.path + "10.wav");
  ASSERT_GT(d10.size(), (size_t)29 * RATE);
  // Speech begins at 59:30.1: syllables of 20000 peak within the first seconds.
  EXPECT_GT(*std::max_element(d10.begin(), d10.begin() + 5 * RATE), 10000) << "no audio after the restart";
  std::vector<uint8_t> f11 = FileBytes(HourPath(store, 11));
  ASSERT_GT(f11.size(), 44u);
  EXPECT_EQ(memcmp(f11.data(), "RIFF", 4), 0);
  EXPECT_EQ(f11[20] | f11[21] << 8, 0xFFFD) << "the configured format at the next hour";
  EXPECT_NEAR((double)(f11.size() - 44) / (RATE * 2), 10.0, 0.2);
  EXPECT_EQ(CountOf(r.console, "Write error <"), 0) << r.console;
}

// A restart in an hour recorded at 44.1 kHz after the configuration went to 32 kHz: the rest of
// the hour is recorded at 44.1 kHz, every byte at its moment, and 32 kHz begins at 11:00.
TEST_F(E2E, RestartWithAnotherRateKeepsTheHoursOwnRate) {
  std::string store = dir.path + "store/";
  std::filesystem::create_directory(store);
  ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0);
  std::string cfg = ReadText(dir.path + "kestrivon.cfg");
  std::string at44 = cfg;
  at44.replace(at44.find("FMAT 32000"), 10, "FMAT 44100");
  std::ofstream(dir.path + "kestrivon.cfg") << at44;
  ASSERT_EQ(LoggerRun(dir.path, SimArgs("10:59:00", 5)).exitCode, 0);
  std::ofstream(dir.path + "kestrivon.cfg") << cfg;
  RunResult r = LoggerRun(dir.path, SimArgs("10:59:30", 40));
  ASSERT_EQ(r.exitCode, 0) << r.console;
  std::vector<uint8_t> f10 = FileBytes(HourPath(store, 10));
  ASSERT_GT(f10.size(), 44u);
  EXPECT_EQ(f10[24] | f10[25] << 8 | f10[26] << 16, 44100);
  // 44 100 stereo LOG bytes a second up to 11:00, the encoder-free codec leaving nothing out.
  EXPECT_NEAR((double)(f10.size() - 44) / 88200, 3600.0, 0.2) << "audio of another rate in the file";
  std::vector<uint8_t> f11 = FileBytes(HourPath(store, 11));
  ASSERT_GT(f11.size(), 44u);
  EXPECT_EQ(f11[24] | f11[25] << 8 | f11[26] << 16, 32000);
  EXPECT_NEAR((double)(f11.size() - 44) / 64000, 10.0, 0.2);
}

// A write that fails (here: past the file size limit of the process) is reported once per hour
// file, as an event and a console line, and recording goes on.
TEST_F(E2E, WriteErrorReportedOncePerHourFile) {
  std::string store = dir.path + "store/";
  std::filesystem::create_directory(store);
  ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0);
  RunResult r = LoggerRun(dir.path, SimArgs("10:59:50", 60), {}, 1 << 20);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_EQ(CountOf(r.console, "Write error <"), 2) << r.console;
  std::vector<LoggedEvent> log = EventLogRead(dir.path + "kestrivon.dat");
  std::vector<const LoggedEvent*> errors = WithText(log, " --- Hour FILE WRITE ERROR ---");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0]->type(), 8);
  EXPECT_EQ(errors[0]->mask, 15);
  // 1 MB of "PCM LOG" holds 16 s: the 11 file fails at about 11:00:16.
  EXPECT_NEAR((double)(errors[0]->seconds - SecondsOf(YEAR, MONTH, MDAY, 11, 0, 0)), 16.4, 1.5);
  // Recording went on: dead air was still judged after the first failure.
  EXPECT_FALSE(WithText(log, "S: Dead-Air Detected Stereo").empty());
  EXPECT_EQ(std::filesystem::file_size(HourPath(store, 11)), (uintmax_t)(1 << 20));
}

// SIGTERM under the real clock runs the orderly shutdown: recording closed, log saved, exit 0.
TEST_F(E2E, StopSignalShutsDownInOrder) {
  std::string store = dir.path + "store/";
  std::filesystem::create_directory(store);
  ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0);
  std::string errPath = dir.path + "console.txt";
  pid_t pid = StartRealClock(errPath, {});
  usleep(300000);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::string console = ReadText(errPath);
  ASSERT_TRUE(WIFEXITED(status)) << console;
  EXPECT_EQ(WEXITSTATUS(status), 0) << console;
  EXPECT_NE(console.find("CloseRecord"), std::string::npos) << console;
  std::vector<LoggedEvent> log = EventLogRead(dir.path + "kestrivon.dat");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().type(), 0);  // the first event of the run is its hour marker
}

// Several simulated inputs feed several loggers: REC0, REC1, ... Loggers without an input that
// do not record say nothing.
TEST_F(E2E, SeveralSimulatedInputs) {
  std::string store = dir.path + "store/";
  std::filesystem::create_directory(store);
  ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0);
  std::vector<std::string> args = SimArgs("10:00:00", 3);
  args.back() = Prog->wav + "," + Prog->wav;
  RunResult r = LoggerRun(dir.path, args);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_EQ(CountOf(r.console, "MMOpen error"), 0) << r.console;
  EXPECT_EQ(CountOf(r.console, "input device"), 0) << r.console;
  EXPECT_TRUE(FileExists(HourPath(store, 10)));
}

// Dead air is judged on logger 0's programme alone: a tone on logger 1's input must not hide
// logger 0's silence, nor silence there raise an alarm for logger 0.
TEST_F(E2E, DeadAirJudgesLoggerZerosInputOnly) {
  std::string store = dir.path + "store/";
  std::filesystem::create_directory(store);
  ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0);
  std::string silent = dir.path + "silent.wav", tone = dir.path + "tone.wav";
  ASSERT_TRUE(WavWrite(silent, 2, [](int64_t, int16_t* l, int16_t* r) { *l = *r = 0; }));
  ASSERT_TRUE(WavWrite(tone, 2, [](int64_t i, int16_t* l, int16_t* r) {
    *l = *r = (int16_t)std::lround(16000 * std::sin(2 * M_PI * 440.0 * (double)i / RATE));
  }));
  const struct {
    std::string inputs;
    bool deadAir;
  } cases[] = {{silent + "," + tone, true}, {tone + "," + silent, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inputs);
    std::filesystem::remove(dir.path + "kestrivon.dat");
    std::vector<std::string> args = SimArgs("10:00:00", 20);
    args.back() = c.inputs;
    RunResult r = LoggerRun(dir.path, args);
    ASSERT_EQ(r.exitCode, 0) << r.console;
    std::vector<LoggedEvent> log = EventLogRead(dir.path + "kestrivon.dat");
    EXPECT_EQ(WithText(log, "S: Dead-Air Detected Stereo").empty(), !c.deadAir) << r.console;
  }
}

// A second logger started in a working folder where one already runs refuses, with a clear
// message and exit status 1, and touches none of the first one's files: also when every
// other file of the folder (an old lock file among them) was deleted under the first.
TEST_F(E2E, SecondLoggerInTheSameFolderRefuses) {
  for (bool cleared : {false, true}) {
    SCOPED_TRACE(cleared ? "folder cleared" : "as it was");
    SecondLoggerRefused(cleared);
  }
}

void E2E::SecondLoggerRefused(bool cleared) {
  std::string store = dir.path + "store/";
  std::filesystem::remove_all(store);
  std::filesystem::create_directory(store);
  ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0);
  std::string errPath = dir.path + "first.txt";
  std::filesystem::remove(errPath);  // the start is seen in it
  pid_t pid = StartRealClock(errPath, {"--sim-seconds", "30"});
  std::string before = ReadText(dir.path + "kestrivon.cfg");
  if (cleared) {
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
      std::string n = e.path().filename().string();
      if (n != "kestrivon.cfg" && n != "store" && n != "first.txt") std::filesystem::remove(e.path());
    }
  }
  RunResult second = LoggerRun(dir.path, SimArgs("10:00:00", 5));
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(second.exitCode, 1) << second.console;
  EXPECT_NE(second.console.find("already running"), std::string::npos) << second.console;
  EXPECT_EQ(ReadText(dir.path + "kestrivon.cfg"), before);
  EXPECT_FALSE(FileExists(HourPath(store, 10))) << "the second logger wrote an hour file";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText(errPath);
  // Once the first has gone, the folder is free again.
  EXPECT_EQ(LoggerRun(dir.path, SimArgs("10:00:00", 2)).exitCode, 0);
}

// An event log name that names a folder (here the storage folder itself) is refused with a
// console line; the folder is left where it is, recording goes on into it and the events are
// kept under the default name.
TEST_F(E2E, EventLogPathThatIsAFolderIsRefused) {
  std::string store = dir.path + "store/";
  std::filesystem::create_directory(store);
  ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0);
  std::string cfg = ReadText(dir.path + "kestrivon.cfg");
  size_t at = cfg.find("DATA {kestrivon.dat}");
  ASSERT_NE(at, std::string::npos);
  cfg.replace(at, 20, "DATA {store}");
  std::ofstream(dir.path + "kestrivon.cfg") << cfg;
  RunResult r = LoggerRun(dir.path, SimArgs("10:00:00", 5));
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_TRUE(std::filesystem::is_directory(store));
  EXPECT_FALSE(FileExists(dir.path + "store.unreadable"));
  EXPECT_TRUE(FileExists(HourPath(store, 10))) << r.console;
  EXPECT_NE(r.console.find("DATA {store} is a folder: not used as the event log"), std::string::npos) << r.console;
  EXPECT_EQ(ReadText(dir.path + "kestrivon.dat").rfind("VERSION 2.0\nEVNT", 0), 0u);
}

// A FIFO as kestrivon.cfg or as the event log never holds the start: the logger records with
// what it has and ends normally (a watchdog stops it if it hangs).
TEST_F(E2E, FifosInPlaceOfTheFilesDoNotHoldTheStart) {
  for (const char* name : {"kestrivon.cfg", "kestrivon.dat"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(dir.path + "store/");
    std::filesystem::remove(dir.path + "kestrivon.cfg");
    std::filesystem::remove(dir.path + "kestrivon.dat");
    std::filesystem::create_directory(dir.path + "store/");
    if (std::string(name) == "kestrivon.dat") ConfigWrite(dir.path, {dir.path + "store/"}, "PCM LOG", 35, 0);
    ASSERT_EQ(mkfifo((dir.path + name).c_str(), 0644), 0);
    std::string cmd = "timeout 60 '" + std::string(KV_TOOL_PATH) + "/kestrivon' --headless --dir '" +
                      dir.path + "' --sim-clock '2026-07-03 10:00:00' --sim-seconds 3 --sim-input '" +
                      Prog->wav + "' 2>'" + dir.path + "console.txt'";
    int status = system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 124) << "the start hung on the FIFO";
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText(dir.path + "console.txt");
    struct stat st;
    EXPECT_EQ(stat((dir.path + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
  }
}

// A bad command line stops before anything starts, with exit status 2.
TEST_F(E2E, BadCommandLines) {
  static const std::vector<std::string> cases[] = {
      {"--sim-clock", "2026-13-01 10:00:00"},
      {"--sim-clock", "yesterday"},
      {"--sim-seconds", "ten"},
      {"--sim-seconds", "-5"},
      {"--sim-seconds", "99999999999999999999"},
      {"--sim-seconds", "9223372036854775807"},
      {"--sim-input", "/nonexistent/x.wav,"},
      {"--dir", "/dev/null/folder"},  // a folder that cannot be made
      {"--frobnicate"},
      {"--dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0] + (c.size() > 1 ? " " + c[1] : ""));
    std::vector<std::string> args = {"--headless"};
    args.insert(args.end(), c.begin(), c.end());
    RunResult r = LoggerRun(dir.path, args);
    EXPECT_EQ(r.exitCode, 2) << r.console;
    EXPECT_FALSE(FileExists(dir.path + "kestrivon.dat"));
  }
  EXPECT_EQ(LoggerRun(dir.path, {"--help"}).exitCode, 0);
}

namespace {

// Frames [from, from + n) of the programme as stored by "PCM 16Bit": 4 bytes a frame.
std::vector<uint8_t> ProgrammePcm(int64_t from, size_t n) {
  std::vector<uint8_t> out(n * 4);
  for (size_t i = 0; i < n; i++) {
    int16_t lr[2];
    ProgrammeFrame(from + (int64_t)i, &lr[0], &lr[1]);
    memcpy(&out[i * 4], lr, 4);
  }
  return out;
}

// Input frame where the PCM of data from byte `from` on begins, searched over [lo, hi); -1 when
// none matches 0.1 s of it.
int64_t PcmFindInput(const std::vector<uint8_t>& data, size_t from, int64_t lo, int64_t hi) {
  const size_t n = RATE / 10;
  if (data.size() < from + n * 4) return -1;
  std::vector<uint8_t> in = ProgrammePcm(lo, (size_t)(hi - lo) + n);
  for (int64_t k = 0; k < hi - lo; k++) {
    if (memcmp(&in[(size_t)k * 4], &data[from], n * 4) == 0) return lo + k;
  }
  return -1;
}

}  // namespace

// A minute of "PCM 16Bit" across an hour change and across midnight: the first file holds its
// hour's frames to the sample (3600 s of frames, the padding included), the next begins with
// the input frame that follows, and a block across the change exports as exactly 20 s of input.
TEST_F(E2E, PcmHourFilesSplitAtTheHoursOwnFrame) {
  struct Case {
    const char* start;  // clock of DAY
    const char* first;  // the hour files
    const char* second;
    const char* from;   // the exported block
    const char* to;
  } cases[] = {
      {"10:59:30", "20260703_10.PCM", "20260703_11.PCM", "2026-07-03 10:59:50", "2026-07-03 11:00:10"},
      {"23:59:30", "20260703_23.PCM", "20260704_00.PCM", "2026-07-03 23:59:50", "2026-07-04 00:00:10"},
  };
  const std::string base = dir.path;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    dir.path = base + std::string(c.first, 11) + "/";
    std::filesystem::create_directory(dir.path);
    std::string store = dir.path + "store/";
    std::filesystem::create_directory(store);
    ConfigWrite(dir.path, {store}, "PCM 16Bit", 35, 0);
    RunResult r = LoggerRun(dir.path, SimArgs(c.start, 60));
    ASSERT_EQ(r.exitCode, 0) << r.console;
    std::vector<uint8_t> a = FileBytes(store + c.first), b = FileBytes(store + c.second);
    EXPECT_EQ(a.size(), 44u + (size_t)3600 * RATE * 4) << "the first file is not its whole hour";
    // The padding, then the input from where recording began to the hour's last frame.
    // Recording began at the start of the run: its first frame is at that moment to the sample.
    size_t audio = 44 + (size_t)3570 * RATE * 4;
    ASSERT_TRUE(AllZero(a, 44, audio));
    int64_t at = PcmFindInput(a, audio, 0, 8 * BUFFER_FRAMES);
    ASSERT_GE(at, 0) << "the first file's audio is not the input";
    EXPECT_EQ(at, 0);
    size_t frames = (a.size() - audio) / 4;
    EXPECT_EQ(memcmp(&a[audio], ProgrammePcm(at, frames).data(), frames * 4), 0) << "gap or repeat in the first file";
    // The next file continues with the very next input frame, to its end.
    ASSERT_GT(b.size(), 44u + (size_t)29 * RATE * 4);
    size_t nextFrames = (b.size() - 44) / 4;
    EXPECT_EQ(memcmp(&b[44], ProgrammePcm(at + (int64_t)frames, nextFrames).data(), nextFrames * 4), 0)
        << "the next file does not begin with the frame after the first file's last";

    std::string out = dir.path + "block.wav";
    std::string cmd = std::string(KV_TOOL_PATH) + "/kestrivon-tool export-audio --config '" + dir.path +
                      "kestrivon.cfg' '" + c.from + "' '" + c.to + "' '" + out + "' >/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    std::vector<int16_t> block = WavSamples(out);
    ASSERT_EQ(block.size(), (size_t)20 * RATE * 2) << "the block is not 20 s";
    // 20 s of input: from the frame stored 10 s before the hour's end.
    int64_t first = at + (int64_t)frames - 10 * RATE;
    EXPECT_EQ(memcmp(block.data(), ProgrammePcm(first, (size_t)20 * RATE).data(), block.size() * 2), 0)
        << "the block is not the input across the change";
  }
  dir.path = base;
}

// No input device for the recording logger: one error event in words, no chatter from the
// loggers that do not record.
TEST_F(E2E, NoInputDeviceIsOneEventInWords) {
  std::string store = dir.path + "store/";
  std::filesystem::create_directory(store);
  ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0, "CARD 0x1 1 {Simulated Input 1}{}\n");
  RunResult r = LoggerRun(dir.path, SimArgs("10:00:00", 30));
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_EQ(CountOf(r.console, "MMOpen error"), 0) << r.console;
  std::vector<LoggedEvent> log = EventLogRead(dir.path + "kestrivon.dat");
  EXPECT_EQ(WithText(log, "REC0: no input device: none enabled under that name").size(), 1u) << r.console;
  for (const LoggedEvent& e : log) EXPECT_EQ(e.text.find("REC1"), std::string::npos) << e.text;
}

// The programme events (dead air, restored, voice, music) of a log, with their seconds since
// 10:00:00.
std::vector<std::pair<int64_t, std::string>> ProgrammeEvents(const std::vector<LoggedEvent>& log) {
  std::vector<std::pair<int64_t, std::string>> out;
  for (const LoggedEvent& e : log) {
    int t = e.type();
    if ((t >= 1 && t <= 3) || t == 5 || t == 6 || t == 9) {
      out.push_back({e.seconds - SecondsOf(YEAR, MONTH, MDAY, 10, 0, 0), e.text});
    }
  }
  return out;
}

// An input that gives no audio is no programme: without a device only the device's error is
// logged (with a short and a long dead-air time), and one that hangs from the start is judged
// from its first buffer on, the programme at 10:00:12 restored then, not at the start.
TEST_F(E2E, NoAudioNoProgrammeEventsUntilAudioArrives) {
  std::string store = dir.path + "store/";
  std::filesystem::create_directory(store);
  for (const char* dair : {"DAIR 5 -15", "DAIR 600 -15"}) {
    SCOPED_TRACE(dair);
    ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0, "CARD 0x1 1 {Simulated Input 1}{}\n");
    std::string cfg = ReadText(dir.path + "kestrivon.cfg");
    cfg.replace(cfg.find("DAIR 5 -15"), 10, dair);
    std::ofstream(dir.path + "kestrivon.cfg") << cfg;
    std::filesystem::remove(dir.path + "kestrivon.dat");
    RunResult r = LoggerRun(dir.path, SimArgs("10:00:00", 30));
    ASSERT_EQ(r.exitCode, 0) << r.console;
    std::vector<LoggedEvent> log = EventLogRead(dir.path + "kestrivon.dat");
    EXPECT_EQ(WithText(log, "REC0: no input device: none enabled under that name").size(), 1u) << r.console;
    for (const auto& e : ProgrammeEvents(log)) ADD_FAILURE() << "at " << e.first << " s: " << e.second;
  }
  // The programme's syllables begin at its start: restored as soon as the hung input delivers.
  ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0);
  std::filesystem::remove(dir.path + "kestrivon.dat");
  RunResult r = LoggerRun(dir.path, SimArgs("10:00:00", 30), {"KESTRIVON_TEST_INPUT_STALL=0-12"});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  auto events = ProgrammeEvents(EventLogRead(dir.path + "kestrivon.dat"));
  ASSERT_FALSE(events.empty()) << r.console;
  for (const auto& e : events) EXPECT_GE(e.first, 12) << e.second;
  std::set<std::string> restored;
  for (const auto& e : events) {
    if (e.second.find("Program Restored") != std::string::npos && e.first <= 13) restored.insert(e.second);
  }
  EXPECT_EQ(restored.size(), 3u) << "L, R and S restored when the audio came";
}

// The virtual clock keeps the zone's rules: in London, 01:00 GMT on 28 March 2027 is 02:00 BST.
// The hour the clock skips has no file, and the hour after it continues the input to the frame.
TEST_F(E2E, SpringForwardSkipsTheMissingHour) {
  std::string store = dir.path + "store/";
  std::filesystem::create_directory(store);
  ConfigWrite(dir.path, {store}, "PCM 16Bit", 35, 0);
  RunResult r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2027-03-28 00:59:30",
                                     "--sim-seconds", "60", "--sim-input", Prog->wav},
                          {"TZ=Europe/London"});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_FALSE(std::filesystem::exists(store + "20270328_01.PCM")) << "a file for an hour London skips";
  std::vector<uint8_t> a = FileBytes(store + "20270328_00.PCM"), b = FileBytes(store + "20270328_02.PCM");
  ASSERT_EQ(a.size(), 44u + (size_t)3600 * RATE * 4) << "the hour before the change is not whole";
  size_t audio = 44 + (size_t)3570 * RATE * 4;
  int64_t at = PcmFindInput(a, audio, 0, 8 * BUFFER_FRAMES);
  ASSERT_EQ(at, 0) << "the first file's audio does not begin with the input at 00:59:30";
  ASSERT_GT(b.size(), 44u + (size_t)29 * RATE * 4);
  size_t nextFrames = (b.size() - 44) / 4;
  EXPECT_EQ(memcmp(&b[44], ProgrammePcm(30 * RATE, nextFrames).data(), nextFrames * 4), 0)
      << "02:00 BST does not continue the input from 01:00 GMT";
  // A block across the change is 20 s of input with nothing missing: the skipped hour is none.
  std::string out = dir.path + "block.wav";
  std::string cmd = "TZ=Europe/London " + std::string(KV_TOOL_PATH) + "/kestrivon-tool export-audio --config '" +
                    dir.path + "kestrivon.cfg' '2027-03-28 00:59:50' '2027-03-28 02:00:10' '" + out + "' 2>'" +
                    dir.path + "tool.txt'";
  ASSERT_EQ(system(cmd.c_str()), 0) << ReadText(dir.path + "tool.txt");
  std::vector<int16_t> block = WavSamples(out);
  ASSERT_EQ(block.size(), (size_t)20 * RATE * 2);
  EXPECT_EQ(memcmp(block.data(), ProgrammePcm(20 * RATE, 20 * RATE).data(), block.size() * 2), 0);
}

namespace {

// ffprobe's duration of an audio file in seconds, -1 when it reads none.
double ProbeSeconds(const std::string& path) {
  std::string cmd = "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  double d = -1;
  if (fscanf(p, "%lf", &d) != 1) d = -1;
  pclose(p);
  return d;
}

// Runs kestrivon-tool export-audio in London on the run's configuration; its exit code, with
// what it said in *said.
int ExportIn(const std::string& dir, const std::string& from, const std::string& to, const std::string& out,
             std::string* said) {
  std::string cmd = "TZ=Europe/London " + std::string(KV_TOOL_PATH) + "/kestrivon-tool export-audio --config '" + dir +
                    "kestrivon.cfg' '" + from + "' '" + to + "' '" + out + "' >/dev/null 2>'" + dir + "tool.txt'";
  int rc = system(cmd.c_str());
  *said = ReadText(dir + "tool.txt");
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace

// In London the clock goes back at 02:00 BST on 31 October 2027: 01:00-02:00 runs twice. Each
// pass is an hour file of its own (the second "_01b", sorted between "_01" and "_02"), no file
// holds more than its hour, the files together hold the input once, a restart in the second
// pass continues its file, and a block by offset gives the pass it names.
TEST_F(E2E, FallBackGivesTheRepeatedHourAFileOfItsOwn) {
  const std::string base = dir.path;
  for (const char* format : {"PCM 16Bit", "MP3 64K"}) {
    SCOPED_TRACE(format);
    bool pcm = strcmp(format, "PCM 16Bit") == 0;
    dir.path = base + (pcm ? "pcm/" : "mp3/");
    std::filesystem::create_directory(dir.path);
    std::string store = dir.path + "store/";
    std::filesystem::create_directory(store);
    ConfigWrite(dir.path, {store}, format, 35, 0);
    // 01:59:30 BST to 01:00:30 GMT, then after a restart 01:59:30 GMT to 02:00:30 GMT.
    for (const char* start : {"2027-10-31 00:59:30Z", "2027-10-31 01:59:30Z"}) {
      RunResult r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", start, "--sim-seconds", "60",
                                         "--sim-input", Prog->wav},
                              {"TZ=Europe/London"});
      ASSERT_EQ(r.exitCode, 0) << r.console;
      EXPECT_EQ(r.console.find("already runs past"), std::string::npos) << r.console;
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(store))
      if (e.path().extension() == ".PCM") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());  // byte order, as a folder listing sorts
    ASSERT_EQ(names, (std::vector<std::string>{"20271031_01.PCM", "20271031_01b.PCM", "20271031_02.PCM"}));
    // ffprobe reads a raw MP3 file's length from its size: every MP3 hour, an ordinary one too
    // (3600.13 s), ends in the encoder's last frames, which hold its final samples.
    const double most = pcm ? 3600.05 : 3600.15;
    for (const std::string& n : names) {
      double d = ProbeSeconds(store + n);
      EXPECT_LE(d, most) << n;
      EXPECT_GE(d, n == "20271031_02.PCM" ? 29.0 : 3599.9) << n;
    }
    std::string sidecar = ReadText(store + "20271031_01b.PCM.json");
    EXPECT_NE(sidecar.find("\"utc_start\": \"2027-10-31T01:00:00.000Z\""), std::string::npos) << sidecar;
    EXPECT_NE(sidecar.find("\"utc_offset_s\": 0"), std::string::npos) << sidecar;
    if (!pcm) continue;
    // The input once: the first pass's last 30 s, the second pass's first 30 s and, after the
    // restart, its last 30 s and the next hour's first.
    std::vector<uint8_t> a = FileBytes(store + names[0]), b = FileBytes(store + names[1]),
                         c = FileBytes(store + names[2]);
    const size_t hour = 44 + (size_t)3600 * RATE * 4, tail = 44 + (size_t)3570 * RATE * 4;
    ASSERT_EQ(a.size(), hour);
    ASSERT_EQ(b.size(), hour);
    ASSERT_EQ(PcmFindInput(a, tail, 0, 8 * BUFFER_FRAMES), 0);
    EXPECT_EQ(memcmp(&a[tail], ProgrammePcm(0, 30 * RATE).data(), 30 * RATE * 4), 0) << "first pass";
    EXPECT_EQ(memcmp(&b[44], ProgrammePcm(30 * RATE, 30 * RATE).data(), 30 * RATE * 4), 0)
        << "the second pass does not continue the first to the frame";
    ASSERT_EQ(PcmFindInput(b, tail, 0, 8 * BUFFER_FRAMES), 0) << "the restart's input in the second pass";
    ASSERT_GT(c.size(), 44u + (size_t)29 * RATE * 4);
    size_t nextFrames = (c.size() - 44) / 4;
    EXPECT_EQ(memcmp(&c[44], ProgrammePcm(30 * RATE, nextFrames).data(), nextFrames * 4), 0);

    // Blocks by offset: each pass's own frames, and one across the change.
    struct Block {
      const char* from;
      const char* to;
      int64_t inputFrom;  // frame of the first run's input where the block begins
      int seconds;
      bool firstPassNote;  // a local time in the repeated hour, taken as its first pass
    } blocks[] = {
        {"2027-10-31 01:59:45+01:00", "2027-10-31 01:59:55+01:00", 15 * RATE, 10, false},
        {"2027-10-31 01:00:05+00:00", "2027-10-31 01:00:15Z", 35 * RATE, 10, false},
        {"2027-10-31 00:59:50Z", "2027-10-31 01:00:10+00:00", 20 * RATE, 20, false},
        {"2027-10-31 01:59:45", "2027-10-31 01:59:55", 15 * RATE, 10, true},
    };
    for (const Block& k : blocks) {
      SCOPED_TRACE(k.from);
      std::string said, out = dir.path + "block.wav";
      ASSERT_EQ(ExportIn(dir.path, k.from, k.to, out, &said), 0) << said;
      std::vector<int16_t> w = WavSamples(out);
      ASSERT_EQ(w.size(), (size_t)k.seconds * RATE * 2);
      EXPECT_EQ(memcmp(w.data(), ProgrammePcm(k.inputFrom, (size_t)k.seconds * RATE).data(), w.size() * 2), 0);
      EXPECT_EQ(said.find("taken as its first pass") != std::string::npos, k.firstPassNote) << said;
    }
    // A local time the zone skips names no moment: refused, saying why.
    std::string said;
    EXPECT_EQ(ExportIn(dir.path, "2027-03-28 01:30:00", "2027-03-28 02:30:00", dir.path + "none.wav", &said), 2);
    EXPECT_NE(said.find("does not exist in the local zone"), std::string::npos) << said;
  }
}

// A start in the local time the zone skips is refused, saying why; one given with its offset runs.
TEST_F(E2E, SimClockInTheSkippedHourIsRefused) {
  ConfigWrite(dir.path, {dir.path}, "PCM 16Bit", 35, 0);
  RunResult r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2027-03-28 01:30:00",
                                     "--sim-seconds", "1"},
                          {"TZ=Europe/London"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.console.find("does not exist in the local zone"), std::string::npos) << r.console;
  r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2027-03-28 01:30:00Z",
                           "--sim-seconds", "1"},
                {"TZ=Europe/London"});
  EXPECT_EQ(r.exitCode, 0) << r.console;
  EXPECT_TRUE(std::filesystem::exists(dir.path + "20270328_02.PCM")) << "01:30 UTC is 02:30 BST";
}
