// The sound-device catalogue: one table of the input and output devices the logger may use,
// kept across restarts through the configuration file's CARD lines, and each logger's network
// stream (SRCU) that takes the place of its card. (Types only here; the scan and the
// open/close operations live beside them in devices.cpp.)
#pragma once
#include <cstdint>

enum : uint32_t {
  SOUNDDEV_INPUT = 0x01,    // an input device; clear for output
  SOUNDDEV_PRESENT = 0x10,  // found by the last scan
  SOUNDDEV_ENABLED = 0x20,  // the operator allows its use
};

enum {
  SOUNDDEV_NAME_SIZE = 32,     // device and logical names, terminator included
  SOUNDDEV_TABLE_SIZE = 32,    // entries in the table
  SOUNDDEV_MAPPER_ID = -1,     // deviceId of the sound system's mapper entry
  SOUNDDEV_STREAMS = 8,        // one stream address per logger
  SOUNDDEV_URL_SIZE = 1024,    // a stream address, terminator included
};

// Capabilities as the sound system reports them. Input devices leave `support` as it was.
struct SoundDeviceCaps {
  uint16_t manufacturerId;
  uint16_t productId;
  uint32_t driverVersion;
  char name[SOUNDDEV_NAME_SIZE];
  uint32_t formats;
  uint16_t channels;
  uint16_t reserved;
  uint32_t support;  // output devices only
};

struct SoundDevice {
  SoundDeviceCaps caps;
  int32_t deviceId;   // sound-system device number, SOUNDDEV_MAPPER_ID for the mapper
  uint32_t flags;     // SOUNDDEV_*
  int32_t openCount;  // streams that have it open now; never below 0
  int32_t maxOpens;   // streams that may have it open at once
  char logicalName[SOUNDDEV_NAME_SIZE];  // "REC%d" or "PLAY%d"
};

struct SoundDeviceTable {
  SoundDevice entries[SOUNDDEV_TABLE_SIZE];
  int32_t count;
  int32_t selected;  // entry selected in the options window
  // Logger n's input "RECn" is this address instead of a card when it is not empty.
  char streamUrls[SOUNDDEV_STREAMS][SOUNDDEV_URL_SIZE];
};

// The one table of the program, zero at start; filled by the configuration's CARD lines, then
// by the scan. Defined here (inline) so that the configuration and the scan share it.
inline SoundDeviceTable SoundDevices;

/*=== scan, open and close ===*/

struct SoundDev;
struct SoundFormat;

enum : int { SOUNDDEV_ERR_NODEVICE = 6 };  // no entry could be opened

// Matches the table against the devices present (outputs, then inputs, then the mapper of each
// direction), appends new ones while there is room, and numbers the table. Cannot fail.
void SoundDeviceScan();
// Names the present, enabled entries "REC%d" / "PLAY%d" in table order and keeps the selection
// within the table. Cannot fail.
void SoundDeviceNumber();
// Opens the first present, enabled output entry with a free slot. 0 with *out set, or
// SOUNDDEV_ERR_NODEVICE (nothing changed). Completion messages reach the main thread's queue.
int SoundDeviceOpenOutput(SoundDev** out, const SoundFormat& fmt);
// Why the last SoundDeviceOpenOutput failed, in words for the operator (which entry refused
// and the error, or that none is present, enabled or free). Cannot fail.
void SoundDeviceOutputWhy(char* out, int size);
// As SoundDeviceOpenOutput over the input entries whose logical name is logicalName (letter
// case ignored); an empty or null name takes any. "RECn" of a logger n with a stream address
// opens that stream instead (which connects on its own: the open itself does not wait).
int SoundDeviceOpenInput(SoundDev** out, const char* logicalName, const SoundFormat& fmt);
// Gives back the entry's slot and closes the handle; the sound system's close result.
int SoundDeviceCloseOutput(SoundDev* d);
int SoundDeviceCloseInput(SoundDev* d);

/*=== listing ===*/

enum { SOUNDDEV_CARD_LINE_SIZE = 96 };

// One table entry as a person reads it (kestrivon-tool devices).
struct SoundDeviceRow {
  const char* kind;  // "input", "output", or either with " (default PCM)" for a mapper entry
  const char* state;  // "enabled", "off" (present, not enabled) or "absent" (not found now)
  char shortName[SOUNDDEV_NAME_SIZE];  // "REC%d"/"PLAY%d" it has, or would get once enabled;
                                       // "" for an absent entry
  char cardLine[SOUNDDEV_CARD_LINE_SIZE];  // the configuration line that enables it, no line feed
};
// Describes entry index of the table as it stands. 0 with *out filled; 1 when index is outside
// the table (out unchanged).
int SoundDeviceDescribe(int index, SoundDeviceRow* out);
// Describes logger's stream input: kind "input (stream)", its "RECn" and its SRCU line (cut to
// the row). 0 with *out filled; 1 when logger has no stream (out unchanged).
int SoundDeviceStreamDescribe(int logger, SoundDeviceRow* out);
// Logger's stream address as it may be shown: a password in it as "***" ("" without a
// stream). Cannot fail.
void SoundDeviceStreamShown(int logger, char* out, int size);
