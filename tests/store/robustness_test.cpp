// Bad input for both loaders, under the sanitizers: random bytes, mutated good files, huge
// lines, NUL bytes, missing braces and out-of-range numbers load without harm, and what a
// save then writes settles (the event log at once, the configuration after one more round,
// apart from the braces of a text read with an unmatched '{').
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "store/eventlog.h"
#include "store/store_fixture.h"

namespace {

const char kGoodConfig[] =
    "VERSION 2.0\nCARD 0x31 2 {USB Audio {x}}{REC0}\nHSTY 010 5\nDAIR 5 -15\n"
    "FMAT 44100 {MP3 128K}\nCOMM 9600 {COM1}\nPULS 1000 5\nLOGR 0\nDATA {kestrivon.dat}\n"
    "CHNL {Left}\nAUDO {/srv/a}\nLOGR 3\nAUDO {/srv/b}\n";

const char kGoodEventLog[] =
    "VERSION 2.0\nEVNT 0000 000F 2008-07-04 10:00:00 - - NEW Hour - - /a/20080704_10.PCM\n\n"
    "LMAX 0 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B "
    "1C 1D 1E 1F 20 \nLMIN 224 F1 F2 \nRMAX 32 80 \nRMIN 0 81 \n"
    "EVNT 0010 0002 2008-07-04 09:59:00 L: Dead-Air Detected Left Channel\n"
    "EVNT 0030 0001 2008-07-04 09:58:00 S: Dead-Air Detected Stereo\n";

// Pieces that stress the readers, spliced into the inputs.
const char* const kNasty[] = {
    "{", "}", "{{{{", "}}}}", "\n", "\r\n", "0x", "-", "99999999999999999999", "-2147483649",
    "0777777777777", "CARD ", "LOGR 99999999999\n", "AUDO {", "EVNT ", "LMAX ", "LMAX 239 ",
    "LMAX -1 ", "VERSION 1.0\n", "VERSION 2.0\n", "EVNT 0000", " 0000 ", "9999-99-99 99:99:99",
    "HSTY -99999999999 99999999999\n", "DAIR 214748365 0\n", "\xFF\xFE", "zz",
};

std::string Mutate(std::mt19937& rng, std::string s) {
  int edits = 1 + static_cast<int>(rng() % 12);
  for (int e = 0; e < edits; e++) {
    size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 5) {
      case 0: s.insert(at, kNasty[rng() % (sizeof kNasty / sizeof kNasty[0])]); break;
      case 1: if (at < s.size()) s[at] = static_cast<char>(rng()); break;
      case 2: if (at < s.size()) s.erase(at, rng() % 16); break;
      case 3: s.insert(at, 1, '\0'); break;
      default: s.insert(at, std::string(rng() % 600, static_cast<char>(rng() % 3 ? 'a' : ' ')));
    }
  }
  return s;
}

std::string RandomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// A text read with an unmatched '{' gains one closing brace per save (it cannot be written
// balanced), so the configuration's texts are compared without their braces.
std::string WithoutBraces(std::string s) {
  std::erase_if(s, [](char c) { return c == '{' || c == '}'; });
  return s;
}

class RobustnessTest : public StoreTest {
 protected:
  std::string ConfigRound(const std::string& content) {
    Write("k.cfg", content);
    ResetState();
    EXPECT_EQ(ConfigLoadFrom(Path("k.cfg").c_str()), 0);
    std::string out;
    ConfigFormat(&out);
    return out;
  }
  std::string EventLogRound(const std::string& content) {
    Write("k.dat", content);
    ResetState();
    EXPECT_EQ(EventLogLoadFile(0, Path("k.dat").c_str()), 0);
    std::string out;
    EventLogFormat(&out);
    return out;
  }
  // Every input the test feeds both loaders, by seed.
  static std::string Input(std::mt19937& rng, const char* good) {
    switch (rng() % 4) {
      case 0: return RandomBytes(rng, rng() % 3000);
      case 1: return std::string(good).substr(0, 12) + RandomBytes(rng, rng() % 2000);
      default: return Mutate(rng, good);
    }
  }
};

TEST_F(RobustnessTest, ConfigurationFromBadInput) {
  std::mt19937 rng(20080704);
  for (int i = 0; i < 300; i++) {
    std::string in = Input(rng, kGoodConfig);
    SCOPED_TRACE(testing::Message() << "case " << i);
    std::string first = ConfigRound(in);
    std::string second = ConfigRound(first);
    ASSERT_EQ(WithoutBraces(ConfigRound(second)), WithoutBraces(second));
    ASSERT_GE(StorageTime.day, 0);
    ASSERT_LE(StorageTime.day, 100);
    ASSERT_GE(DeadAirTime, 10);
    ASSERT_LE(DeadAirTime, 6000);
    ASSERT_LE(SoundDevices.count, 32);
  }
}

TEST_F(RobustnessTest, EventLogFromBadInput) {
  std::mt19937 rng(733607);
  for (int i = 0; i < 300; i++) {
    std::string in = Input(rng, kGoodEventLog);
    SCOPED_TRACE(testing::Message() << "case " << i);
    std::string first = EventLogRound(in);
    ASSERT_EQ(EventLogRound(first), first);
  }
}

TEST_F(RobustnessTest, HugeLinesAndEndsWithoutLineFeed) {
  // Longer than the longest line kept whole: the rest is skipped, the next line is read.
  std::string huge(TEXT_LINE_MAX + 5000, 'x');
  std::string cfg = "VERSION 2.0\nCHNL {" + huge + "}\nDAIR 20 -9\nCHNR {end}";
  ConfigRound(cfg);
  EXPECT_EQ(DeadAirTime, 200);
  EXPECT_EQ(std::string(Loggers[0].channelNames[CHANNEL_NAME_LEFT]), std::string(31, 'x'));
  EXPECT_STREQ(Loggers[0].channelNames[CHANNEL_NAME_RIGHT], "end");
  std::string log = "VERSION 2.0\nEVNT 0070 0008 2008-07-04 10:15:00 " + huge +
                    "\nEVNT 0070 0008 2008-07-04 10:16:00 last";
  std::string out = EventLogRound(log);
  EXPECT_NE(out.find("10:16:00 last\n"), std::string::npos);
  EXPECT_NE(out.find("10:15:00 " + std::string(63, 'x') + "\n"), std::string::npos);
}

TEST_F(RobustnessTest, NulBytesEndALine) {
  ConfigRound(std::string("VERSION 2.0\nCHNL {ab\0cd}\nDAIR 20 -9\0 junk\n", 40));
  EXPECT_STREQ(Loggers[0].channelNames[CHANNEL_NAME_LEFT], "ab");
  EXPECT_EQ(DeadAirTime, 200);
  std::string out = EventLogRound(
      std::string("VERSION 2.0\nEVNT 0070 0008 2008-07-04 10:15:00 E: a\0b\nEVNT 00\0 70\n", 62));
  EXPECT_NE(out.find("10:15:00 E: a\n"), std::string::npos) << out;
}

}  // namespace
