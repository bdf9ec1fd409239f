// The options window built headless and driven by input: typed fields and their arrow steps,
// texts the configuration file cannot carry, the format and rate lists, the device-list keys,
// each change read back from the configuration file that was saved at once.
#include "ui/options.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "model/logger.h"
#include "model/timestamp.h"
#include "audio/devices.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/gfx.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/window.h"
#include "store/config.h"
#include "support/console_util.h"
#include "support/ui_util.h"
#include "ui/mainwindow.h"

namespace fs = std::filesystem;

namespace {

// Feeds clicks, keys and characters to the options window, drains the message queue, then compares
// three things: the global settings, the text in the fields and the saved configuration file. Each
// test runs in its own temporary directory under a fixed virtual clock, with loggers, settings and
// the device table reset before and after. Tests fill the device table or preset a setting before
// opening the window, then act through the fixture's helpers. Swallow is the message handler for
// the task and the main window, and simply replies to what it gets.
int32_t Swallow(Window*, Msg* m) {
  MsgReply(m);
  return MSG_RESULT_REPLIED;
}

class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MsgQueueReset();
    ClockLocal start{2026, 12, 18, 10, 0, 0, 0};
    ASSERT_EQ(ClockSetVirtual(start), 0);
    LoggerInitAll();
    ConfigSettingsInit();
    // The device table starts empty; a test that needs cards calls Devices before Open.
    SoundDevices = SoundDeviceTable{};
    ConsoleSetEcho(false);
    ConsoleClear();
    ToolkitOptions opt;
    opt.headless = true;
    ASSERT_EQ(ToolkitInit(opt), 0);
    FontOpen(1, FontSpec{});
    MsgProcTaskSet(Swallow);
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer, and pattern
    // holds the real directory name afterwards.
    std::string pattern = (fs::temp_directory_path() / "kv-options-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    tmp = pattern;
    old = fs::current_path();
    // From here on a relative CONFIG_FILE_NAME resolves inside the temporary directory, so saving
    // does not touch a file in the directory the tests were started from.
    fs::current_path(tmp);
    snprintf(Loggers[0].logFileName, LOGGER_PATH_SIZE, "kestrivon.dat");
    snprintf(Loggers[0].storagePaths[0], LOGGER_PATH_SIZE, "audio/");
  }
  // The window goes before the toolkit it was built with, and the working directory is restored
  // before the temporary one is deleted, so the process is never left in a directory that no
  // longer exists.
  void TearDown() override {
    OptionsWindowClose();
    ToolkitCloseDown();
    FontCloseAll();
    MsgQueueReset();
    ClockSetReal();
    fs::current_path(old);
    fs::remove_all(tmp);
    SoundDevices = SoundDeviceTable{};
    LoggerInitAll();
    ConfigSettingsInit();
  }
  // The check for null does not stop the test, so a null window can be returned to the caller.
  Window* Open() {
    OptionsWindowOpen();
    Window* w = OptionsWindowGet();
    EXPECT_NE(w, nullptr);
    return w;
  }
  // Several gadgets may share an id, such as the D32K storage folders, and index picks among them
  // in list order. It is decremented only on an id match: with index 1 the first match lowers it
  // to 0 and the second is returned. The parameter type admits only four-letter ids plus the
  // terminator.
  Gadget* Field(const char (&id)[5], int index = 0) {
    for (Gadget* g = OptionsWindowGet()->firstGadget; g; g = g->next)
      if (g->id == GadgetId(id) && index-- == 0) return g;
    ADD_FAILURE() << "no field " << id;
    return nullptr;
  }
  // Clicks the centre of the gadget and drains the queue, so the effect of the click is complete
  // when this returns.
  void Press(Gadget* g, int button = 1) {
    int x = g->x + g->w / 2, y = g->y + g->h / 2;
    InputButton(OptionsWindowGet(), x, y, button, true, 0);
    InputButton(OptionsWindowGet(), x, y, button, false, 0);
    TestDrain();
  }
  // Clicks the field, replaces its text with what and ends the entry with the key.
  void Type(Gadget* g, const char* what, uint16_t key = VK_RETURN) {
    Press(g);
    // The click may leave the caret anywhere in the text, so both directions are deleted. This
    // clears up to 300 characters on either side.
    for (int i = 0; i < 300; i++) InputKey(nullptr, VK_BACK, true, 0), InputKey(nullptr, VK_DELETE, true, 0);
    // The cast to uint8_t keeps bytes above 127 from turning into negative character codes.
    for (const char* p = what; *p; p++) InputChar(nullptr, uint8_t(*p), 0);
    InputKey(nullptr, key, true, 0);
    TestDrain();
  }
  // The line of the saved configuration file that starts with key ("" when none).
  std::string Saved(const char* key) {
    // The file is opened afresh on each call, so the answer is what is on disk now. Only the first
    // line with the prefix is returned: "CARD" gives the first device, and a longer key is needed
    // for another one.
    std::ifstream in(CONFIG_FILE_NAME);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(key, 0) == 0) return line;
    return "";
  }
  void Devices(int n) {
    SoundDevices.count = n;
    for (int i = 0; i < n; i++) {
      SoundDevice& d = SoundDevices.entries[i];
      snprintf(d.caps.name, sizeof d.caps.name, "Card %d", i);
      // Even entries are inputs and odd ones are not: of three devices, 0 and 2 carry
      // SOUNDDEV_INPUT.
      d.flags = SOUNDDEV_PRESENT | SOUNDDEV_ENABLED | (i % 2 ? 0u : uint32_t(SOUNDDEV_INPUT));
      d.deviceId = i;
      d.maxOpens = 1;
    }
  }
  fs::path tmp, old;
};

TEST_F(OptionsTest, OpensOnceWithEveryFieldShowingItsSetting) {
  Devices(3);
  SoundDevices.entries[2].flags &= ~uint32_t(SOUNDDEV_PRESENT);
  Window* w = Open();
  OptionsWindowOpen();
  EXPECT_EQ(OptionsWindowGet(), w) << "a second open keeps the one window";
  EXPECT_STREQ(w->title, "Kestrivon Config 2.7");
  EXPECT_EQ(w->w, 640);
  EXPECT_EQ(w->h, 410);
  // Window y grows upwards, so a row's y is the inner height minus its distance from the top. The
  // folder rows are 20 apart: the first at 80 puts the fourth at 80 + 3 * 20 = 140.
  int top = WindowInnerHeight(w);
  // The id is an array of five characters rather than a pointer, so that it can be passed to
  // Field.
  struct Case { const char id[5]; int index, x, dy, wd; const char* text; };
  const Case CASES[] = {
      {"AIRT", 0, 120, 30, 32, "5"},    {"AIRL", 0, 212, 30, 32, "-15"},
      {"DPTH", 0, 120, 60, 256, "kestrivon.dat"}, {"SDAY", 0, 426, 60, 24, "35"},
      {"D32K", 0, 120, 80, 256, "audio/"}, {"D32K", 3, 120, 140, 256, ""},
      {"FORM", 0, 120, 160, 256, "MP3 64K"}, {"RATE", 0, 426, 160, 56, "32000"},
      {"COMN", 0, 120, 180, 256, "COM1"}, {"COMR", 0, 426, 180, 56, "9600"},
      {"COMT", 0, 120, 200, 56, "100"},  {"COMC", 0, 320, 200, 56, "5"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.id);
    Gadget* g = Field(c.id, c.index);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->x, c.x);
    EXPECT_EQ(g->y, top - c.dy);
    EXPECT_EQ(g->w, c.wd);
    EXPECT_STREQ(g->text, c.text);
  }
  std::string png = (tmp / "options.png").string();
  EXPECT_EQ(WindowSnapshot(w, png.c_str()), 0);
  OptionsWindowClose();
  EXPECT_EQ(OptionsWindowGet(), nullptr);
}

// A stable port name (/dev/serial/by-id/...) is longer than 31 characters: the window neither
// cuts the loaded one nor refuses a long one typed in.
TEST_F(OptionsTest, LongPortNamesAreKeptAndTakenWhole) {
  const char* loaded = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9GZ3XQ1-if00-port0";
  snprintf(ComPortName, sizeof ComPortName, "%s", loaded);
  Open();
  // Checked before anything is typed, so a cut here can only come from opening the window.
  EXPECT_STREQ(ComPortName, loaded) << "opening the window cut the setting";
  EXPECT_STREQ(Field("COMN")->text, loaded);
  const char* typed = "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0";
  Type(Field("COMN"), typed);
  EXPECT_STREQ(ComPortName, typed);
  EXPECT_EQ(Saved("COMM"), std::string("COMM 9600 {") + typed + "}");
}

TEST_F(OptionsTest, TypedEntriesAreSavedAtOnceAndArrowsStepWithinTheirBounds) {
  Open();
  Type(Field("AIRT"), "119");
  // The setting is in tenths of a second while the field and the file use seconds: 119 becomes
  // 1190.
  EXPECT_EQ(DeadAirTime, 1190);
  EXPECT_EQ(Saved("DAIR"), "DAIR 119 -15");
  // The arrow first takes the typed text and then steps it, so 119 with Up gives 120, or 1200
  // tenths.
  Type(Field("AIRT"), "119", VK_UP);
  EXPECT_EQ(DeadAirTime, 1200);
  EXPECT_STREQ(Field("AIRT")->text, "120");
  EXPECT_EQ(Saved("DAIR"), "DAIR 120 -15") << "a step is saved as well";
  Type(Field("AIRT"), "120", VK_UP);
  EXPECT_EQ(DeadAirTime, 1200) << "120 s is the top of the arrows";
  Type(Field("AIRL"), "25");
  EXPECT_EQ(DeadAirLevel, -15) << "a positive number is the record volume, not the level";
  Type(Field("AIRL"), "-20", VK_DOWN);
  EXPECT_EQ(DeadAirLevel, -20) << "Down stops at -20";
  Type(Field("SDAY"), "12");
  EXPECT_EQ(StorageTime.day, 12);
  // The two numbers are days and hours; a plain day count leaves the hours at 0.
  EXPECT_EQ(Saved("HSTY"), "HSTY 12 0");
  Type(Field("COMR"), "19200");
  Type(Field("COMT"), "7");
  Type(Field("COMC"), "9");
  // Speed and port name share the COMM line, so changing either one must carry the other along
  // unchanged.
  EXPECT_EQ(Saved("COMM"), "COMM 19200 {COM1}");
  EXPECT_EQ(Saved("PULS"), "PULS 70 9");
  Type(Field("COMN"), "kv-port3");
  EXPECT_EQ(Saved("COMM"), "COMM 19200 {kv-port3}");
  // The index counts from 0 but the console message from 1, so index 1 is announced as folder 2.
  Type(Field("D32K", 1), "/srv/audio2/");
  EXPECT_STREQ(Loggers[0].storagePaths[1], "/srv/audio2/");
  // The window says when a new folder takes effect.
  EXPECT_TRUE(ConsoleHas("Storage folder 2 is now </srv/audio2/>: used from the next hour"));
  EXPECT_NE(strstr(Field("D32K", 1)->help, "from the next hour"), nullptr);
  // Formatting the live settings and comparing the whole text also catches a setting that changed
  // without being saved, which the single-line checks above could miss.
  std::string cfg;
  ConfigFormat(&cfg);
  std::ifstream in(CONFIG_FILE_NAME);
  std::stringstream file;
  file << in.rdbuf();
  EXPECT_EQ(file.str(), cfg) << "the file holds every setting as it is now";
}

// A storage time of no hours would purge the hour file being recorded and trim every event at the
// next hour: the window keeps the limits the configuration file has (days 0-100, at least two
// hours when the days are 0), so the live setting is also what a restart reads back.
TEST_F(OptionsTest, StorageDaysKeepTheCurrentHourAndTheOneBefore) {
  Open();
  struct Case { const char* typed; uint16_t key; int32_t days, hours; const char* saved; };
  const Case CASES[] = {
      {"0", VK_RETURN, 0, 2, "HSTY 0 2"},   {"-3", VK_RETURN, 0, 2, "HSTY 0 2"},
      {"1", VK_DOWN, 0, 2, "HSTY 0 2"},     {"0", VK_DOWN, 0, 2, "HSTY 0 2"},
      {"250", VK_RETURN, 250, 0, "HSTY 250 0"}, {"450", VK_RETURN, 400, 0, "HSTY 400 0"},
      {"7", VK_RETURN, 7, 0, "HSTY 7 0"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.typed);
    StorageTime = TimeMake(35, 0);
    Type(Field("SDAY"), c.typed, c.key);
    EXPECT_EQ(StorageTime.day, c.days);
    EXPECT_EQ(StorageTime.ms, c.hours * int32_t(TIME_MS_PER_HOUR));
    EXPECT_EQ(Saved("HSTY"), c.saved);
  }
}

TEST_F(OptionsTest, TextsTheFileCannotCarryBackAreRefusedAndPutBack) {
  Open();
  // A valid name other than the default COM1 is set first, so a refused entry must bring back the
  // previous text and not merely the default.
  Type(Field("COMN"), "kv-port9");
  // The file wraps names in braces, so unpaired ones would break the line: a stray closing brace,
  // an unclosed opening one, and a proper pair followed by one closing brace too many.
  const char* BAD[] = {"tty}S1", "{tty", "a{b}}c"};
  for (const char* bad : BAD) {
    SCOPED_TRACE(bad);
    // Clearing here ties the console message to this entry rather than to an earlier one in the
    // list.
    ConsoleClear();
    Type(Field("COMN"), bad);
    EXPECT_STREQ(ComPortName, "kv-port9");
    EXPECT_STREQ(Field("COMN")->text, "kv-port9");
    EXPECT_EQ(Saved("COMM"), "COMM 9600 {kv-port9}");
    EXPECT_TRUE(ConsoleHas("cannot be saved"));
  }
  Type(Field("DPTH"), "log{1}.dat");
  EXPECT_STREQ(Loggers[0].logFileName, "log{1}.dat") << "paired braces are carried";
  Type(Field("D32K", 2), "bad}dir/");
  EXPECT_STREQ(Loggers[0].storagePaths[2], "");
  // What was saved loads back to what the window shows.
  LoggerInitAll();
  // With the settings back at their defaults, the values checked after loading can only have come
  // from the file.
  ConfigSettingsInit();
  ASSERT_EQ(ConfigLoad(), 0);
  EXPECT_STREQ(ComPortName, "kv-port9");
  EXPECT_STREQ(Loggers[0].logFileName, "log{1}.dat");
}

TEST_F(OptionsTest, FormatAndRateComeFromTheirLists) {
  Open();
  // The keys are supplied before the click because the list opens, and needs them, while Press is
  // still running.
  TestKeysPlay({VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN});  // from MP3 64K to MP3 128K
  Press(Field("FORM"));
  EXPECT_STREQ(RecordFormatName, "MP3 128K");
  EXPECT_EQ(Saved("FMAT"), "FMAT 32000 {MP3 128K}");
  EXPECT_STREQ(Field("FORM")->text, "MP3 128K");
  // With the file gone, its reappearance in the loop below would betray a needless save.
  fs::remove(CONFIG_FILE_NAME);
  struct Case { std::vector<uint16_t> keys; };
  const Case NOTHING[] = {{{VK_END, VK_RETURN}},    // an empty row
                          {{VK_RETURN}},            // the format in use
                          {{VK_DOWN, VK_ESCAPE}}};  // dismissed
  for (const Case& c : NOTHING) {
    TestKeysPlay(c.keys);
    Press(Field("FORM"));
    EXPECT_STREQ(RecordFormatName, "MP3 128K");
    EXPECT_FALSE(fs::exists(CONFIG_FILE_NAME)) << "nothing changed, nothing saved";
  }
  // One step down from 32000 is 44100; the format chosen earlier must survive in the shared FMAT
  // line.
  TestKeysPlay({VK_DOWN, VK_RETURN});
  Press(Field("RATE"));
  EXPECT_EQ(RecordSampleRate, 44100);
  EXPECT_STREQ(Field("RATE")->text, "44100");
  EXPECT_EQ(Saved("FMAT"), "FMAT 44100 {MP3 128K}");
}

TEST_F(OptionsTest, DeviceListKeysToggleMoveAndLimitEntries) {
  Devices(3);
  SoundDevices.entries[2].flags &= ~uint32_t(SOUNDDEV_PRESENT);
  Window* w = Open();
  // Each key is drained at once, so the checks between keys see its finished effect.
  auto key = [w](uint16_t vk, uint16_t q = 0) {
    InputKey(w, vk, true, q);
    TestDrain();
  };
  SoundDevices.selected = 0;
  // Shift with Down swaps entries 0 and 1 and the selection follows the moved card, so the keys
  // after this still act on Card 0.
  key(VK_DOWN, QUAL_LSHIFT);
  EXPECT_STREQ(SoundDevices.entries[1].caps.name, "Card 0") << "moved down with the cursor";
  EXPECT_EQ(SoundDevices.selected, 1);
  EXPECT_NE(Saved("CARD").find("{Card 1}"), std::string::npos) << Saved("CARD");
  key(VK_SPACE);
  EXPECT_FALSE(SoundDevices.entries[1].flags & SOUNDDEV_ENABLED);
  // The key is the full expected start of the line, so a missing line gives "" and fails. The
  // expected text is 20 characters long, and substr drops whatever follows it.
  EXPECT_EQ(Saved("CARD 0x11 1 {Card 0}").substr(0, 20), "CARD 0x11 1 {Card 0}") << "saved disabled";
  // Both plus keys count, taking the limit from 1 to 3. One minus gives 2, and five more must stop
  // at 1.
  key(VK_ADD);
  key(VK_OEM_PLUS);
  EXPECT_EQ(SoundDevices.entries[1].maxOpens, 3);
  key(VK_SUBTRACT);
  EXPECT_EQ(SoundDevices.entries[1].maxOpens, 2);
  for (int i = 0; i < 5; i++) key(VK_OEM_MINUS);
  EXPECT_EQ(SoundDevices.entries[1].maxOpens, 1) << "never below one stream";
  key(VK_DOWN);  // to the last row, which is not present
  key(VK_DOWN);
  EXPECT_EQ(SoundDevices.selected, 2) << "Down stops at the last row";
  // Taken before the keys, so the comparison covers the whole flag word and not just the enabled
  // bit.
  uint32_t absentFlags = SoundDevices.entries[2].flags;
  key(VK_SPACE);
  key(VK_ADD);
  EXPECT_EQ(SoundDevices.entries[2].flags, absentFlags) << "an absent entry stays as it is";
  EXPECT_EQ(SoundDevices.entries[2].maxOpens, 1);
  // On an absent entry the shifted arrow moves only the cursor: the selection goes from 2 to 1
  // while Card 2 stays where it is.
  key(VK_UP, QUAL_LSHIFT);
  EXPECT_STREQ(SoundDevices.entries[2].caps.name, "Card 2") << "an absent entry is not moved";
  EXPECT_EQ(SoundDevices.selected, 1);
}

TEST_F(OptionsTest, DeviceListShowsOnlyTheRowsThatFit) {
  Devices(SOUNDDEV_TABLE_SIZE);
  Window* w = Open();
  int rows = DeviceListDraw(w);
  EXPECT_GT(rows, 0);
  EXPECT_LT(rows, SOUNDDEV_TABLE_SIZE);
  Gadget* card = Field("CARD");
  // The first baseline lies 23 below the gadget's y, further ones 16 apart, and the last may not
  // fall below 11. With y = 194 they run from 171 down to 11, which is 160 / 16 + 1 = 11 rows.
  EXPECT_EQ(rows, (card->y - 23 - 11) / 16 + 1) << "rows while the baseline stays above 10";
}

// A logger's stream is drawn in the row below the cards; without one that row stays empty.
TEST_F(OptionsTest, DeviceListShowsTheLoggersStreamsBelowTheCards) {
  Devices(2);
  Window* w = Open();
  Gadget* card = Field("CARD");
  const int rowY = card->y - 23 - 16 * 2;  // the baseline of the row after the two cards
  auto band = [&] {
    DeviceListDraw(w);
    std::vector<uint32_t> px;
    for (int y = rowY - 2; y < rowY + 12; y++)
      for (int x = card->x; x < card->x + 400; x++) px.push_back(ImgGetPixel(WindowImg(w), x, y));
    return px;
  };
  std::vector<uint32_t> empty = band();
  EXPECT_EQ(std::count(empty.begin(), empty.end(), empty[0]), std::ptrdiff_t(empty.size())) << "nothing below the cards";
  snprintf(SoundDevices.streamUrls[3], SOUNDDEV_URL_SIZE, "http://radio.example/live");
  std::vector<uint32_t> shown = band();
  EXPECT_LT(std::count(shown.begin(), shown.end(), empty[0]), std::ptrdiff_t(shown.size() * 98 / 100))
      << "the stream's row has its text";
  SoundDevices.streamUrls[3][0] = '\0';
}

// Opened from the main window, the options window stands beside it (top edges level) rather
// than over it, and Escape closes it.
TEST_F(OptionsTest, OpensBesideTheMainWindowAndEscapeClosesIt) {
  ASSERT_EQ(MainWindowCreate(Swallow), 0);
  Window* main = MainWindowGet();
  Window* w = Open();
  int mx, my, ox, oy;
  WindowScreenPos(main, &mx, &my);
  WindowScreenPos(w, &ox, &oy);
  EXPECT_GE(ox, mx + main->w) << "it covers the main window";
  // Screen y also grows upwards, so the top edge is y plus height, and windows of different
  // heights can still be level.
  EXPECT_EQ(oy + w->h, my + main->h) << "top edges level";
  InputKey(w, VK_ESCAPE, true, 0);
  TestDrain();
  EXPECT_EQ(OptionsWindowGet(), nullptr);
  // TearDown closes only the options window, so the main window is removed here.
  MainWindowDelete();
}

// No band stays empty under the title, no label reaches into its field (three columns of the
// window's background before each field), and the mapper entries are named in words.
TEST_F(OptionsTest, LabelsClearTheirFieldsAndNoBandIsLeftEmpty) {
  Devices(1);
  SoundDevice& d = SoundDevices.entries[0];
  snprintf(d.caps.name, sizeof d.caps.name, "WINDOWS_PLAY_WAVE_MAPPER");
  d.deviceId = -1;
  // Present but without SOUNDDEV_ENABLED, so the row must end in " = DISABLED", the text measured
  // at the end.
  d.flags = SOUNDDEV_PRESENT;
  Window* w = Open();
  Img* img = WindowImg(w);
  // Any pixel that differs from this background colour counts as ink in the scans below.
  uint32_t back = ImgColourToArgb(ImgPal(18));
  // Finds the highest top edge among the gadgets. Frames are skipped, since a border reaching up
  // to the title would hide an empty band.
  int firstTop = 0;
  for (Gadget* g = w->firstGadget; g; g = g->next)
    if (g->kind != GADGET_FRAME) firstTop = std::max(firstTop, g->y + g->h);
  EXPECT_LE(WindowInnerHeight(w) - firstTop, 16) << "an empty band above the first row";
  const char* labelled[] = {"AIRT", "AIRL", "DPTH", "SDAY", "D32K", "FORM", "RATE", "COMN", "COMR", "COMT", "COMC"};
  for (const char* id : labelled) {
    // The list holds plain pointers, while Field wants an array of five characters. The cast holds
    // because each id listed is four letters and a terminator; an id of another length must not be
    // added.
    Gadget* g = Field(*reinterpret_cast<const char(*)[5]>(id));
    ASSERT_NE(g, nullptr);
    int touching = 0;
    // Window rows count from the bottom and image rows from the top, hence h - 1 - y: in an image
    // 100 high, window row 0 is image row 99.
    for (int y = g->y; y < g->y + g->h; y++)
      for (int x = g->x - 3; x < g->x; x++) touching += img->px[(img->h - 1 - y) * img->w + x] != back;
    EXPECT_EQ(touching, 0) << id << ": its label reaches its field";
  }
  // The row's rightmost ink ends where "(-1) system default output = DISABLED" does.
  Gadget* card = Field("CARD");
  // Starts at the first row's baseline and scans 12 pixel rows upwards, from the text column at
  // 180 to the image's right edge, keeping the rightmost ink.
  int n = card->y - 23, right = 0;
  for (int y = n; y < n + 12; y++)
    for (int x = card->x + 180; x < img->w; x++)
      if (img->px[(img->h - 1 - y) * img->w + x] != back) right = std::max(right, x);
  // The width is measured from the worded name and the state text, so a row showing the raw mapper
  // name would be expected to end elsewhere. Three pixels of difference are allowed.
  int expected = card->x + 180 + ImgTextWidth(img, "(-1) system default output") + ImgTextWidth(img, " = DISABLED");
  EXPECT_NEAR(right, expected, 3);
}

}  // namespace
