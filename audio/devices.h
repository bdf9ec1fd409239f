// The sound-device catalogue: one table of the input and output devices the logger may use,
// kept across restarts through the configuration file's CARD lines. (Types only here; the
// scan and the open/close operations live beside them in devices.cpp.)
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
};

// The one table of the program, zero at start; filled by the configuration's CARD lines, then
// by the scan. Defined here (inline) so that the configuration and the scan share it.
inline SoundDeviceTable SoundDevices;
