// Inside the serial adapter: the table each backend fills, so the callers of serial.h never
// know which backend runs. Not for use outside platform/serial*.cpp.
#pragma once
#include "platform/serial/serial.h"

struct SerialOps {
  int (*readLines)(SerialPort* p, uint32_t* lines);
  int (*setDtr)(SerialPort* p, bool on);
  void (*close)(SerialPort* p);
};

// Every backend's port begins with this.
struct SerialPort {
  const SerialOps* ops;
};

#include <sys/types.h>

// Whether the character device is one the kernel writes its console to (only looked up, never
// opened).
bool SerialTermiosIsConsole(dev_t rdev);
SerialPort* SerialTermiosOpen(const char* name, int baud, char* why, size_t whySize);
SerialPort* SerialSimOpen();
