// The simulated line source: a script of timed line changes stands in for the port, and the
// DTR settings it receives are kept for tests to read back.
#include "platform/serial/serial_port.h"

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct SerialSimStep {
  int64_t atMs;
  uint32_t bit;
  bool high;
};

struct SerialSimDtr {
  int64_t atMs;
  bool on;
};

const struct {
  const char* name;
  uint32_t bit;
} serialSimNames[] = {
    {"CTS", SERIAL_CTS},         {"DSR", SERIAL_DSR}, {"RING", SERIAL_RING},
    {"RI", SERIAL_RING},         {"CARRIER", SERIAL_CARRIER}, {"DCD", SERIAL_CARRIER},
};

std::mutex simLock;
bool simActive = false;
std::vector<SerialSimStep> simScript;
// The open simulated port (one at a time).
bool simOpen = false;
int64_t simOpenMs = 0;
size_t simNext = 0;
uint32_t simLines = 0;
std::vector<SerialSimDtr> simDtr;

}  // namespace

/*=== script ===*/

// Parses one script line; 0 = a step, 1 = nothing on it, 2 = error with a message in why.
static int SerialSimParseLine(char* line, SerialSimStep* step, std::string* why) {
  char* tok[4] = {};
  int n = 0;
  for (char* save = nullptr, *t = strtok_r(line, " \t\r", &save); t; t = strtok_r(nullptr, " \t\r", &save)) {
    if (n == 0 && t[0] == '#') return 1;
    if (n < 4) tok[n] = t;
    n++;
  }
  if (n == 0) return 1;
  if (n != 3) {
    *why = "expected SECONDS LINE STATE, as in \"12.5 CTS HIGH\"";
    return 2;
  }
  if (ClockParseSeconds(tok[0], &step->atMs) != 0) {
    *why = std::string("bad time \"") + tok[0] + "\" (seconds, up to three decimals)";
    return 2;
  }
  step->bit = 0;
  for (const auto& nm : serialSimNames)
    if (strcasecmp(tok[1], nm.name) == 0) step->bit = nm.bit;
  if (step->bit == 0) {
    *why = std::string("unknown line \"") + tok[1] + "\" (CTS, DSR, RING, CARRIER)";
    return 2;
  }
  if (strcasecmp(tok[2], "HIGH") == 0) step->high = true;
  else if (strcasecmp(tok[2], "LOW") == 0) step->high = false;
  else {
    *why = std::string("unknown state \"") + tok[2] + "\" (HIGH or LOW)";
    return 2;
  }
  return 0;
}

// Takes one script line into the steps (FileScriptLineFn).
static int SerialSimTakeLine(void* user, char* line, char* why, size_t whySize) {
  SerialSimStep step;
  std::string reason;
  int rc = SerialSimParseLine(line, &step, &reason);
  if (rc == 2) return snprintf(why, whySize, "%s", reason.c_str()), 1;
  if (rc == 0) static_cast<std::vector<SerialSimStep>*>(user)->push_back(step);
  return 0;
}

int SerialSimLoad(const char* path, char* err, size_t errSize) {
  std::vector<SerialSimStep> steps;
  if (FileScriptRead(path, "line script", SerialSimTakeLine, &steps, err, errSize) != 0) return 1;
  // Steps of one moment keep their script order.
  std::stable_sort(steps.begin(), steps.end(),
                   [](const SerialSimStep& a, const SerialSimStep& b) { return a.atMs < b.atMs; });
  std::lock_guard<std::mutex> g(simLock);
  simScript = std::move(steps);
  simActive = true;
  return 0;
}

void SerialSimUnload() {
  std::lock_guard<std::mutex> g(simLock);
  simActive = false;
  simScript.clear();
}

bool SerialSimActive() {
  std::lock_guard<std::mutex> g(simLock);
  return simActive;
}

int SerialSimDtrCount() {
  std::lock_guard<std::mutex> g(simLock);
  return static_cast<int>(simDtr.size());
}

int SerialSimDtrGet(int index, int64_t* atMs, bool* on) {
  std::lock_guard<std::mutex> g(simLock);
  if (index < 0 || static_cast<size_t>(index) >= simDtr.size()) return 1;
  if (atMs) *atMs = simDtr[static_cast<size_t>(index)].atMs;
  if (on) *on = simDtr[static_cast<size_t>(index)].on;
  return 0;
}

/*=== the simulated port ===*/

static int SerialSimRead(SerialPort*, uint32_t* lines) {
  std::lock_guard<std::mutex> g(simLock);
  int64_t elapsed = ClockMonoMs() - simOpenMs;
  for (; simNext < simScript.size() && simScript[simNext].atMs <= elapsed; simNext++) {
    const SerialSimStep& s = simScript[simNext];
    simLines = s.high ? simLines | s.bit : simLines & ~s.bit;
  }
  *lines = simLines;
  return 0;
}

static int SerialSimSetDtr(SerialPort*, bool on) {
  {
    std::lock_guard<std::mutex> g(simLock);
    simDtr.push_back({ClockMonoMs() - simOpenMs, on});
  }
  // A simulated run has no alarm lamp: the console shows the output instead.
  Printf("Simulated DTR %s\n", on ? "on" : "off");
  return 0;
}

static void SerialSimClose(SerialPort* p) {
  std::lock_guard<std::mutex> g(simLock);
  simOpen = false;
  delete p;
}

static const SerialOps serialSimOps = {SerialSimRead, SerialSimSetDtr, SerialSimClose};

SerialPort* SerialSimOpen() {
  std::lock_guard<std::mutex> g(simLock);
  if (!simActive || simOpen) return nullptr;  // one simulated port, like one physical one
  simOpen = true;
  simOpenMs = ClockMonoMs();
  simNext = 0;
  simLines = 0;
  simDtr.clear();
  return new SerialPort{&serialSimOps};
}
