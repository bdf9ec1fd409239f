// The device catalogue against simulated devices: the order and flags of a first scan, the
// logical names, open limits, and entries that the configuration brought along.
#include "audio/devices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/msgqueue.h"
#include "platform/sound/sound.h"
#include "support/sound_util.h"

namespace {

SoundFormat Pcm16() {
  SoundFormat f{};
  f.tag = 1;
  f.channels = 2;
  f.sampleRate = 32000;
  f.bitsPerSample = 16;
  f.blockAlign = 4;
  f.avgBytesPerSecond = 128000;
  return f;
}

class DevicesTest : public ::testing::Test {
 protected:
  TestTempDir dir;
  void SetUp() override {
    ClockLocal t{2026, 12, 18, 10, 0, 0, 0};
    ClockSetVirtual(t);
    MsgQueueReset();
    SoundDevices = SoundDeviceTable{};
    std::string a = dir.File("a.wav"), b = dir.File("b.wav");
    ASSERT_TRUE(TestWavWrite(a, 2, 32000, TestRamp(1000, 2)));
    ASSERT_TRUE(TestWavWrite(b, 2, 32000, TestRamp(1000, 2)));
    std::string list = a + "," + b;
    ASSERT_EQ(SoundSimConfigure(list.c_str(), dir.File("out.wav").c_str(), true), 0);
  }
  void TearDown() override {
    SoundSimReset();
    SoundDevices = SoundDeviceTable{};
    MsgQueueReset();
    ClockSetReal();
  }
  static SoundDevice& E(int i) { return SoundDevices.entries[i]; }
  // An entry as a CARD line leaves it: present bit cleared.
  static void AddLoaded(const char* name, uint32_t flags, int maxOpens, const char* logical) {
    SoundDevice& e = SoundDevices.entries[SoundDevices.count++];
    e = SoundDevice{};
    snprintf(e.caps.name, sizeof e.caps.name, "%s", name);
    snprintf(e.logicalName, sizeof e.logicalName, "%s", logical);
    e.flags = flags & ~uint32_t(SOUNDDEV_PRESENT);
    e.maxOpens = maxOpens;
  }
};

TEST_F(DevicesTest, FirstScanOrdersOutputsThenInputsWithTheirMappers) {
  SoundDeviceScan();
  ASSERT_EQ(SoundDevices.count, 5);
  struct Row {
    const char* name;
    uint32_t flags;
    int32_t deviceId, maxOpens;
    const char* logical;
  } rows[] = {
      {"Simulated Output", 0x30, 0, 1, "PLAY0"},
      {"WINDOWS_PLAY_WAVE_MAPPER", 0x10, -1, 1, ""},
      {"Simulated Input 1", 0x31, 0, 1, "REC0"},
      {"Simulated Input 2", 0x31, 1, 1, "REC1"},
      {"WINDOWS_RECORD_WAVE_MAPPER", 0x11, -1, 0, ""},
  };
  for (int i = 0; i < 5; i++) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(E(i).caps.name, rows[i].name);
    EXPECT_EQ(E(i).flags, rows[i].flags);
    EXPECT_EQ(E(i).deviceId, rows[i].deviceId);
    EXPECT_EQ(E(i).maxOpens, rows[i].maxOpens);
    EXPECT_STREQ(E(i).logicalName, rows[i].logical);
  }
  // Loggers 0 and 1 find their devices; logger 2 finds none.
  SoundDev* d0 = nullptr;
  SoundDev* d1 = nullptr;
  SoundDev* d2 = nullptr;
  EXPECT_EQ(SoundDeviceOpenInput(&d0, "REC0", Pcm16()), 0);
  EXPECT_EQ(SoundDeviceOpenInput(&d1, "rec1", Pcm16()), 0);
  EXPECT_EQ(SoundDeviceOpenInput(&d2, "REC2", Pcm16()), SOUNDDEV_ERR_NODEVICE);
  EXPECT_EQ(d2, nullptr);
  int id = -5;
  SoundInputGetId(d1, &id);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(E(2).openCount, 1);
  EXPECT_EQ(SoundDeviceCloseInput(d0), 0);
  EXPECT_EQ(SoundDeviceCloseInput(d1), 0);
  EXPECT_EQ(E(2).openCount, 0);
  EXPECT_EQ(E(3).openCount, 0);
}

TEST_F(DevicesTest, DisablingTheFirstInputRenumbersTheSecond) {
  SoundDeviceScan();
  E(2).flags &= ~uint32_t(SOUNDDEV_ENABLED);
  SoundDeviceNumber();
  EXPECT_STREQ(E(3).logicalName, "REC0");
  SoundDev* d = nullptr;
  ASSERT_EQ(SoundDeviceOpenInput(&d, "REC0", Pcm16()), 0);
  int id = -5;
  SoundInputGetId(d, &id);
  EXPECT_EQ(id, 1);  // the second input device
  SoundDeviceCloseInput(d);
}

TEST_F(DevicesTest, OpenLimitsMoveOnToTheNextCandidate) {
  SoundDeviceScan();
  E(2).maxOpens = 2;
  SoundDev* d[4] = {};
  int ids[4] = {-5, -5, -5, -5};
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(SoundDeviceOpenInput(&d[i], "", Pcm16()), 0) << i;
    SoundInputGetId(d[i], &ids[i]);
  }
  EXPECT_EQ(ids[0], 0);
  EXPECT_EQ(ids[1], 0);
  EXPECT_EQ(ids[2], 1);
  EXPECT_EQ(SoundDeviceOpenInput(&d[3], nullptr, Pcm16()), SOUNDDEV_ERR_NODEVICE);  // mapper has limit 0
  // The input mapper stays out of use even when enabled, until it has a limit.
  E(4).flags |= SOUNDDEV_ENABLED;
  EXPECT_EQ(SoundDeviceOpenInput(&d[3], nullptr, Pcm16()), SOUNDDEV_ERR_NODEVICE);
  E(4).maxOpens = 1;
  ASSERT_EQ(SoundDeviceOpenInput(&d[3], nullptr, Pcm16()), 0);
  SoundInputGetId(d[3], &ids[3]);
  EXPECT_EQ(ids[3], SOUND_MAPPER);
  for (SoundDev* h : d) EXPECT_EQ(SoundDeviceCloseInput(h), 0);
  for (int i = 0; i < SoundDevices.count; i++) EXPECT_EQ(E(i).openCount, 0) << i;
  // An output: the first entry, once; the mapper is not enabled.
  SoundDev* o1 = nullptr;
  SoundDev* o2 = nullptr;
  ASSERT_EQ(SoundDeviceOpenOutput(&o1, Pcm16()), 0);
  EXPECT_EQ(SoundDeviceOpenOutput(&o2, Pcm16()), SOUNDDEV_ERR_NODEVICE);
  EXPECT_EQ(SoundDeviceCloseOutput(o1), 0);
  EXPECT_EQ(E(0).openCount, 0);
}

TEST_F(DevicesTest, LoadedEntriesAreMatchedByNameAndDirection) {
  AddLoaded("Old Card Name", 0x31, 1, "REC0");     // the driver renamed it
  AddLoaded("Simulated Input 2", 0x21, 0, "REC7");  // found again, limit raised
  AddLoaded("Simulated Input 1", 0x20, 1, "");      // an output of that name: no match
  SoundDevices.selected = 40;
  SoundDeviceScan();
  EXPECT_EQ(E(0).flags, 0x21u);  // kept, never opened
  EXPECT_STREQ(E(0).logicalName, "REC0");
  EXPECT_EQ(E(1).flags, 0x31u);
  EXPECT_EQ(E(1).maxOpens, 1);
  EXPECT_EQ(E(1).deviceId, 1);
  EXPECT_STREQ(E(1).logicalName, "REC0");
  EXPECT_EQ(E(2).flags, 0x20u);
  ASSERT_EQ(SoundDevices.count, 3 + 4);  // output, output mapper, input 1, input mapper appended
  EXPECT_STREQ(E(5).caps.name, "Simulated Input 1");
  EXPECT_STREQ(E(5).logicalName, "REC1");
  EXPECT_EQ(SoundDevices.selected, SoundDevices.count - 1);
  SoundDev* d = nullptr;
  ASSERT_EQ(SoundDeviceOpenInput(&d, "REC0", Pcm16()), 0);
  int id = -5;
  SoundInputGetId(d, &id);
  EXPECT_EQ(id, 1);  // the renamed entry's old logical name does not capture logger 0
  SoundDeviceCloseInput(d);
}

TEST_F(DevicesTest, AFullTableStopsAt31Entries) {
  for (int i = 0; i < 29; i++) {
    char name[32];
    snprintf(name, sizeof name, "Gone %d", i);
    AddLoaded(name, 0x31, 1, "");
  }
  SoundDeviceScan();
  ASSERT_EQ(SoundDevices.count, 31);
  EXPECT_STREQ(E(29).caps.name, "Simulated Output");
  EXPECT_STREQ(E(30).caps.name, "WINDOWS_PLAY_WAVE_MAPPER");
  SoundDev* d = nullptr;
  EXPECT_EQ(SoundDeviceOpenInput(&d, "", Pcm16()), SOUNDDEV_ERR_NODEVICE);
}

// Two ALSA PCMs that describe themselves alike share one entry; the later number wins.
TEST_F(DevicesTest, DevicesOfOneNameShareAnEntry) {
  SoundSimReset();
  std::string conf = dir.File("asound.conf");
  FILE* f = fopen(conf.c_str(), "w");
  ASSERT_TRUE(f);
  fputs("pcm.kvnull { type null }\n", f);
  fclose(f);
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  SoundAlsaRescan();
  SoundAlsaOffer("kvnull", "Same Name", true);
  SoundAlsaOffer("kvnull", "Same Name", true);
  SoundDeviceScan();
  int inputs = 0;
  for (int i = 0; i < SoundDevices.count; i++)
    if (strcmp(E(i).caps.name, "Same Name") == 0) {
      inputs++;
      EXPECT_EQ(E(i).deviceId, 1);
    }
  EXPECT_EQ(inputs, 1);
  unsetenv("ALSA_CONFIG_PATH");
  SoundAlsaRescan();
}

}  // namespace

TEST_F(DevicesTest, DescribeGivesTheShortNameAndTheCardLineThatEnables) {
  AddLoaded("Gone USB", 0x31, 1, "REC0");
  SoundDeviceScan();
  E(3).flags &= ~uint32_t(SOUNDDEV_ENABLED);  // Simulated Input 1 turned off
  SoundDeviceNumber();
  struct Row {
    const char *kind, *state, *shortName, *cardLine;
  } rows[] = {
      {"input", "absent", "", "CARD 0x21 1 {Gone USB}{}"},
      {"output", "enabled", "PLAY0", "CARD 0x30 1 {Simulated Output}{PLAY0}"},
      {"output (default PCM)", "off", "PLAY1", "CARD 0x30 1 {WINDOWS_PLAY_WAVE_MAPPER}{PLAY1}"},
      // Enabled again it would come before input 2 and take its number.
      {"input", "off", "REC0", "CARD 0x31 1 {Simulated Input 1}{REC0}"},
      {"input", "enabled", "REC0", "CARD 0x31 1 {Simulated Input 2}{REC0}"},
      // The input mapper starts with no open allowed; the line that enables it allows one.
      {"input (default PCM)", "off", "REC1", "CARD 0x31 1 {WINDOWS_RECORD_WAVE_MAPPER}{REC1}"},
  };
  ASSERT_EQ(SoundDevices.count, 6);
  for (int i = 0; i < 6; i++) {
    SCOPED_TRACE(i);
    SoundDeviceRow r;
    ASSERT_EQ(SoundDeviceDescribe(i, &r), 0);
    EXPECT_STREQ(r.kind, rows[i].kind);
    EXPECT_STREQ(r.state, rows[i].state);
    EXPECT_STREQ(r.shortName, rows[i].shortName);
    EXPECT_STREQ(r.cardLine, rows[i].cardLine);
  }
  SoundDeviceRow r;
  EXPECT_EQ(SoundDeviceDescribe(6, &r), 1);
  EXPECT_EQ(SoundDeviceDescribe(-1, &r), 1);
}
