// The mixer inventory: at start-up the first mixer's lines and the controls on each are found
// and written to the console, and kept in one table for as long as the program runs.
#pragma once
#include <cstdint>

struct MixerLineInfo;

enum : int {
  MIXER_LINES_MAX = 64,
  MIXER_LINE_SLOTS = 24,     // control slots of a line record
  MIXER_VOLUME_SLOTS = 4,    // slots 0-3
  MIXER_TIMECODE_SLOTS = 13,
};

// MixerLineRecord::lineFlags.
enum : uint32_t {
  MIXLINE_SOURCE = 0x80000000,
  MIXLINE_WAVEIN = 0x40000000,
  MIXLINE_VOLUME = 0x1,
  MIXLINE_TRIM = 0x2,
  MIXLINE_PEAKMETER = 0x4,
  MIXLINE_DIGITALSTATUS = 0x8,
  MIXLINE_SYNCSTART = 0x10,
  MIXLINE_MUX = 0x20,
  MIXLINE_INPUTL = 0x40,
  MIXLINE_INPUTR = 0x80,
  MIXLINE_RECSELECT = 0x100,
  MIXLINE_MIXER = 0x200,
  MIXLINE_CLOCKINFO = 0x400,
  MIXLINE_VOX = 0x800,
  MIXLINE_DIGITALFORMAT = 0x1000,
  MIXLINE_TCIN = 0x2000,
  MIXLINE_GAIN = 0x4000,
  MIXLINE_AUTOMONO = 0x8000,
  MIXLINE_MUTE = 0x10000,
};

struct MixerLineRecord {
  uint32_t lineFlags;
  char lineName[64];
  uint32_t channelCount;
  uint32_t volumeCount;
  int32_t controls[MIXER_LINE_SLOTS];  // -1 = none
  int32_t destIndex;     // source: record index of its destination; -1 for a destination
  int32_t sourceNumber;  // source: position among its destination's recorded sources
  int32_t firstSource;   // destination: record index of its first source
  uint32_t connections;  // destination: connections as the mixer reports them
  uint8_t usable;
};

struct MixerLineTable {
  uint8_t multiVolume[2];
  uint32_t lineCount;
  MixerLineRecord lines[MIXER_LINES_MAX];
  int32_t timecode[MIXER_TIMECODE_SLOTS];  // card-wide controls, 0 = not found
};

extern MixerLineTable MixerLines;

// Opens mixer index and, when inventory is set, takes the inventory. 0 when the mixer cannot
// be queried or opened (or no inventory was wanted), else MixerInventory's result.
int MixerOpen(int index, bool inventory);
// Fills MixerLines from the open mixer's destinations. 1, or 0 when the system has no mixer at
// all (the console says so).
int MixerInventory(uint32_t destinations);
// Records one line and its controls in table, unless a line of that name and direction (wave
// input or not) is there. 1 when its controls were read; 0 otherwise (the record is still
// counted when only the query failed).
int MixerLineRecordAdd(MixerLineTable* table, const MixerLineInfo& line);
// Closes the mixer (tests; the program keeps it open). Cannot fail.
void MixerCloseAll();
// Shows the "Mixer32" box that says there is no mixer (not modal: it closes on its OK or close
// button while everything runs on). The box, or null when it could not be made.
struct Window;
Window* MixerMessageBoxOpen();
// The box while it is shown, else null.
Window* MixerMessageBox();
