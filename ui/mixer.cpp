// The mixer inventory: destinations and their sources recorded in order, each control written
// to the console and stored by its type and, for the named controls, its exact full name.
#include "ui/mixer.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/sound/mixer.h"
#include "platform/toolkit/gadget.h"
#include "platform/toolkit/gfx.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/window.h"

MixerLineTable MixerLines;

namespace {

MixerDev* mixerOpen;
int mixerIndex;

/*=== the message box ===*/

const char NO_MIXER_TEXT[] = "No mixer device drivers are available.";
Window* noMixerBox;

// The box closes on its OK button or its close buttons; the logger runs on meanwhile.
int32_t NoMixerBoxProc(Window* w, Msg* m) {
  if (m->type == MSG_GADGET && m->gadget) {
    Gadget* g = m->gadget;
    if (g->kind == GADGET_FRAME || g->kind == GADGET_BUTTON) GadgetDraw(g, 0);
    bool closing = g->id == GADGET_ID_EXIT || g->id == GADGET_ID_EXIT2 || g->id == GadgetId("OKAY");
    if (closing && (m->inputFlags & GADGET_IN_RELEASE)) {
      MsgReply(m);
      WindowDelete(w);
      noMixerBox = nullptr;
      return MSG_RESULT_REPLIED;
    }
    return 1;
  }
  if (m->type == MSG_REFRESH) {
    GadgetWindowDraw(w, 0x1f0000);
    Img* img = WindowImg(w);
    ImgSetPen(img, IMG_PEN_BACK, ImgPal(18));
    ImgSetPen(img, IMG_PEN_FORE, ImgPal(11));
    ImgPrintXY(img, 16, WindowInnerHeight(w) - 26, NO_MIXER_TEXT);
    return 1;
  }
  return m->type == MSG_POINTER || m->type == MSG_KEY ? 1 : 0;
}

}  // namespace

Window* MixerMessageBoxOpen() {
  if (noMixerBox && WindowIsLive(noMixerBox)) return noMixerBox;
  WindowSpec s;
  s.x = 170, s.y = 220, s.w = 300, s.h = 90;
  s.title = "Mixer32";
  s.flags = WINDOW_FRAME;
  s.handler = NoMixerBoxProc;
  noMixerBox = WindowCreate(s);
  if (!noMixerBox) return nullptr;
  GadgetSpec ok;
  ok.id = GadgetId("OKAY");
  ok.kind = GADGET_BUTTON;
  ok.x = 120, ok.y = 8, ok.w = 60, ok.h = 20;
  ok.caption = "OK";
  GadgetCreate(noMixerBox, ok);
  WindowSendPaintMsg(noMixerBox);
  WindowSetMode(noMixerBox, WINDOW_MODE_ACTIVATE);
  return noMixerBox;
}

namespace {

// A control of this type and name goes to slot (or, card-wide, to timecode[slot]).
struct ControlRow {
  uint32_t type;
  const char* name;  // null: any name
  int slot;          // line slot, or -1 for card-wide
  int timecode;      // index in timecode when card-wide
  uint32_t flag;
};

const ControlRow CONTROL_ROWS[] = {
    {MIXERCTL_SLIDER, "Trim", 4, 0, MIXLINE_TRIM},
    {MIXERCTL_SLIDER, "LTC Out Gain", -1, 7, 0},
    {MIXERCTL_DECIBELS, "Gain", 5, 0, MIXLINE_GAIN},
    {MIXERCTL_PEAKMETER, nullptr, 6, 0, MIXLINE_PEAKMETER},
    {MIXERCTL_MIXER, nullptr, 7, 0, MIXLINE_MIXER},
    {MIXERCTL_MUX, "Mux", 8, 0, MIXLINE_MUX},
    {MIXERCTL_MUX, "Input L", 9, 0, MIXLINE_INPUTL},
    {MIXERCTL_MUX, "Input R", 10, 0, MIXLINE_INPUTR},
    {MIXERCTL_MUX, "Rec Select", 11, 0, MIXLINE_RECSELECT},
    {MIXERCTL_UNSIGNED, "Vox", 12, 0, MIXLINE_VOX},
    {MIXERCTL_UNSIGNED, "Digital Status", 13, 0, MIXLINE_DIGITALSTATUS},
    {MIXERCTL_MUX, "Digital Format", 14, 0, MIXLINE_DIGITALFORMAT},
    {MIXERCTL_BOOLEAN, "Sync Start", 15, 0, MIXLINE_SYNCSTART},
    {MIXERCTL_BOOLEAN, "Auto Mono", 16, 0, MIXLINE_AUTOMONO},
    {MIXERCTL_BOOLEAN, "Mute", 17, 0, MIXLINE_MUTE},
    {MIXERCTL_UNSIGNED, "Clock Info", 18, 0, MIXLINE_CLOCKINFO},
    {MIXERCTL_UNSIGNED, "TC In", 19, 0, MIXLINE_TCIN},
    {MIXERCTL_BOOLEAN, "TC Record", 20, 0, 0},
    {MIXERCTL_UNSIGNED, "TC Out", 21, 0, 0},
    {MIXERCTL_BOOLEAN, "TC Out On", 22, 0, 0},
    {MIXERCTL_MUX, "Burn In Select", 23, 0, 0},
    {MIXERCTL_BOOLEAN, "TC Out Dropframe", -1, 2, 0},
    {MIXERCTL_BOOLEAN, "VITC In Auto", -1, 8, 0},
    {MIXERCTL_UNSIGNED, "VITC In Line 1", -1, 9, 0},
    {MIXERCTL_UNSIGNED, "VITC In Line 2", -1, 10, 0},
    {MIXERCTL_UNSIGNED, "VITC Out Line 1", -1, 11, 0},
    {MIXERCTL_UNSIGNED, "VITC Out Line 2", -1, 12, 0},
    {MIXERCTL_MUX, "TC In Select", -1, 0, 0},
    {MIXERCTL_MUX, "MTC Frame Rate", -1, 1, 0},
    {MIXERCTL_MUX, "TC Out Select", -1, 3, 0},
    {MIXERCTL_MUX, "LTC Out Frame Rate", -1, 4, 0},
    {MIXERCTL_MUX, "LTC Out Edge Rate", -1, 5, 0},
    {MIXERCTL_MUX, "TC Out Jam Sync", -1, 6, 0},
};

void StoreControl(MixerLineTable* t, MixerLineRecord* r, const MixerControlInfo& c) {
  if (c.type == MIXERCTL_VOLUME) {
    if (r->lineFlags & MIXLINE_VOLUME) t->multiVolume[0] = 1;
    // More than four volume controls on a line are not recorded.
    if (r->volumeCount < MIXER_VOLUME_SLOTS) r->controls[r->volumeCount++] = c.id;
    r->lineFlags |= MIXLINE_VOLUME;
    return;
  }
  for (const ControlRow& row : CONTROL_ROWS) {
    if (row.type != c.type || (row.name && strcmp(row.name, c.name) != 0)) continue;
    if (row.slot < 0) {
      t->timecode[row.timecode] = c.id;
    } else {
      r->controls[row.slot] = c.id;
      r->lineFlags |= row.flag;
    }
    return;
  }
}

}  // namespace

int MixerOpen(int index, bool inventory) {
  mixerIndex = index;
  // With no mixer at all the operator is told so, rather than nothing happening.
  if (inventory && MixerDeviceCount() == 0) return MixerInventory(0);
  MixerCaps caps;
  if (MixerDeviceCaps(index, &caps) != 0) return 0;
  Printf("MIXER <%s>\n", caps.productName);
  if (!mixerOpen) mixerOpen = MixerDeviceOpen(index);
  if (!mixerOpen) return 0;
  return inventory ? MixerInventory(caps.destinations) : 0;
}

int MixerInventory(uint32_t destinations) {
  if (MixerDeviceCount() == 0) {
    Printf("%s\n", NO_MIXER_TEXT);
    // Told through a box the operator closes, never a modal one: recording starts meanwhile.
    if (!ToolkitIsHeadless()) MixerMessageBoxOpen();
    return 0;
  }
  MixerLines = MixerLineTable{};
  for (uint32_t d = 0; d < destinations; d++) {
    MixerLineInfo dest;
    if (MixerLineGetDestination(mixerOpen, d, &dest) != 0) continue;
    uint32_t first = MixerLines.lineCount;
    for (uint32_t s = 0; s < dest.connections; s++) {
      MixerLineInfo src;
      if (MixerLineGetSource(mixerOpen, d, s, &src) == 0) MixerLineRecordAdd(&MixerLines, src);
    }
    uint32_t destIndex = MixerLines.lineCount;
    MixerLineRecordAdd(&MixerLines, dest);
    if (MixerLines.lineCount == destIndex) continue;  // a destination of a name seen before
    MixerLineRecord& dr = MixerLines.lines[destIndex];
    int32_t number = 0;
    // The mixer and mux selectors of a destination choose among its sources: they belong to them.
    for (uint32_t k = first; k < destIndex; k++) {
      MixerLineRecord& sr = MixerLines.lines[k];
      sr.destIndex = int32_t(destIndex);
      sr.sourceNumber = number++;
      sr.lineFlags |= dr.lineFlags & (MIXLINE_MIXER | MIXLINE_MUX);
      sr.controls[7] = dr.controls[7];
      sr.controls[8] = dr.controls[8];
    }
    dr.firstSource = int32_t(first);
    dr.connections = dest.connections;
    dr.destIndex = -1;
    dr.lineFlags &= ~(MIXLINE_MIXER | MIXLINE_MUX);
  }
  MixerLines.multiVolume[1] = MixerLines.multiVolume[0];
  return 1;
}

int MixerLineRecordAdd(MixerLineTable* t, const MixerLineInfo& line) {
  // A source shared by several destinations is recorded once. An element with a playback and
  // a capture side ("Mic" on USB interfaces) is two lines of one name with different controls:
  // the direction tells them apart.
  bool waveIn = line.targetType == MIXERTARGET_WAVEIN;
  for (uint32_t k = 0; k < t->lineCount; k++) {
    bool sameSide = ((t->lines[k].lineFlags & MIXLINE_WAVEIN) != 0) == waveIn;
    if (sameSide && strncmp(t->lines[k].lineName, line.name, sizeof t->lines[k].lineName) == 0) return 0;
  }
  if (t->lineCount >= MIXER_LINES_MAX) return 0;  // a full table records no more lines
  MixerLineRecord& r = t->lines[t->lineCount];
  r = MixerLineRecord{};
  if (line.flags & MIXERLINE_SOURCE) r.lineFlags |= MIXLINE_SOURCE;
  if (waveIn) r.lineFlags |= MIXLINE_WAVEIN;
  for (int32_t& c : r.controls) c = -1;
  snprintf(r.lineName, sizeof r.lineName, "%s", line.name);
  r.channelCount = line.channels;
  bool named = strcmp(line.name, "Digital Out") == 0 || strcmp(line.name, "Adapter") == 0;
  bool foreign = line.manufacturerId == 31 && (line.productId >> 12) > 3;
  r.usable = named || foreign ? 0 : 1;

  std::vector<MixerControlInfo> controls(line.controls);
  int n = MixerLineGetControls(mixerOpen, line, controls.data(), int(controls.size()));
  if (n < 0) {
    t->lineCount++;
    return 0;
  }
  for (int i = 0; i < n; i++) {
    Printf("MIXER <%s> %d\n", controls[size_t(i)].name, controls[size_t(i)].id);
    StoreControl(t, &r, controls[size_t(i)]);
  }
  t->lineCount++;
  return 1;
}

void MixerCloseAll() {
  MixerDeviceClose(mixerOpen);
  mixerOpen = nullptr;
}

Window* MixerMessageBox() { return noMixerBox && WindowIsLive(noMixerBox) ? noMixerBox : nullptr; }
