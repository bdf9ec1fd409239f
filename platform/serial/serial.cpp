// Serial port calls routed to the loaded backend: termios, or the simulated line source.
#include "platform/serial/serial.h"

#include "platform/serial/serial_port.h"

SerialPort* SerialOpen(const char* name, int baud) {
  if (SerialSimActive()) return SerialSimOpen();
  return SerialTermiosOpen(name, baud);
}

int SerialReadLines(SerialPort* p, uint32_t* lines) {
  if (!p || !lines) return 1;
  return p->ops->readLines(p, lines);
}

int SerialSetDtr(SerialPort* p, bool on) {
  if (!p) return 1;
  return p->ops->setDtr(p, on);
}

void SerialClose(SerialPort* p) {
  if (p) p->ops->close(p);
}
