// End to end on the virtual clock: storage faults under a running logger. A folder that comes
// late, a permission flip or a full disk at the hour change, a folder removed or replaced
// while recording, planted links, a read-only hour file at a restart. Each time nothing is
// replaced, the run ends on time, and the audio after the fault sits at its moment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "store/audioexport.h"
#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

const char* const DAY = "2026-07-03";
constexpr int64_t BYTES_PER_SECOND = (int64_t)RATE * 4;  // "PCM 16Bit", stereo
constexpr size_t HEADER = 44;

const char kLost[] = " --- Hour FILE REMOVED OR REPLACED ---";
const char kResumed[] = " --- Hour FILE Recording Resumed ---";
const char kReadOnly[] = " --- Hour FILE READ ONLY: kept ---";
const char kLink[] = " --- Hour FILE WAS A LINK: set aside ---";
const char kNoFolder[] = " --- NEW Hour FILE ERROR---";
const char kOpenError[] = " --- NEW Hour FILE ERROR ---";

class StorageFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    wav = dir.path + "prog.wav";
    ASSERT_TRUE(ProgrammeWavWrite(wav, CYCLE_SECONDS));
    // The logger may run as another user: it must reach and write the folder.
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    store = dir.path + "store/";
  }

  // Runs from clock for seconds with the file-system steps given; as uid when >= 0.
  RunResult Run(const std::string& clock, int seconds, const std::vector<std::string>& steps,
                int uid = -1, const std::string& freeSpace = "") {
    std::string script = dir.path + "steps.txt";
    std::ofstream f(script);
    for (const std::string& s : steps) f << s << "\n";
    f.close();
    std::vector<std::string> args = {"--headless", "--dir", dir.path, "--sim-clock",
                                     std::string(DAY) + " " + clock, "--sim-seconds",
                                     std::to_string(seconds), "--sim-input", wav};
    std::vector<std::string> env = {"KESTRIVON_TEST_FS_STEPS=" + script};
    if (!freeSpace.empty()) env.push_back("KESTRIVON_TEST_FREE_SPACE=" + freeSpace);
    return LoggerRun(dir.path, args, env, 0, uid);
  }

  std::string HourPath(const std::string& folder, int hour, const char* ending = ".PCM") {
    char name[40];
    snprintf(name, sizeof name, "20260703_%02d%s", hour, ending);
    return folder + name;
  }

  // A folder the logger (running as uid) owns.
  void MakeFolder(const std::string& path, int uid) {
    std::filesystem::create_directories(path);
    if (uid >= 0) {
      ASSERT_EQ(chown(path.c_str(), (uid_t)uid, (gid_t)uid), 0);
    }
  }

  // The input frame that the 4096 stereo frames at byte `at` of a "PCM 16Bit" file hold,
  // searched from lo to hi; -1 when they are none of them.
  static int64_t InputFrameAt(const std::vector<uint8_t>& f, size_t at, int64_t lo, int64_t hi) {
    const int n = 4096;
    if (at + (size_t)n * 4 > f.size()) return -1;
    for (int64_t k = std::max<int64_t>(lo, 0); k <= hi; k++) {
      int j = 0;
      for (; j < n; j++) {
        int16_t l, r;
        ProgrammeFrame(k + j, &l, &r);
        const uint8_t* p = &f[at + (size_t)j * 4];
        if ((int16_t)(p[0] | p[1] << 8) != l || (int16_t)(p[2] | p[3] << 8) != r) break;
      }
      if (j == n) return k;
    }
    return -1;
  }

  // Expects the audio at `second` of the hour in file f to be the input of that moment, the
  // input having begun `startOffset` seconds into the hour (negative: in the hour before).
  void ExpectAtItsMoment(const std::vector<uint8_t>& f, double second, double startOffset,
                         size_t header = HEADER) {
    size_t at = header + (size_t)(second * RATE) * 4;
    int64_t want = (int64_t)((second - startOffset) * RATE);
    int64_t got = InputFrameAt(f, at, want - 2 * BUFFER_FRAMES, want + 2 * BUFFER_FRAMES);
    ASSERT_GE(got, 0) << "the audio at " << second << " s is no input near its moment";
    EXPECT_LE(std::abs(got - want), BUFFER_FRAMES) << "at " << second << " s: frame " << got << " for " << want;
  }

  static int Count(const std::vector<LoggedEvent>& log, const std::string& text) {
    int n = 0;
    for (const LoggedEvent& e : log) n += e.text == text;
    return n;
  }
  // Seconds after hh:00:00 of the first event with that text; -1 when none.
  static int64_t SecondOf(const std::vector<LoggedEvent>& log, const std::string& text, int hour) {
    for (auto e = log.rbegin(); e != log.rend(); ++e) {
      if (e->text == text) return e->seconds - SecondsOf(2026, 7, 3, hour, 0, 0);
    }
    return -1;
  }

  TempDir dir;
  std::string wav, store;
};

// The hour's file cannot be made from 10:59:59.5 to 11:00:07: the folders are asked again
// every few seconds, and the first look after the fault takes the file, with what was captured
// meanwhile at its moment.
TEST_F(StorageFaults, HourChangeFaultsAreRetriedWithinTheHour) {
  struct Case {
    const char* name;
    bool folderAtStart;  // false: the folder appears only later (a late mount)
    bool asUser;         // file modes only hold for another user than root
    std::vector<std::string> steps;
    const char* error;   // the error event of 11:00
  };
  const Case cases[] = {
      {"permission flip", true, true, {"4.5 chmod 555 store", "12 chmod 755 store"}, kOpenError},
      {"full disk", true, false, {"4.5 space STORE 0", "12 space STORE real"}, kNoFolder},
      // A disk mounted late: the folder it holds is not made at the start, as its parent is
      // missing too.
      {"late folder", false, false, {"12 mkdir STORE"}, kNoFolder},
  };
  const std::string atStart = store;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store = c.folderAtStart ? atStart : dir.path + "late/store/";
    std::filesystem::remove_all(store);
    std::filesystem::remove(dir.path + "kestrivon.dat");
    int uid = c.asUser ? UnprivilegedUser() : -1;
    if (c.folderAtStart) MakeFolder(store, uid);
    ConfigWrite(dir.path, {store}, "PCM 16Bit", 35, 0);
    std::vector<std::string> steps;
    for (std::string s : c.steps) {
      size_t at = s.find("STORE");
      if (at != std::string::npos) s.replace(at, 5, store);
      steps.push_back(s);
    }
    RunResult r = Run("10:59:55", 20, steps, uid);
    if (r.exitCode == RUN_NO_USER) GTEST_SKIP() << "cannot run as another user here";
    ASSERT_EQ(r.exitCode, 0) << r.console;

    std::vector<LoggedEvent> log = EventLogRead(dir.path + "kestrivon.dat");
    EXPECT_EQ(Count(log, c.error), c.folderAtStart ? 1 : 2) << r.console;
    EXPECT_EQ(Count(log, kResumed), 1) << r.console;
    int64_t resumed = SecondOf(log, kResumed, 11);
    EXPECT_GE(resumed, 7);
    EXPECT_LE(resumed, 12);
    // The 11 marker names the file the hour went into.
    EXPECT_EQ(Count(log, "- - NEW Hour - - " + HourPath(store, 11)), 1);

    // The 10 file ends at 11:00 and nothing of hour 11 went into it.
    if (c.folderAtStart) {
      std::vector<uint8_t> f10 = FileBytes(HourPath(store, 10));
      EXPECT_NEAR((double)(f10.size() - HEADER) / BYTES_PER_SECOND, 3600.0, 0.05);
      ExpectAtItsMoment(f10, 3597.0, 3595.0);
    } else {
      EXPECT_FALSE(FileExists(HourPath(store, 10)));
    }
    // The 11 file: what was captured while no file could take it, then the input, each at its
    // moment.
    std::vector<uint8_t> f11 = FileBytes(HourPath(store, 11));
    ASSERT_GT(f11.size(), HEADER + (size_t)14 * BYTES_PER_SECOND) << r.console;
    ExpectAtItsMoment(f11, 1.0, -5.0);
    ExpectAtItsMoment(f11, 6.0, -5.0);
    ExpectAtItsMoment(f11, 13.0, -5.0);
    EXPECT_NEAR((double)(f11.size() - HEADER) / BYTES_PER_SECOND, 15.0, 0.2);
  }
}

// The same in "MP3 64K": the file that comes late is a chain of frames from its first byte,
// silent ones standing for the time before it was opened, so it keeps time as a whole hour.
TEST_F(StorageFaults, LateFolderInMp3IsFramesFromTheStart) {
  store = dir.path + "late/store/";  // on a disk mounted late
  ConfigWrite(dir.path, {store}, "MP3 64K", 35, 0);
  RunResult r = Run("10:59:55", 20, {"12 mkdir " + store});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  std::vector<uint8_t> f = FileBytes(HourPath(store, 11));
  ASSERT_GT(f.size(), 4u) << r.console;
  EXPECT_EQ(f[0], 0xFF);
  EXPECT_EQ(f[1] & 0xF0, 0xF0);
  // 8000 bytes a second: the file stands for the hour up to the end of the run.
  EXPECT_NEAR((double)f.size() / 8000, 15.0, 0.3);
  size_t p = 4, frames = 0;
  while (p + 4 <= f.size() && f[p] == 0xFF && (f[p + 1] & 0xF0) == 0xF0) {
    p += 288 + ((f[p + 2] >> 1) & 1);
    frames++;
  }
  EXPECT_GE(p + 4 * 289, f.size()) << "not a chain of frames after " << frames << " frames";
  std::vector<LoggedEvent> log = EventLogRead(dir.path + "kestrivon.dat");
  EXPECT_EQ(Count(log, kResumed), 1) << r.console;
}

// The storage folder is removed, or moved away and made again, while recording: the logger
// notices within seconds, says so, and records on into a new file at the path from its moment.
// What it wrote before stays where it went.
TEST_F(StorageFaults, FolderRemovedOrReplacedWhileRecording) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    bool movedAway;  // the old file lives on as store.old/
  };
  const Case cases[] = {
      {"removed", {"8 remove store", "9 mkdir store"}, false},
      {"removed until the next look", {"8 remove store", "12 mkdir store"}, false},
      {"replaced", {"8 rename store store.old", "8 mkdir store"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(store);
    std::filesystem::remove_all(dir.path + "store.old");
    std::filesystem::remove(dir.path + "kestrivon.dat");
    MakeFolder(store, -1);
    ConfigWrite(dir.path, {store}, "PCM 16Bit", 35, 0);
    RunResult r = Run("10:20:00", 20, c.steps);
    ASSERT_EQ(r.exitCode, 0) << r.console;
    std::vector<LoggedEvent> log = EventLogRead(dir.path + "kestrivon.dat");
    EXPECT_EQ(Count(log, kLost), 1) << r.console;
    EXPECT_EQ(Count(log, kResumed), 1) << r.console;
    int64_t lost = SecondOf(log, kLost, 10) - 20 * 60;
    EXPECT_GE(lost, 8);
    EXPECT_LE(lost, 14);

    // The new file: silence up to the moment it was opened, then the input at its moment.
    std::vector<uint8_t> f = FileBytes(HourPath(store, 10));
    ASSERT_GT(f.size(), HEADER + (size_t)1215 * BYTES_PER_SECOND) << r.console;
    EXPECT_TRUE(AllZero(f, HEADER, HEADER + (size_t)1208 * BYTES_PER_SECOND));
    ExpectAtItsMoment(f, 1216.0, 1200.0);
    if (c.movedAway) {
      std::vector<uint8_t> old = FileBytes(HourPath(dir.path + "store.old/", 10));
      ExpectAtItsMoment(old, 1205.0, 1200.0);
    }
  }
}

// A link planted as the next hour's file is set aside, not written through (hour 11 must not
// go into hour 10's file); a link planted under the event log's old temporary name leaves its
// target as it was.
TEST_F(StorageFaults, PlantedLinksAreNeverWrittenThrough) {
  MakeFolder(store, -1);
  ConfigWrite(dir.path, {store}, "PCM 16Bit", 35, 0);
  std::ofstream(dir.path + "victim") << "precious";
  ASSERT_EQ(symlink(HourPath(store, 10).c_str(), HourPath(store, 11).c_str()), 0);
  ASSERT_EQ(symlink((dir.path + "victim").c_str(), (dir.path + "kestrivon.dat.tmp").c_str()), 0);
  RunResult r = Run("10:59:50", 20, {});
  ASSERT_EQ(r.exitCode, 0) << r.console;

  std::vector<uint8_t> f10 = FileBytes(HourPath(store, 10));
  EXPECT_NEAR((double)(f10.size() - HEADER) / BYTES_PER_SECOND, 3600.0, 0.05);
  struct stat st;
  ASSERT_EQ(lstat(HourPath(store, 11).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "hour 11 is not a file of its own";
  ASSERT_EQ(lstat(HourPath(store, 11, ".PCM.unreadable").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was not set aside";
  std::vector<uint8_t> f11 = FileBytes(HourPath(store, 11));
  ExpectAtItsMoment(f11, 5.0, -10.0);
  EXPECT_EQ(ReadText(dir.path + "victim"), "precious");
  std::vector<LoggedEvent> log = EventLogRead(dir.path + "kestrivon.dat");
  EXPECT_EQ(Count(log, kLink), 1) << r.console;
}

// A restart finds the hour's file readable but read only: it stays as it is, where it is, and
// the hour goes on in another folder, or beside it under another name when there is none.
TEST_F(StorageFaults, ReadOnlyHourFileAtRestartIsLeftInPlace) {
  struct Case {
    const char* name;
    bool secondFolder;
  };
  const Case cases[] = {{"one folder", false}, {"two folders", true}};
  int uid = UnprivilegedUser();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string other = dir.path + "other/";
    std::filesystem::remove_all(store);
    std::filesystem::remove_all(other);
    std::filesystem::remove(dir.path + "kestrivon.dat");
    MakeFolder(store, uid);
    std::vector<std::string> folders = {store};
    if (c.secondFolder) {
      MakeFolder(other, uid);
      folders.push_back(other);
    }
    ConfigWrite(dir.path, folders, "PCM 16Bit", 35, 0);
    // The first folder has the more room, however the disk's other writers move it.
    std::string space = store + "=2000;" + other + "=1000";
    RunResult first = Run("10:20:00", 3, {}, uid, space);
    if (first.exitCode == RUN_NO_USER) GTEST_SKIP() << "cannot run as another user here";
    ASSERT_EQ(first.exitCode, 0) << first.console;
    std::string recorded = HourPath(store, 10);
    ASSERT_TRUE(FileExists(recorded)) << first.console;
    std::vector<uint8_t> before = FileBytes(recorded);
    ASSERT_EQ(chmod(recorded.c_str(), 0444), 0);

    RunResult r = Run("10:30:00", 5, {}, uid, space);
    ASSERT_EQ(r.exitCode, 0) << r.console;
    EXPECT_EQ(FileBytes(recorded), before) << "the read-only file was changed";
    EXPECT_FALSE(FileExists(recorded + ".unreadable"));
    struct stat st;
    ASSERT_EQ(stat(recorded.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    std::string now = c.secondFolder ? HourPath(other, 10) : HourPath(store, 10, "-2.PCM");
    std::vector<uint8_t> f = FileBytes(now);
    ASSERT_GT(f.size(), HEADER + (size_t)1803 * BYTES_PER_SECOND) << r.console;
    EXPECT_TRUE(AllZero(f, HEADER, HEADER + (size_t)1799 * BYTES_PER_SECOND));
    ExpectAtItsMoment(f, 1802.0, 1800.0);
    std::vector<LoggedEvent> log = EventLogRead(dir.path + "kestrivon.dat");
    EXPECT_EQ(Count(log, kReadOnly), 1) << r.console;
    EXPECT_EQ(Count(log, "- - NEW Hour - - " + now), 1) << r.console;
  }
}

// The storage folder is changed after an hour was recorded: the export tool still finds that
// hour where its marker in the event log says it went, and it keeps time.
TEST_F(StorageFaults, ExportFindsAnHourInAFolderNoLongerSet) {
  std::string before = dir.path + "before/";
  MakeFolder(before, -1);
  ConfigWrite(dir.path, {before}, "PCM 16Bit", 35, 0);
  RunResult r = Run("10:20:00", 10, {});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  MakeFolder(store, -1);
  ConfigWrite(dir.path, {store}, "PCM 16Bit", 35, 0);
  std::string out = dir.path + "block.wav";
  std::string cmd = std::string(KV_TOOL_PATH) + "/kestrivon-tool export-audio --config " + dir.path +
                    "kestrivon.cfg '2026-07-03 10:20:02' '2026-07-03 10:20:07' " + out +
                    " 2>" + dir.path + "tool.txt";
  ASSERT_EQ(system(cmd.c_str()), 0) << ReadText(dir.path + "tool.txt");
  EXPECT_EQ(WavSamples(out).size(), (size_t)5 * RATE * 2);
  // The block began 2 s after the input did.
  std::vector<uint8_t> block = FileBytes(out);
  ExpectAtItsMoment(block, 2.0, -2.0, EXPORT_WAV_HEADER);
}

// The disk fills up while recording and is freed again ten seconds later: the write error is
// told, then when storing resumed and how long was lost; the audio after it sits at its moment.
TEST_F(StorageFaults, DiskFreedAgainTellsWhenStoringResumedAndHowLongWasLost) {
  struct Case {
    const char* format;
    int bytesPerSecond;
  };
  const Case cases[] = {{"PCM 16Bit", RATE * 4}, {"PCM LOG", RATE * 2}, {"MP3 64K", 8000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::filesystem::remove_all(store);
    std::filesystem::remove(dir.path + "kestrivon.dat");
    MakeFolder(store, -1);
    ConfigWrite(dir.path, {store}, c.format, 35, 0);
    RunResult r = Run("10:20:00", 30, {"5 space " + store + " full", "15 space " + store + " real"});
    ASSERT_EQ(r.exitCode, 0) << r.console;
    std::vector<LoggedEvent> log = EventLogRead(dir.path + "kestrivon.dat");
    EXPECT_EQ(Count(log, " --- Hour FILE WRITE ERROR ---"), 1) << r.console;
    int n = 0;
    for (const LoggedEvent& e : log) {
      int s = 0, tenths = 0;
      if (sscanf(e.text.c_str(), " --- Hour FILE Storing Resumed, %d.%d s lost ---", &s, &tenths) != 2) continue;
      n++;
      EXPECT_NEAR(s + tenths / 10.0, 10.0, 0.3) << e.text;
      EXPECT_EQ(e.seconds - SecondsOf(2026, 7, 3, 10, 20, 0), 15) << "resumed at 10:20:15";
      EXPECT_EQ(e.type(), 8);
    }
    EXPECT_EQ(n, 1) << r.console;
    std::vector<uint8_t> f = FileBytes(HourPath(store, 10));
    EXPECT_NEAR((double)f.size() / c.bytesPerSecond, 1230.0, 0.3) << "the hour keeps time";
    if (c.bytesPerSecond != BYTES_PER_SECOND) continue;
    ExpectAtItsMoment(f, 1203.0, 1200.0);
    EXPECT_TRUE(AllZero(f, HEADER + (size_t)(1205.2 * BYTES_PER_SECOND), HEADER + (size_t)(1214.8 * BYTES_PER_SECOND)));
    ExpectAtItsMoment(f, 1217.0, 1200.0);
  }
}

// Two installations (each in a working folder of its own) whose AUDO lines name one folder,
// on the real clock: the one started second is refused the folder, with an error event naming
// the first, and stores nothing there; the first records on undisturbed.
TEST_F(StorageFaults, AFolderInUseByAnotherInstallationIsRefused) {
  MakeFolder(store, -1);
  const std::string first = dir.path + "first/", second = dir.path + "second/";
  for (const std::string& d : {first, second}) {
    std::filesystem::create_directories(d);
    ConfigWrite(d, {store}, "PCM 16Bit", 35, 0);
  }
  // The second's input holds a value the programme never holds for long: any of it stored shows.
  const int16_t kSteady = 1234;
  ASSERT_TRUE(WavWrite(dir.path + "steady.wav", 10, [=](int64_t, int16_t* l, int16_t* r) { *l = *r = kSteady; }));
  auto stored = [&] {
    uintmax_t n = 0;
    for (const auto& f : std::filesystem::directory_iterator(store))
      if (f.path().extension() == ".PCM") n += f.file_size();
    return n;
  };
  pid_t a = LoggerSpawn(first, {"--headless", "--dir", first, "--sim-input", wav});
  ASSERT_GT(a, 0);
  bool recording = WaitUntil([&] { return stored() > HEADER + BYTES_PER_SECOND; }, 60000);
  RunResult b = recording ? LoggerRun(second, {"--headless", "--dir", second, "--sim-seconds", "3", "--sim-input",
                                               dir.path + "steady.wav"})
                          : RunResult{-1, ""};
  uintmax_t after = stored();
  bool recordsOn = WaitUntil([&] { return stored() > after + BYTES_PER_SECOND; }, 60000);
  kill(a, SIGTERM);
  EXPECT_EQ(LoggerWait(a), 0);
  ASSERT_TRUE(recording) << ReadText(first + "console.txt");
  EXPECT_TRUE(recordsOn) << "the first stopped storing";
  ASSERT_EQ(b.exitCode, 0) << b.console;

  std::string owner = "pid " + std::to_string(a) + " in " + first.substr(0, first.size() - 1);
  EXPECT_NE(b.console.find("Storage folder <" + store + "> is in use by the logger of " + owner + ": not used"),
            std::string::npos) << b.console;
  int refused = 0;
  for (const LoggedEvent& e : EventLogRead(second + "kestrivon.dat"))
    refused += e.text.rfind(" --- FOLDER IN USE by pid " + std::to_string(a) + " in ", 0) == 0 && e.type() == 8;
  EXPECT_GE(refused, 1) << b.console;
  for (const LoggedEvent& e : EventLogRead(first + "kestrivon.dat"))
    EXPECT_NE(e.text.rfind(" --- ", 0), 0u) << "the first had a storage error: " << e.text;
  // Nothing of the second's input in any hour file there.
  for (const auto& f : std::filesystem::directory_iterator(store)) {
    if (f.path().extension() != ".PCM") continue;
    std::vector<uint8_t> bytes = FileBytes(f.path());
    int run = 0, longest = 0;
    for (size_t p = HEADER; p + 4 <= bytes.size(); p += 4) {
      bool steady = (int16_t)(bytes[p] | bytes[p + 1] << 8) == kSteady && (int16_t)(bytes[p + 2] | bytes[p + 3] << 8) == kSteady;
      run = steady ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    EXPECT_LT(longest, 64) << f.path() << " holds the second logger's audio";
  }
}

// A bad line of the file-system steps stops the start, as a bad operator script does.
TEST_F(StorageFaults, BadStepsStopTheStart) {
  ConfigWrite(dir.path, {store}, "PCM 16Bit", 35, 0);
  const char* bad[] = {"1 frobnicate store", "x mkdir store", "1 chmod 755", "1 mkdir a b"};
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    RunResult r = Run("10:20:00", 1, {"# a comment", line});
    EXPECT_EQ(r.exitCode, 2) << r.console;
    EXPECT_NE(r.console.find("steps.txt line 2: "), std::string::npos) << r.console;
  }
}

// Recordings and the event log are made with what the umask allows (the service's 0027 gives
// 0640), and a save keeps the mode the operator gave the event log.
TEST_F(StorageFaults, FilesFollowTheUmaskAndKeepTheirMode) {
  MakeFolder(store, -1);
  ConfigWrite(dir.path, {store}, "PCM 16Bit", 35, 0);
  mode_t saved = umask(027);
  RunResult r = Run("10:20:00", 2, {});
  umask(saved);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  struct stat st;
  ASSERT_EQ(stat(HourPath(store, 10).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(stat((dir.path + "kestrivon.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(chmod((dir.path + "kestrivon.dat").c_str(), 0600), 0);
  r = Run("10:30:00", 2, {});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  ASSERT_EQ(stat((dir.path + "kestrivon.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the save reset the mode";
}

}  // namespace

// The event log's name taken by a folder for a quarter of an hour: one error event and one
// console line, not one a minute; every event kept, and saved once the name is free again.
TEST_F(StorageFaults, AnEventLogThatCannotBeSavedKeepsItsEventsAndResumes) {
  MakeFolder(store, -1);
  ConfigWrite(dir.path, {store}, "PCM 16Bit", 35, 0);
  std::filesystem::create_directory(dir.path + "kestrivon.dat");
  std::ofstream lines(dir.path + "lines.txt");
  for (int minute = 0; minute < 16; minute++)
    lines << minute * 60 + 30 << " CTS " << (minute % 2 ? "LOW" : "HIGH") << "\n";
  lines.close();
  std::ofstream(dir.path + "steps.txt") << "900 remove kestrivon.dat\n";
  RunResult r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock",
                                     std::string(DAY) + " 10:20:00", "--sim-seconds", "1000",
                                     "--sim-input", wav, "--sim-lines", dir.path + "lines.txt"},
                          {"KESTRIVON_TEST_FS_STEPS=" + dir.path + "steps.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_EQ(CountOf(r.console, "cannot be saved: its events are kept in <kestrivon.dat.journal>"), 1)
      << r.console;
  EXPECT_LE(CountOf(r.console, "is not a regular file"), 2) << r.console;  // the load, the first save
  EXPECT_EQ(CountOf(r.console, "Event log <kestrivon.dat> saved again"), 1) << r.console;
  std::vector<LoggedEvent> log = EventLogRead(dir.path + "kestrivon.dat");
  EXPECT_EQ(Count(log, " --- Event LOG SAVE ERROR ---"), 1);
  EXPECT_EQ(Count(log, " --- Event LOG Saved Again ---"), 1);
  int contacts = 0;
  for (const LoggedEvent& e : log) contacts += e.text.find("CTS line") != std::string::npos;
  // Each contact event the console showed, whenever it came.
  EXPECT_GE(contacts, 4) << r.console;
  EXPECT_EQ(contacts, CountOf(r.console, "CTS line")) << r.console;
  EXPECT_EQ(ReadText(dir.path + "kestrivon.dat.journal"), "") << "the shutdown's save holds them all";
}
