// libFuzzer target: any bytes as the event log load without a crash, an out-of-bounds read
// or a hang, and what a save writes loads back to the very same text.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "model/logger.h"
#include "platform/console.h"
#include "store/eventlog.h"

static std::string FuzzPath() {
  return "/tmp/kv_fuzz_eventlog_" + std::to_string(getpid()) + ".dat";
}

static void FuzzWrite(const std::string& path, const void* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) __builtin_trap();
  if (size && fwrite(data, 1, size, f) != size) __builtin_trap();
  fclose(f);
}

static void FuzzClear() {
  while (EventRecord* r = EventListHead(&Loggers[0].events)) {
    EventRemove(r);
    EventRecordFree(r);
  }
  LoggerInitAll();
}

static std::string FuzzLoadAndFormat(const std::string& path) {
  FuzzClear();
  if (EventLogLoadFile(0, path.c_str()) != 0) __builtin_trap();
  std::string out;
  EventLogFormat(&out);
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = FuzzPath();
  ConsoleSetEcho(false);
  FuzzWrite(path, data, size);
  std::string first = FuzzLoadAndFormat(path);
  FuzzWrite(path, first.data(), first.size());
  std::string second = FuzzLoadAndFormat(path);
  if (first != second) __builtin_trap();
  FuzzClear();
  unlink(path.c_str());
  return 0;
}
