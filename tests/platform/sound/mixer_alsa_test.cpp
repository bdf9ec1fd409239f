// The ALSA mixer adapter on a card made in the test: an in-process ALSA control device with
// the usual playback and capture elements, read through alsa-lib's simple mixer.
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/sound/mixer.h"
#include "ui/mixer.h"
#include "support/console_util.h"

namespace {

// Builds a sound card out of a table and checks how the mixer adapter turns its elements into line
// records. A test fills fakeElems, passes FakeOpen to MixerAlsaUseCtl and opens the mixer;
// alsa-lib then calls the Fake callbacks, which answer from the table. An element's key is its
// index there, so the table must not change while the card is open. Each test closes the mixer
// before it takes FakeOpen away again.
struct FakeElem {
  const char* name;
  int type;  // SND_CTL_ELEM_TYPE_*
  unsigned count;
  long min, max;
  std::vector<const char*> items;
  long value[2];
};

std::vector<FakeElem> fakeElems;

// Holds the plugin structure that alsa-lib works with, so it must stay at one address until
// FakeClose deletes it.
struct FakeCard {
  snd_ctl_ext_t ext{};
  int pipeFds[2] = {-1, -1};
};

int FakeCount(snd_ctl_ext_t*) { return int(fakeElems.size()); }

int FakeList(snd_ctl_ext_t*, unsigned offset, snd_ctl_elem_id_t* id) {
  snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
  snd_ctl_elem_id_set_name(id, fakeElems[offset].name);
  return 0;
}

// Matches by name alone, so names in a table must be unique: a second element of the same name
// could not be reached.
snd_ctl_ext_key_t FakeFind(snd_ctl_ext_t*, const snd_ctl_elem_id_t* id) {
  const char* name = snd_ctl_elem_id_get_name(id);
  for (size_t i = 0; i < fakeElems.size(); i++)
    if (strcmp(fakeElems[i].name, name) == 0) return i;
  return SND_CTL_EXT_KEY_NOT_FOUND;
}

// Every element is reported as readable and writable; type and channel count come from the table.
int FakeAttr(snd_ctl_ext_t*, snd_ctl_ext_key_t key, int* type, unsigned* acc, unsigned* count) {
  *type = fakeElems[key].type;
  *acc = SND_CTL_EXT_ACCESS_READWRITE;
  *count = fakeElems[key].count;
  return 0;
}

int FakeIntInfo(snd_ctl_ext_t*, snd_ctl_ext_key_t key, long* lo, long* hi, long* step) {
  *lo = fakeElems[key].min;
  *hi = fakeElems[key].max;
  *step = 1;
  return 0;
}

int FakeEnumInfo(snd_ctl_ext_t*, snd_ctl_ext_key_t key, unsigned* items) {
  *items = unsigned(fakeElems[key].items.size());
  return 0;
}

int FakeEnumName(snd_ctl_ext_t*, snd_ctl_ext_key_t key, unsigned item, char* name, size_t max) {
  snprintf(name, max, "%s", fakeElems[key].items[item]);
  return 0;
}

int FakeReadInt(snd_ctl_ext_t*, snd_ctl_ext_key_t key, long* v) {
  // Copies one value per channel. A table entry may have at most two, the size of FakeElem::value.
  for (unsigned i = 0; i < fakeElems[key].count; i++) v[i] = fakeElems[key].value[i];
  return 0;
}

int FakeReadEnum(snd_ctl_ext_t*, snd_ctl_ext_key_t key, unsigned* v) {
  for (unsigned i = 0; i < fakeElems[key].count; i++) v[i] = unsigned(fakeElems[key].value[i]);
  return 0;
}

int FakeWriteInt(snd_ctl_ext_t*, snd_ctl_ext_key_t key, long* v) {
  for (unsigned i = 0; i < fakeElems[key].count; i++) fakeElems[key].value[i] = v[i];
  // By ALSA's convention a positive result means the value changed; here that is reported for each
  // write, even of an equal value.
  return 1;
}

int FakeWriteEnum(snd_ctl_ext_t*, snd_ctl_ext_key_t key, unsigned* v) {
  for (unsigned i = 0; i < fakeElems[key].count; i++) fakeElems[key].value[i] = long(v[i]);
  return 1;
}

// Reports that no event is waiting, so alsa-lib does not go on reading.
int FakeEvent(snd_ctl_ext_t*, snd_ctl_elem_id_t*, unsigned*) { return -EAGAIN; }

// Frees the structure that contains `ext` itself, so nothing may use it afterwards. It serves both
// as the close callback and as the clean-up when creation fails.
void FakeClose(snd_ctl_ext_t* ext) {
  FakeCard* c = static_cast<FakeCard*>(ext->private_data);
  close(c->pipeFds[0]);
  close(c->pipeFds[1]);
  delete c;
}

// Callbacks that are not set stay null through the value-initialisation. The table is built once
// and has static lifetime, because each card keeps a pointer to it.
const snd_ctl_ext_callback_t FAKE_CALLBACKS = [] {
  snd_ctl_ext_callback_t cb{};
  cb.close = FakeClose;
  cb.elem_count = FakeCount;
  cb.elem_list = FakeList;
  cb.find_elem = FakeFind;
  cb.get_attribute = FakeAttr;
  cb.get_integer_info = FakeIntInfo;
  cb.get_enumerated_info = FakeEnumInfo;
  cb.get_enumerated_name = FakeEnumName;
  cb.read_integer = FakeReadInt;
  cb.read_enumerated = FakeReadEnum;
  cb.write_integer = FakeWriteInt;
  cb.write_enumerated = FakeWriteEnum;
  cb.read_event = FakeEvent;
  return cb;
}();

void* FakeOpen() {
  FakeCard* c = new FakeCard;
  // The pipe supplies a descriptor to poll that stays quiet, as nothing is written to it. If it
  // cannot be made there is nothing to close, so the card is simply deleted.
  if (pipe(c->pipeFds) != 0) {
    delete c;
    return nullptr;
  }
  snd_ctl_ext_t& e = c->ext;
  e.version = SND_CTL_EXT_VERSION;
  e.card_idx = 0;
  snprintf(e.id, sizeof e.id, "KvFake");
  snprintf(e.driver, sizeof e.driver, "kvfake");
  snprintf(e.name, sizeof e.name, "Fake Studio Card");
  snprintf(e.longname, sizeof e.longname, "Fake Studio Card made by the test");
  snprintf(e.mixername, sizeof e.mixername, "Fake Mixer");
  e.poll_fd = c->pipeFds[0];
  e.callback = &FAKE_CALLBACKS;
  // Set before creation, because FakeClose finds the card through this pointer, also when creation
  // fails.
  e.private_data = c;
  if (snd_ctl_ext_create(&e, "kvfake", 0) < 0) {
    FakeClose(&e);
    return nullptr;
  }
  return e.handle;
}

// Returns the first record of that name or null. The pointer leads into MixerLines, so subtracting
// the array's start gives the line's index.
const MixerLineRecord* Find(const char* name) {
  for (uint32_t i = 0; i < MixerLines.lineCount; i++)
    if (strcmp(MixerLines.lines[i].lineName, name) == 0) return &MixerLines.lines[i];
  return nullptr;
}

TEST(MixerAlsa, CardElementsBecomeDestinationsSourcesAndControls) {
  const int INT = SND_CTL_ELEM_TYPE_INTEGER, BOOL = SND_CTL_ELEM_TYPE_BOOLEAN;
  // alsa-lib's simple mixer joins elements by the part of the name before "Playback" or "Capture":
  // "Line Playback Volume" and "Line Playback Switch" become one element, Line, with a fader and a
  // mute.
  fakeElems = {
      {"Master Playback Volume", INT, 2, 0, 87, {}, {60, 60}},
      {"Master Playback Switch", BOOL, 2, 0, 1, {}, {1, 1}},
      {"PCM Playback Volume", INT, 2, 0, 255, {}, {200, 200}},
      {"Line Playback Volume", INT, 2, 0, 31, {}, {10, 10}},
      {"Line Playback Switch", BOOL, 2, 0, 1, {}, {0, 0}},
      {"Capture Volume", INT, 2, 0, 63, {}, {40, 40}},
      {"Capture Switch", BOOL, 2, 0, 1, {}, {1, 1}},
      {"Mic Capture Volume", INT, 1, 0, 3, {}, {1, 0}},
      {"Adapter Playback Volume", INT, 2, 0, 10, {}, {5, 5}},
  };
  ConsoleClear();
  // Closes whatever an earlier test left open and clears the simulated mixer, so that the card
  // from FakeOpen is the one device counted.
  MixerCloseAll();
  MixerSimClear();
  MixerAlsaUseCtl(FakeOpen);
  ASSERT_EQ(MixerDeviceCount(), 1);
  ASSERT_EQ(MixerOpen(0, true), 1);
  EXPECT_TRUE(ConsoleHas("MIXER <Fake Studio Card>"));

  const MixerLineRecord* play = Find("Playback");
  const MixerLineRecord* pcm = Find("PCM");
  const MixerLineRecord* line = Find("Line");
  const MixerLineRecord* cap = Find("Capture");
  const MixerLineRecord* mic = Find("Mic");
  const MixerLineRecord* adapter = Find("Adapter");
  ASSERT_TRUE(play && pcm && line && cap && mic && adapter);
  EXPECT_EQ(play->lineFlags, MIXLINE_VOLUME | MIXLINE_MUTE);  // Master's fader and switch
  EXPECT_EQ(play->destIndex, -1);
  EXPECT_EQ(pcm->lineFlags, MIXLINE_SOURCE | MIXLINE_VOLUME);
  EXPECT_EQ(line->lineFlags, MIXLINE_SOURCE | MIXLINE_VOLUME | MIXLINE_MUTE);
  // A source names its destination by index in the lines array; a destination itself has -1, as
  // checked for Playback above.
  EXPECT_EQ(pcm->destIndex, int32_t(play - MixerLines.lines));
  EXPECT_EQ(cap->lineFlags, MIXLINE_WAVEIN | MIXLINE_VOLUME | MIXLINE_MUTE);
  EXPECT_EQ(mic->lineFlags, MIXLINE_SOURCE | MIXLINE_WAVEIN | MIXLINE_VOLUME);
  EXPECT_EQ(mic->channelCount, 1u);
  EXPECT_EQ(mic->destIndex, int32_t(cap - MixerLines.lines));
  // Adapter has a fader just like PCM's and still gets a record, but one marked as not usable.
  EXPECT_EQ(adapter->usable, 0);
  EXPECT_EQ(pcm->usable, 1);
  // Slot 0 holds a control number for the fader, while -1 marks a slot with no control. The number
  // is given out when the mixer opens, so the console text below is built from it.
  EXPECT_NE(pcm->controls[0], -1);
  EXPECT_EQ(pcm->controls[6], -1);
  char text[80];
  snprintf(text, sizeof text, "MIXER <PCM> %d", pcm->controls[0]);
  EXPECT_TRUE(ConsoleHas(text));
  MixerCloseAll();
  MixerAlsaUseCtl(nullptr);
}

// A USB interface's "Mic" has a playback fader (monitoring) and a capture fader: both sides are
// kept, one record under each destination, each with its own controls.
TEST(MixerAlsa, ElementWithBothSidesKeepsBoth) {
  const int INT = SND_CTL_ELEM_TYPE_INTEGER, BOOL = SND_CTL_ELEM_TYPE_BOOLEAN;
  // Mic has a fader on both sides but a switch on the playback side alone, so the two records must
  // differ in MIXLINE_MUTE as well as in direction.
  fakeElems = {
      {"Master Playback Volume", INT, 2, 0, 87, {}, {60, 60}},
      {"Mic Playback Volume", INT, 1, 0, 31, {}, {5, 0}},
      {"Mic Playback Switch", BOOL, 1, 0, 1, {}, {0, 0}},
      {"Mic Capture Volume", INT, 1, 0, 31, {}, {20, 0}},
      {"Capture Volume", INT, 2, 0, 63, {}, {40, 40}},
  };
  ConsoleClear();
  MixerCloseAll();
  MixerSimClear();
  MixerAlsaUseCtl(FakeOpen);
  ASSERT_EQ(MixerOpen(0, true), 1);
  const MixerLineRecord* play = Find("Playback");
  const MixerLineRecord* cap = Find("Capture");
  ASSERT_TRUE(play && cap);
  const MixerLineRecord* micPlay = nullptr;
  const MixerLineRecord* micCap = nullptr;
  // Find would stop at the first Mic, so the loop goes through all lines and sorts the two by
  // their capture flag.
  for (uint32_t i = 0; i < MixerLines.lineCount; i++) {
    const MixerLineRecord& r = MixerLines.lines[i];
    if (strcmp(r.lineName, "Mic") != 0) continue;
    (r.lineFlags & MIXLINE_WAVEIN ? micCap : micPlay) = &r;
  }
  ASSERT_NE(micPlay, nullptr) << "the playback side is missing";
  ASSERT_NE(micCap, nullptr) << "the capture side is missing";
  EXPECT_EQ(micPlay->lineFlags, MIXLINE_SOURCE | MIXLINE_VOLUME | MIXLINE_MUTE);
  EXPECT_EQ(micCap->lineFlags, MIXLINE_SOURCE | MIXLINE_WAVEIN | MIXLINE_VOLUME);
  EXPECT_EQ(micPlay->destIndex, int32_t(play - MixerLines.lines));
  EXPECT_EQ(micCap->destIndex, int32_t(cap - MixerLines.lines));
  // Different control numbers mean that moving one fader cannot be mistaken for moving the other.
  EXPECT_NE(micPlay->controls[0], micCap->controls[0]);
  MixerCloseAll();
  MixerAlsaUseCtl(nullptr);
}

}  // namespace
