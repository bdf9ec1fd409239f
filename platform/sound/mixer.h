// Mixer devices: the lines of a sound card (destinations such as playback and capture, and the
// sources feeding each) and the controls on each line. On ALSA a line is a simple mixer
// element; a description set by a test can stand in for the cards.
#pragma once
#include <cstdint>

struct MixerDev;  // an open mixer; opaque

enum : int { MIXER_NAME_CHARS = 64 };

// Control types (what a control does), after the classes of a studio mixer.
enum : uint32_t {
  MIXERCTL_VOLUME = 1,
  MIXERCTL_SLIDER,
  MIXERCTL_DECIBELS,
  MIXERCTL_PEAKMETER,
  MIXERCTL_MIXER,     // several sources selected at once
  MIXERCTL_MUX,       // one source (or setting) of a list
  MIXERCTL_UNSIGNED,
  MIXERCTL_BOOLEAN,
};

enum : uint32_t { MIXERLINE_SOURCE = 0x1 };  // MixerLineInfo::flags: a source line
enum : uint32_t {
  MIXERTARGET_NONE = 0,
  MIXERTARGET_WAVEOUT = 1,
  MIXERTARGET_WAVEIN = 2,
};

struct MixerCaps {
  char productName[32];
  uint32_t destinations;
};

struct MixerLineInfo {
  uint32_t flags;        // MIXERLINE_*
  char name[MIXER_NAME_CHARS];
  uint32_t channels;
  uint32_t connections;  // destinations: number of sources
  uint32_t controls;     // number of controls on the line
  uint32_t targetType;   // MIXERTARGET_*
  uint16_t manufacturerId, productId;  // of the target device
  uint32_t destination, source;        // where the line was found
};

struct MixerControlInfo {
  int32_t id;  // unique within the mixer, never 0
  uint32_t type;  // MIXERCTL_*
  char name[MIXER_NAME_CHARS];
};

// Mixers of the system (one per card). Cannot fail.
int MixerDeviceCount();
// Capabilities of mixer index. 0, or 1 (out unchanged).
int MixerDeviceCaps(int index, MixerCaps* out);
// Opens mixer index; null on failure. The mixer stays open until MixerDeviceClose.
MixerDev* MixerDeviceOpen(int index);
void MixerDeviceClose(MixerDev* m);
// Destination d / source s of destination d. 0, or 1 (out unchanged).
int MixerLineGetDestination(MixerDev* m, uint32_t d, MixerLineInfo* out);
int MixerLineGetSource(MixerDev* m, uint32_t d, uint32_t s, MixerLineInfo* out);
// All controls of a line into out (room for max). The count stored, or -1 on failure.
int MixerLineGetControls(MixerDev* m, const MixerLineInfo& line, MixerControlInfo* out, int max);

/*=== test hooks ===*/

// Tests: ALSA mixers come from controls this function opens (it returns a new snd_ctl_t* each
// call, or null), as the only card, instead of the system's cards. Null restores the cards.
using MixerAlsaCtlOpen = void* (*)();
void MixerAlsaUseCtl(MixerAlsaCtlOpen open);

/*=== a described mixer, for tests ===*/

struct MixerSimLine {
  MixerLineInfo info;  // destination and source fields are filled from the position
  const MixerControlInfo* controls;
  int controlCount;
};
struct MixerSimDestination {
  MixerSimLine line;
  const MixerSimLine* sources;  // pointers into the card's lines: shared sources allowed
  int sourceCount;
};
struct MixerSimCard {
  const char* productName;
  const MixerSimDestination* destinations;
  int destinationCount;
  bool failControls;  // every controls query fails
};
// Replaces the system's mixers by one described card (null: no mixer at all); MixerSimClear
// restores the real ones. The description must outlive its use.
void MixerSimSet(const MixerSimCard* card);
void MixerSimClear();
