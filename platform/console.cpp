// The debug console: a ring of the last lines written, echoed to standard error when asked.
// Drawing is not done here; the window layer installs a hook.
#include "platform/console.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/clock.h"

enum {
  CONSOLE_LINES = 400,     // lines kept
  CONSOLE_LINE_MAX = 256,  // bytes of one kept line, NUL included; longer lines are cut
};

namespace {
std::mutex consoleLock;
char consoleRing[CONSOLE_LINES][CONSOLE_LINE_MAX];
int consoleFirst = 0;  // ring index of the oldest kept line
int consoleCount = 0;
uint64_t consoleSerial = 0;
bool consoleEcho = true;
Window* consoleWindow = nullptr;
int consoleFont = 0;
int consoleLineSetting = 0;
ConsoleDrawHook consoleDrawHook = nullptr;
}  // namespace

/*=== log file ===*/

namespace {
// Its own lock: a slow disk holds up the printing thread, never the ring's readers.
std::mutex logLock;
int logFd = -1;
std::string logPath;
int64_t logMax = 0;
int64_t logSize = 0;
}  // namespace

// Opens logPath for appending; caller holds logLock.
static int ConsoleLogOpen() {
  // A link planted in the log's place would have the console appended to its target.
  logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
  if (logFd < 0) return 1;
  struct stat st;
  logSize = fstat(logFd, &st) == 0 ? st.st_size : 0;
  return 0;
}

int ConsoleSetLogFile(const char* path, int64_t maxBytes) {
  std::lock_guard<std::mutex> g(logLock);
  if (logFd >= 0) close(logFd);
  logFd = -1;
  logPath = path ? path : "";
  logMax = maxBytes;
  if (logPath.empty()) return 0;
  return ConsoleLogOpen();
}

// Writes the lines of text (len bytes, inner line feeds allowed) to the log file, if any, each
// after the date and the time (now's, or the line's own: at, its "HH:MM:SS" leading the text).
static void ConsoleLogWrite(const char* text, size_t len, bool ownTime) {
  std::lock_guard<std::mutex> g(logLock);
  if (logFd < 0) return;
  ClockLocal t;
  ClockNowLocal(&t);
  char stamp[32];
  if (ownTime) {
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02d ", t.year, t.month, t.monthDay);
  } else {
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", t.year, t.month, t.monthDay,
             t.hour, t.minute, t.second);
  }
  std::string out;
  size_t start = 0;
  do {
    const char* nl = static_cast<const char*>(memchr(text + start, '\n', len - start));
    size_t end = nl ? static_cast<size_t>(nl - text) : len;
    out.append(stamp).append(text + start, end - start).push_back('\n');
    start = end + 1;
  } while (start < len);
  if (logSize > 0 && logSize + static_cast<int64_t>(out.size()) > logMax) {
    // One older copy is kept; a failed rename still starts the file afresh.
    close(logFd);
    rename(logPath.c_str(), (logPath + ".1").c_str());
    logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
    logSize = 0;
    if (logFd < 0) return;
  }
  ssize_t n = write(logFd, out.data(), out.size());
  if (n > 0) logSize += n;
}

// Appends one line (len bytes, no line feed) to the ring; caller holds consoleLock.
static void ConsoleAppend(const char* text, size_t len) {
  if (len >= CONSOLE_LINE_MAX) len = CONSOLE_LINE_MAX - 1;
  int slot;
  if (consoleCount < CONSOLE_LINES) {
    slot = (consoleFirst + consoleCount) % CONSOLE_LINES;
    consoleCount++;
  } else {
    slot = consoleFirst;
    consoleFirst = (consoleFirst + 1) % CONSOLE_LINES;
  }
  consoleSerial++;
  memcpy(consoleRing[slot], text, len);
  consoleRing[slot][len] = '\0';
}

// One console call of len bytes of text into the ring, the log and standard error.
static void ConsoleEmit(char (&text)[1024], size_t len, bool ownTime);

void VPrintf(const char* fmt, va_list ap) {
  if (!fmt) return;
  char text[1024];
  int n = vsnprintf(text, sizeof text, fmt, ap);
  if (n < 0) return;
  ConsoleEmit(text, strnlen(text, sizeof text), false);
}

void PrintfAt(int hour, int minute, int second, const char* line) {
  char text[1024];
  snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d  %s\n", hour, minute, second, line ? line : "");
  ConsoleEmit(text, strnlen(text, sizeof text), true);
}

static void ConsoleEmit(char (&text)[1024], size_t len, bool ownTime) {
  bool echo;
  {
    std::lock_guard<std::mutex> g(consoleLock);
    // One call is one line; a text with inner line feeds becomes several.
    size_t start = 0;
    while (start < len) {
      const char* nl = static_cast<const char*>(memchr(text + start, '\n', len - start));
      size_t end = nl ? static_cast<size_t>(nl - text) : len;
      ConsoleAppend(text + start, end - start);
      start = end + 1;
    }
    if (len == 0) ConsoleAppend("", 0);
    echo = consoleEcho;
  }
  // A text ending in a line feed is one line, not one and an empty one.
  ConsoleLogWrite(text, len > 0 && text[len - 1] == '\n' ? len - 1 : len, ownTime);
  if (echo) {
    // One write per call keeps lines from different threads whole on the terminal; it runs
    // outside the lock so that a slow terminal holds up only the thread that prints.
    bool needNl = len == 0 || text[len - 1] != '\n';
    // A text cut at the buffer's end gives up its last byte for the line feed, so that it
    // cannot run into the next line.
    if (needNl && len == sizeof text - 1) len--;
    if (needNl) text[len++] = '\n';
    ssize_t ignored = write(STDERR_FILENO, text, len);
    (void)ignored;
  }
}

void Printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  VPrintf(fmt, ap);
  va_end(ap);
}

void ConsoleSetEcho(bool toStderr) {
  std::lock_guard<std::mutex> g(consoleLock);
  consoleEcho = toStderr;
}

void PrintfSetUp(Window* w, int fontSlot, int lineSetting) {
  std::lock_guard<std::mutex> g(consoleLock);
  consoleWindow = w;
  consoleFont = fontSlot;
  consoleLineSetting = lineSetting;
}

void PrintfHistory() {
  Window* w;
  int font, lines;
  ConsoleDrawHook hook;
  {
    std::lock_guard<std::mutex> g(consoleLock);
    w = consoleWindow;
    font = consoleFont;
    lines = consoleLineSetting;
    hook = consoleDrawHook;
  }
  // The hook reads the ring through ConsoleLine, so it runs without the lock.
  if (hook && w) hook(w, font, lines);
}

int ConsoleLineCount() {
  std::lock_guard<std::mutex> g(consoleLock);
  return consoleCount;
}

const char* ConsoleLine(int index) {
  std::lock_guard<std::mutex> g(consoleLock);
  if (index < 0 || index >= consoleCount) return nullptr;
  return consoleRing[(consoleFirst + index) % CONSOLE_LINES];
}

void ConsoleClear() {
  std::lock_guard<std::mutex> g(consoleLock);
  consoleFirst = consoleCount = 0;
}

void ConsoleSetDrawHook(ConsoleDrawHook hook) {
  std::lock_guard<std::mutex> g(consoleLock);
  consoleDrawHook = hook;
}

uint64_t ConsoleSerial() {
  std::lock_guard<std::mutex> g(consoleLock);
  return consoleSerial;
}
