// The mixer inventory against described cards: records per distinct line, shared sources,
// usability, the named and card-wide controls, and the console lines.
#include "ui/mixer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/sound/mixer.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/window.h"
#include "support/console_util.h"

namespace {

// Builds described cards from nested line and destination arrays, opens them through MixerOpen,
// and checks the process-wide MixerLines table and the console text left behind. Sources,
// destinations and controls are plain locals or constants passed by address, each with an explicit
// count beside it. The fixture closes mixers and clears console, simulation and table around each
// test, so none sees another's records. The last two tests leave described cards aside for the
// message box and the machine's own mixers.
MixerLineInfo Line(const char* name, uint32_t target = MIXERTARGET_WAVEOUT, uint16_t maker = 0, uint16_t product = 0) {
  MixerLineInfo l{};
  snprintf(l.name, sizeof l.name, "%s", name);
  l.channels = 2;
  l.targetType = target;
  l.manufacturerId = maker;
  l.productId = product;
  return l;
}

class MixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConsoleClear();
    MixerCloseAll();
  }
  // Mixers are closed while the simulation is still set. The table is then replaced with a fresh
  // one, because the no-mixer test expects a lineCount of 0.
  void TearDown() override {
    MixerCloseAll();
    MixerSimClear();
    MixerLines = MixerLineTable{};
  }
  // The card goes in by address, so it and the arrays it points to must stay alive in the calling
  // test. The result is MixerOpen's own: 1 for the cards described here.
  static int Run(const MixerSimCard& card) {
    MixerSimSet(&card);
    return MixerOpen(0, true);
  }
  // Returns the first record whose name matches exactly, or null, so callers assert before they
  // dereference. The pointer leads into MixerLines and is good only until the table is refilled or
  // reset.
  static const MixerLineRecord* Find(const char* name) {
    for (uint32_t i = 0; i < MixerLines.lineCount; i++)
      if (strcmp(MixerLines.lines[i].lineName, name) == 0) return &MixerLines.lines[i];
    return nullptr;
  }
};

// Control ids run from 1 to 6 across these three arrays without repeating, so an id found in a
// slot tells which line it came from.
const MixerControlInfo MASTER[] = {{1, MIXERCTL_VOLUME, "Master Volume"}, {2, MIXERCTL_PEAKMETER, "Peak"}};
const MixerControlInfo WAVE[] = {{3, MIXERCTL_VOLUME, "Wave Volume"}, {4, MIXERCTL_PEAKMETER, "Wave Peak"}};
const MixerControlInfo CD[] = {{5, MIXERCTL_VOLUME, "CD Volume"}, {6, MIXERCTL_BOOLEAN, "CD Mute"}};

TEST_F(MixerTest, PlainCardGivesOneRecordPerLineSourcesFirst) {
  MixerSimLine sources[] = {{Line("Wave"), WAVE, 2}, {Line("CD"), CD, 2}};
  MixerSimDestination dests[] = {{{Line("Speakers"), MASTER, 2}, sources, 2}};
  MixerSimCard card{"Test Card", dests, 1, false};
  // ASSERT is needed on the result and the count, since the references below index the first three
  // records.
  ASSERT_EQ(Run(card), 1);
  ASSERT_EQ(MixerLines.lineCount, 3u);
  const MixerLineRecord& wave = MixerLines.lines[0];
  const MixerLineRecord& cd = MixerLines.lines[1];
  const MixerLineRecord& spk = MixerLines.lines[2];
  EXPECT_STREQ(wave.lineName, "Wave");
  EXPECT_STREQ(spk.lineName, "Speakers");
  EXPECT_EQ(wave.lineFlags, MIXLINE_SOURCE | MIXLINE_VOLUME | MIXLINE_PEAKMETER);
  EXPECT_EQ(cd.lineFlags, MIXLINE_SOURCE | MIXLINE_VOLUME);  // "CD Mute" is no exact "Mute"
  EXPECT_EQ(spk.lineFlags, MIXLINE_VOLUME | MIXLINE_PEAKMETER);
  // Slot 0 takes the volume id and slot 6 the peak meter id; -1 marks an empty slot. Wave
  // therefore has 3 and 4 there, and CD only 5, its mute going nowhere.
  for (int s = 0; s < MIXER_LINE_SLOTS; s++) {
    SCOPED_TRACE(s);
    EXPECT_EQ(wave.controls[s], s == 0 ? 3 : s == 6 ? 4 : -1);
    EXPECT_EQ(cd.controls[s], s == 0 ? 5 : -1);
  }
  // destIndex is a position in MixerLines.lines: Speakers comes after its two sources, at 2, and
  // has -1 itself because it is a destination.
  EXPECT_EQ(wave.destIndex, 2);
  EXPECT_EQ(cd.sourceNumber, 1);
  EXPECT_EQ(spk.destIndex, -1);
  EXPECT_EQ(spk.firstSource, 0);
  EXPECT_EQ(spk.connections, 2u);
  // Unlike the per-line slots, the card-wide ids use 0 for "none".
  for (int32_t id : MixerLines.timecode) EXPECT_EQ(id, 0);
  EXPECT_EQ(MixerLines.multiVolume[1], 0);
  EXPECT_TRUE(ConsoleHas("MIXER <Test Card>"));
  EXPECT_TRUE(ConsoleHas("MIXER <Wave Peak> 4"));
  EXPECT_TRUE(ConsoleHas("MIXER <CD Mute> 6"));
}

TEST_F(MixerTest, SharedSourceIsRecordedOnceUnderTheFirstDestination) {
  const MixerControlInfo mic[] = {{11, MIXERCTL_VOLUME, "Mic"}};
  const MixerControlInfo line[] = {{12, MIXERCTL_VOLUME, "Line"}};
  // Recording has two selectors and two volumes, so one destination covers both the handing down
  // of selectors and the counting of volumes.
  const MixerControlInfo rec[] = {{13, MIXERCTL_MUX, "Mux"}, {14, MIXERCTL_MIXER, "Select"}, {15, MIXERCTL_VOLUME, "A"},
                                  {16, MIXERCTL_VOLUME, "B"}};
  MixerSimLine playSrc[] = {{Line("Mic"), mic, 1}};
  MixerSimLine recSrc[] = {{Line("Mic"), mic, 1}, {Line("Line", MIXERTARGET_WAVEIN), line, 1}};
  MixerSimDestination dests[] = {{{Line("Playback"), nullptr, 0}, playSrc, 1},
                                 {{Line("Recording", MIXERTARGET_WAVEIN), rec, 4}, recSrc, 2}};
  MixerSimCard card{"Card", dests, 2, false};
  ASSERT_EQ(Run(card), 1);
  ASSERT_EQ(MixerLines.lineCount, 4u);  // Mic, Playback, Line, Recording
  const MixerLineRecord* micRec = Find("Mic");
  const MixerLineRecord* lineRec = Find("Line");
  const MixerLineRecord* recRec = Find("Recording");
  ASSERT_TRUE(micRec && lineRec && recRec);
  // Index 1 is Playback, the first destination that lists Mic.
  EXPECT_EQ(micRec->destIndex, 1);
  EXPECT_EQ(micRec->controls[8], -1);  // not taken over from the second destination
  EXPECT_EQ(lineRec->destIndex, 3);
  EXPECT_EQ(lineRec->sourceNumber, 0);
  // Line's own control 12 accounts for VOLUME only; MUX and MIXER come from controls 13 and 14 of
  // Recording.
  EXPECT_EQ(lineRec->lineFlags, MIXLINE_SOURCE | MIXLINE_WAVEIN | MIXLINE_VOLUME | MIXLINE_MUX | MIXLINE_MIXER);
  EXPECT_EQ(lineRec->controls[7], 14);
  EXPECT_EQ(lineRec->controls[8], 13);
  // Mic is not recorded again, so the first source recorded under Recording is Line, at index 2.
  EXPECT_EQ(recRec->firstSource, 2);
  EXPECT_EQ(recRec->lineFlags, MIXLINE_WAVEIN | MIXLINE_VOLUME);  // its selectors went to the sources
  EXPECT_EQ(recRec->volumeCount, 2u);
  EXPECT_EQ(MixerLines.multiVolume[0], 1);
  EXPECT_EQ(MixerLines.multiVolume[1], 1);
}

TEST_F(MixerTest, UsabilityNamedControlsAndCardWideSlots) {
  // Ids 27 and 28 are near misses for "Mute", one by letter case and one by control type. They
  // follow the real one, so accepting either could displace 23 from its slot.
  const MixerControlInfo named[] = {{21, MIXERCTL_SLIDER, "Trim"},     {22, MIXERCTL_DECIBELS, "Gain"},
                                    {23, MIXERCTL_BOOLEAN, "Mute"},    {24, MIXERCTL_MUX, "TC In Select"},
                                    {25, MIXERCTL_SLIDER, "LTC Out Gain"}, {26, MIXERCTL_UNSIGNED, "VITC Out Line 2"},
                                    {27, MIXERCTL_BOOLEAN, "mute"},    {28, MIXERCTL_UNSIGNED, "Mute"}};
  // Foreign and Kin share maker 31 and differ only in product id, which alone makes the first
  // unusable and the second usable.
  MixerSimLine sources[] = {{Line("Adapter"), nullptr, 0},
                            {Line("Digital Out"), nullptr, 0},
                            {Line("Foreign", MIXERTARGET_WAVEOUT, 31, 0x4001), nullptr, 0},
                            {Line("Kin", MIXERTARGET_WAVEOUT, 31, 0x3FFF), nullptr, 0},
                            {Line("Studio"), named, 8}};
  MixerSimDestination dests[] = {{{Line("Out"), nullptr, 0}, sources, 5}};
  MixerSimCard card{"Card", dests, 1, false};
  ASSERT_EQ(Run(card), 1);
  // "Out" stays usable, so the word by itself is not what rules out "Digital Out".
  struct Case {
    const char* name;
    uint8_t usable;
  } cases[] = {{"Adapter", 0}, {"Digital Out", 0}, {"Foreign", 0}, {"Kin", 1}, {"Studio", 1}, {"Out", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MixerLineRecord* r = Find(c.name);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->usable, c.usable);
  }
  const MixerLineRecord* s = Find("Studio");
  // Control 24 is a mux, yet MIXLINE_MUX is absent: the time code names fill card-wide slots
  // instead of line flags.
  EXPECT_EQ(s->lineFlags, MIXLINE_SOURCE | MIXLINE_TRIM | MIXLINE_GAIN | MIXLINE_MUTE);
  EXPECT_EQ(s->controls[4], 21);
  EXPECT_EQ(s->controls[5], 22);
  EXPECT_EQ(s->controls[17], 23);  // the exact name only; "mute" and an unsigned "Mute" are ignored
  EXPECT_EQ(MixerLines.timecode[0], 24);
  EXPECT_EQ(MixerLines.timecode[7], 25);
  EXPECT_EQ(MixerLines.timecode[12], 26);
  EXPECT_EQ(MixerLines.timecode[1], 0);
}

TEST_F(MixerTest, LinesWhoseControlsCannotBeReadAreStillRecorded) {
  MixerSimLine sources[] = {{Line("Wave"), WAVE, 2}};
  MixerSimDestination dests[] = {{{Line("Speakers"), MASTER, 2}, sources, 1}};
  // The final true is what sets this card apart from the others, which pass false. Slots stay at
  // -1, but the link from source to destination is still made.
  MixerSimCard card{"Card", dests, 1, true};
  ASSERT_EQ(Run(card), 1);
  ASSERT_EQ(MixerLines.lineCount, 2u);
  EXPECT_EQ(MixerLines.lines[0].controls[0], -1);
  EXPECT_EQ(MixerLines.lines[0].destIndex, 1);
}

TEST_F(MixerTest, NoMixerAtAllIsToldOnTheConsole) {
  // A null card simulates a machine without mixers; MixerSimClear, used in the ALSA test, drops
  // the simulation altogether.
  MixerSimSet(nullptr);
  EXPECT_EQ(MixerOpen(0, true), 0);
  EXPECT_TRUE(ConsoleHas("No mixer device drivers are available."));
  EXPECT_EQ(MixerLines.lineCount, 0u);
}

// The box a desktop shows instead of the console line alone: not modal, gone at its OK.
TEST_F(MixerTest, NoMixerBoxClosesOnItsButtonWithoutHoldingAnythingUp) {
  MsgQueueReset();
  ToolkitOptions opt;
  opt.headless = true;
  ASSERT_EQ(ToolkitInit(opt), 0);
  FontOpen(1, FontSpec{});
  MixerSimSet(nullptr);
  EXPECT_EQ(MixerOpen(0, true), 0) << "returns at once, with the box still up";
  EXPECT_EQ(MixerMessageBox(), nullptr) << "headless: the console line only";
  // Headless, MixerOpen shows no box, so the test opens it directly to reach its button.
  Window* box = MixerMessageBoxOpen();
  ASSERT_NE(box, nullptr);
  EXPECT_STREQ(box->title, "Mixer32");
  EXPECT_EQ(MixerMessageBoxOpen(), box) << "one box at a time";
  while (Msg* m = MsgWait(0)) MsgRoute(m);  // its first paint
  Gadget* ok = GadgetFind(box, GadgetId("OKAY"));
  ASSERT_NE(ok, nullptr);
  // Press and release both land 5 pixels inside the button; the box goes away only once the queued
  // messages have been routed.
  InputButton(box, ok->x + 5, ok->y + 5, 1, true, 0);
  InputButton(box, ok->x + 5, ok->y + 5, 1, false, 0);
  while (Msg* m = MsgWait(0)) MsgRoute(m);
  EXPECT_EQ(MixerMessageBox(), nullptr);
  // The fixture knows nothing of the toolkit, so this test takes down what it set up.
  ToolkitCloseDown();
  FontCloseAll();
  MsgQueueReset();
}

// The machine's own cards through ALSA: either the message, or lines with their controls.
TEST_F(MixerTest, RealMixersThroughAlsa) {
  // Without a simulation the device count comes from the machine, so the test has a valid outcome
  // with or without sound hardware.
  MixerSimClear();
  int n = MixerDeviceCount();
  int rc = MixerOpen(0, true);
  if (n == 0) {
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(ConsoleHas("No mixer device drivers are available."));
  } else {
    EXPECT_EQ(rc, 1);
    EXPECT_GT(MixerLines.lineCount, 0u);
  }
}

}  // namespace
