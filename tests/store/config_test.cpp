// The configuration file: defaults, the ranges applied on load, the logger cursor, the text
// fields, the round trip, lines of any length and the safe rewrite.
#include "store/config.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>

#include "platform/console.h"
#include "platform/file.h"
#include "store/store_fixture.h"

namespace {

// Checks how configuration text becomes the program's global settings and how those settings are
// written back. Most tests pass a few lines to Load, which writes a file in the test's folder and
// reads it in, and then compare globals such as DeadAirTime and Loggers. Saved formats the current
// globals in memory, while ConfigSaveTo writes them to disk. Because the settings are global,
// loops over several cases call ResetState before each load, so that one case cannot influence the
// next.
class ConfigTest : public StoreTest {
 protected:
  // Loads "VERSION 2.0" followed by body.
  void Load(const std::string& body) {
    // The version line is needed because the loader drops the first line whatever it holds;
    // without it the first line of body would be lost.
    Write("k.cfg", "VERSION 2.0\n" + body);
    // A failed ASSERT leaves only this helper, not the test that called it, so the test's own
    // checks still run.
    ASSERT_EQ(ConfigLoadFrom(Path("k.cfg").c_str()), 0);
  }
  static std::string Saved() {
    std::string s;
    ConfigFormat(&s);
    return s;
  }
};

TEST_F(ConfigTest, NoFileKeepsEveryDefault) {
  // A missing file returns 1 and changes nothing. Even the log name stays empty, whereas an empty
  // file that does exist sets the default name.
  EXPECT_EQ(ConfigLoadFrom(Path("missing.cfg").c_str()), 1);
  EXPECT_EQ(DeadAirTime, 50);
  EXPECT_EQ(DeadAirLevel, -15);
  EXPECT_EQ(RecordSampleRate, 32000);
  EXPECT_STREQ(RecordFormatName, "MP3 64K");
  EXPECT_EQ(ComPortBaud, 9600);
  EXPECT_STREQ(ComPortName, "COM1");
  EXPECT_EQ(PulseTimeout, 1000);
  EXPECT_EQ(ErrorCount, 5);
  EXPECT_EQ(StorageTime.day, 35);
  EXPECT_EQ(StorageTime.ms, 0);
  EXPECT_STREQ(Loggers[0].logFileName, "");
}

// A global counter, because the hook is a plain function without arguments.
int titleCalls;
void CountTitle() { titleCalls++; }

// Stable port names run to 40-70 characters and more: held whole, saved whole.
TEST_F(ConfigTest, LongPortNameLoadsAndSavesWhole) {
  std::string name = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9GZ3XQ1-if00-port0";
  // Pads the name to exactly 255 characters, the limit being tested.
  name += std::string(255 - name.size(), 'x');  // the longest name held
  Load("COMM 9600 {" + name + "}\n");
  EXPECT_EQ(std::string(ComPortName), name);
  std::string text;
  ConfigFormat(&text);
  EXPECT_NE(text.find("COMM 9600 {" + name + "}\n"), std::string::npos);
  // Two characters too many: the name is cut after 255, so just "yz" is lost and the value equals
  // the one loaded before.
  Load("COMM 9600 {" + name + "yz}\n");  // longer than that: cut, never overrun
  EXPECT_EQ(std::string(ComPortName), name);
}

TEST_F(ConfigTest, VersionOnlyOrEmptyFileSetsTheDefaultLogName) {
  ConfigSetTitleHook(CountTitle);
  // The last entry has no line end, so a file that stops in the middle of its only line must still
  // count as loaded.
  for (const char* content : {"VERSION 2.0\n", "", "VERSION 2.0"}) {
    SCOPED_TRACE(content);
    ResetState();
    titleCalls = 0;
    Write("k.cfg", content);
    ASSERT_EQ(ConfigLoadFrom(Path("k.cfg").c_str()), 0);
    EXPECT_STREQ(Loggers[0].logFileName, "kestrivon.dat");
    EXPECT_STREQ(Loggers[1].logFileName, "");
    EXPECT_EQ(DeadAirTime, 50);
    EXPECT_EQ(StorageTime.day, 35);
    EXPECT_EQ(titleCalls, 1);
  }
  titleCalls = 0;
  ConfigLoadFrom(Path("missing.cfg").c_str());
  // The title hook runs once for each load that found a file and not at all for a missing one.
  EXPECT_EQ(titleCalls, 0);
  // The hook is global and would otherwise stay set for later tests.
  ConfigSetTitleHook(nullptr);
}

TEST_F(ConfigTest, UnusableLogNamesGetTheDefault) {
  // An empty name is refused, and so is one that begins with a blank, a control character or a
  // byte above ASCII. Card names are less strict: they may begin with a blank.
  for (const char* name : {"", " lead.dat", "\x01x.dat", "\xC3\xA9.dat"}) {
    SCOPED_TRACE(name);
    ResetState();
    Load(std::string("DATA {") + name + "}\n");
    EXPECT_STREQ(Loggers[0].logFileName, "kestrivon.dat");
  }
  ResetState();
  Load("DATA {events.dat}\n");
  EXPECT_STREQ(Loggers[0].logFileName, "events.dat");
}

TEST_F(ConfigTest, FirstLineIsAlwaysDropped) {
  // The DAIR line is valid but stands first, so the dead air time keeps its default of 50 while
  // PULS takes effect.
  Write("k.cfg", "DAIR 20 -30\nPULS 50 4\n");
  ASSERT_EQ(ConfigLoadFrom(Path("k.cfg").c_str()), 0);
  EXPECT_EQ(DeadAirTime, 50);
  EXPECT_EQ(PulseTimeout, 50);
}

struct RangeCase {
  const char* line;
  // Runs after the load and compares the globals directly, so each row can check whichever
  // settings its line touches.
  std::function<void()> check;
};

TEST_F(ConfigTest, RangesAppliedOnLoad) {
  const RangeCase cases[] = {
      {"HSTY 0 0", [] { EXPECT_EQ(StorageTime.day, 0); EXPECT_EQ(StorageTime.ms, 2 * 3600000); }},
      {"HSTY 150 30", [] { EXPECT_EQ(StorageTime.day, 150); EXPECT_EQ(StorageTime.ms, 23 * 3600000); }},
      {"HSTY 401 0", [] { EXPECT_EQ(StorageTime.day, 400); }},
      {"HSTY ofcom", [] { EXPECT_EQ(StorageTime.day, 42); EXPECT_STREQ(StoragePresetName, "ofcom"); }},
      {"HSTY crtc 5", [] { EXPECT_EQ(StorageTime.day, 28); EXPECT_EQ(StorageTime.ms, 0); }},
      {"HSTY acma", [] { EXPECT_EQ(StorageTime.day, 42); }},
      {"HSTY ireland", [] { EXPECT_EQ(StorageTime.day, 180); }},
      {"HSTY nowhere", [] { EXPECT_EQ(StorageTime.day, 35) << "an unknown name keeps the days"; EXPECT_STREQ(StoragePresetName, ""); }},
      {"HSTY -3 -1", [] { EXPECT_EQ(StorageTime.day, 0); EXPECT_EQ(StorageTime.ms, 2 * 3600000); }},
      {"HSTY 3 -1", [] { EXPECT_EQ(StorageTime.day, 3); EXPECT_EQ(StorageTime.ms, 0); }},
      {"HSTY 010 1", [] { EXPECT_EQ(StorageTime.day, 8); EXPECT_EQ(StorageTime.ms, 3600000); }},
      {"HSTY 0x10 0", [] { EXPECT_EQ(StorageTime.day, 16); EXPECT_EQ(StorageTime.ms, 0); }},
      {"HSTY", [] { EXPECT_EQ(StorageTime.day, 0); EXPECT_EQ(StorageTime.ms, 2 * 3600000); }},
      {"DAIR 0 -20", [] { EXPECT_EQ(DeadAirTime, 10); EXPECT_EQ(DeadAirLevel, -20); }},
      {"DAIR 900 -15", [] { EXPECT_EQ(DeadAirTime, 6000); }},
      {"DAIR 99999999999 5", [] { EXPECT_EQ(DeadAirTime, 6000); EXPECT_EQ(DeadAirLevel, 5); }},
      {"DAIR -99999999999 -99999999999",
       [] { EXPECT_EQ(DeadAirTime, 10); EXPECT_EQ(DeadAirLevel, INT32_MIN); }},
      {"FMAT 48000 {MP3 128K}",
       [] { EXPECT_EQ(RecordSampleRate, 32000); EXPECT_STREQ(RecordFormatName, "MP3 128K"); }},
      {"FMAT 44100 {PCM16}",
       [] { EXPECT_EQ(RecordSampleRate, 44100); EXPECT_STREQ(RecordFormatName, "PCM16"); }},
      // MP3 bit rates MPEG does not have at the rate fall back to 64K; the others stay.
      {"FMAT 32000 {MP3 8K}",
       [] {
         EXPECT_STREQ(RecordFormatName, "MP3 64K");
         EXPECT_TRUE(ConsoleHas("MPEG has no bit rate <MP3 8K> at 32000 Hz: recording MP3 64K"));
       }},
      {"FMAT 32000 {MP3 100K}", [] { EXPECT_STREQ(RecordFormatName, "MP3 64K"); }},
      {"FMAT 44100 {MP3 400K}", [] { EXPECT_STREQ(RecordFormatName, "MP3 64K"); }},
      {"FMAT 44100 {MP3 40K}", [] { EXPECT_STREQ(RecordFormatName, "MP3 40K"); }},
      {"FMAT 32000 {MP3 320K}", [] { EXPECT_STREQ(RecordFormatName, "MP3 320K"); }},
      // RIFF MPEG hour files are played and exported, but nothing here writes their frames.
      {"FMAT 32000 {MPEG2 128K}",
       [] {
         EXPECT_STREQ(RecordFormatName, "MP3 64K");
         EXPECT_TRUE(ConsoleHas("Format <MPEG2 128K> is played back but not recorded: recording MP3 64K"));
       }},
      {"FMAT 44100 {mpeg3 128K}", [] { EXPECT_STREQ(RecordFormatName, "MP3 64K"); }},
      {"COMM 50 {/dev/ttyUSB0}",
       [] { EXPECT_EQ(ComPortBaud, 9600); EXPECT_STREQ(ComPortName, "/dev/ttyUSB0"); }},
      {"COMM 19200 {COM2}", [] { EXPECT_EQ(ComPortBaud, 19200); EXPECT_STREQ(ComPortName, "COM2"); }},
      {"PULS 5 1", [] { EXPECT_EQ(PulseTimeout, 10); EXPECT_EQ(ErrorCount, 3); }},
      {"PULS 20000 7", [] { EXPECT_EQ(PulseTimeout, 10000); EXPECT_EQ(ErrorCount, 7); }},
      {"PULS x y", [] { EXPECT_EQ(PulseTimeout, 10); EXPECT_EQ(ErrorCount, 3); }},
      {"dair 1 1", [] { EXPECT_EQ(DeadAirTime, 50); }},  // keywords are case-sensitive
      {"HOOK {/bin/alarm -v}", [] { EXPECT_STREQ(HookCommand, "/bin/alarm -v"); EXPECT_STREQ(HookKinds, ""); }},
      {"HOOK all {/bin/alarm}", [] { EXPECT_STREQ(HookCommand, "/bin/alarm"); EXPECT_STREQ(HookKinds, "all"); }},
      {"HOOK  all{x}", [] { EXPECT_STREQ(HookCommand, "x"); EXPECT_STREQ(HookKinds, "all"); }},
      // The kinds only as a word of their own: a command that begins with one is a command.
      {"HOOK {allsay}", [] { EXPECT_STREQ(HookCommand, "allsay"); EXPECT_STREQ(HookKinds, ""); }},
      {"HOOK dead-air,restored,error {y}",
       [] { EXPECT_STREQ(HookCommand, "y"); EXPECT_STREQ(HookKinds, "dead-air,restored,error"); }},
      {"HOOK {}", [] { EXPECT_STREQ(HookCommand, ""); }},
      {"HURL {http://127.0.0.1:8080/in}",
       [] { EXPECT_STREQ(WebhookUrl, "http://127.0.0.1:8080/in"); EXPECT_STREQ(WebhookKinds, ""); }},
      {"HURL all {https://x/}", [] { EXPECT_STREQ(WebhookUrl, "https://x/"); EXPECT_STREQ(WebhookKinds, "all"); }},
      {"HTTP 0 {0.0.0.0}", [] { EXPECT_EQ(HttpPort, 0); EXPECT_STREQ(HttpAddress, "0.0.0.0"); }},
      {"HTTP off", [] { EXPECT_EQ(HttpPort, 0); EXPECT_STREQ(HttpAddress, "127.0.0.1"); }},
      {"HTTP off {::1}", [] { EXPECT_EQ(HttpPort, 0); EXPECT_STREQ(HttpAddress, "::1"); }},
      {"HTTP 65535 {::1}", [] { EXPECT_EQ(HttpPort, 65535); EXPECT_STREQ(HttpAddress, "::1"); }},
      {"HTTP 65536 {10.0.0.1}",
       [] { EXPECT_EQ(HttpPort, 8750); EXPECT_STREQ(HttpAddress, "10.0.0.1"); }},
      {"HTTP -1 {}", [] { EXPECT_EQ(HttpPort, 8750); EXPECT_STREQ(HttpAddress, "127.0.0.1"); }},
      {"HPWD {$y$j9T$abc$def}", [] { EXPECT_STREQ(HttpPasswordHash, "$y$j9T$abc$def"); }},
      {"HMAX 0", [] { EXPECT_EQ(HttpAudioHours, 1); }},
      {"HMAX 99", [] { EXPECT_EQ(HttpAudioHours, 24); }},
      {"HMAX 6", [] { EXPECT_EQ(HttpAudioHours, 6); }},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.line);
    ResetState();
    Load(std::string(c.line) + "\n");
    c.check();
  }
}

// A preset is saved by its name, so the rule it stands for stays visible in the file; days set
// after it (the options window) are saved as days.
TEST_F(ConfigTest, RetentionPresetSavesByName) {
  Load("HSTY ireland\n");
  EXPECT_NE(Saved().find("\nHSTY ireland\n"), std::string::npos);
  StorageTimeSet(90, 0);
  EXPECT_NE(Saved().find("\nHSTY 90 0\n"), std::string::npos);
}

TEST_F(ConfigTest, DeadAirTimeSavesInWholeSeconds) {
  Load("DAIR 900 -20\n");
  // 900 seconds were held at 6000 tenths, which is written back as 600 and not as the number in
  // the file.
  EXPECT_NE(Saved().find("\nDAIR 600 -20\n"), std::string::npos);
}

TEST_F(ConfigTest, LoggerCursorAndStoragePaths) {
  // LOGR moves a cursor that the following lines write to. Numbers out of range go to the nearest
  // logger, so 9 selects logger 7 and -2 selects logger 0. Each LOGR line also restarts the AUDO
  // count at path 0, even for a logger that was selected before.
  Load("AUDO {/early0}\nAUDO {/early1}\nDATA {zero.dat}\nCHNL {Left0}\n"
       "LOGR 9\nCHNE {Ext7}\n"
       "LOGR 3\nCHNE {Ext3}\nAUDO {/a}\nAUDO {/b}\nAUDO {/c}\nAUDO {/d}\nAUDO {/e}\nAUDO {/f}\n"
       "LOGR -2\nAUDO {/zero2}\n"
       "LOGR 3\nAUDO {/again}\n");
  // Lines before any LOGR line belong to logger 0.
  EXPECT_STREQ(Loggers[0].storagePaths[1], "/early1");
  EXPECT_STREQ(Loggers[0].logFileName, "zero.dat");
  EXPECT_STREQ(Loggers[0].channelNames[CHANNEL_NAME_LEFT], "Left0");
  EXPECT_STREQ(Loggers[7].channelNames[CHANNEL_NAME_EXTERNAL], "Ext7");
  EXPECT_STREQ(Loggers[3].channelNames[CHANNEL_NAME_EXTERNAL], "Ext3");
  // A fifth path is ignored; the next LOGR line starts again at path 0.
  EXPECT_STREQ(Loggers[3].storagePaths[0], "/again");
  // Selecting logger 3 again replaced only path 0; the other paths from its first section are
  // kept.
  EXPECT_STREQ(Loggers[3].storagePaths[1], "/b");
  EXPECT_STREQ(Loggers[3].storagePaths[3], "/d");
  // LOGR -2 selects logger 0 and restarts its paths.
  EXPECT_STREQ(Loggers[0].storagePaths[0], "/zero2");
  // Only two paths were ever given to logger 0, and /zero2 replaced the first of them.
  EXPECT_STREQ(Loggers[0].storagePaths[2], "");
}

TEST_F(ConfigTest, CardLines) {
  std::string body;
  body += "CARD 0x31 2 {USB Audio}{REC0}\n";
  body += "CARD 0x20 1 {Speakers}{PLAY0}\n";
  body += "CARD -1 -1 {Odd}{}\n";
  // Three cards come before these forty, so Dev 0 lands in entry 3 and Dev 28 in entry 31, the
  // last one. The rest must be ignored.
  for (int i = 0; i < 40; i++) body += "CARD 0x21 1 {Dev " + std::to_string(i) + "}{REC}\n";
  Load(body);
  ASSERT_EQ(SoundDevices.count, 32);
  // Loading clears bit 0x10 and keeps the others: 0x31 becomes 0x21, and -1 below becomes
  // 0xFFFFFFEF.
  EXPECT_EQ(SoundDevices.entries[0].flags, 0x21u);
  EXPECT_EQ(SoundDevices.entries[0].maxOpens, 2);
  EXPECT_STREQ(SoundDevices.entries[0].caps.name, "USB Audio");
  EXPECT_STREQ(SoundDevices.entries[0].logicalName, "REC0");
  EXPECT_EQ(SoundDevices.entries[0].deviceId, 0);
  EXPECT_EQ(SoundDevices.entries[1].flags, 0x20u);
  EXPECT_EQ(SoundDevices.entries[2].flags, 0xFFFFFFEFu);
  EXPECT_STREQ(SoundDevices.entries[31].caps.name, "Dev 28");
  std::string saved = Saved();
  // The saved line carries the flags without that bit, not the value first read.
  EXPECT_NE(saved.find("\nCARD 0x21 2 {USB Audio}{REC0}\n"), std::string::npos);
  EXPECT_NE(saved.find("\nCARD 0x20 1 {Speakers}{PLAY0}\n"), std::string::npos);
}

// A stream address belongs to the logger of its block, is saved there, and only there.
TEST_F(ConfigTest, StreamLinesBelongToTheirLogger) {
  std::string longUrl = "http://host/" + std::string(1200, 'x');
  Load("SRCU {http://a.example/live}\nLOGR 2\nRECD 1\nSRCU {srt://b.example:9000?latency=200000}\nLOGR 5\nSRCU {" +
       longUrl + "}\n");
  EXPECT_STREQ(SoundDevices.streamUrls[0], "http://a.example/live");
  EXPECT_STREQ(SoundDevices.streamUrls[2], "srt://b.example:9000?latency=200000");
  EXPECT_STREQ(SoundDevices.streamUrls[1], "");
  EXPECT_EQ(strlen(SoundDevices.streamUrls[5]), size_t(SOUNDDEV_URL_SIZE - 1)) << "cut to its field";
  std::string saved = Saved();
  EXPECT_NE(saved.find("LOGR 0\nDATA {kestrivon.dat}\nSRCU {http://a.example/live}\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("LOGR 2\nDATA {kestrivon-2.dat}\nRECD 1\nSRCU {srt://b.example:9000?latency=200000}\nCHNL"),
            std::string::npos)
      << saved;
  EXPECT_EQ(saved.find("LOGR 1\nDATA {}\nRECD 0\nSRCU"), std::string::npos) << "no line for a card logger";
  for (auto& url : SoundDevices.streamUrls) url[0] = '\0';
  EXPECT_EQ(Saved().find("SRCU"), std::string::npos);
}

TEST_F(ConfigTest, CardsWithoutUsableNamesAreNotSaved) {
  // The entries are filled in directly, without a load, so only the check made when saving is
  // tested.
  SoundDevices.count = 5;
  SetText(SoundDevices.entries[0].caps.name, "");
  SetText(SoundDevices.entries[1].caps.name, "\x7 bell");
  SetText(SoundDevices.entries[2].caps.name, " Blank first");
  SetText(SoundDevices.entries[3].caps.name, "\x7F rubout");
  SetText(SoundDevices.entries[4].caps.name, "\xC3\xA9 high byte");
  std::string saved = Saved();
  EXPECT_EQ(saved.find("CARD 0x0 0 {}"), std::string::npos);
  EXPECT_EQ(saved.find("bell"), std::string::npos);
  EXPECT_EQ(saved.find("rubout"), std::string::npos) << "DEL is a control character";
  EXPECT_EQ(saved.find("high byte"), std::string::npos);
  // A leading blank is accepted, and the name is saved with the blank intact.
  EXPECT_NE(saved.find("CARD 0x0 0 { Blank first}{}\n"), std::string::npos);
}

struct FieldCase {
  const char* line;
  const char* want;
};

TEST_F(ConfigTest, TextFields) {
  // Only the outer pair of braces is removed and inner pairs are kept. A field that is never
  // closed runs to the end of the line, and a line without a brace gives an empty field. The forty
  // digits are cut to 31 characters.
  const FieldCase cases[] = {
      {"CHNL {a {b} c}", "a {b} c"},
      {"CHNL {open to the end", "open to the end"},
      {"CHNL no brace", ""},
      {"CHNL   {x}trailing", "x"},
      {"CHNL {0123456789012345678901234567890123456789}", "0123456789012345678901234567890"},
      {"CHNL {{{{deep}}}}", "{{{deep}}}"},
      {"CHNL {}", ""},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.line);
    ResetState();
    Load(std::string(c.line) + "\n");
    EXPECT_STREQ(Loggers[0].channelNames[CHANNEL_NAME_LEFT], c.want);
  }
  // After a cut field the next field starts after the matching brace.
  ResetState();
  // The name is far too long and also contains a pair of braces. The reader has to keep counting
  // braces through the part it throws away, or it would take the wrong place for the start of the
  // second field.
  Load("CARD 0x21 1 {" + std::string(5000, 'n') + "{inner}}{REC5}\n");
  EXPECT_EQ(strlen(SoundDevices.entries[0].caps.name), 31u);
  EXPECT_STREQ(SoundDevices.entries[0].logicalName, "REC5");
}

TEST_F(ConfigTest, LongStoragePathsReadBackWhole) {
  // The old 128-byte line reader cut these and sent the audio to another folder.
  std::string path200 = "/" + std::string(199, 'p');
  // Too long to be held: 300 characters with the slash, of which the first 255 are kept.
  std::string path300 = "/" + std::string(299, 'q');
  // The last line has a hundred thousand blanks, so the reader may not rely on any fixed line
  // length.
  Load("AUDO {" + path200 + "}\nAUDO {" + path300 + "}\nDATA {" + path200 + "}\n" +
       "CHNL {" + std::string(100000, ' ') + "}\n");
  EXPECT_EQ(std::string(Loggers[0].storagePaths[0]), path200);
  EXPECT_EQ(std::string(Loggers[0].storagePaths[1]), path300.substr(0, 255));
  EXPECT_EQ(std::string(Loggers[0].logFileName), path200);
  // Saving and loading once more must not shorten the paths any further.
  ASSERT_EQ(ConfigSaveTo(Path("again.cfg").c_str()), 0);
  ResetState();
  ASSERT_EQ(ConfigLoadFrom(Path("again.cfg").c_str()), 0);
  EXPECT_EQ(std::string(Loggers[0].storagePaths[0]), path200);
  EXPECT_EQ(std::string(Loggers[0].storagePaths[1]), path300.substr(0, 255));
}

TEST_F(ConfigTest, SavedFileHasTheWrittenOrder) {
  SoundDevices.count = 1;
  SoundDevices.entries[0].flags = 0x21;
  SoundDevices.entries[0].maxOpens = 1;
  SetText(SoundDevices.entries[0].caps.name, "USB Audio");
  SetText(SoundDevices.entries[0].logicalName, "REC0");
  StorageTime = TimeMake(10, 5 * 3600000);
  SetText(Loggers[0].logFileName, "kestrivon.dat");
  SetText(Loggers[2].channelNames[CHANNEL_NAME_STEREO], "Studio");
  SetText(Loggers[2].storagePaths[3], "/srv/audio");
  SetText(Loggers[2].archiveRemote, "s3-locked:kestrivon-archive/site-4");
  SetText(Loggers[2].stationName, "Radio Two {North}");
  SetText(HookCommand, "/usr/local/bin/page --to {ops} now");
  SetText(HookKinds, "all");
  SetText(WebhookUrl, "https://chat.example/hook?id=7&k=x");
  SetText(WebhookKinds, "dead-air,error");
  std::string want =
      "VERSION 2.0\n"
      "CARD 0x21 1 {USB Audio}{REC0}\n"
      "HSTY 10 5\n"
      "DAIR 5 -15\n"
      "FMAT 32000 {MP3 64K}\n"
      "COMM 9600 {COM1}\n"
      "PULS 1000 5\n"
      "HTTP 8750 {127.0.0.1}\n"
      "HPWD {}\n"
      "HMAX 4\n"
      "HOOK all {/usr/local/bin/page --to {ops} now}\n"
      "HURL dead-air,error {https://chat.example/hook?id=7&k=x}\n";
  for (int i = 0; i < 8; i++) {
    want += "LOGR " + std::to_string(i) + "\n";
    want += i == 0 ? "DATA {kestrivon.dat}\n" : "DATA {}\nRECD 0\n";
    want += "CHNL {}\nCHNR {}\n";
    want += i == 2 ? "CHNS {Studio}\n" : "CHNS {}\n";
    want += i == 2 ? "CHNE {}\nNAME {Radio Two {North}}\n" : "CHNE {}\n";
    want += "AUDO {}\nAUDO {}\nAUDO {}\n";
    want += i == 2 ? "AUDO {/srv/audio}\nARCH {s3-locked:kestrivon-archive/site-4}\n" : "AUDO {}\n";
  }
  EXPECT_EQ(Saved(), want);
  ASSERT_EQ(ConfigSaveTo(Path("k.cfg").c_str()), 0);
  EXPECT_EQ(Read("k.cfg"), want);
  EXPECT_FALSE(TempLeft());
  // Loads and saves back identical.
  ResetState();
  ASSERT_EQ(ConfigLoadFrom(Path("k.cfg").c_str()), 0);
  EXPECT_EQ(Saved(), want);
}

// RECD 1 alone makes logger 1-7 record; logger 0 always records whatever its line says.
TEST_F(ConfigTest, RecordLineMakesALoggerRecord) {
  struct Case {
    const char* body;
    int logger;
    bool records;
    const char* log;  // the event log name after the load
  };
  // Only the exact value 1 turns recording on; 2, -1 and a missing number do not, and the last
  // RECD line wins. A recording logger without a usable log name gets one with its number, such as
  // kestrivon-7.dat, even when RECD comes after DATA. A logger that does not record keeps an empty
  // name.
  const Case cases[] = {
      {"LOGR 2\nRECD 1\n", 2, true, "kestrivon-2.dat"},
      {"LOGR 2\nRECD 1\nDATA {two.dat}\n", 2, true, "two.dat"},
      {"LOGR 7\nDATA { bad}\nRECD 1\n", 7, true, "kestrivon-7.dat"},
      {"LOGR 3\nDATA {three.dat}\n", 3, false, "three.dat"},
      {"LOGR 3\nRECD 0\n", 3, false, ""},
      {"LOGR 3\nRECD 2\n", 3, false, ""},
      {"LOGR 3\nRECD -1\n", 3, false, ""},
      {"LOGR 3\nRECD\n", 3, false, ""},
      {"LOGR 3\nRECD 1\nRECD 0\n", 3, false, ""},
      {"LOGR 0\nRECD 0\n", 0, true, "kestrivon.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ResetState();
    Load(c.body);
    EXPECT_EQ(LoggerRecords(c.logger), c.records);
    EXPECT_STREQ(Loggers[c.logger].logFileName, c.log);
    // Only the logger named took the line.
    for (int i = 1; i < LOGGER_COUNT; i++) {
      // The loop starts at 1 because logger 0 records in every case.
      if (i != c.logger) {
        EXPECT_FALSE(LoggerRecords(i)) << i;
      }
    }
    // For logger 0 the CHNL line must follow DATA directly, which shows that no RECD line is
    // written for it.
    std::string want = "LOGR " + std::to_string(c.logger) + "\nDATA {" + c.log + "}\n" +
                       (c.logger == 0 ? "CHNL" : c.records ? "RECD 1\n" : "RECD 0\n");
    EXPECT_NE(Saved().find(want), std::string::npos) << Saved();
  }
  // Saved and read back.
  ResetState();
  // Logger 5 stands for the round trip: both the recording flag and its folder must survive a save
  // and a load.
  Load("LOGR 5\nRECD 1\nAUDO {/srv/five}\n");
  ASSERT_EQ(ConfigSaveTo(Path("k.cfg").c_str()), 0);
  ResetState();
  ASSERT_EQ(ConfigLoadFrom(Path("k.cfg").c_str()), 0);
  EXPECT_TRUE(LoggerRecords(5));
  EXPECT_STREQ(Loggers[5].storagePaths[0], "/srv/five");
}

// Two recording loggers never share a folder or an event log: the later one gives it up.
TEST_F(ConfigTest, SharedFolderOrLogIsRefusedToTheLaterLogger) {
  ASSERT_EQ(FileMakeDirs(Path("real").c_str()), 0);
  // A second name for the same folder, so comparing path text alone would not notice that the two
  // are shared.
  ASSERT_EQ(symlink(Path("real").c_str(), Path("alias").c_str()), 0);
  struct Case {
    std::string body;
    int logger;
    int path;
    // The path in the given slot after the load; a refused folder leaves that slot empty.
    const char* folderAfter;
    const char* logAfter;
    const char* console;  // a line the load printed, or null for none
  };
  const std::string real = Path("real"), alias = Path("alias");
  // Folders count as the same despite a trailing slash, a doubled slash or a symbolic link. The
  // earlier logger keeps the folder and the later one loses just that slot: in the first row
  // /srv/b stays. A shared log name is replaced by the numbered default, and if that is the name
  // already taken, the logger is left without a log.
  const Case cases[] = {
      {"AUDO {/srv/a/}\nLOGR 1\nRECD 1\nAUDO {/srv/b}\nAUDO {/srv/a}\n", 1, 1, "",
       "kestrivon-1.dat", "Logger 1: folder {/srv/a} is logger 0's: not used"},
      {"AUDO {" + real + "}\nLOGR 4\nRECD 1\nAUDO {" + alias + "}\n", 4, 0, "", "kestrivon-4.dat",
       "is logger 0's: not used"},
      {"LOGR 1\nRECD 1\nAUDO {/srv/x}\nLOGR 6\nRECD 1\nAUDO {/srv/x//}\n", 6, 0, "",
       "kestrivon-6.dat", "Logger 6: folder {/srv/x//} is logger 1's: not used"},
      // A logger that does not record only reads the folders: sharing them is the old use.
      {"AUDO {/srv/a}\nLOGR 1\nAUDO {/srv/a}\nDATA {kestrivon.dat}\n", 1, 0, "/srv/a",
       "kestrivon.dat", nullptr},
      {"DATA {one.dat}\nLOGR 2\nRECD 1\nDATA {one.dat}\nAUDO {/srv/two}\n", 2, 0, "/srv/two",
       "kestrivon-2.dat", "Logger 2: event log {one.dat} is logger 0's: using kestrivon-2.dat"},
      {"DATA {kestrivon-3.dat}\nLOGR 3\nRECD 1\nDATA {kestrivon-3.dat}\n", 3, 0, "", "",
       "Logger 3: event log {kestrivon-3.dat} is logger 0's: no events are kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ResetState();
    // Without this a message printed by an earlier case could satisfy the console check of this
    // one.
    ConsoleClear();
    Load(c.body);
    EXPECT_STREQ(Loggers[c.logger].storagePaths[c.path], c.folderAfter);
    EXPECT_STREQ(Loggers[c.logger].logFileName, c.logAfter);
    if (c.console) EXPECT_TRUE(ConsoleHas(c.console));
    else EXPECT_FALSE(ConsoleHas("is logger 0's"));
  }
}

TEST_F(ConfigTest, BareNameInTheWorkingDirectory) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // ConfigSave and ConfigLoad take no path and use the working directory, so the test moves into
  // its own folder first.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  DeadAirLevel = -33;
  EXPECT_EQ(ConfigSave(), 0);
  // Changed after the save, so finding -33 again proves that the value came from the file.
  DeadAirLevel = 0;
  EXPECT_EQ(ConfigLoad(), 0);
  EXPECT_EQ(DeadAirLevel, -33);
  // The working directory belongs to the whole process, so it has to be put back for the tests
  // that follow.
  ASSERT_EQ(chdir(old), 0);
  EXPECT_TRUE(Exists("kestrivon.cfg"));
}

TEST_F(ConfigTest, FailedSaveKeepsTheOldFile) {
  Write("k.cfg", "VERSION 2.0\nDAIR 7 -7\n");
  // The temporary file cannot be made: a file stands where its folder should be.
  EXPECT_EQ(ConfigSaveTo(Path("k.cfg/k.cfg").c_str()), 1);
  // The failed save must leave the existing file as it was, byte for byte.
  EXPECT_EQ(Read("k.cfg"), "VERSION 2.0\nDAIR 7 -7\n");
  EXPECT_TRUE(ConsoleHas("k.cfg"));
  // A folder under an old temporary name blocks nothing and stays.
  std::filesystem::create_directory(dir / "k.cfg.tmp");
  // The save has to succeed with that name occupied, so it cannot depend on k.cfg.tmp being free.
  EXPECT_EQ(ConfigSaveTo(Path("k.cfg").c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "k.cfg.tmp"));
  // A missing folder: nothing made, a console line.
  ConsoleClear();
  EXPECT_EQ(ConfigSaveTo(Path("no/such/k.cfg").c_str()), 1);
  EXPECT_TRUE(ConsoleHas("Cannot"));
}

TEST_F(ConfigTest, WriteErrorMidFileKeepsTheOldFile) {
  // A disk that fills up mid-save: the file size limit makes the write come up short.
  std::string old = "VERSION 2.0\nDAIR 7 -7\n";
  Write("k.cfg", old);
  // Thirty-two paths of 200 characters make more than 6400 bytes of output, well over the limit of
  // 1000 set below. The zero bytes behind the filled part still end each string.
  for (int i = 0; i < LOGGER_COUNT; i++)
    for (int p = 0; p < LOGGER_PATHS; p++) memset(Loggers[i].storagePaths[p], 'x', 200);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Passing the size limit raises SIGXFSZ, which ends the process by default. When it is ignored,
  // the write reports an error instead.
  auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so the process can raise it again without special rights.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int rc = ConfigSaveTo(Path("k.cfg").c_str());
  // Limit and signal are restored before the first check, so that neither the test's own output
  // nor later tests run under them.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(Read("k.cfg"), old);
  // The partly written temporary file must be removed as well, not just kept from replacing the
  // old one.
  EXPECT_FALSE(TempLeft());
  EXPECT_TRUE(ConsoleHas("Cannot write"));
}

}  // namespace
