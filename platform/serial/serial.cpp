// Serial port calls routed to the loaded backend: termios, or the simulated line source.
#include "platform/serial/serial.h"

#include "platform/serial/serial_port.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

SerialPort* SerialOpen(const char* name, int baud, char* why, size_t whySize) {
  if (why && whySize) why[0] = '\0';
  // Tested first, so a loaded script wins over any name; a null from it leaves why empty.
  if (SerialSimActive()) return SerialSimOpen();
  return SerialTermiosOpen(name, baud, why, whySize);
}

int SerialPathOf(const char* name, char* out, size_t size) {
  if (size) out[0] = '\0';
  if (!name || !*name) return 1;
  int n;
  const char* digits = name + 3;
  // Evaluated left to right, so a short name stops at its terminator before *digits is read. COM12
  // becomes /dev/ttyS11, while COM0 and COM1000 fail here and become /dev/COM0 and /dev/COM1000.
  bool com = (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
             (name[2] == 'M' || name[2] == 'm') && *digits >= '1' && *digits <= '9' &&
             strspn(digits, "0123456789") == strlen(digits) && strlen(digits) <= 3;
  if (com)
    n = snprintf(out, size, "%s%d", SERIAL_UART_PREFIX, atoi(digits) - 1);  // COM1: the first UART
  else
    n = snprintf(out, size, "%s%s", name[0] == '/' ? "" : "/dev/", name);
  // snprintf returns the untruncated length, so n == size already means a cut path, which could
  // name another device.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    if (size) out[0] = '\0';
    return 1;
  }
  return 0;
}

int SerialReadLines(SerialPort* p, uint32_t* lines) {
  if (!p || !lines) return 1;
  // SERIAL_GONE passes through, distinct from the 1 for a null argument.
  return p->ops->readLines(p, lines);
}

int SerialSetDtr(SerialPort* p, bool on) {
  if (!p) return 1;
  return p->ops->setDtr(p, on);
}

void SerialClose(SerialPort* p) {
  // Both backends free p here, so the caller must drop its pointer.
  if (p) p->ops->close(p);
}
