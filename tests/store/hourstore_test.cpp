// The hour-file store: folder choice, rotation, padding, purge and the free-space reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "audio/devices.h"
#include "audio/record.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "audio/codec.h"
#include "audio/hourfile.h"
#include "audio/hoursplit.h"
#include "audio/stream.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/msgqueue.h"
#include "platform/sound/sound.h"
#include "store/config.h"
#include "support/sound_util.h"
#include "proof/hold.h"
#include "store/hourstore.h"
#include "support/notice_log.h"

namespace {

// Free units per folder as the faked volume query answers; a missing folder fails the query.
std::map<std::string, uint64_t> FreeUnits;
std::map<std::string, uint32_t> UnitSectors;  // sectors of 512 bytes per unit; 8 when absent
std::vector<std::string> Queried;

int FakeSysInfo(const char* folder, FileSysInfo* out) {
  Queried.push_back(folder);
  auto it = FreeUnits.find(folder);
  if (it == FreeUnits.end()) return 1;
  out->freeUnits = it->second;
  auto sectors = UnitSectors.find(folder);
  out->sectorsPerUnit = sectors == UnitSectors.end() ? 8 : sectors->second;
  out->bytesPerSector = 512;
  return 0;
}

class HourStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv_hourstore_XXXXXX";
    root = std::string(mkdtemp(tmpl)) + "/";
    for (int i = 0; i < 4; i++) {
      folder[i] = root + "f" + std::to_string(i) + "/";
      std::filesystem::create_directory(folder[i]);
    }
    LoggerInitAll();
    RecordResetAll();
    ConsoleClear();
    FreeUnits.clear();
    UnitSectors.clear();
    Queried.clear();
    FileSetSysInfoHook(FakeSysInfo);
    snprintf(RecordFormatName, sizeof RecordFormatName, "PCM LOG");
    RecordSampleRate = 32000;
    ClockSetVirtual(ClockLocal{2008, 7, 4, 10, 0, 0, 0});
  }
  void TearDown() override {
    HourFileClose(&LoggerAudio[0].hourFile);
    RecordClose(0);
    while (EventRecord* e = EventListHead(&Loggers[0].events)) {
      EventRemove(e);
      EventRecordFree(e);
    }
    CurrentHourMarker = SelectedDayEvent = HighlightedEvent = nullptr;
    FileSetSysInfoHook(nullptr);
    ClockSetReal();
    std::filesystem::remove_all(root);
  }
  void UseFolders(int n) {
    for (int i = 0; i < n; i++) {
      snprintf(Loggers[0].storagePaths[i], LOGGER_PATH_SIZE, "%s", folder[i].c_str());
    }
  }
  TimeStamp At(int hour, int minute, int second, int ms = 0) {
    CalendarTime c{};
    c.year = 2008;
    c.month = 7;
    c.monthDay = 4;
    c.hour = (int8_t)hour;
    c.minute = (int8_t)minute;
    c.second = (int8_t)second;
    c.millisecond = (int16_t)ms;
    return TimeFromCalendar(c);
  }
  bool ConsoleHas(const std::string& text) {
    for (int i = 0; i < ConsoleLineCount(); i++) {
      if (std::string(ConsoleLine(i)).find(text) != std::string::npos) return true;
    }
    return false;
  }
  void Touch(const std::string& path, size_t bytes = 100) {
    std::ofstream f(path, std::ios::binary);
    std::string s(bytes, 'x');
    f << s;
  }
  std::string root, folder[4];
};

TEST_F(HourStoreTest, HourFileNames) {
  char name[32];
  HourFileNameOf(At(10, 0, 0), name, sizeof name);
  EXPECT_STREQ(name, "20080704_10.PCM");
  HourFileNameOf(At(23, 59, 59, 990), name, sizeof name);
  EXPECT_STREQ(name, "20080704_23.PCM");
  // The second pass of a repeated hour sorts after the first's name and before the next hour's.
  HourFileNameOf(At(1, 30, 0), name, sizeof name, 2);
  EXPECT_STREQ(name, "20080704_01b.PCM");
  EXPECT_LT(strcmp("20080704_01.PCM", name), 0);
  EXPECT_LT(strcmp(name, "20080704_02.PCM"), 0);
  TimeStamp start = {};
  int pass = 0;
  ASSERT_EQ(HourFileNameParse("/a/20080704_01b.PCM", &start, &pass), 0);
  EXPECT_EQ(pass, 2);
  EXPECT_EQ(start.ms, 3600000);
  // What counts as an hour file's name: the hour's own (either pass), and the other name of an
  // hour beside a read-only file of its own.
  struct {
    const char* path;
    bool is;
  } cases[] = {{"/a/20080704_10.PCM", true}, {"20080704_10.pcm", true},  {"/a/20080704_10-2.PCM", true},
               {"/a/20080704_10-x.PCM", false}, {"/a/20080704_10-22.PCM", false}, {"/a/2008070410.PCM", false},
               {"/a/20080704_10.WAV", false}, {"/20080704_10.PCM/x", false}, {"/a/20080704_10b.PCM", true},
               {"/a/20080704_10B.pcm", true}, {"/a/20080704_10b-2.PCM", true}, {"/a/20080704_10c.PCM", false},
               {"/a/20080704_10bb.PCM", false}};
  for (const auto& c : cases) EXPECT_EQ(HourFileNameIs(c.path), c.is) << c.path;
}

TEST_F(HourStoreTest, FolderChoice) {
  static const struct {
    const char* name;
    uint64_t free[4];  // 0: the volume query fails
    int present;       // folder already holding the hour's file, or -1
    int chosen;
    int queried;       // folders whose volume was asked
  } cases[] = {
      {"most free space wins", {1024, 4096, 2048, 0}, -1, 1, 4},
      {"ties go to the earlier folder", {4096, 4096, 4096, 4096}, -1, 0, 4},
      {"the lock test wins and ends the search", {9999, 1024, 8888, 7777}, 1, 1, 2},
      {"a failed query is skipped", {0, 0, 2048, 0}, -1, 2, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    UseFolders(4);
    for (int i = 0; i < 4; i++) {
      if (c.free[i] != 0) FreeUnits[folder[i]] = c.free[i];
    }
    if (c.present >= 0) Touch(folder[c.present] + "20080704_10.PCM", 0);
    HourRotate(At(10, 0, 0, 100));
    EXPECT_EQ(std::string(LoggerAudio[0].hourFile.path), folder[c.chosen] + "20080704_10.PCM");
    EXPECT_TRUE(std::filesystem::exists(folder[c.chosen] + "20080704_10.PCM"));
    EXPECT_EQ((int)Queried.size(), c.queried);
    EXPECT_TRUE(ConsoleHas("NewFile 32K <" + folder[c.chosen] + "20080704_10.PCM>"));
  }
}

// A network volume counts in 1 MiB units: 300 of them are more room than 10000 units of 4 KiB.
TEST_F(HourStoreTest, FolderChoiceComparesFreeBytesNotUnits) {
  UseFolders(2);
  FreeUnits[folder[0]] = 10000;  // 39 MiB
  FreeUnits[folder[1]] = 300;    // 300 MiB
  UnitSectors[folder[1]] = 2048;
  HourRotate(At(10, 0, 0, 100));
  EXPECT_EQ(std::string(LoggerAudio[0].hourFile.path), folder[1] + "20080704_10.PCM");
}

// Folders written with and without the closing "/" (and with two) name the same files: the
// hour file lands inside the folder, the lock test finds it there, the purge deletes there.
TEST_F(HourStoreTest, FolderWithoutATrailingSlashHoldsItsFiles) {
  static const char* const endings[] = {"", "/", "//"};
  for (const char* ending : endings) {
    SCOPED_TRACE(std::string("ending \"") + ending + "\"");
    TearDown();
    SetUp();
    std::string bare = folder[0].substr(0, folder[0].size() - 1);
    std::string other = folder[1].substr(0, folder[1].size() - 1);
    snprintf(Loggers[0].storagePaths[0], LOGGER_PATH_SIZE, "%s%s", bare.c_str(), ending);
    snprintf(Loggers[0].storagePaths[1], LOGGER_PATH_SIZE, "%s%s", other.c_str(), ending);
    FreeUnits[Loggers[0].storagePaths[0]] = 100;
    FreeUnits[Loggers[0].storagePaths[1]] = 999;
    Touch(folder[0] + "20080704_10.PCM", 0);  // this hour's file is in folder 0: it wins
    Touch(folder[1] + "20080101_00.PCM");     // expired
    HourRotate(At(10, 0, 0, 100));
    FileDeleteFlush();
    EXPECT_EQ(std::string(LoggerAudio[0].hourFile.path), folder[0] + "20080704_10.PCM");
    EXPECT_TRUE(ConsoleHas("NewFile 32K <" + folder[0] + "20080704_10.PCM>"));
    EXPECT_FALSE(std::filesystem::exists(folder[1] + "20080101_00.PCM"));
    EXPECT_FALSE(std::filesystem::exists(bare + "20080704_10.PCM"));
  }
}

TEST_F(HourStoreTest, RotationReportsFreeSpaceInMegabytesAndHours) {
  UseFolders(1);
  FreeUnits[folder[0]] = 1024 * 1024;  // 4 GiB in 4096-byte units
  HourRotate(At(10, 0, 0, 100));
  // 4,194,304 KB: 4096 MB and 149 hours at 28,125 KB an hour.
  EXPECT_TRUE(ConsoleHas("Free <" + folder[0] + "> 4096MB, 149 Hours"));
}

TEST_F(HourStoreTest, FreeSpaceBeyondThirtyTwoBitsStopsAtTheLargestFigure) {
  struct Case {
    uint64_t units;
    uint32_t kb;
  } cases[] = {
      {1024ull * 1024, 4194304u},               // 4 GiB
      {1073741823ull, 4294963200u},             // just under 4 TiB
      {1024ull * 1024 * 1024 * 4, 4294967295u},  // 16 TiB would wrap to 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units);
    FreeUnits[folder[0]] = c.units;
    uint32_t kb = 1;
    uint64_t bytes = 0;
    ASSERT_EQ(HourStoreFreeKBytes(folder[0].c_str(), &kb, &bytes), 0);
    EXPECT_EQ(kb, c.kb);
    EXPECT_EQ(bytes, c.units * 4096);  // the full figure in bytes is not cut
  }
}

TEST_F(HourStoreTest, NoUsableFolderKeepsRecordingAndReports) {
  static const char* const cases[] = {"none set", "all full", "none answers"};
  for (int n = 0; n < 3; n++) {
    SCOPED_TRACE(cases[n]);
    TearDown();
    SetUp();
    if (n > 0) UseFolders(2);
    if (n == 1) FreeUnits[folder[0]] = FreeUnits[folder[1]] = 0;
    Touch(folder[0] + "19990101_00.PCM");  // the purge still runs
    HourRotate(At(10, 0, 0, 100));
    FileDeleteFlush();
    EventRecord* e = EventListHead(&Loggers[0].events);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->text, " --- NEW Hour FILE ERROR---");
    EXPECT_EQ(e->type, 8);
    EXPECT_EQ(e->channels, 15);
    EXPECT_TRUE(ConsoleHas("NewFile No Free Drive Space"));
    // No file, but the hour's own name: its marker is a new hour's, not a restart.
    EXPECT_EQ(LoggerAudio[0].hourFile.file, nullptr);
    EXPECT_EQ(std::string(LoggerAudio[0].hourFile.path), (n == 0 ? "" : folder[0]) + "20080704_10.PCM");
    EXPECT_EQ(std::filesystem::exists(folder[0] + "19990101_00.PCM"), n == 0);
  }
}

TEST_F(HourStoreTest, FileOpenedLateInTheHourIsPadded) {
  static const struct {
    int minute, second, ms;
    uint64_t padBytes;  // stored bytes of silence after the 44-byte header
  } cases[] = {
      // 20 minutes of "PCM LOG" at 32 kHz stereo: 1200 s * 64,000 bytes, in whole 1 KB blocks.
      {20, 0, 0, 76800000},
      {0, 1, 500, 0},  // 1.5 s into the hour: no padding
      {0, 2, 10, 128640},  // just past 2 s: 2.01 s padded
  };
  UseFolders(1);
  FreeUnits[folder[0]] = 1 << 20;
  int hour = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minute * 60 + c.second);
    HourRotate(At(hour, c.minute, c.second, c.ms));
    HourFileClose(&LoggerAudio[0].hourFile);
    char name[32];
    HourFileNameOf(At(hour, 0, 0), name, sizeof name);
    uint64_t size = std::filesystem::file_size(folder[0] + name);
    // Padding goes on in whole blocks of 1 KB until it reaches the moment.
    EXPECT_GE(size, 44 + c.padBytes);
    EXPECT_LT(size, 44 + c.padBytes + 1024);
    if (c.padBytes == 0) {
      EXPECT_EQ(size, 44u);
    }
    hour++;
  }
}

// What the stream recorded before its first file (the device opens before the first tick) goes
// into the file at its own moment: after the padding, cut where it began before the hour, and
// placed right when the 30 s the stream keeps have let the oldest frames go.
TEST_F(HourStoreTest, AudioRecordedBeforeTheFileIsStoredAtItsMoment) {
  static const struct {
    int hour, minute, second, ms;  // the stream starts recording with no file
    int delivered;                 // frames it delivers before the file opens
    int laterMs;                   // the file opens this much later
    int fileHour;
    uint64_t firstFrame;           // frame of the file's hour where the first stored frame is
    int firstInput;                // which input frame that is
  } cases[] = {
      {10, 20, 0, 0, 9600, 500, 10, 1200ull * 32000, 0},                // padded to 10:20:00.000
      {10, 59, 59, 900, 6400, 200, 11, 0, 3200},                        // the 100 ms before 11:00 cut
      {10, 20, 0, 0, 48000, 1600, 10, 1200ull * 32000, 0},              // 1.5 s kept whole
      {10, 20, 0, 0, 992000, 31000, 10, 1201ull * 32000, 32000},        // 31 s: the oldest 1 s let go
  };
  UseFolders(1);
  FreeUnits[folder[0]] = 1 << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delivered);
    std::filesystem::remove_all(folder[0]);
    std::filesystem::create_directory(folder[0]);
    ClockSetVirtual(ClockLocal{2008, 7, 4, c.hour, c.minute, c.second, c.ms});
    snprintf(RecordFormatName, sizeof RecordFormatName, "PCM 16Bit");
    RecordResetAll();
    RecordStartAll(32000, RecordFormatName);  // no device here: the stream is set up by hand
    AudioStream* s = RecordStream(0);
    RecordSplitReset(s);  // as the device opens
    std::vector<int16_t> frames(size_t(c.delivered) * 2);
    for (int i = 0; i < c.delivered; i++) frames[size_t(i) * 2] = frames[size_t(i) * 2 + 1] = int16_t(i % 30000 + 1);
    for (int at = 0; at < c.delivered; at += 3200) {  // 100 ms buffers
      int n = std::min(3200, c.delivered - at);
      RecordStore(s, reinterpret_cast<uint8_t*>(&frames[size_t(at) * 2]), uint32_t(n * 4));
    }
    ClockAdvanceTo(ClockMonoMs() + c.laterMs);
    ClockLocal now;
    ClockNowLocal(&now);
    HourRotate(At(now.hour, now.minute, now.second, now.millisecond));
    HourFileClose(&LoggerAudio[0].hourFile);
    RecordClose(0);
    char name[32];
    HourFileNameOf(At(c.fileHour, 0, 0), name, sizeof name);
    std::vector<char> bytes(std::filesystem::file_size(folder[0] + name));
    std::ifstream(folder[0] + name, std::ios::binary).read(bytes.data(), (std::streamsize)bytes.size());
    size_t first = 44 + size_t(c.firstFrame) * 4;
    ASSERT_EQ(bytes.size(), first + size_t(c.delivered - c.firstInput) * 4);
    EXPECT_TRUE(std::all_of(bytes.begin() + 44, bytes.begin() + (std::ptrdiff_t)first, [](char b) { return b == 0; }));
    for (int i = c.firstInput; i < c.delivered; i += 1601) {
      int16_t v;
      memcpy(&v, &bytes[first + size_t(i - c.firstInput) * 4], 2);
      ASSERT_EQ(v, int16_t(i % 30000 + 1)) << "input frame " << i;
    }
  }
}

// An hour change whose file cannot be opened (a folder stands at its name here): the frames
// past the old hour's end and those after them wait, and once the retry opens the file they are
// in it at their moments, the new hour's first frame at 11:00:00.000, every one of them.
TEST_F(HourStoreTest, AnHourWhoseFileOpensLateKeepsItsAudioAtItsMoment) {
  UseFolders(1);
  FreeUnits[folder[0]] = 1 << 20;
  snprintf(RecordFormatName, sizeof RecordFormatName, "PCM 16Bit");
  ClockSetVirtual(ClockLocal{2008, 7, 4, 10, 59, 59, 0});
  RecordResetAll();
  RecordStartAll(32000, RecordFormatName);  // no device here: the stream is set up by hand
  AudioStream* s = RecordStream(0);
  RecordSplitReset(s);  // as the device opens
  HourRotate(At(10, 59, 59));
  std::string blocker = folder[0] + "20080704_11.PCM";
  std::filesystem::create_directory(blocker);
  // 100 ms buffers for 7 s: input frame i is 32000 * 3599 + i of the 10 hour's frames.
  int64_t input = 0;
  auto feed = [&](int buffers) {
    for (int b = 0; b < buffers; b++) {
      std::vector<int16_t> f(3200 * 2);
      for (int i = 0; i < 3200; i++) f[size_t(i) * 2] = f[size_t(i) * 2 + 1] = int16_t((input + i) % 30000 + 1);
      input += 3200;
      ClockAdvanceTo(ClockMonoMs() + 100);
      RecordStore(s, reinterpret_cast<uint8_t*>(f.data()), 3200 * 4);
      HourStoreCheck(0);
    }
  };
  feed(12);  // to 11:00:00.200, 0.2 s past the hour's end carried
  HourRotate(At(11, 0, 0, 200));
  EXPECT_EQ(LoggerAudio[0].hourFile.file, nullptr);
  std::filesystem::remove(blocker);
  feed(58);  // the retry, 5 s on, opens the file
  ASSERT_NE(LoggerAudio[0].hourFile.file, nullptr);
  HourFileClose(&LoggerAudio[0].hourFile);
  RecordClose(0);
  std::vector<char> bytes(std::filesystem::file_size(blocker));
  std::ifstream(blocker, std::ios::binary).read(bytes.data(), (std::streamsize)bytes.size());
  // Input frame 32000 was the 11 hour's frame 0: each stored frame is its own moment's.
  size_t frames = (bytes.size() - 44) / 4;
  ASSERT_EQ(frames, size_t(input - 32000));
  // All of it was kept (less than 30 s): no padding stands for any of it.
  for (size_t f = 0; f < frames; f += 997) {
    int16_t v;
    memcpy(&v, &bytes[44 + f * 4], 2);
    ASSERT_EQ(v, int16_t((int64_t(f) + 32000) % 30000 + 1)) << "file frame " << f;
  }
}

// Loggers waiting for one folder take their files one a tick: each stores up to 30 s of kept
// audio as it does, and the main thread must not store them all at once.
TEST_F(HourStoreTest, WaitingLoggersTakeTheirFilesOneATick) {
  UseFolders(1);
  Loggers[1].recording = true;
  snprintf(Loggers[1].storagePaths[0], LOGGER_PATH_SIZE, "%s", folder[1].c_str());
  FreeUnits[folder[0]] = FreeUnits[folder[1]] = 1 << 20;
  snprintf(RecordFormatName, sizeof RecordFormatName, "PCM 16Bit");
  ClockSetVirtual(ClockLocal{2008, 7, 4, 11, 0, 0, 0});
  RecordResetAll();
  RecordStartAll(32000, RecordFormatName);
  for (int i = 0; i < 2; i++) std::filesystem::create_directory(folder[i] + "20080704_11.PCM");
  HourRotate(At(11, 0, 0));
  ASSERT_EQ(LoggerAudio[0].hourFile.file, nullptr);
  ASSERT_EQ(LoggerAudio[1].hourFile.file, nullptr);
  for (int i = 0; i < 2; i++) std::filesystem::remove(folder[i] + "20080704_11.PCM");
  ClockAdvanceTo(ClockMonoMs() + HOURSTORE_CHECK_MS);
  HourStoreCheck(1);
  HourStoreCheck(0);
  EXPECT_NE(LoggerAudio[1].hourFile.file, nullptr);
  EXPECT_EQ(LoggerAudio[0].hourFile.file, nullptr) << "two files taken in one tick";
  ClockAdvanceTo(ClockMonoMs() + 100);
  HourStoreCheck(1);
  HourStoreCheck(0);
  EXPECT_NE(LoggerAudio[0].hourFile.file, nullptr) << "the next tick takes the other";
  HourFileClose(&LoggerAudio[1].hourFile);
  RecordClose(1);
  while (EventRecord* e = EventListHead(&Loggers[1].events)) {
    EventRemove(e);
    EventRecordFree(e);
  }
}

TEST_F(HourStoreTest, RestartWithinTheHourContinuesTheFile) {
  UseFolders(1);
  FreeUnits[folder[0]] = 1 << 20;
  HourRotate(At(10, 0, 0, 100));
  HourFileClose(&LoggerAudio[0].hourFile);
  std::string path = folder[0] + "20080704_10.PCM";
  {
    std::ofstream f(path, std::ios::binary | std::ios::app);
    f << std::string(6400, '\x11');  // 0.1 s of audio
  }
  HourRotate(At(10, 0, 30));  // a restart 30 s into the hour: continued and padded to 30 s
  HourFileClose(&LoggerAudio[0].hourFile);
  std::vector<char> bytes(std::filesystem::file_size(path));
  std::ifstream(path, std::ios::binary).read(bytes.data(), (std::streamsize)bytes.size());
  ASSERT_GE(bytes.size(), 44u + 30 * 64000);
  EXPECT_EQ(bytes[44], '\x11');
  EXPECT_EQ(bytes[44 + 6399], '\x11');
  EXPECT_EQ(bytes[44 + 6400], '\0');
  EXPECT_EQ(std::string(LoggerAudio[0].hourFile.formatName), "PCM LOG");
}

TEST_F(HourStoreTest, FormatChangeRestartsTheStreamAndKeepsTheFileFormat) {
  UseFolders(1);
  FreeUnits[folder[0]] = 1 << 20;
  HourRotate(At(10, 0, 0, 100));
  EXPECT_TRUE(ConsoleHas("CloseRecord"));  // the descriptor was empty: a format change too
  ConsoleClear();
  HourRotate(At(11, 0, 0, 100));
  EXPECT_FALSE(ConsoleHas("CloseRecord"));  // same format and rate: only the file changes
  snprintf(RecordFormatName, sizeof RecordFormatName, "PCM 16Bit");
  HourRotate(At(12, 0, 0, 100));
  EXPECT_TRUE(ConsoleHas("CloseRecord"));
  EXPECT_STREQ(LoggerAudio[0].hourFile.formatName, "PCM 16Bit");
  HourFileClose(&LoggerAudio[0].hourFile);
  std::vector<char> h(44);
  std::ifstream(folder[0] + "20080704_12.PCM", std::ios::binary).read(h.data(), 44);
  EXPECT_EQ((uint8_t)h[20], 1);  // PCM tag
}

// A volume that is full while an expired hour file is still on it.
std::string ExpiredFile;
int FullUntilPurged(const char* folder, FileSysInfo* out) {
  out->freeUnits = std::filesystem::exists(ExpiredFile) ? 0 : 1 << 20;
  out->sectorsPerUnit = 8;
  out->bytesPerSector = 512;
  (void)folder;
  return 0;
}

TEST_F(HourStoreTest, AFullDiskAtTheHourChangeIsPurgedFirstAndNoHourFillsAnothersFile) {
  UseFolders(1);
  FreeUnits[folder[0]] = 1 << 20;
  HourRotate(At(10, 0, 0, 100));
  HourFile* hf = &LoggerAudio[0].hourFile;
  ASSERT_NE(hf->file, nullptr);
  ExpiredFile = folder[0] + "20080529_09.PCM";
  Touch(ExpiredFile);
  FileSetSysInfoHook(FullUntilPurged);
  HourRotate(At(11, 0, 0, 100));
  EXPECT_FALSE(std::filesystem::exists(ExpiredFile)) << "the purge did not run first";
  EXPECT_EQ(std::string(hf->path), folder[0] + "20080704_11.PCM");
  EXPECT_NE(hf->file, nullptr);
  EXPECT_TRUE(std::filesystem::exists(folder[0] + "20080704_11.PCM"));
  for (EventRecord* e = EventListHead(&Loggers[0].events); e; e = EventNext(e)) {
    EXPECT_STRNE(e->text, " --- NEW Hour FILE ERROR---");
  }

  // Full with nothing to purge: no file for 12, and nothing more goes into 11's.
  Touch(ExpiredFile);
  ExpiredFile = folder[0] + "20080704_11.PCM";  // never deleted here: always full
  HourRotate(At(12, 0, 0, 100));
  EXPECT_STREQ(EventListHead(&Loggers[0].events)->text, " --- NEW Hour FILE ERROR---");
  EXPECT_EQ(hf->file, nullptr);
  EXPECT_EQ(std::string(hf->path), folder[0] + "20080704_12.PCM");
  EXPECT_FALSE(std::filesystem::exists(folder[0] + "20080704_12.PCM"));
}

TEST_F(HourStoreTest, ARestartInAnHourRecordedOtherwiseRecordsInThatFilesFormat) {
  UseFolders(1);
  FreeUnits[folder[0]] = 1 << 20;
  static const struct {
    const char* was;
    int wasRate;
    const char* now;
    int nowRate;
  } cases[] = {
      {"PCM LOG", 44100, "PCM LOG", 32000},   // another rate
      {"PCM 16Bit", 32000, "PCM LOG", 32000},  // another format
  };
  int hour = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.was) + " " + std::to_string(c.wasRate));
    snprintf(RecordFormatName, sizeof RecordFormatName, "%s", c.was);
    RecordSampleRate = c.wasRate;
    HourRotate(At(hour, 0, 0, 100));
    RecordClose(0);
    LoggerAudio[0].hourFile = HourFile{};
    // Restarted with other settings, as at start-up: the stream opened in the configured format.
    snprintf(RecordFormatName, sizeof RecordFormatName, "%s", c.now);
    RecordSampleRate = c.nowRate;
    RecordStartAll(uint32_t(RecordSampleRate), RecordFormatName);
    ConsoleClear();
    HourRotate(At(hour, 30, 0));
    HourFile* hf = &LoggerAudio[0].hourFile;
    EXPECT_STREQ(hf->formatName, c.was);
    EXPECT_EQ(hf->sampleRate, (uint32_t)c.wasRate);
    EXPECT_TRUE(ConsoleHas("CloseRecord")) << "the stream was not reopened in the file's format";
    // The configured format begins with the next hour.
    ConsoleClear();
    HourRotate(At(hour + 1, 0, 0, 100));
    EXPECT_STREQ(hf->formatName, c.now);
    EXPECT_EQ(hf->sampleRate, (uint32_t)c.nowRate);
    EXPECT_TRUE(ConsoleHas("CloseRecord"));
    hour += 2;
  }
}

TEST_F(HourStoreTest, PurgeDeletesNamesAtOrBeforeTheCutoffHour) {
  for (const char* n : {"20080530_09.PCM", "20080530_10.PCM", "20080530_11.PCM", "1999.PCM",
                        "Backup.PCM", "_x.PCM", "20080530_10.WAV"}) {
    Touch(folder[0] + n);
  }
  ClockSetVirtual(ClockLocal{2008, 7, 4, 10, 0, 5, 0});
  TimeStamp cutoff = TimeDiff(TimeNow(), StorageTime);  // 35 days: 2008-05-30 10:00:05
  EXPECT_EQ(PurgeFolder(cutoff, folder[0].c_str()), 3);
  FileDeleteFlush();
  for (const char* n : {"20080530_11.PCM", "Backup.PCM", "_x.PCM", "20080530_10.WAV"}) {
    EXPECT_TRUE(std::filesystem::exists(folder[0] + n)) << n;
  }
  for (const char* n : {"20080530_09.PCM", "20080530_10.PCM", "1999.PCM"}) {
    EXPECT_FALSE(std::filesystem::exists(folder[0] + n)) << n;
  }
  EXPECT_EQ(PurgeFolder(cutoff, (root + "missing/").c_str()), 0);
}

TEST_F(HourStoreTest, PurgeTakesTheLoudnessFilesWithTheirHours) {
  for (const char* n : {"20080530_09.PCM", "20080530_09.PCM.loud", "20080530_10.PCM.loud",
                        "20080530_11.PCM.loud", "20080530_11.PCM"}) {
    Touch(folder[0] + n);
  }
  ClockSetVirtual(ClockLocal{2008, 7, 4, 10, 0, 5, 0});
  EXPECT_EQ(PurgeFolder(TimeDiff(TimeNow(), StorageTime), folder[0].c_str()), 3);
  FileDeleteFlush();
  for (const char* n : {"20080530_11.PCM", "20080530_11.PCM.loud"}) EXPECT_TRUE(std::filesystem::exists(folder[0] + n)) << n;
  for (const char* n : {"20080530_09.PCM", "20080530_09.PCM.loud", "20080530_10.PCM.loud"})
    EXPECT_FALSE(std::filesystem::exists(folder[0] + n)) << n;
}

// A held hour keeps its loudness file; an unheld expired one loses it with its hour file.
TEST_F(HourStoreTest, AHoldKeepsTheLoudnessFileWithItsHour) {
  for (const char* n : {"20080530_08.PCM", "20080530_08.PCM.loud", "20080530_09.PCM", "20080530_09.PCM.loud"})
    Touch(folder[0] + n);
  ClockSetVirtual(ClockLocal{2008, 7, 4, 10, 0, 5, 0});
  Hold h{};
  h.id = 1;
  h.logger = 0;
  h.from = TimeMake(TimeDayOfDate(2008, 5, 30), 9 * TIME_MS_PER_HOUR);
  h.to = TimeAdd(h.from, TimeMake(0, TIME_MS_PER_HOUR));
  h.added = TimeNow();
  std::string holds = root + "kestrivon.holds";
  ASSERT_EQ(HoldsWrite(holds.c_str(), {h}), 0);
  HoldsWatch(holds.c_str());
  EXPECT_EQ(PurgeFolder(TimeDiff(TimeNow(), StorageTime), folder[0].c_str(), 0), 2);
  FileDeleteFlush();
  for (const char* n : {"20080530_09.PCM", "20080530_09.PCM.loud"}) EXPECT_TRUE(std::filesystem::exists(folder[0] + n)) << n;
  for (const char* n : {"20080530_08.PCM", "20080530_08.PCM.loud"}) EXPECT_FALSE(std::filesystem::exists(folder[0] + n)) << n;
  std::filesystem::remove(holds);
  HoldsWatch(holds.c_str());  // released again for the tests that follow
  EXPECT_TRUE(HoldsKnown().empty());
}

// An hour's sidecar goes with it; a day's manifest and signature when the purge has taken the
// whole day; the day the cutoff falls in keeps its manifest, which still lists its hours left.
TEST_F(HourStoreTest, PurgeTakesADaysManifestWithItsLastHour) {
  for (const char* n : {"20080529.sha256", "20080529.sha256.minisig", "20080529_23.PCM", "20080529_23.PCM.json",
                        "20080530.sha256", "20080530.sha256.minisig", "20080530_09.PCM", "20080530_11.PCM",
                        "20080530_11.PCM.json", "20080528.sha256x"}) {
    Touch(folder[0] + n);
  }
  ClockSetVirtual(ClockLocal{2008, 7, 4, 10, 0, 5, 0});
  TimeStamp cutoff = TimeDiff(TimeNow(), StorageTime);  // 2008-05-30 10:00:05
  EXPECT_EQ(PurgeFolder(cutoff, folder[0].c_str()), 2);
  FileDeleteFlush();
  for (const char* n : {"20080530.sha256", "20080530.sha256.minisig", "20080530_11.PCM", "20080530_11.PCM.json",
                        "20080528.sha256x"})
    EXPECT_TRUE(std::filesystem::exists(folder[0] + n)) << n;
  for (const char* n : {"20080529.sha256", "20080529.sha256.minisig", "20080529_23.PCM", "20080529_23.PCM.json",
                        "20080530_09.PCM"})
    EXPECT_FALSE(std::filesystem::exists(folder[0] + n)) << n;
}

TEST_F(HourStoreTest, StoragePurgeCoversEveryFolderThatTakesPart) {
  UseFolders(3);
  snprintf(Loggers[0].storagePaths[2], LOGGER_PATH_SIZE, " %s", folder[2].c_str());
  for (int i = 0; i < 3; i++) Touch(folder[i] + "20080101_00.PCM");
  StoragePurge();
  FileDeleteFlush();
  EXPECT_FALSE(std::filesystem::exists(folder[0] + "20080101_00.PCM"));
  EXPECT_FALSE(std::filesystem::exists(folder[1] + "20080101_00.PCM"));
  EXPECT_TRUE(std::filesystem::exists(folder[2] + "20080101_00.PCM"));  // blank first: left out
}

TEST_F(HourStoreTest, DiskStatusReport) {
  UseFolders(2);
  snprintf(Loggers[2].storagePaths[0], LOGGER_PATH_SIZE, "%s", folder[3].c_str());
  FreeUnits[folder[3]] = 2048;  // 8 MB
  DiskStatusPrint(2);
  EXPECT_TRUE(ConsoleHas("-------- Disk Storage Status for Logger 2 ----------"));
  EXPECT_TRUE(ConsoleHas("Free <" + folder[3] + "> 8MB, 0 Hours"));
  EXPECT_TRUE(ConsoleHas("------------------------------------------------"));
  ConsoleClear();
  DiskStatusPrint(12);  // limited to logger 7, which has no folders
  EXPECT_TRUE(ConsoleHas("Status for Logger 7"));
  EXPECT_FALSE(ConsoleHas("Free <"));
  ConsoleClear();
  int32_t saved = KBytesPerHour;
  KBytesPerHour = 0;
  DiskStatusPrint(2);
  EXPECT_TRUE(ConsoleHas("Free <" + folder[3] + "> 8MB, ? Hours"));
  KBytesPerHour = saved;
}

TEST_F(HourStoreTest, FolderTooLongForAPathIsNotUsed) {
  std::string deep = root + std::string(120, 'd') + "/";
  std::filesystem::create_directory(deep);
  snprintf(Loggers[0].storagePaths[0], LOGGER_PATH_SIZE, "%s", deep.c_str());
  UseFolders(0);
  snprintf(Loggers[0].storagePaths[1], LOGGER_PATH_SIZE, "%s", folder[1].c_str());
  FreeUnits[deep] = 9999;
  FreeUnits[folder[1]] = 10;
  HourRotate(At(10, 0, 0, 100));
  EXPECT_EQ(std::string(LoggerAudio[0].hourFile.path), folder[1] + "20080704_10.PCM");
}

}  // namespace

namespace {

TEST_F(HourStoreTest, WriteErrorIsReportedOncePerHourFile) {
  UseFolders(1);
  FreeUnits[folder[0]] = 1 << 20;
  HourRotate(At(10, 0, 0, 100));
  HourFile* hf = &LoggerAudio[0].hourFile;
  ASSERT_NE(hf->file, nullptr);
  // A handle that refuses writes stands in for a full disk.
  FileHandle* writable = hf->file;
  hf->file = FileOpen(hf->path, FILE_READ);
  ASSERT_NE(hf->file, nullptr);
  uint8_t buf[4096] = {};
  for (int i = 0; i < 3; i++) {
    HourFileWriteChunk(hf, buf, sizeof buf, hf->formatName, nullptr);
    HourStoreWriteCheck();
  }
  EXPECT_EQ(hf->writeErrors, 3u);
  int errors = 0;
  for (EventRecord* e = EventListHead(&Loggers[0].events); e; e = EventNext(e)) {
    if (strcmp(e->text, " --- Hour FILE WRITE ERROR ---") == 0) {
      errors++;
      EXPECT_EQ(e->type, 8);
      EXPECT_EQ(e->channels, 15);
    }
  }
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(ConsoleHas("Write error <" + folder[0] + "20080704_10.PCM>"));
  FileClose(hf->file);
  hf->file = writable;

  // The next hour file starts clean and reports its own failure again.
  HourRotate(At(11, 0, 0, 100));
  EXPECT_EQ(hf->writeErrors, 0u);
  HourStoreWriteCheck();
  hf->writeErrors = 1;
  HourStoreWriteCheck();
  HourStoreWriteCheck();
  EXPECT_STREQ(EventListHead(&Loggers[0].events)->text, " --- Hour FILE WRITE ERROR ---");
  EXPECT_STREQ(EventNext(EventListHead(&Loggers[0].events))->text, " --- Hour FILE WRITE ERROR ---");
}

}  // namespace

// The store draws nothing: the purge tells its views each step, and a rotation the format.
TEST_F(HourStoreTest, PurgeAndRotationTellTheViews) {
  ClockSetVirtual(ClockLocal{2008, 7, 4, 10, 0, 5, 0});
  TimeStamp cutoff = TimeDiff(TimeNow(), StorageTime);
  struct Step {
    int step;
    const char* name;
  };
  const struct Case {
    const char* file;
    std::vector<Step> steps;
  } cases[] = {
      {"20080101_00.PCM",
       {{PURGE_SHOW_START, ""}, {PURGE_SHOW_CHECK, "20080101_00.PCM"},
        {PURGE_SHOW_DELETE, "20080101_00.PCM"}, {PURGE_SHOW_BLANK, ""}}},
      {"20990101_00.PCM",
       {{PURGE_SHOW_START, ""}, {PURGE_SHOW_CHECK, "20990101_00.PCM"}, {PURGE_SHOW_BLANK, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Touch(folder[1] + c.file);
    NoticeLog log;
    PurgeFolder(cutoff, folder[1].c_str());
    FileDeleteFlush();
    ASSERT_EQ(log.seen.size(), c.steps.size());
    for (size_t i = 0; i < c.steps.size(); i++) {
      EXPECT_EQ(log.seen[i].kind, VIEW_PURGE);
      EXPECT_EQ(log.seen[i].purgeStep, c.steps[i].step) << "step " << i;
      EXPECT_EQ(log.seen[i].text, c.steps[i].name) << "step " << i;
    }
    std::filesystem::remove(folder[1] + c.file);
  }

  UseFolders(1);
  FreeUnits[folder[0]] = 1 << 20;
  NoticeLog log;
  HourRotate(At(10, 0, 0));
  std::vector<int> kinds = log.Kinds();
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), VIEW_FORMAT), kinds.end());
  EXPECT_STREQ(FormatShown, "PCM LOG");
  EXPECT_EQ(kinds.back(), VIEW_PURGE) << "the purge after the rotation ends it";
  EXPECT_EQ(PurgeShownGet()->step, PURGE_SHOW_END);
}

// A full disk at the hour change: the MP3 encoder's last frames still go into the hour they
// belong to, before its file is closed; nothing of them reaches a later hour.
TEST_F(HourStoreTest, AFullDiskAtTheHourFlushesTheMp3EncoderIntoTheOldFile) {
  TestTempDir in;
  std::string wav = in.File("in.wav");
  ASSERT_TRUE(TestWavWrite(wav, 2, 32000, TestRamp(32000 * 2, 2)));
  ASSERT_EQ(SoundSimConfigure(wav.c_str(), nullptr, true), 0);
  SoundDevices = SoundDeviceTable{};
  SoundDeviceScan();
  MsgQueueReset();
  snprintf(RecordFormatName, sizeof RecordFormatName, "MP3 64K");
  UseFolders(1);
  FreeUnits[folder[0]] = 1 << 20;
  RecordStartAll(32000, RecordFormatName);
  if (!RecordStream(0)->mp3.handle) GTEST_SKIP() << "no MP3 encoder library on this machine";
  HourRotate(At(10, 0, 0, 100));
  ASSERT_NE(RecordFile(0)->file, nullptr);
  TestPump([](const Msg& m) {
    if (m.type == MSG_DEVICE) StreamOnDeviceMessage(m);
    return false;
  }, 1000);
  std::string ten = folder[0] + "20080704_10.PCM";
  uintmax_t before = std::filesystem::file_size(ten);
  FreeUnits[folder[0]] = 0;
  HourRotate(At(11, 0, 0, 100));
  EXPECT_EQ(RecordFile(0)->file, nullptr);
  EXPECT_GT(std::filesystem::file_size(ten), before) << "the encoder's last frames were not flushed";
  RecordClose(0);
  SoundSimReset();
  SoundDevices = SoundDeviceTable{};
  MsgQueueReset();
}

// Loggers recording to one volume share its free space: each takes an hour's kilobytes of it
// every hour. Those on another volume, without a file or not set to record take none.
TEST_F(HourStoreTest, HoursLeftCountEveryLoggerRecordingToTheVolume) {
  const int32_t saved = KBytesPerHour;
  KBytesPerHour = 1000;
  const uint32_t freeKB = 8 * 1000 * 100;
  std::string other = "/dev/shm/";
  uint64_t rootId = 0, otherId = 0;
  ASSERT_EQ(FileVolumeId(root.c_str(), nullptr, &rootId), 0);
  const bool otherVolume = FileVolumeId(other.c_str(), nullptr, &otherId) == 0 && otherId != rootId;
  other += "kv_hours_" + std::to_string(getpid()) + "/";
  std::filesystem::create_directory(other);
  auto open = [&](int logger, const std::string& where) {
    HourFile& hf = LoggerAudio[logger].hourFile;
    snprintf(hf.path, sizeof hf.path, "%sh%d.PCM", where.c_str(), logger);
    hf.file = FileOpen(hf.path, FILE_CREATE);
    ASSERT_NE(hf.file, nullptr);
    Loggers[logger].recording = true;
  };
  EXPECT_EQ(HourStoreHoursLeft(folder[0].c_str(), freeKB), 800) << "no file open: one logger's hours";
  for (int i = 0; i < LOGGER_COUNT; i++) open(i, folder[i % 4]);
  // Eight loggers in four folders of one volume: an eighth of the hours, whichever folder.
  for (int f = 0; f < 4; f++) EXPECT_EQ(HourStoreHoursLeft(folder[f].c_str(), freeKB), 100) << folder[f];
  Loggers[5].recording = false;  // its file open, but it no longer records
  EXPECT_EQ(HourStoreHoursLeft(folder[1].c_str(), freeKB), 114);
  HourFileClose(&LoggerAudio[6].hourFile);  // no file: nothing stored now
  EXPECT_EQ(HourStoreHoursLeft(folder[1].c_str(), freeKB), 133);
  if (otherVolume) {
    HourFileClose(&LoggerAudio[7].hourFile);
    open(7, other);
    EXPECT_EQ(HourStoreHoursLeft(folder[0].c_str(), freeKB), 160) << "five loggers on the root's volume";
    EXPECT_EQ(HourStoreHoursLeft(other.c_str(), freeKB), 800) << "logger 7 alone on its own";
  }
  KBytesPerHour = 0;
  EXPECT_EQ(HourStoreHoursLeft(folder[0].c_str(), freeKB), -1) << "the hour's size unknown";
  KBytesPerHour = saved;
  for (int i = 1; i < LOGGER_COUNT; i++) HourFileClose(&LoggerAudio[i].hourFile);
  std::filesystem::remove_all(other);
}
