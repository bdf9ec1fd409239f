// The serial port as the line monitor needs it: open by name, read the four modem-status lines,
// drive DTR, close. No data is ever read from or written to the port.
#pragma once
#include <cstddef>
#include <cstdint>

// Modem-status bits, as the line monitor counts them.
enum : uint32_t {
  SERIAL_CTS = 0x10,
  SERIAL_DSR = 0x20,
  SERIAL_RING = 0x40,
  SERIAL_CARRIER = 0x80,
};

struct SerialPort;

enum { SERIAL_PATH_SIZE = 300, SERIAL_REASON_SIZE = 64 };
// The kernel's UARTs: "COMn" names this prefix with n-1 after it.
inline constexpr char SERIAL_UART_PREFIX[] = "/dev/ttyS";

// The device a port name stands for: "COMn" (either case, n from 1) is /dev/ttyS(n-1), a name
// beginning with "/" is that path, any other bare name is looked up in /dev ("ttyUSB0"). 0, or
// 1 when the path does not fit (out empty).
int SerialPathOf(const char* name, char* out, size_t size);
// Opens the port for its control lines (SerialPathOf names the device). 8N1 at baud, no flow
// control, DTR low, RTS on. Never the system console. While the simulated source is loaded,
// opens that instead, whatever the name. Null on failure, with the reason in words in why
// (when given).
SerialPort* SerialOpen(const char* name, int baud, char* why = nullptr, size_t whySize = 0);
// Whether the port name stands for the kernel's console (looked up, never opened); false
// while the simulated source is loaded. Cannot fail.
bool SerialIsConsole(const char* name);
// Reads the modem-status lines as SERIAL_* bits; 0 on success, 1 on failure (lines unchanged),
// SERIAL_GONE when the device has gone away (an adapter unplugged).
enum { SERIAL_GONE = 2 };
int SerialReadLines(SerialPort* p, uint32_t* lines);
// Raises or drops DTR; 0 on success, 1 on failure.
int SerialSetDtr(SerialPort* p, bool on);
// Closes the port; null is ignored.
void SerialClose(SerialPort* p);

/*=== simulated source ===*/

// Loads a script of lines "SECONDS LINE STATE" ("12.5 CTS HIGH"; LINE one of CTS, DSR, RING
// or RI, CARRIER or DCD; STATE HIGH or LOW; blank lines and lines starting with '#' skipped),
// applied at SECONDS after the simulated port opens, and makes SerialOpen use it. 0 on
// success; 1 with a message naming the file and line in err (the source stays as it was).
int SerialSimLoad(const char* path, char* err, size_t errSize);
// Back to the real ports (tests). Cannot fail.
void SerialSimUnload();
// True while the simulated source is loaded.
bool SerialSimActive();
// The DTR settings the simulated port received since it opened (each also a console line
// "Simulated DTR on" or "off"), oldest first: at (ms after the open) and on. SerialSimDtrGet
// gives 0, or 1 for an index out of range (outputs unchanged).
int SerialSimDtrCount();
int SerialSimDtrGet(int index, int64_t* atMs, bool* on);
