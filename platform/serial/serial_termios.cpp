// Serial ports through termios and the modem-control ioctls. Only control lines are used.
#include "platform/serial/serial_port.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct SerialTermiosPort {
  SerialPort base;
  int fd;
};

struct SerialBaud {
  int rate;
  speed_t speed;
};

const SerialBaud serialBauds[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},
};

// Modem-control bit of the kernel -> the monitor's status bit.
const struct {
  int tiocm;
  uint32_t bit;
} serialLines[] = {
    {TIOCM_CTS, SERIAL_CTS},
    {TIOCM_DSR, SERIAL_DSR},
    {TIOCM_RNG, SERIAL_RING},
    {TIOCM_CAR, SERIAL_CARRIER},
};

}  // namespace

static speed_t SerialTermiosSpeed(int baud) {
  for (const SerialBaud& b : serialBauds)
    if (b.rate == baud) return b.speed;
  return B9600;  // the lines do not depend on the rate; an odd one is not worth failing for
}

static int SerialTermiosRead(SerialPort* p, uint32_t* lines) {
  int bits = 0;
  if (ioctl(reinterpret_cast<SerialTermiosPort*>(p)->fd, TIOCMGET, &bits) != 0)
    return errno == EIO || errno == ENXIO || errno == ENODEV ? SERIAL_GONE : 1;
  uint32_t out = 0;
  for (const auto& l : serialLines)
    if (bits & l.tiocm) out |= l.bit;
  *lines = out;
  return 0;
}

static int SerialTermiosDtr(SerialPort* p, bool on) {
  int bit = TIOCM_DTR;
  int fd = reinterpret_cast<SerialTermiosPort*>(p)->fd;
  return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0 ? 0 : 1;
}

static void SerialTermiosClose(SerialPort* p) {
  auto* t = reinterpret_cast<SerialTermiosPort*>(p);
  close(t->fd);
  free(t);
}

static const SerialOps serialTermiosOps = {SerialTermiosRead, SerialTermiosDtr, SerialTermiosClose};

// Whether the character device rdev is one the kernel writes its console to: the logger must
// never take it over (on many servers the first UART is the console).
// KESTRIVON_TEST_CONSOLE=PATH (tests): the device at PATH is the console instead of the
// kernel's (empty: none), so a test can play the console with /dev/zero.
bool SerialTermiosIsConsole(dev_t rdev) {
  if (const char* fake = getenv("KESTRIVON_TEST_CONSOLE")) {
    struct stat st;
    return fake[0] && stat(fake, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev;
  }
  char active[256] = "";
  if (FILE* f = fopen("/sys/class/tty/console/active", "r")) {
    if (!fgets(active, sizeof active, f)) active[0] = '\0';
    fclose(f);
  }
  for (char* save = nullptr, *t = strtok_r(active, " \n", &save); t;
       t = strtok_r(nullptr, " \n", &save)) {
    char dev[300];
    struct stat st;
    snprintf(dev, sizeof dev, "/dev/%s", t);
    if (stat(dev, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev) return true;
  }
  return false;
}

// KESTRIVON_TEST_SERIAL_ONLY="PREFIX:PREFIX..." (tests, scripts): only devices whose path
// begins with one of the prefixes are opened. Unset: every device.
static bool SerialTermiosTestAllows(const char* path) {
  const char* only = getenv("KESTRIVON_TEST_SERIAL_ONLY");
  if (!only) return true;
  for (const char* p = only; *p;) {
    size_t n = strcspn(p, ":");
    if (n > 0 && strncmp(path, p, n) == 0) return true;
    p += n;
    if (*p == ':') p++;
  }
  return false;
}

// The reason in words for the caller, and null for its return.
static SerialPort* SerialTermiosFail(char* why, size_t whySize, const char* reason) {
  if (why && whySize) snprintf(why, whySize, "%s", reason);
  return nullptr;
}

SerialPort* SerialTermiosOpen(const char* name, int baud, char* why, size_t whySize) {
  if (!name || !*name) return SerialTermiosFail(why, whySize, "no port named");
  char path[SERIAL_PATH_SIZE];
  if (SerialPathOf(name, path, sizeof path) != 0)
    return SerialTermiosFail(why, whySize, "name too long");
  // Test runs name where their stand-in ports live: no real serial device is opened there.
  if (!SerialTermiosTestAllows(path)) return SerialTermiosFail(why, whySize, "not allowed in a test run");
  // Only a character device is opened: a mistyped name must never open an ordinary file.
  struct stat st;
  if (stat(path, &st) != 0) return SerialTermiosFail(why, whySize, strerror(errno));
  if (!S_ISCHR(st.st_mode)) return SerialTermiosFail(why, whySize, "not a serial device");
  if (SerialTermiosIsConsole(st.st_rdev))
    return SerialTermiosFail(why, whySize, "it is the system console");
  // Non-blocking so that a port without carrier does not hold the open.
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SerialTermiosFail(why, whySize, strerror(errno));
  if (!isatty(fd)) {
    close(fd);
    return SerialTermiosFail(why, whySize, "not a serial port");
  }
  ioctl(fd, TIOCEXCL);  // no sharing, as far as the kernel allows
  termios tio;
  if (tcgetattr(fd, &tio) == 0) {
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    cfsetispeed(&tio, SerialTermiosSpeed(baud));
    cfsetospeed(&tio, SerialTermiosSpeed(baud));
    tcsetattr(fd, TCSANOW, &tio);  // a port that refuses a setting still gives its lines
  }
  // The kernel raises DTR and RTS on open; the alarm output must start low.
  int dtr = TIOCM_DTR, rts = TIOCM_RTS;
  ioctl(fd, TIOCMBIC, &dtr);
  ioctl(fd, TIOCMBIS, &rts);
  auto* t = static_cast<SerialTermiosPort*>(calloc(1, sizeof(SerialTermiosPort)));
  if (!t) {
    close(fd);
    return SerialTermiosFail(why, whySize, "out of memory");
  }
  t->base.ops = &serialTermiosOps;
  t->fd = fd;
  return &t->base;
}
