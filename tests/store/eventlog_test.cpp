// The event log file: the written layout, the three read layouts, history lines, the round
// trip, the back-dated time after midnight and the safe rewrite.
#include "store/eventlog.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

#include "store/store_fixture.h"

namespace {

// The loader must give this day number for the date beside it. The day after is kDay + 1, which
// the midnight test relies on.
const int32_t kDay = 733607;  // 2008-07-04
const char kMarkerText[] = "- - NEW Hour - - D:\\LOG\\20080704_10.PCM";

// Gives logger 0 the log name k.dat in the test's own directory. Tests log events or load a
// hand-written file, then compare the records, the formatted text and the bytes on disk.
class EventLogTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    SetText(Loggers[0].logFileName, Path("k.dat").c_str());
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so the test would go on
  // with the clock unchanged.
  static void SetClock(int y, int mo, int d, int h, int mi, int s) {
    ASSERT_EQ(ClockSetVirtual(ClockLocal{y, mo, d, h, mi, s, 0}), 0);
  }
  static std::string Formatted() {
    std::string s;
    EventLogFormat(&s);
    return s;
  }
  // Loads body (with its first line) as the event log of logger 0.
  void Load(const std::string& content) {
    Write("k.dat", content);
    ASSERT_EQ(EventLogLoad(0), 0);
  }
  // Returns pointers to the list's own records in list order, newest first. The file has the same
  // order, so v[0] is the first event line of a loaded log.
  static std::vector<EventRecord*> Records() {
    std::vector<EventRecord*> v;
    for (EventRecord* r = EventListHead(&Loggers[0].events); r; r = EventNext(r)) v.push_back(r);
    return v;
  }
  // The block lines of one history array, as the writer lays them out.
  static std::string Block(const char* key, const char* slot) {
    std::string s;
    // 240 slots at 32 a line give eight lines, starting at slots 0, 32 and so on up to 224; the
    // last holds 16. A line begins with its newline and ends in a space, so the caller must add
    // the final newline.
    for (int i = 0; i < 240; i++) {
      if (i % 32 == 0) s += "\n" + std::string(key) + " " + std::to_string(i) + " ";
      s += slot;
      s += " ";
    }
    return s;
  }
};

TEST_F(EventLogTest, FreshHourMarkerIsWrittenAsTheLayoutSays) {
  SetClock(2008, 7, 4, 10, 0, 0);
  EventLog(CHANNEL_ALL, kMarkerText, EVENT_NEW_HOUR);
  // Block starts with a newline of its own, so the "\n" before it leaves an empty line between the
  // event line and its history. Read as signed bytes, 80 is -128 and 81 is -127, so an unfilled
  // slot has its maximum below its minimum.
  std::string want = "VERSION 2.0\nEVNT 0000 000F 2008-07-04 10:00:00 " + std::string(kMarkerText) +
                     "\n" + Block("LMAX", "80") + Block("LMIN", "81") + Block("RMAX", "80") +
                     Block("RMIN", "81") + "\n";
  EXPECT_EQ(Formatted(), want);
  ASSERT_EQ(EventLogSave(), 0);
  EXPECT_EQ(Read("k.dat"), want);
  EXPECT_FALSE(TempLeft());
}

TEST_F(EventLogTest, EventLinesCarryCodeWordAndMask) {
  SetClock(2008, 7, 4, 10, 15, 0);
  EventLog(CHANNEL_LEFT, "L: Voice", EVENT_VOICE_MUSIC);
  // With no dead-air time the record is not back-dated, so its line shows the clock's 10:15:00
  // like the other two.
  DeadAirTime = 0;
  EventLog(CHANNEL_LEFT, "L: Dead-Air Detected Left Channel", EVENT_DEAD_AIR_LEFT);
  // The fields are changed after logging, and the format must pick them up. The code word has one
  // hex digit per field, in the order colour, codeHigh, type, codeLow: C, 3, 7 and 5 give C375.
  EventRecord* odd = EventLog(CHANNEL_EXTERNAL, "E: CTS", EVENT_EXTERNAL);
  odd->colour = 0xC;
  odd->codeHigh = 0x3;
  odd->codeLow = 0x5;
  EXPECT_EQ(Formatted(),
            "VERSION 2.0\n"
            "EVNT C375 0008 2008-07-04 10:15:00 E: CTS\n"
            "EVNT 0010 0002 2008-07-04 10:15:00 L: Dead-Air Detected Left Channel\n"
            "EVNT 0090 0002 2008-07-04 10:15:00 L: Voice\n");
}

// One file content and the fields expected of the single record it must yield.
struct LineCase {
  const char* content;
  uint8_t type, channels, colour, codeHigh;
  uint32_t codeLow;
  int32_t day, ms;
  const char* text;
};

TEST_F(EventLogTest, ReadsTheThreeLayouts) {
  // The first line picks the layout. VERSION 2.0 has a code word and a mask, VERSION 1.0 has the
  // same without the EVNT word, and the other first lines here mean EVNT with no mask, where the
  // channels follow from the type: 3 gives 1, 4 gives 2, 8 gives 15. FAB5 splits into colour F,
  // codeHigh A, type B, codeLow 5. Mask 0104 keeps its low byte, 4, and a zero or absent mask
  // becomes 255. 10:15:00 is 36,900 seconds, so ms is 36900000. Cut-off lines still make a record,
  // with the absent parts read as 0.
  const LineCase cases[] = {
      {"VERSION 2.0\nEVNT 0010 0002 2008-07-04 10:15:00 L: Dead-Air\n", 1, 2, 0, 0, 0, kDay,
       36900000, "L: Dead-Air"},
      {"VERSION 2.0\nEVNT 0070 0000 2008-07-04 10:15:00 E: x\n", 7, 255, 0, 0, 0, kDay, 36900000,
       "E: x"},
      {"VERSION 2.0\nEVNT FAB5 0104 2008-07-04 00:00:01 t\n", 0xB, 4, 0xF, 0xA, 5, kDay, 1000, "t"},
      {"VERSION 1.0\n0050 0004 2008-07-04 23:59:59 R: Program Restored Right Channel\n", 5, 4, 0,
       0, 0, kDay, 86399000, "R: Program Restored Right Channel"},
      {"old file\nEVNT 0030 2008-07-04 10:15:00 S: Dead-Air Detected Stereo\n", 3, 1, 0, 0, 0,
       kDay, 36900000, "S: Dead-Air Detected Stereo"},
      {"\nEVNT 0040 2008-07-04 10:15:00 x\n", 4, 2, 0, 0, 0, kDay, 36900000, "x"},
      {"VERSION 2.1\nEVNT 0080 2008-07-04 10:15:00 x\n", 8, 15, 0, 0, 0, kDay, 36900000, "x"},
      {"VERSION 2.0\nEVNT 0010 0002 2008-07-04 10:15:00 ab\rcd\n", 1, 2, 0, 0, 0, kDay, 36900000,
       "ab"},
      {"VERSION 2.0\nEVNT    0010    0002 2008-07-04 10:15:00 z\n", 1, 2, 0, 0, 0, kDay, 36900000,
       "z"},
      {"VERSION 2.0\nEVNT 0010 0002 2008-07\n", 1, 2, 0, 0, 0, TimeDayOfDate(2008, 7, 0), 0, ""},
      {"VERSION 2.0\nEVNT\n", 0, 255, 0, 0, 0, TimeDayOfDate(0, 0, 0), 0, ""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.content);
    // Starts from a clean state, so that no case can lean on records left by the one before.
    ResetState();
    SetText(Loggers[0].logFileName, Path("k.dat").c_str());
    Load(c.content);
    std::vector<EventRecord*> v = Records();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]->type, c.type);
    EXPECT_EQ(v[0]->channels, c.channels);
    EXPECT_EQ(v[0]->colour, c.colour);
    EXPECT_EQ(v[0]->codeHigh, c.codeHigh);
    EXPECT_EQ(v[0]->codeLow, c.codeLow);
    EXPECT_EQ(v[0]->time.day, c.day);
    EXPECT_EQ(v[0]->time.ms, c.ms);
    EXPECT_STREQ(v[0]->text, c.text);
    // Only hour markers, type 0, own a level history; the other types must get a null pointer.
    EXPECT_EQ(EventLevels(v[0]) != nullptr, c.type == 0);
  }
}

TEST_F(EventLogTest, TextIsCutAt63Characters) {
  Load("VERSION 2.0\nEVNT 0070 0008 2008-07-04 10:15:00 " + std::string(200, 'E') + "\n");
  // The surplus is dropped with its line and must not turn up as a second record.
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(std::string(Records()[0]->text), std::string(63, 'E'));
}

TEST_F(EventLogTest, HistoryLines) {
  // History lines belong to the marker read last, here the 10:00 one. The start slot takes C
  // prefixes: 0x10 is 16 and 010 is octal 8. Values are hex and cut to a signed byte. LMAX 230
  // offers twelve values for the ten slots left, so 0B and 0C are dropped. Start slots 240 and -1
  // lie outside the array, and those lines are ignored.
  Load("VERSION 2.0\n"
       "LMAX 0 11 22 33\n"  // before any hour marker: ignored
       "EVNT 0000 000F 2008-07-04 11:00:00 - - NEW Hour - - b\n"
       "EVNT 0010 0002 2008-07-04 10:30:00 L: Dead-Air\n"
       "EVNT 0000 000F 2008-07-04 10:00:00 - - NEW Hour - - a\n"
       "\n"
       "LMAXIMUM 0 01\n"  // starts with LMAX; "IMUM" is no number, so every slot reads 0
       "LMAX 230 01 02 03 04 05 06 07 08 09 0A 0B 0C\n"
       "LMIN 0x10 F1 80 7F\n"
       "RMAX 010 -1 0x1F 1FF\n"
       "RMIN 240 01\n"
       "RMIN -1 01\n"
       "RMIN 5 01 zz 02\n");
  std::vector<EventRecord*> v = Records();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(CurrentHourMarker, v[0]);  // the newest marker in the file
  LevelHistory* newest = EventLevels(v[0]);
  LevelHistory* h = EventLevels(v[2]);
  ASSERT_NE(h, nullptr);
  // Zeros here also show that neither the early LMAX line nor the later ones reached the 11:00
  // marker.
  for (int i = 0; i < LEVEL_SLOTS; i++) {
    ASSERT_EQ(newest->leftMax[i], 0);  // loaded markers have no no-data pattern
    ASSERT_EQ(newest->rightMin[i], 0);
  }
  EXPECT_EQ(h->leftMax[229], 0);
  EXPECT_EQ(h->leftMax[230], 1);
  EXPECT_EQ(h->leftMax[239], 10);
  EXPECT_EQ(h->leftMax[0], 0);
  // F1 is 241 unsigned and 241 - 256 = -15 as a signed byte; 80 and 7F are the two ends of the
  // range.
  EXPECT_EQ(h->leftMin[16], -15);
  EXPECT_EQ(h->leftMin[17], -128);
  EXPECT_EQ(h->leftMin[18], 127);
  EXPECT_EQ(h->rightMax[8], -1);
  EXPECT_EQ(h->rightMax[9], 0x1F);
  // 1FF keeps its low byte FF, which is -1, the same result as the literal -1 in slot 8.
  EXPECT_EQ(h->rightMax[10], -1);
  // A slot that is no hex number reads as 0 and so does every slot after it.
  EXPECT_EQ(h->rightMin[5], 1);
  for (int i = 6; i < LEVEL_SLOTS; i++) ASSERT_EQ(h->rightMin[i], 0) << i;
  // The lines starting at 240 and -1 must not wrap round or be moved into slot 0.
  EXPECT_EQ(h->rightMin[0], 0);
}

TEST_F(EventLogTest, RestartAfterLoadingTheSameHour) {
  Load("VERSION 2.0\nEVNT 0070 0008 2008-07-04 10:20:00 E: x\n"
       "EVNT 0000 000F 2008-07-04 10:00:00 " + std::string(kMarkerText) + "\n\nLMAX 0 05\n");
  // Loading sets the current marker even though a newer event stands above it in the file.
  EventRecord* loaded = CurrentHourMarker;
  ASSERT_NE(loaded, nullptr);
  SetClock(2008, 7, 4, 10, 30, 0);
  // The clock is still in the hour of the loaded marker, so the request for a new hour yields a
  // restart record, which has no history, and the loaded marker stays current.
  EventRecord* r = EventLog(CHANNEL_ALL, kMarkerText, EVENT_NEW_HOUR);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type, EVENT_RESTART);
  EXPECT_EQ(r->channels, CHANNEL_ALL);
  EXPECT_STREQ(r->text, " - - Restart - -");
  EXPECT_EQ(EventLevels(r), nullptr);
  EXPECT_EQ(CurrentHourMarker, loaded);  // its history goes on filling
  EXPECT_EQ(EventLevels(loaded)->leftMax[0], 5);
  EXPECT_EQ(HighlightedEvent, r);
  // The restart text begins with a space of its own, hence two spaces after the time. Type 0xA
  // gives the code word 00A0.
  EXPECT_NE(Formatted().find("\nEVNT 00A0 000F 2008-07-04 10:30:00  - - Restart - -\n"),
            std::string::npos);
}

TEST_F(EventLogTest, VersionOneHasNoHistoryLines) {
  Load("VERSION 1.0\n0000 000F 2008-07-04 10:00:00 - - NEW Hour - - a\nLMAX 0 01 02\n");
  std::vector<EventRecord*> v = Records();
  ASSERT_EQ(v.size(), 2u);  // the LMAX line is read as an event line
  EXPECT_EQ(EventLevels(v[0])->leftMax[0], 0);
}

TEST_F(EventLogTest, ALogThatExistsButCannotBeReadIsKeptAside) {
  // A regular file without read permission, loaded by a child that is no longer root (file
  // modes do not stop root, who runs the tests).
  std::string name = Path("k.dat");
  Write("k.dat", "VERSION 2.0\n");
  ASSERT_EQ(chmod(name.c_str(), 0), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);  // the child renames inside it
  SetText(Loggers[0].logFileName, name.c_str());
  // The child gives up root for good, so the load runs there and the parent stays able to clean
  // up. Console text lands in the child's copy of memory, so the child checks it and reports by
  // exit status: 3 for privileges not dropped, 4 for a wrong result.
  pid_t pid = fork();
  if (pid == 0) {
    // The group must go first, because a process that has given up root may no longer change it.
    // _exit keeps the child from running the test program's exit handlers.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    _exit(EventLogLoad(0) == 1 && ConsoleHas("cannot be read; kept as <") ? 0 : 4);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot drop root here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat st;
  EXPECT_EQ(stat((name + ".unreadable").c_str(), &st), 0) << "the old log was not kept aside";
  EXPECT_NE(lstat(name.c_str(), &st), 0) << "the old log still stands where the save writes";
  // A log that simply does not exist moves nothing.
  SetText(Loggers[0].logFileName, Path("missing.dat").c_str());
  // A missing log returns 1 just as an unreadable one does; only the file system shows the
  // difference.
  EXPECT_EQ(EventLogLoad(0), 1);
  EXPECT_NE(lstat(Path("missing.dat.unreadable").c_str(), &st), 0);
}

// A folder, FIFO or socket where the log should be is not moved aside and never replaced.
TEST_F(EventLogTest, ALogPathThatIsNoRegularFileIsLeftAlone) {
  std::string socketName = Path("s.dat");
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, because the copy below includes the terminating zero.
  ASSERT_LT(socketName.size(), sizeof addr.sun_path);
  memcpy(addr.sun_path, socketName.c_str(), socketName.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::filesystem::create_directory(Path("folder"));
  ASSERT_EQ(mkfifo(Path("f.dat").c_str(), 0644), 0);
  for (const std::string& name : {Path("folder"), Path("f.dat"), socketName}) {
    SCOPED_TRACE(name);
    // Clears the message of the previous name, so the one checked below must come from this load.
    ConsoleClear();
    SetText(Loggers[0].logFileName, name.c_str());
    EXPECT_EQ(EventLogLoad(0), 1);
    EXPECT_TRUE(ConsoleHas("is not a regular file"));
    EXPECT_EQ(EventLogSave(), 1);
    struct stat st;
    EXPECT_NE(lstat((name + ".unreadable").c_str(), &st), 0);
    // This call must succeed and comes last, since the file type check reads the st it fills.
    EXPECT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << "replaced by a file";
  }
  close(fd);
}

TEST_F(EventLogTest, NoNameOrNoFileLoadsAndSavesNothing) {
  // An empty name, or one starting with a space, 0x1F or 0xFF, counts as no name. Saving then
  // returns -1, distinct from the 1 of a save that failed.
  for (const char* name : {"", " k.dat", "\x1Fk.dat", "\xFFk.dat"}) {
    SCOPED_TRACE(name);
    SetText(Loggers[0].logFileName, name);
    EXPECT_EQ(EventLogLoad(0), 1);
    EXPECT_EQ(EventLogSave(), -1);
  }
  SetText(Loggers[0].logFileName, Path("missing.dat").c_str());
  EXPECT_EQ(EventLogLoad(0), 1);
  EXPECT_EQ(EventListHead(&Loggers[0].events), nullptr);
  // The logger index is limited to 0-7.
  SetText(Loggers[7].logFileName, Path("k.dat").c_str());
  Write("k.dat", "VERSION 2.0\nEVNT 0070 0008 2008-07-04 10:15:00 E: x\n");
  // Index 12 ends at logger 7, so it is clamped and not masked: 12 & 7 would be 4.
  EXPECT_EQ(EventLogLoad(12), 0);
  EXPECT_NE(EventListHead(&Loggers[7].events), nullptr);
}

TEST_F(EventLogTest, SaveLoadSaveIsIdentical) {
  SetClock(2008, 7, 3, 23, 0, 0);
  EventLog(CHANNEL_ALL, "- - NEW Hour - - /rec/20080703_23.PCM", EVENT_NEW_HOUR);
  LevelHistory* h = EventLevels(CurrentHourMarker);
  ASSERT_NE(h, nullptr);
  // The casts wrap, so both signs and the extremes are written. leftMax runs from -100 to 127 and
  // goes on at -128 from slot 228; rightMin falls from 0 to -128 and goes on at 127 from slot 129.
  for (int i = 0; i < LEVEL_SLOTS; i++) {
    h->leftMax[i] = static_cast<int8_t>(i - 100);
    h->rightMin[i] = static_cast<int8_t>(-i);
  }
  SetClock(2008, 7, 3, 23, 30, 5);
  EventLog(CHANNEL_RIGHT, "R: Music", EVENT_VOICE_MUSIC);
  // Mask 0 is the edge case: 0000 in a file reads back as 255, and the text before and after
  // loading must still agree.
  EventLog(0, "E: Line 2", EVENT_EXTERNAL);
  SetClock(2008, 7, 4, 0, 0, 0);
  EventLog(CHANNEL_ALL, "- - NEW Hour - - /rec/20080704_00.PCM", EVENT_NEW_HOUR);
  ASSERT_EQ(EventLogSave(), 0);
  std::string first = Read("k.dat");
  // Clears memory, so that the second text can come only from the file.
  ResetState();
  SetText(Loggers[0].logFileName, Path("k.dat").c_str());
  ASSERT_EQ(EventLogLoad(0), 0);
  EXPECT_EQ(Formatted(), first);
  ASSERT_EQ(EventLogSave(), 0);
  EXPECT_EQ(Read("k.dat"), first);
}

TEST_F(EventLogTest, DeadAirBackDatedPastMidnightKeepsItsDayGroup) {
  SetClock(2008, 7, 4, 23, 0, 0);
  EventLog(CHANNEL_ALL, "- - NEW Hour - - /rec/20080704_23.PCM", EVENT_NEW_HOUR);
  SetClock(2008, 7, 5, 0, 0, 0);
  EventLog(CHANNEL_ALL, "- - NEW Hour - - /rec/20080705_00.PCM", EVENT_NEW_HOUR);
  SetClock(2008, 7, 5, 0, 0, 1);
  EventRecord* dead = EventLog(CHANNEL_LEFT, "L: Dead-Air Detected Left Channel", 1);
  SetClock(2008, 7, 5, 0, 0, 2);
  EventLog(CHANNEL_LEFT, "L: Voice", EVENT_VOICE_MUSIC);
  // The clock stood at 1000 ms and the record was moved back 2500 ms. The day is not changed; the
  // time goes below zero instead.
  ASSERT_EQ(dead->time.ms, -1500);
  EventList* list = &Loggers[0].events;
  // Day counts and day order are noted before the reset, to compare with the reloaded list.
  int days = EventListCountDays(list, nullptr);
  int before = EventListCountDays(list, dead);
  std::vector<int32_t> order;
  for (EventRecord* r : Records()) order.push_back(r->time.day);

  std::string text = Formatted();
  // The file has no form for a time before midnight, so -1500 is written as 00:00:00 of the same
  // day.
  EXPECT_NE(text.find("EVNT 0010 0002 2008-07-05 00:00:00 L: Dead-Air"), std::string::npos);
  EXPECT_EQ(text.find(":-"), std::string::npos);
  // A hyphen counts as a minus sign when a digit follows and none precedes. Dates such as
  // 2008-07-05 have a digit before the hyphen, and marker text has a space after it.
  for (size_t i = 1; i + 1 < text.size(); i++) {  // no negative number anywhere
    bool negative = text[i] == '-' && isdigit(static_cast<unsigned char>(text[i + 1])) &&
                    !isdigit(static_cast<unsigned char>(text[i - 1]));
    ASSERT_FALSE(negative) << text.substr(i - 20, 40);
  }
  ASSERT_EQ(EventLogSave(), 0);

  ResetState();
  SetText(Loggers[0].logFileName, Path("k.dat").c_str());
  ASSERT_EQ(EventLogLoad(0), 0);
  std::vector<EventRecord*> v = Records();
  ASSERT_EQ(v.size(), 4u);
  EXPECT_STREQ(v[1]->text, "L: Dead-Air Detected Left Channel");
  EXPECT_EQ(v[1]->time.day, kDay + 1);
  // The 1.5 seconds before midnight are lost in the file, but the day survives, and with it the
  // grouping.
  EXPECT_EQ(v[1]->time.ms, 0);
  EXPECT_EQ(EventListCountDays(list, nullptr), days);
  EXPECT_EQ(EventListCountDays(list, v[1]), before);
  for (size_t i = 0; i < v.size(); i++) EXPECT_EQ(v[i]->time.day, order[i]) << i;
  // Still ordered before the later events of its day.
  EXPECT_FALSE(TimeGreater(v[1]->time, v[0]->time));
  EXPECT_EQ(Formatted(), text);
}

TEST_F(EventLogTest, FailedSaveKeepsTheOldFile) {
  Write("k.dat", "VERSION 2.0\nold\n");
  SetClock(2008, 7, 4, 10, 0, 0);
  // The text must outgrow the 4096 bytes allowed below. The history slots of one marker alone take
  // 4 * 240 * 3 = 2880 bytes.
  for (int i = 0; i < 20; i++) EventLog(CHANNEL_ALL, "- - NEW Hour - - x", EVENT_NEW_HOUR);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with an
  // error the save can handle.
  auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so it can be raised again afterwards.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int rc = EventLogSave();
  // The limit and handler are restored before the checks, so that other writes of the test program
  // are not cut short.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(Read("k.dat"), "VERSION 2.0\nold\n");
  EXPECT_FALSE(TempLeft());
  EXPECT_TRUE(ConsoleHas("k.dat"));
}

TEST_F(EventLogTest, ControlCharactersInATextCannotStartALine) {
  SetClock(2008, 7, 4, 10, 0, 0);
  EventLog(CHANNEL_ALL, "- - NEW Hour - - x", EVENT_NEW_HOUR);
  // Written raw, the second half would stand on a line of its own and load as history of a marker.
  EventLog(CHANNEL_EXTERNAL, "E: a\nLMAX 0 7F 7F", EVENT_EXTERNAL);
  std::string text = Formatted();
  // The text ends at the newline, and the marker's line follows directly. The loader cuts at a
  // control character too, as the "ab\rcd" case shows.
  EXPECT_NE(text.find("EVNT 0070 0008 2008-07-04 10:00:00 E: a\nEVNT 0000"), std::string::npos);
}

}  // namespace
