// Mixer devices on ALSA's simple mixer: each card's elements arranged as two destinations,
// "Playback" (its own controls from "Master") and "Capture" (from "Capture" and the capture
// selectors), with the other elements as their sources. A described card can replace them.
#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sound/mixer.h"
#include "platform/sound/sound_backend.h"

// Presents a sound card as two levels, destinations and the sources under them, with a list of
// controls on each line. Opening a mixer loads the card's ALSA elements and sorts them once into
// plain lists held by the handle; the line and control queries then copy from those lists without
// calling ALSA. When a described card is set, opening just records a pointer to it and the same
// queries read the description. Lines are addressed by position, so a caller first fetches a
// MixerLineInfo and passes it back to get the controls.
struct MixerLine {
  MixerLineInfo info;
  std::vector<MixerControlInfo> controls;
};

// Either mixer or sim is set, not both, and the queries branch on sim. The two vectors run in
// parallel: sources[d] holds the lines under destinations[d].
struct MixerDev {
  snd_mixer_t* mixer = nullptr;
  std::string attached;  // the control device's name
  const MixerSimCard* sim = nullptr;
  std::vector<MixerLine> destinations;
  std::vector<std::vector<MixerLine>> sources;
};

namespace {

const MixerSimCard* mixerSim;
// Kept apart from the pointer because on with a null card means a system without mixers, while off
// means the real cards.
bool mixerSimOn;
MixerAlsaCtlOpen mixerTestCtl;

// Cuts text that does not fit, leaving room for the terminator; a null source gives an empty
// string.
void CopyText(char* dst, size_t size, const char* src) {
  snprintf(dst, size, "%s", src ? src : "");
}

// Named broadcast controls are read by name; these are the types their names imply.
uint32_t VolumeTypeByName(const char* name) {
  static const char* const unsignedNames[] = {"Vox",   "Digital Status", "Clock Info",     "TC In",
                                              "TC Out", "VITC In Line 1", "VITC In Line 2", "VITC Out Line 1",
                                              "VITC Out Line 2"};
  if (strcmp(name, "Trim") == 0 || strcmp(name, "LTC Out Gain") == 0) return MIXERCTL_SLIDER;
  if (strcmp(name, "Gain") == 0) return MIXERCTL_DECIBELS;
  for (const char* n : unsignedNames)
    if (strcmp(name, n) == 0) return MIXERCTL_UNSIGNED;
  // Matches are exact, so "Gain" gives MIXERCTL_DECIBELS while an indexed "Gain,1" ends up here.
  return MIXERCTL_VOLUME;
}

void AddControl(MixerLine& line, int32_t* nextId, uint32_t type, const char* name) {
  MixerControlInfo c{};
  c.id = (*nextId)++;
  c.type = type;
  CopyText(c.name, sizeof c.name, name);
  line.controls.push_back(c);
  line.info.controls = uint32_t(line.controls.size());
}

// The controls one element has on one side (playback or capture).
void AddElementControls(MixerLine& line, snd_mixer_elem_t* e, bool capture, int32_t* nextId) {
  const char* name = line.info.name;
  bool vol = capture ? snd_mixer_selem_has_capture_volume(e) : snd_mixer_selem_has_playback_volume(e);
  bool sw = capture ? snd_mixer_selem_has_capture_switch(e) : snd_mixer_selem_has_playback_switch(e);
  bool en = snd_mixer_selem_is_enumerated(e) &&
            (capture ? snd_mixer_selem_is_enum_capture(e) : snd_mixer_selem_is_enum_playback(e));
  // With the next id at 5, an element "Line" that has a volume and a switch becomes 5 "Line" and 6
  // "Mute"; with a switch alone it becomes one boolean named "Line".
  if (vol) AddControl(line, nextId, VolumeTypeByName(name), name);
  if (sw) AddControl(line, nextId, MIXERCTL_BOOLEAN, vol ? "Mute" : name);
  if (en) AddControl(line, nextId, MIXERCTL_MUX, name);
}

// Tests the same features as AddElementControls, so an element that passes yields at least one
// control. Change the two together.
bool HasSide(snd_mixer_elem_t* e, bool capture) {
  if (capture)
    return snd_mixer_selem_has_capture_volume(e) || snd_mixer_selem_has_capture_switch(e) ||
           (snd_mixer_selem_is_enumerated(e) && snd_mixer_selem_is_enum_capture(e));
  return snd_mixer_selem_has_playback_volume(e) || snd_mixer_selem_has_playback_switch(e) ||
         (snd_mixer_selem_is_enumerated(e) && snd_mixer_selem_is_enum_playback(e));
}

void ElementName(snd_mixer_elem_t* e, char* out, size_t size) {
  unsigned idx = snd_mixer_selem_get_index(e);
  // ALSA tells elements of equal name apart by index: the second "Mic" becomes "Mic,1". A
  // "Master,1" therefore does not match the destination's own "Master" and is listed as a source.
  if (idx)
    snprintf(out, size, "%s,%u", snd_mixer_selem_get_name(e), idx);
  else
    snprintf(out, size, "%s", snd_mixer_selem_get_name(e));
}

void AlsaBuildLines(MixerDev* m) {
  // One counter serves both destinations, which keeps ids unique within the mixer; starting at 1
  // leaves 0 unused.
  int32_t nextId = 1;
  static const struct {
    const char* name;
    const char* own;
    bool capture;
    uint32_t target;
  } dests[] = {{"Playback", "Master", false, MIXERTARGET_WAVEOUT}, {"Capture", "Capture", true, MIXERTARGET_WAVEIN}};
  for (const auto& dd : dests) {
    MixerLine dest{};
    CopyText(dest.info.name, sizeof dest.info.name, dd.name);
    dest.info.channels = 2;
    dest.info.targetType = dd.target;
    std::vector<MixerLine> srcs;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(m->mixer); e; e = snd_mixer_elem_next(e)) {
      // An element with both a playback and a capture side passes in both rounds and gets separate
      // controls, with separate ids, under each destination.
      if (!snd_mixer_selem_is_active(e) || !HasSide(e, dd.capture)) continue;
      char name[MIXER_NAME_CHARS];
      ElementName(e, name, sizeof name);
      bool mono = dd.capture ? snd_mixer_selem_is_capture_mono(e) : snd_mixer_selem_is_playback_mono(e);
      // An enumerated element that also has a capture volume is not a selector; it becomes a
      // source unless its name is the destination's own.
      bool selector = dd.capture && snd_mixer_selem_is_enumerated(e) && !snd_mixer_selem_has_capture_volume(e);
      if (strcmp(name, dd.own) == 0 || selector) {
        // The destination's own fader, and the capture source selectors, sit on the destination.
        MixerLine tmp{};
        CopyText(tmp.info.name, sizeof tmp.info.name, name);
        AddElementControls(tmp, e, dd.capture, &nextId);
        // AddElementControls names controls after their line, so tmp lends the element's name. The
        // ids are already assigned, hence a plain copy instead of AddControl.
        for (const MixerControlInfo& c : tmp.controls) {
          dest.controls.push_back(c);
          dest.info.controls = uint32_t(dest.controls.size());
        }
        continue;
      }
      MixerLine src{};
      src.info.flags = MIXERLINE_SOURCE;
      CopyText(src.info.name, sizeof src.info.name, name);
      src.info.channels = mono ? 1 : 2;
      src.info.targetType = dd.target;
      AddElementControls(src, e, dd.capture, &nextId);
      srcs.push_back(src);
    }
    // A side without elements yields no destination, so on a card that can only capture, "Capture"
    // is destination 0.
    if (dest.controls.empty() && srcs.empty()) continue;
    dest.info.connections = uint32_t(srcs.size());
    m->destinations.push_back(dest);
    m->sources.push_back(srcs);
  }
  // Positions are filled in last, from the finished lists, because a skipped side shifts the
  // numbering. MixerLineGetControls relies on them to find the line again.
  for (size_t d = 0; d < m->destinations.size(); d++) {
    m->destinations[d].info.destination = uint32_t(d);
    for (size_t s = 0; s < m->sources[d].size(); s++) {
      m->sources[d][s].info.destination = uint32_t(d);
      m->sources[d][s].info.source = uint32_t(s);
    }
  }
}

// Cards in index order; the position in this list is the mixer index.
std::vector<int> AlsaCards() {
  SoundAlsaRouteErrors();
  // With a test control there is one entry, and its card number does not matter because
  // MixerDeviceOpen attaches the test's control instead.
  if (mixerTestCtl) return {0};
  std::vector<int> cards;
  // snd_card_next starts from -1 and gives -1 after the last card. Card numbers can have gaps:
  // with cards 0 and 2, mixer index 1 is "hw:2".
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0) cards.push_back(card);
  return cards;
}

// Position and control count override what the description says; its connections value is kept
// here, and MixerLineGetDestination replaces it for destinations.
void SimLine(const MixerSimLine& l, uint32_t d, uint32_t s, bool source, MixerLineInfo* out) {
  *out = l.info;
  out->destination = d;
  out->source = s;
  out->controls = uint32_t(l.controlCount);
  if (source) out->flags |= MIXERLINE_SOURCE;
}

}  // namespace

void MixerAlsaUseCtl(MixerAlsaCtlOpen open) { mixerTestCtl = open; }

void MixerSimSet(const MixerSimCard* card) {
  mixerSim = card;
  mixerSimOn = true;
}

void MixerSimClear() {
  mixerSim = nullptr;
  mixerSimOn = false;
}

int MixerDeviceCount() {
  if (mixerSimOn) return mixerSim ? 1 : 0;
  return int(AlsaCards().size());
}

int MixerDeviceCaps(int index, MixerCaps* out) {
  if (!out || index < 0) return 1;
  if (mixerSimOn) {
    if (!mixerSim || index != 0) return 1;
    *out = MixerCaps{};
    CopyText(out->productName, sizeof out->productName, mixerSim->productName);
    out->destinations = uint32_t(mixerSim->destinationCount);
    return 0;
  }
  std::vector<int> cards = AlsaCards();
  if (index >= int(cards.size())) return 1;
  // The destination count is known only after the elements are sorted, so the mixer is opened for
  // this query and closed again. out is cleared after that succeeds, which keeps it unchanged on
  // failure.
  MixerDev* m = MixerDeviceOpen(index);
  if (!m) return 1;
  *out = MixerCaps{};
  snd_hctl_t* hctl = nullptr;
  snd_ctl_card_info_t* info;
  snd_ctl_card_info_alloca(&info);
  // The lookup goes by the name under which the device was attached. If it fails, the product name
  // stays empty and the call still succeeds.
  if (snd_mixer_get_hctl(m->mixer, m->attached.c_str(), &hctl) == 0 &&
      snd_ctl_card_info(snd_hctl_ctl(hctl), info) == 0)
    CopyText(out->productName, sizeof out->productName, snd_ctl_card_info_get_name(info));
  out->destinations = uint32_t(m->destinations.size());
  MixerDeviceClose(m);
  return 0;
}

MixerDev* MixerDeviceOpen(int index) {
  if (mixerSimOn) {
    if (!mixerSim || index != 0) return nullptr;
    MixerDev* m = new MixerDev;
    // The handle keeps its own pointer, so it goes on reading this description even after
    // MixerSimClear.
    m->sim = mixerSim;
    return m;
  }
  std::vector<int> cards = AlsaCards();
  if (index < 0 || index >= int(cards.size())) return nullptr;
  char hw[32];
  snprintf(hw, sizeof hw, "hw:%d", cards[size_t(index)]);
  snd_mixer_t* mx = nullptr;
  if (snd_mixer_open(&mx, 0) < 0) return nullptr;
  int rc;
  std::string attached = hw;
  if (mixerTestCtl) {
    snd_ctl_t* ctl = static_cast<snd_ctl_t*>(mixerTestCtl());
    snd_hctl_t* hctl = nullptr;
    rc = ctl ? snd_hctl_open_ctl(&hctl, ctl) : -ENODEV;
    if (rc == 0) rc = snd_mixer_attach_hctl(mx, hctl);
    // A control opened by a test has its own name, not "hw:0"; MixerDeviceCaps needs the real one
    // to find it.
    attached = ctl ? snd_ctl_name(ctl) : "";
  } else {
    rc = snd_mixer_attach(mx, hw);
  }
  // The order is fixed: attach the device, register the simple element class, then load, which
  // creates the elements AlsaBuildLines walks.
  if (rc < 0 || snd_mixer_selem_register(mx, nullptr, nullptr) < 0 || snd_mixer_load(mx) < 0) {
    snd_mixer_close(mx);
    return nullptr;
  }
  MixerDev* m = new MixerDev;
  m->mixer = mx;
  m->attached = attached;
  AlsaBuildLines(m);
  return m;
}

void MixerDeviceClose(MixerDev* m) {
  if (!m) return;
  if (m->mixer) snd_mixer_close(m->mixer);
  delete m;
}

int MixerLineGetDestination(MixerDev* m, uint32_t d, MixerLineInfo* out) {
  if (!m || !out) return 1;
  if (m->sim) {
    if (d >= uint32_t(m->sim->destinationCount)) return 1;
    const MixerSimDestination& sd = m->sim->destinations[d];
    SimLine(sd.line, d, 0, false, out);
    out->connections = uint32_t(sd.sourceCount);
    return 0;
  }
  if (d >= m->destinations.size()) return 1;
  *out = m->destinations[d].info;
  return 0;
}

int MixerLineGetSource(MixerDev* m, uint32_t d, uint32_t s, MixerLineInfo* out) {
  if (!m || !out) return 1;
  if (m->sim) {
    if (d >= uint32_t(m->sim->destinationCount) || s >= uint32_t(m->sim->destinations[d].sourceCount)) return 1;
    SimLine(m->sim->destinations[d].sources[s], d, s, true, out);
    return 0;
  }
  if (d >= m->sources.size() || s >= m->sources[d].size()) return 1;
  *out = m->sources[d][s].info;
  return 0;
}

// Finds the line by the flags, destination and source fields of the info; its name and counts are
// ignored.
int MixerLineGetControls(MixerDev* m, const MixerLineInfo& line, MixerControlInfo* out, int max) {
  if (!m || !out || max < 0) return -1;
  const MixerControlInfo* list = nullptr;
  int n = 0;
  if (m->sim) {
    if (m->sim->failControls || line.destination >= uint32_t(m->sim->destinationCount)) return -1;
    const MixerSimDestination& sd = m->sim->destinations[line.destination];
    const MixerSimLine* l = &sd.line;
    if (line.flags & MIXERLINE_SOURCE) {
      if (line.source >= uint32_t(sd.sourceCount)) return -1;
      l = &sd.sources[line.source];
    }
    list = l->controls;
    n = l->controlCount;
  } else {
    if (line.destination >= m->destinations.size()) return -1;
    const MixerLine* l = &m->destinations[line.destination];
    if (line.flags & MIXERLINE_SOURCE) {
      if (line.source >= m->sources[line.destination].size()) return -1;
      l = &m->sources[line.destination][line.source];
    }
    list = l->controls.data();
    n = int(l->controls.size());
  }
  // Controls beyond max are dropped without an error. The line's controls field tells how much
  // room the full list needs.
  if (n > max) n = max;
  for (int i = 0; i < n; i++) out[i] = list[i];
  return n;
}
